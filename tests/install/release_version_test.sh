#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release version is written once, in CMake; the changelog of the Debian
# package and the NEWS file name the same release at their top (in NEWS.md
# below an "Unreleased" section, if there is one).
#   release_version_test.sh <version from CMake> <source dir>
set -euo pipefail
version=$1 src=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

changelog=$(head -n 1 "$src/debian/changelog")
entry='^vorlix-gpio-management \(([^)]*)\) '
[[ "$changelog" =~ $entry ]] ||
    fail "debian/changelog does not start with an entry of vorlix-gpio-management: $changelog"
package_version=${BASH_REMATCH[1]}
# The Debian revision after the last hyphen, an epoch before a colon.
upstream=${package_version%-*}
upstream=${upstream#*:}
[ "$upstream" = "$version" ] ||
    fail "debian/changelog's newest entry is $package_version, the CMake project version is $version"

headings=$(grep -E '^## ' "$src/NEWS.md" || true)
# Changes not released yet stand above the newest release, under "## Unreleased".
[ "$(head -n 1 <<<"$headings")" != "## Unreleased" ] || headings=$(tail -n +2 <<<"$headings")
news=$(head -n 1 <<<"$headings")
heading='^## ([0-9][0-9.]*)( |$)'
[[ "$news" =~ $heading ]] || fail "NEWS.md has no release heading (## <version> ...): $news"
[ "${BASH_REMATCH[1]}" = "$version" ] ||
    fail "NEWS.md's newest release is ${BASH_REMATCH[1]}, the CMake project version is $version"
echo "release $version in CMake, debian/changelog ($package_version) and NEWS.md"
