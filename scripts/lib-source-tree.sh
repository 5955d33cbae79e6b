# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The source tree as a fresh clone has it, uncommitted changes included:
# tracked files and new ones that git does not ignore; no build folders.
# Shared by the package suite (the tree it builds the package from) and the
# systemd suite (which installs that package, or builds it when the package
# suite's is of another tree); sourced, run from the repository's top folder.

# source_tree_files: the files, NUL-separated.
source_tree_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
            [ -e "$f" ] && printf '%s\0' "$f"
        done
    else
        find . -path ./build -prune -o -path ./out -prune -o -type f -printf '%P\0'
    fi
}

# source_tree_copy <folder>: the files, copied into the folder.
source_tree_copy() {
    mkdir -p "$1"
    source_tree_files | tar -c --null -T - | tar -x -C "$1"
}

# source_tree_digest: one digest of the files' names and contents.
source_tree_digest() {
    source_tree_files | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1
}
