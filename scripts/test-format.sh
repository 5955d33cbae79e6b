#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every C and C++ source of the tree as .clang-format lays it out: clang-format
# --dry-run -Werror over the tree's files as a fresh clone has them, new ones
# included (a tree without git: every such file but the build folders). Run
# as root on Debian 12 or 13 it first installs the release's clang-format (14
# or 19, which lay the tree out alike: scripts/packages/format.txt); where it
# cannot be installed it says SKIPPED and exits with status 77. To mend what
# it finds:
#   clang-format -i FILE...
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

skip() { echo "SKIPPED: format: $*"; exit 77; }
scripts/install-deps.sh format || skip "clang-format (scripts/packages/format.txt) cannot be installed"
command -v clang-format >/dev/null || skip "clang-format is not available"

# shellcheck source=scripts/lib-source-tree.sh
. scripts/lib-source-tree.sh
mapfile -d '' files < <(source_tree_files | grep -zE '\.(c|cpp|h)$' | LC_ALL=C sort -z)
echo "=== clang-format --dry-run -Werror: ${#files[@]} files ($(clang-format --version))"
if ! clang-format --dry-run -Werror "${files[@]}"; then
    echo "FAIL: format: the files above differ from .clang-format (clang-format -i FILE... mends them)" >&2
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format lays them out"
