#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed tree, file by file, as an image build (Buildroot, Yocto) gets
# it from `cmake --install` with DESTDIR:
#   1. a fresh build configured for /usr without tests, as image builds do;
#   2.-5. other prefixes, and the cache options that move or drop the
#      service files or install the sample as the mapping file under
#      <sysconfdir> (a plain install writes none there);
#   6. the build under test (tests, simulator and test tools built, prefix
#      not /usr, perhaps folders of its own, as a Debian build has) installed
#      with --prefix /usr: the files of the build without tests configured
#      alike, so nothing of the simulator or of the tests gets in, and the
#      service files name the prefix installed to.
#   install_tree_test.sh <cmake> <source dir> <build dir under test> [toolchain options...]
#                        [-- <install layout options of the build under test...>]
set -euo pipefail
cmake=$1 src=$2 built=$3
shift 3
toolchain=() layout=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do toolchain+=("$1"); shift; done
[ $# -eq 0 ] || { shift; layout=("$@"); }
set -- "${toolchain[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Every file and directory below $1, relative, sorted.
tree_of() { (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort); }

# The expected tree: these files and the directories that lead to them.
expected_tree() {
    local f d
    for f in "$@"; do
        echo "$f"
        d=$(dirname "$f")
        while [ "$d" != . ]; do echo "$d"; d=$(dirname "$d"); done
    done | LC_ALL=C sort -u
}

check_tree() { # <root> <files...>
    local root=$1; shift
    if ! diff -u <(expected_tree "$@") <(tree_of "$root") >"$work/diff"; then
        cat "$work/diff" >&2
        fail "installed tree in $root differs from the expected one (- expected, + installed)"
    fi
}

install_to() { # <build dir> <destdir> [install options...]
    local build=$1 dest=$2; shift 2
    DESTDIR=$dest "$cmake" --install "$build" "$@" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "cmake --install $build $*"; }
}

usr_files=(
    etc/init.d/S50vorlix_gpio_management
    usr/bin/vorlix-conf-check
    usr/lib/modules-load.d/vorlix_gpio_management.conf
    usr/lib/systemd/system/vorlix_gpio_management.service
    usr/lib/udev/rules.d/60-vorlix_gpio_management.rules
    usr/sbin/vorlix_gpio_management
    usr/share/doc/vorlix-gpio-management/examples/vorlix_gpio_mapping.conf
    usr/share/man/man1/vorlix-conf-check.1
    usr/share/man/man5/vorlix_gpio_mapping.conf.5
    usr/share/man/man8/vorlix_gpio_management.8
)

check_usr_tree() { # <root>
    local root=$1
    check_tree "$root" "${usr_files[@]}"
    for f in usr/sbin/vorlix_gpio_management usr/bin/vorlix-conf-check etc/init.d/S50vorlix_gpio_management; do
        [ -x "$root/$f" ] || fail "$f is not executable"
    done
    for f in usr/lib/systemd/system/vorlix_gpio_management.service usr/share/man/man1/vorlix-conf-check.1 \
             usr/lib/udev/rules.d/60-vorlix_gpio_management.rules usr/lib/modules-load.d/vorlix_gpio_management.conf \
             usr/share/man/man8/vorlix_gpio_management.8 \
             usr/share/man/man5/vorlix_gpio_mapping.conf.5 usr/share/doc/vorlix-gpio-management/examples/vorlix_gpio_mapping.conf; do
        [ ! -x "$root/$f" ] || fail "$f is executable"
    done
    grep -qx 'ExecStart=/usr/sbin/vorlix_gpio_management' "$root/usr/lib/systemd/system/vorlix_gpio_management.service" ||
        fail "the unit does not start /usr/sbin/vorlix_gpio_management"
    grep -qx 'EXEC="/usr/sbin/vorlix_gpio_management"' "$root/etc/init.d/S50vorlix_gpio_management" ||
        fail "the init script does not start /usr/sbin/vorlix_gpio_management"
    cmp -s "$src/examples/vorlix_gpio_mapping.conf" "$root/usr/share/doc/vorlix-gpio-management/examples/vorlix_gpio_mapping.conf" ||
        fail "the sample mapping file is not the one of examples/"
    # The pages tell where the sample is, and it is there.
    for page in usr/share/man/man5/vorlix_gpio_mapping.conf.5 usr/share/man/man8/vorlix_gpio_management.8; do
        grep -qx '\.Pa /usr/share/doc/vorlix-gpio-management/examples/vorlix_gpio_mapping\.conf.*' "$root/$page" ||
            fail "$page does not name the sample file where it is installed"
    done
    ! grep -rq '@[A-Z_]*@' "$root/etc" "$root/usr/lib/systemd" || fail "a service file has an unfilled @VARIABLE@"
}

echo "--- 1. fresh image build, prefix /usr, tests off"
"$cmake" -S "$src" -B "$work/image" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF "$@" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure"; }
"$cmake" --build "$work/image" -j "$(nproc)" >"$work/build.log" 2>&1 ||
    { tail -50 "$work/build.log" >&2; fail "build"; }
for folder in sim tests bench; do
    [ ! -e "$work/image/$folder" ] || fail "BUILD_TESTING=OFF still configured $folder/"
done
install_to "$work/image" "$work/root1"
check_usr_tree "$work/root1"
# The older name of the switch is refused with the one to use, not ignored.
if "$cmake" -S "$src" -B "$work/alias" -DVORLIX_BUILD_TESTS=OFF "$@" >"$work/configure.log" 2>&1 ||
    ! grep -q 'use -DBUILD_TESTING=OFF' "$work/configure.log"; then
    cat "$work/configure.log" >&2
    fail "VORLIX_BUILD_TESTS=OFF was not refused with the switch to use"
fi

echo "--- 2. a local prefix keeps everything under it"
install_to "$work/image" "$work/root3" --prefix /usr/local
check_tree "$work/root3" \
    usr/local/bin/vorlix-conf-check \
    usr/local/etc/init.d/S50vorlix_gpio_management \
    usr/local/lib/modules-load.d/vorlix_gpio_management.conf \
    usr/local/lib/systemd/system/vorlix_gpio_management.service \
    usr/local/lib/udev/rules.d/60-vorlix_gpio_management.rules \
    usr/local/sbin/vorlix_gpio_management \
    usr/local/share/doc/vorlix-gpio-management/examples/vorlix_gpio_mapping.conf \
    usr/local/share/man/man1/vorlix-conf-check.1 \
    usr/local/share/man/man5/vorlix_gpio_mapping.conf.5 \
    usr/local/share/man/man8/vorlix_gpio_management.8
grep -qx 'ExecStart=/usr/local/sbin/vorlix_gpio_management' \
    "$work/root3/usr/local/lib/systemd/system/vorlix_gpio_management.service" ||
    fail "the unit under /usr/local does not start /usr/local/sbin/vorlix_gpio_management"

echo "--- 3. unit and udev rule under /lib, as an image without merged /usr has them, init script left out, the sample as /etc's mapping file"
reconfigure() { "$cmake" "$work/image" "$@" >"$work/configure.log" 2>&1 ||
                    { cat "$work/configure.log" >&2; fail "reconfigure $*"; }; }
reconfigure -DVORLIX_SYSTEMD_UNITDIR=/lib/systemd/system -DVORLIX_UDEV_RULESDIR=/lib/udev/rules.d \
            -DVORLIX_INSTALL_INIT_SCRIPT=OFF -DVORLIX_INSTALL_MAPPING_FILE=ON
install_to "$work/image" "$work/root4"
check_tree "$work/root4" \
    etc/vorlix_gpio_mapping.conf \
    lib/systemd/system/vorlix_gpio_management.service \
    lib/udev/rules.d/60-vorlix_gpio_management.rules \
    usr/bin/vorlix-conf-check \
    usr/lib/modules-load.d/vorlix_gpio_management.conf \
    usr/sbin/vorlix_gpio_management \
    usr/share/doc/vorlix-gpio-management/examples/vorlix_gpio_mapping.conf \
    usr/share/man/man1/vorlix-conf-check.1 \
    usr/share/man/man5/vorlix_gpio_mapping.conf.5 \
    usr/share/man/man8/vorlix_gpio_management.8
cmp -s "$src/examples/vorlix_gpio_mapping.conf" "$work/root4/etc/vorlix_gpio_mapping.conf" ||
    fail "etc/vorlix_gpio_mapping.conf is not the sample of examples/"
[ ! -x "$work/root4/etc/vorlix_gpio_mapping.conf" ] || fail "etc/vorlix_gpio_mapping.conf is executable"

echo "--- 4. no systemd unit, a sysconfdir of its own (the mapping file's too)"
reconfigure -DVORLIX_SYSTEMD_UNITDIR= -DVORLIX_UDEV_RULESDIR=lib/udev/rules.d \
            -DVORLIX_INSTALL_INIT_SCRIPT=ON -DVORLIX_INSTALL_SYSTEMD_UNIT=OFF \
            -DCMAKE_INSTALL_SYSCONFDIR=/opt/etc
install_to "$work/image" "$work/root5"
check_tree "$work/root5" \
    opt/etc/init.d/S50vorlix_gpio_management \
    opt/etc/vorlix_gpio_mapping.conf \
    usr/bin/vorlix-conf-check \
    usr/sbin/vorlix_gpio_management \
    usr/share/doc/vorlix-gpio-management/examples/vorlix_gpio_mapping.conf \
    usr/share/man/man1/vorlix-conf-check.1 \
    usr/share/man/man5/vorlix_gpio_mapping.conf.5 \
    usr/share/man/man8/vorlix_gpio_management.8

echo "--- 5. a sysconfdir relative to the prefix, as Yocto gives it"
reconfigure -DVORLIX_INSTALL_SYSTEMD_UNIT=ON -DCMAKE_INSTALL_SYSCONFDIR=../etc -DVORLIX_INSTALL_MAPPING_FILE=OFF
install_to "$work/image" "$work/root6"
check_usr_tree "$work/root6"

echo "--- 6. the build under test, installed with --prefix /usr"
install_to "$built" "$work/root7" --prefix /usr
# The image, reconfigured to the folders of the build under test: only its
# install rules change, nothing is compiled again.
[ ${#layout[@]} -eq 0 ] || reconfigure "${layout[@]}"
install_to "$work/image" "$work/root7-image"
diff -u <(tree_of "$work/root7-image") <(tree_of "$work/root7") >"$work/diff" ||
    { cat "$work/diff" >&2; fail "the build under test installs other files than the build without tests"; }
service_files=$(grep -rl -e '^ExecStart=' -e '^EXEC=' "$work/root7") ||
    fail "the build under test installs no service file"
for f in $service_files; do
    grep -qx -e 'ExecStart=/usr/sbin/vorlix_gpio_management' -e 'EXEC="/usr/sbin/vorlix_gpio_management"' "$f" ||
        fail "${f#"$work/root7"} does not start /usr/sbin/vorlix_gpio_management"
done
echo "installed trees as expected"
