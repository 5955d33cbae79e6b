#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package as Debian does and checks it:
#   1. the source package and the amd64 binary package (dpkg-buildpackage,
#      hardening=+all, the tests run in dh_auto_test), then lintian;
#   2. the package unpacked into a scratch root: its file list and
#      conffiles, the systemd unit through systemd-analyze verify, the
#      daemon's libraries;
#   3. the amd64 package again, with its tests, in a clean build chroot as a
#      Debian build daemon has it, for each release of VORLIX_PACKAGE_RELEASES
#      (codenames; default "bookworm trixie", Debian 12 and 13, whatever this
#      machine runs): the release made with mmdebstrap --variant=buildd
#      holding the Build-Depends and nothing else, built by an unprivileged
#      user without network, and checked as above; each chroot is kept as a
#      tarball in build/debian-roots/, made again when the Build-Depends
#      change;
#   4. the armhf binary package, cross-built without the tests
#      (dpkg-buildpackage -aarmhf -Pcross,nocheck), then lintian and the same
#      file list.
# The packages of steps 1 and 4 are for the release this machine runs;
# build/package/release names it. Run as root on Debian 12 or 13 it first
# installs the packaging tools (scripts/packages/package.txt). Where they
# cannot be installed, or Debian's mirror cannot be reached for a chroot, it
# says SKIPPED and exits with status 77. Everything else goes to
# build/package/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD
out=$PWD/build/package
# shellcheck source=scripts/lib-debian-root.sh
. scripts/lib-debian-root.sh
# shellcheck source=scripts/lib-source-tree.sh
. scripts/lib-source-tree.sh

skip() { echo "SKIPPED: package: $*"; exit 77; }
fail() { echo "FAIL: package suite: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "the clean-chroot build needs root (mmdebstrap --mode=root, chroot)"

scripts/install-deps.sh base package ||
    skip "the packages of scripts/packages/package.txt cannot be installed"
for tool in dpkg-buildpackage dh lintian arm-linux-gnueabihf-g++ systemd-analyze mmdebstrap zstd \
    ip unshare; do
    command -v "$tool" >/dev/null || skip "$tool is not available"
done

version=$(dpkg-parsechangelog -S Version)
source_name=$(dpkg-parsechangelog -S Source)
rm -rf "$out"
mkdir -p "$out"
tree=$out/$source_name-$version

echo "=== $tree: the source tree"
source_tree_copy "$tree"
# The systemd suite installs this package when its tree is still the same.
source_tree_digest >"$out/source-tree.sha256"
debian_host_release >"$out/release"

DEB_BUILD_OPTIONS="parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export DEB_BUILD_OPTIONS

echo "=== dpkg-buildpackage: source and amd64 binary packages, tests included"
start=$SECONDS
(cd "$tree" && dpkg-buildpackage -us -uc) >"$out/build-amd64.log" 2>&1 ||
    { tail -80 "$out/build-amd64.log" >&2; fail "dpkg-buildpackage (log: $out/build-amd64.log)"; }
echo "built in $((SECONDS - start)) s: $(cd "$out" && ls -- *.deb *.dsc)"

host=$(dpkg --print-architecture)
lint() { # <changes file>
    echo "=== lintian $(basename "$1")"
    # Errors and warnings fail; the informational tags are shown.
    lintian --display-info --fail-on error,warning "$1" || fail "lintian $(basename "$1")"
}
lint "$out/${source_name}_${version}_$host.changes"

# What the package installs, directories left out.
expected_files() { # <architecture>
    cat <<EOF
./etc/vorlix_gpio_mapping.conf
./usr/bin/vorlix-conf-check
./usr/lib/modules-load.d/vorlix_gpio_management.conf
./usr/lib/systemd/system/vorlix_gpio_management.service
./usr/lib/udev/rules.d/60-vorlix_gpio_management.rules
./usr/sbin/vorlix_gpio_management
./usr/share/doc/vorlix-gpio-management/NEWS.md.gz
./usr/share/doc/vorlix-gpio-management/changelog.gz
./usr/share/doc/vorlix-gpio-management/copyright
./usr/share/doc/vorlix-gpio-management/examples/vorlix_gpio_mapping.conf
./usr/share/lintian/overrides/vorlix-gpio-management
./usr/share/man/man1/vorlix-conf-check.1.gz
./usr/share/man/man5/vorlix_gpio_mapping.conf.5.gz
./usr/share/man/man8/vorlix_gpio_management.8.gz
EOF
}

check_package() { # <.deb> <architecture> <readelf> [<folder to unpack it in, under build/package/>]
    local deb=$1 arch=$2 readelf=$3 root=$out/${4:-root-$2}
    echo "=== $(basename "$deb"): contents"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"
    if ! diff -u <(expected_files) <(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | LC_ALL=C sort) \
        >"$out/files.diff"; then
        cat "$out/files.diff" >&2
        fail "$(basename "$deb") holds other files than expected (- expected, + in the package)"
    fi
    # The mapping file is the device's to edit: dpkg keeps its edits.
    [ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = /etc/vorlix_gpio_mapping.conf ] ||
        fail "$(basename "$deb"): /etc/vorlix_gpio_mapping.conf is not its one conffile"
    # Installed, the unit is enabled and started (or restarted on an
    # upgrade).
    local script
    script=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst) ||
        fail "$(basename "$deb") has no postinst"
    local step
    for step in "deb-systemd-helper enable" "deb-systemd-invoke [^ ]*"; do
        grep -q "^[[:space:]]*$step 'vorlix_gpio_management\.service'" <<<"$script" ||
            fail "$(basename "$deb")'s postinst has no '$step' of vorlix_gpio_management.service"
    done
    # (The package depends on libstdc++ for the checker; the daemon needs
    # no C++ runtime.)
    echo "Depends: $(dpkg-deb -f "$deb" Depends)"
    rm -rf "$root"
    dpkg -x "$deb" "$root"
    tests/install/daemon_libraries_test.sh "$readelf" "$root/usr/sbin/vorlix_gpio_management" ||
        fail "the packaged daemon needs more than libc and libi2c"
    # The manual pages name the sample file where the package puts it.
    local sample=/usr/share/doc/vorlix-gpio-management/examples/vorlix_gpio_mapping.conf page
    [ -f "$root$sample" ] || fail "no sample mapping file at $sample"
    cmp -s "$root$sample" "$root/etc/vorlix_gpio_mapping.conf" ||
        fail "/etc/vorlix_gpio_mapping.conf is not the sample"
    for page in man5/vorlix_gpio_mapping.conf.5.gz man8/vorlix_gpio_management.8.gz; do
        zcat "$root/usr/share/man/$page" | grep -qx "\\.Pa ${sample//./\\.}.*" ||
            fail "$page does not name $sample"
    done
}

check_package "$out/${source_name}_${version}_$host.deb" "$host" readelf

echo "=== the unit in the unpacked package: systemd-analyze verify"
root=$out/root-$host
unit=$root/usr/lib/systemd/system/vorlix_gpio_management.service
grep -qx 'ExecStart=/usr/sbin/vorlix_gpio_management' "$unit" || fail "the unit does not start /usr/sbin/vorlix_gpio_management"
mkdir -p "$out/units"
# verify checks that ExecStart= is executable and that the pages of
# Documentation= exist: both point into the scratch root.
sed "s|^ExecStart=|ExecStart=$root|" "$unit" >"$out/units/vorlix_gpio_management.service"
report=$(MANPATH=$root/usr/share/man systemd-analyze verify "$out/units/vorlix_gpio_management.service" 2>&1) ||
    { echo "$report" >&2; fail "systemd-analyze verify"; }
[ -z "$report" ] || { echo "$report" >&2; fail "systemd-analyze verify reports problems"; }

dsc=$out/${source_name}_$version.dsc
build_depends=$(sed -n 's/^Build-Depends: //p' "$dsc")
# clean_chroot_build <release>: the amd64 package built in the release's clean
# chroot, then checked; it stays in build/package/chroot-<release>/.
clean_chroot_build() {
    local release=$1 tarball chroot=$out/chroot-$1 log=$debian_roots/buildd-$1.log
    echo "=== clean build chroot: $release, mmdebstrap --variant=buildd with the Build-Depends alone"
    # The chroot holds what apt-get build-dep installs for the source
    # package, no build profile active (so the tests' packages too). A
    # Build-Depends that cannot be installed is the package's fault; a mirror
    # that cannot be reached is not.
    rm -f "$out/build-depends.failed"
    start=$SECONDS
    debian_release=$release
    tarball=$(debian_root_tarball buildd "$build_depends" --variant=buildd \
        --customize-hook="upload $dsc /tmp/build-depends.dsc" \
        --customize-hook="chroot \"\$1\" apt-get build-dep -y --no-install-recommends /tmp/build-depends.dsc ||
            { touch $out/build-depends.failed; false; }" \
        --customize-hook="rm \"\$1/tmp/build-depends.dsc\"") || {
        tail -20 "$log" >&2
        [ -e "$out/build-depends.failed" ] && fail "the Build-Depends cannot be installed on $release (log: $log)"
        skip "mmdebstrap could not make the $release build chroot from Debian's mirror (log: $log)"
    }
    echo "chroot $(basename "$tarball") ($(du -h "$tarball" | cut -f1)), ready in $((SECONDS - start)) s"
    debian_root_unpack "$tarball" "$chroot/root"
    # Built as a build daemon builds: by a user of its own, not root.
    echo 'builder:x:2000:2000:package build:/build:/bin/sh' >>"$chroot/root/etc/passwd"
    echo 'builder:x:2000:' >>"$chroot/root/etc/group"
    mkdir -p "$chroot/root/build"
    cp "$dsc" "$out/${source_name}_$version.tar."* "$chroot/root/build/"
    chown -R 2000:2000 "$chroot/root/build"
    echo "=== clean build chroot: $release, dpkg-buildpackage -us -uc, tests included, no network"
    start=$SECONDS
    debian_root_run "$chroot/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEB_BUILD_OPTIONS="$DEB_BUILD_OPTIONS" runuser -u builder -- sh -c \
        "cd /build && dpkg-source -x ${source_name}_$version.dsc src && cd src && dpkg-buildpackage -us -uc" \
        >"$out/build-chroot-$release.log" 2>&1 || {
        tail -80 "$out/build-chroot-$release.log" >&2
        fail "dpkg-buildpackage in the $release clean chroot (log: $out/build-chroot-$release.log)"
    }
    echo "built in $((SECONDS - start)) s: $(cd "$chroot/root/build" && ls -- *.deb)"
    cp "$chroot/root/build/"*.deb "$chroot/"
    rm -rf "$chroot/root"
    check_package "$chroot/${source_name}_${version}_$host.deb" "$host" readelf "chroot-$release-$host"
}
for release in ${VORLIX_PACKAGE_RELEASES:-bookworm trixie}; do
    clean_chroot_build "$release"
done

echo "=== dpkg-buildpackage -aarmhf -Pcross,nocheck: armhf binary package"
start=$SECONDS
(cd "$tree" && dpkg-buildpackage -aarmhf -Pcross,nocheck -B -us -uc) >"$out/build-armhf.log" 2>&1 ||
    { tail -80 "$out/build-armhf.log" >&2; fail "dpkg-buildpackage -aarmhf (log: $out/build-armhf.log)"; }
echo "built in $((SECONDS - start)) s: $(cd "$out" && ls -- *_armhf.deb)"
lint "$out/${source_name}_${version}_armhf.changes"
check_package "$out/${source_name}_${version}_armhf.deb" armhf arm-linux-gnueabihf-readelf
arm-linux-gnueabihf-readelf -h "$out/root-armhf/usr/sbin/vorlix_gpio_management" |
    grep -q 'Machine: *ARM$' || fail "the armhf package's daemon is no 32-bit ARM program"

echo "Debian packages built and checked:" "$out"/*.deb
