#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tree on Debian 13 (trixie), whatever the release of this machine: a
# copy of the source tree in a Debian 13 root, run there without network
# through
#   1. the set-up: scripts/install-deps.sh finds every package of its lists
#      installed, under Debian 13's names;
#   2. the four native builds with their tests (scripts/test.sh unit: GCC 14,
#      clang 19);
#   3. the 32-bit ARM suite (scripts/test-armhf.sh), with Debian 13's 64-bit
#      time;
#   4. the format suite (scripts/test-format.sh) with clang-format 19;
#   5. the Debian package as Debian 13's lintian sees it (no error, no
#      warning), built without its tests, which the steps above and the
#      package suite's Debian 13 clean chroot run.
# The root is made with mmdebstrap from Debian's mirror, with the packages
# of scripts/packages/{base,armhf,format,package,fuzz,memcheck,vm}.txt
# installed by scripts/install-deps.sh, and kept as a tarball in
# build/debian-roots/, made again when the lists change; each run unpacks a
# fresh copy under build/debian13/, removed after a passing run. Needs root; without it, or where the mirror cannot be
# reached for the root, it says SKIPPED and exits with status 77.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD
out=$PWD/build/debian13
debian_release=trixie
# shellcheck source=scripts/lib-debian-root.sh
. scripts/lib-debian-root.sh
# shellcheck source=scripts/lib-source-tree.sh
. scripts/lib-source-tree.sh

skip() { echo "SKIPPED: debian13: $*"; exit 77; }
fail() { echo "FAIL: debian13 suite: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "the Debian 13 root needs root (mmdebstrap --mode=root, chroot)"
scripts/install-deps.sh package || skip "the packages of scripts/packages/package.txt cannot be installed"
for tool in mmdebstrap zstd ip unshare; do
    command -v "$tool" >/dev/null || skip "$tool is not available"
done

# The suites' lists, and those whose names differ between the releases.
lists=(base armhf format package fuzz memcheck vm)
start=$SECONDS
# The root is made again when the install script or a list changes.
key=$(cd scripts/packages && cat ../install-deps.sh "${lists[@]/%/.txt}" | sha256sum)
tarball=$(debian_root_tarball dev "$key" \
    --customize-hook="mkdir \"\$1/tmp/deps\" && cp -r $repo/scripts/install-deps.sh $repo/scripts/packages \"\$1/tmp/deps/\"" \
    --customize-hook="chroot \"\$1\" /tmp/deps/install-deps.sh ${lists[*]}" \
    --customize-hook="rm -r \"\$1/tmp/deps\"") || {
    tail -20 "$debian_roots/dev-$debian_release.log" >&2
    skip "mmdebstrap could not make the Debian 13 root from Debian's mirror (log: $debian_roots/dev-$debian_release.log)"
}
echo "=== Debian 13 root $(basename "$tarball") ($(du -h "$tarball" | cut -f1)), ready in $((SECONDS - start)) s"

root=$out/root
start=$SECONDS
debian_root_unpack "$tarball" "$root"
source_tree_copy "$root/src"
# The package is built from a tree of its own, named as dpkg-source wants it.
package=$(dpkg-parsechangelog -S Source)_$(dpkg-parsechangelog -S Version)
source_tree_copy "$root/package/${package/_/-}"
echo "=== unpacked with the source tree in $((SECONDS - start)) s"

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
failed=()
summary=()
# step <name> <command...>: the command in /src of the root, as root, without
# network; its output goes to the terminal.
step() {
    local name=$1 status
    shift
    echo "=== debian13: $name"
    start=$SECONDS
    set +e
    debian_root_run "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        CMAKE_BUILD_PARALLEL_LEVEL="$jobs" DEB_BUILD_OPTIONS="parallel=$jobs" \
        bash -c 'cd /src && "$@"' bash "$@"
    status=$?
    set -e
    summary+=("$(printf '%-40s %s in %d s' "$name" "$([ $status -eq 0 ] && echo passed || echo "FAILED ($status)")" \
        $((SECONDS - start)))")
    [ $status -eq 0 ] || failed+=("$name")
}

# Run as another user, the install script installs nothing: it only says
# what is missing.
step "set-up: every listed package found" runuser -u nobody -- scripts/install-deps.sh "${lists[@]}"
step "native builds: scripts/test.sh unit" scripts/test.sh unit
step "armhf: scripts/test-armhf.sh" scripts/test-armhf.sh
step "format: scripts/test-format.sh" scripts/test-format.sh
# dpkg-buildpackage leaves the packages beside the tree it builds.
step "package: dpkg-buildpackage, lintian" sh -c "
    cd /package/${package/_/-} && { DEB_BUILD_OPTIONS='nocheck parallel=$jobs' dpkg-buildpackage -Pnocheck -us -uc >../build.log 2>&1 ||
        { tail -80 ../build.log; echo 'dpkg-buildpackage failed (log: build/debian13/root/package/build.log)'; exit 1; }; } &&
    ls ../*.deb && lintian --display-info --fail-on error,warning ../${package}_\$(dpkg --print-architecture).changes"

echo "Debian 13 suite ($(sed -n 's/^PRETTY_NAME=//p' "$root/etc/os-release")):"
printf '  %s\n' "${summary[@]}"
# A failed run's root stays for its logs and builds, until the next run.
if [ ${#failed[@]} -ne 0 ]; then
    fail "$(printf '%s; ' "${failed[@]}")the root stays in $root"
fi
rm -rf "$root"
echo "debian13: every step passed on Debian 13"
