#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every C and C++ source of the tree as .clang-format lays it out: clang-format
# --dry-run -Werror over the files git knows (a tree without git: every such
# file but the build folders). Run as root on Debian 12 it first installs
# clang-format (scripts/packages/format.txt); where it cannot be installed it
# says SKIPPED and exits with status 77. To mend what it finds:
#   clang-format -i FILE...
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

skip() { echo "SKIPPED: format: $*"; exit 77; }
scripts/install-deps.sh format || skip "clang-format (scripts/packages/format.txt) cannot be installed"
command -v clang-format >/dev/null || skip "clang-format is not available"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build -prune -o -path ./out -prune -o \
        -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
echo "=== clang-format --dry-run -Werror: ${#files[@]} files ($(clang-format --version))"
if ! clang-format --dry-run -Werror "${files[@]}"; then
    echo "FAIL: format: the files above differ from .clang-format (clang-format -i FILE... mends them)" >&2
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format lays them out"
