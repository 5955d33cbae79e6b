#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package as Debian does and checks it:
#   1. the source package and the amd64 binary package (dpkg-buildpackage,
#      hardening=+all, the tests run in dh_auto_test), then lintian;
#   2. the package unpacked into a scratch root: its file list, the systemd
#      unit through systemd-analyze verify, the daemon's libraries;
#   3. the armhf binary package, cross-built without the tests
#      (dpkg-buildpackage -aarmhf -Pcross,nocheck), then lintian and the same
#      file list.
# Run as root on Debian 12 it first installs the packaging tools
# (scripts/packages/package.txt); where they cannot be installed it says
# SKIPPED and succeeds, since the other suites still ran.
# Everything goes to build/package/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=$PWD/build/package

skip() { echo "SKIPPED: package suite: $*" >&2; exit 0; }
fail() { echo "FAIL: package suite: $*" >&2; exit 1; }

scripts/install-deps.sh base package ||
    skip "the packages of scripts/packages/package.txt cannot be installed"
for tool in dpkg-buildpackage dh lintian arm-linux-gnueabihf-g++ systemd-analyze; do
    command -v "$tool" >/dev/null || skip "$tool is not available"
done

version=$(dpkg-parsechangelog -S Version)
source_name=$(dpkg-parsechangelog -S Source)
rm -rf "$out"
mkdir -p "$out"
tree=$out/$source_name-$version

# The tree as a fresh clone has it, uncommitted changes included: tracked
# files and new ones that git does not ignore; no build folders.
echo "=== $tree: the source tree"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mkdir -p "$tree"
    git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
        [ -e "$f" ] && printf '%s\0' "$f"
    done | tar -c --null -T - | tar -x -C "$tree"
else
    mkdir -p "$tree"
    tar -c --exclude=./build --exclude=./out . | tar -x -C "$tree"
fi

DEB_BUILD_OPTIONS="parallel=$(nproc)"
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
./lib/systemd/system/vorlix_gpio_management.service
./lib/udev/rules.d/60-vorlix_gpio_management.rules
./usr/bin/vorlix-conf-check
./usr/lib/modules-load.d/vorlix_gpio_management.conf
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

check_package() { # <.deb> <architecture> <readelf>
    local deb=$1 arch=$2 readelf=$3
    echo "=== $(basename "$deb"): contents"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"
    if ! diff -u <(expected_files) <(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | LC_ALL=C sort) \
        >"$out/files.diff"; then
        cat "$out/files.diff" >&2
        fail "$(basename "$deb") holds other files than expected (- expected, + in the package)"
    fi
    # (The package depends on libstdc++ for the checker; the daemon needs
    # no C++ runtime.)
    echo "Depends: $(dpkg-deb -f "$deb" Depends)"
    local root=$out/root-$arch
    rm -rf "$root"
    dpkg -x "$deb" "$root"
    tests/install/daemon_libraries_test.sh "$readelf" "$root/usr/sbin/vorlix_gpio_management" ||
        fail "the packaged daemon needs more than libc and libi2c"
    # The manual pages name the sample file where the package puts it.
    local sample=/usr/share/doc/vorlix-gpio-management/examples/vorlix_gpio_mapping.conf page
    [ -f "$root$sample" ] || fail "no sample mapping file at $sample"
    for page in man5/vorlix_gpio_mapping.conf.5.gz man8/vorlix_gpio_management.8.gz; do
        zcat "$root/usr/share/man/$page" | grep -qx "\\.Pa ${sample//./\\.}.*" ||
            fail "$page does not name $sample"
    done
}

check_package "$out/${source_name}_${version}_$host.deb" "$host" readelf

echo "=== the unit in the unpacked package: systemd-analyze verify"
root=$out/root-$host
unit=$root/lib/systemd/system/vorlix_gpio_management.service
grep -qx 'ExecStart=/usr/sbin/vorlix_gpio_management' "$unit" || fail "the unit does not start /usr/sbin/vorlix_gpio_management"
mkdir -p "$out/units"
# verify checks that ExecStart= is executable and that the pages of
# Documentation= exist: both point into the scratch root.
sed "s|^ExecStart=|ExecStart=$root|" "$unit" >"$out/units/vorlix_gpio_management.service"
report=$(MANPATH=$root/usr/share/man systemd-analyze verify "$out/units/vorlix_gpio_management.service" 2>&1) ||
    { echo "$report" >&2; fail "systemd-analyze verify"; }
[ -z "$report" ] || { echo "$report" >&2; fail "systemd-analyze verify reports problems"; }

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
