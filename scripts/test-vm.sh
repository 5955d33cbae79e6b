#!/usr/bin/env bash
# The daemon against a real Linux kernel: Debian's own kernel boots under QEMU
# with a small initramfs (busybox, the kernel's uinput, evdev, i2c-dev and
# i2c-stub modules, the daemon and its libraries, a mapping file and the check
# program of tests/vm/), and the checks print their verdict on the serial
# console. See docs/real-kernel.md.
#   scripts/test-vm.sh
# Environment: VORLIX_VM_ACCEL (QEMU accelerator, default tcg),
# VORLIX_VM_TIMEOUT (seconds for each boot and its checks, default 300),
# VORLIX_VM_BOOTS (the boots to run, as GPIO-lines:daemon-build words;
# default "none:native mockup:native mockup:i686").
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
out=$root/build/vm
cache=$root/build/vm-cache
stage=$out/initramfs
jobs=$(nproc)

skip() { echo "SKIPPED: $*"; exit 0; }
# The newest file of the cache whose name matches a pattern, or nothing.
newest() { find "$cache" -maxdepth 1 -name "$1" -printf '%T@ %p\n' | sort -rn | head -n 1 | cut -d' ' -f2-; }
fail() { echo "test-vm: $*" >&2; exit 1; }

# --- what the host needs ------------------------------------------------------
# base: the probe's build needs the test build's packages.
if ! scripts/install-deps.sh base vm; then
    skip "the virtual machine's Debian packages (scripts/packages/vm.txt) cannot be installed"
fi
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not available"

# --- Debian's kernel, unpacked under build/ (never installed on the host) -----
mkdir -p "$cache"
# Package lists go stale (the security archive drops superseded kernels), so
# a failed look-up or download is tried again once after apt-get update.
updated=
apt_update_once() {
    [ -z "$updated" ] && [ "$(id -u)" -eq 0 ] && updated=1 && apt-get update -qq >/dev/null 2>&1
}
fetch() { # <package> [amd64|all]: its .deb into the cache, unless there already
    [ -n "$(newest "${1}_*_${2:-amd64}.deb")" ] && return 0
    (cd "$cache" && apt-get download "$1" >/dev/null 2>&1) && return 0
    apt_update_once && (cd "$cache" && apt-get download "$1" >/dev/null 2>&1)
}
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}
kpkg=$(kernel_package)
if [ -z "$kpkg" ] && apt_update_once; then kpkg=$(kernel_package); fi
[ -n "$kpkg" ] && { fetch "$kpkg" || true; }
kdeb=$(newest 'linux-image-*-amd64_*_amd64.deb')
[ -n "$kdeb" ] || skip "no Debian kernel package (linux-image-amd64) could be fetched"
kroot=$cache/$(basename "$kdeb" .deb)
if [ ! -d "$kroot/boot" ]; then
    rm -rf "$kroot.tmp"
    dpkg -x "$kdeb" "$kroot.tmp"
    mv "$kroot.tmp" "$kroot"
fi
kver=$(find "$kroot/lib/modules" -mindepth 1 -maxdepth 1 -printf '%f\n' | head -n 1)
kernel=$kroot/boot/vmlinuz-$kver
[ -f "$kernel" ] || skip "the kernel package $kdeb holds no vmlinuz"
echo "test-vm: kernel $kver from $(basename "$kdeb")"

# The initramfs's shell and tools: Debian's static busybox, unpacked here.
fetch busybox-static || true
bbdeb=$(newest 'busybox-static_*_amd64.deb')
[ -n "$bbdeb" ] || skip "busybox-static could not be fetched"
bbroot=$cache/$(basename "$bbdeb" .deb)
[ -x "$bbroot/bin/busybox" ] || dpkg -x "$bbdeb" "$bbroot"

# --- the daemon and the check program -----------------------------------------
echo "test-vm: building the daemon in build/vm"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j "$jobs" --target vorlix_gpio_management
daemon=$out/src/vorlix_gpio_management
[ -x "$daemon" ] || fail "no daemon binary at $daemon"
# The 32-bit build, static: the handheld's userland is 32-bit, and the
# kernel's compat layer takes the same record layouts.
echo "test-vm: building the 32-bit daemon in build/vm-i686"
cmake -S . -B "$root/build/vm-i686" -DCMAKE_TOOLCHAIN_FILE="$root/tests/vm/toolchain-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_BUILD_TESTS=OFF \
    -DI2C_LIBRARY=/usr/lib/i386-linux-gnu/libi2c.a >/dev/null
cmake --build "$root/build/vm-i686" -j "$jobs" --target vorlix_gpio_management
daemon32=$root/build/vm-i686/src/vorlix_gpio_management
[ -x "$daemon32" ] || fail "no 32-bit daemon binary at $daemon32"
# The simulated handheld's probe, built as the other suites build it (its
# own build folder: it needs the test build of the tree).
probe=
if [ -f sim/probe/probe.cpp ]; then
    echo "test-vm: building the simulator's probe in build/vm-probe"
    cmake -S . -B "$root/build/vm-probe" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build/vm-probe" -j "$jobs" --target vorlix_sim_probe
    probe=$root/build/vm-probe/sim/probe/vorlix_sim_probe
    [ -x "$probe" ] || fail "no probe binary at $probe"
else
    echo "test-vm: no sim/probe in this tree; the probe's checks are left out"
fi
# Static, so that it runs in the initramfs whatever its libraries.
g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -static \
    -o "$out/real_kernel_test" tests/vm/real_kernel_test.cpp

# --- the initramfs ---------------------------------------------------------------
rm -rf "$stage"
mkdir -p "$stage"/{bin,usr/bin,usr/sbin,proc,sys,dev,tmp,root,etc,lib/vm-modules}
cp "$bbroot/bin/busybox" "$stage/bin/busybox"
cp tests/vm/init.sh "$stage/init"
chmod 755 "$stage/init"

# A program with every shared library it loads, at the same paths.
add_program() { # <file> <path in the image>
    install -D -m 755 "$1" "$stage$2"
    local lib
    for lib in $(ldd "$1" 2>/dev/null | grep -o '/[^ ]*' || true); do
        [ -e "$stage$lib" ] || install -D -m 755 "$(readlink -f "$lib")" "$stage$lib"
    done
}
add_program "$daemon" /usr/sbin/vorlix_gpio_management
add_program "$daemon32" /usr/sbin/vorlix_gpio_management-i686
add_program "$out/real_kernel_test" /usr/bin/real_kernel_test
cp tests/vm/vorlix_gpio_mapping.conf "$stage/root/.vorlix_gpio_mapping.conf"
if [ -n "$probe" ]; then
    add_program "$probe" /usr/bin/vorlix_sim_probe
    install -m 755 tests/vm/run-probe.sh "$stage/usr/bin/run-probe.sh"
fi

# The kernel's modules with what they depend on, dependencies first; Debian
# ships them plain or xz-compressed, and busybox insmod wants them plain.
moddir=$kroot/lib/modules/$kver
declare -A loaded=()
: >"$stage/lib/vm-modules/modules.order"
add_module() { # <name> [parameters...]
    local name=$1; shift
    [ -n "${loaded[$name]:-}" ] && return 0
    local file
    file=$(find "$moddir" \( -name "$name.ko" -o -name "$name.ko.xz" -o -name "$name.ko.zst" \) | head -n 1)
    [ -n "$file" ] || fail "module $name not in $kver"
    local dep
    for dep in $(modinfo -F depends "$file" | tr ',' ' '); do add_module "$dep"; done
    case "$file" in
        *.xz) xz -dc "$file" >"$stage/lib/vm-modules/$name.ko" ;;
        *.zst) zstd -qdc "$file" >"$stage/lib/vm-modules/$name.ko" ;;
        *) cp "$file" "$stage/lib/vm-modules/$name.ko" ;;
    esac
    echo "$name.ko $*" >>"$stage/lib/vm-modules/modules.order"
    loaded[$name]=1
}
add_module uinput
add_module evdev
add_module i2c-dev
# Both chips on the stub's bus, the only I2C adapter of the machine: i2c-0.
add_module i2c-stub chip_addr=0x20,0x34
# A kernel driver to hold an address on that bus (bound by the checks).
add_module at24

# --- GPIO lines 35 and 37 -----------------------------------------------------------
# Debian's kernel has no GPIO chip that a virtual machine could use. Its own
# gpio-mockup driver (drivers/gpio/gpio-mockup.c, with the interrupt simulator
# kernel/irq/irq_sim.c it needs) is not built in Debian's configuration, so it
# is built here from linux-source against the matching linux-headers, as one
# out-of-tree module. The only change: irq_to_desc() is not exported to
# modules, so the simulator hands its interrupts on with the exported
# generic_handle_irq(), which calls the same flow handler.
build_gpio_mockup() {
    local kb=$cache/kbuild-$kver src=$cache/gpio-mockup-source-$kver
    # Package:architecture of its .deb.
    local pkgs="linux-headers-$kver:amd64 linux-headers-${kver%-amd64}-common:all linux-kbuild-${kver%.*-*-amd64}:amd64"
    local srcpkg="linux-source-${kver%.*-*-amd64}"
    local pkg
    for pkg in $pkgs $srcpkg:all; do
        fetch "${pkg%:*}" "${pkg#*:}" || return 1
    done
    if [ ! -d "$kb/usr/src" ]; then
        rm -rf "$kb.tmp"
        for pkg in $pkgs; do dpkg -x "$(newest "${pkg%:*}_*_${pkg#*:}.deb")" "$kb.tmp"; done
        # The headers' Makefile names the common part by its installed path.
        sed -i "s|^include /usr/src/|include $kb/usr/src/|" "$kb.tmp/usr/src/linux-headers-$kver/Makefile"
        mv "$kb.tmp" "$kb"
    fi
    if [ ! -f "$src/irq_sim.c" ]; then
        rm -rf "$src.tmp" && mkdir -p "$src.tmp"
        dpkg --fsys-tarfile "$(newest "${srcpkg}_*_all.deb")" |
            tar -xO "./usr/src/$srcpkg.tar.xz" | xz -dc |
            tar -x -C "$src.tmp" --strip-components=3 --wildcards \
                '*/drivers/gpio/gpio-mockup.c' '*/drivers/gpio/gpiolib.h' '*/kernel/irq/irq_sim.c'
        mv "$src.tmp" "$src"
    fi
    local mk=$out/gpio-mockup
    rm -rf "$mk" && mkdir -p "$mk"
    cp "$src"/gpio-mockup.c "$src"/gpiolib.h "$src"/irq_sim.c "$mk/"
    sed -i 's/handle_simple_irq(irq_to_desc(irqnum));/generic_handle_irq(irqnum);/' "$mk/irq_sim.c"
    grep -q 'generic_handle_irq(irqnum);' "$mk/irq_sim.c" || return 1
    printf 'obj-m := gpio-mockup-sim.o\ngpio-mockup-sim-y := gpio-mockup.o irq_sim.o\n' >"$mk/Kbuild"
    make -s -C "$kb/usr/src/linux-headers-$kver" M="$mk" modules >"$mk/build.log" 2>&1 || return 1
    cp "$mk/gpio-mockup-sim.ko" "$stage/lib/vm-modules/"
}
echo "test-vm: building gpio-mockup for the interrupt lines"
build_gpio_mockup || fail "gpio-mockup could not be built (see build/vm/gpio-mockup/build.log)"

image=$out/initramfs.cpio.gz
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$image"

# --- boot and verdict -------------------------------------------------------------
# Software emulation by default: it needs nothing of the host, and Debian's
# kernel boots under it in a few seconds.
accel=${VORLIX_VM_ACCEL:-tcg}
# Three boots, GPIO lines:daemon build: without GPIO lines 35 and 37 (as
# Debian's kernel is: the daemon reports them missing and polls the
# expander), with gpio-mockup's lines 35 to 37 (edges wake the daemon; the
# power key works), and that again with the 32-bit daemon.
total_passed=0
total_failed=0
for boot in ${VORLIX_VM_BOOTS:-none:native mockup:native mockup:i686}; do
    gpio=${boot%%:*} build=${boot##*:}
    log=$out/console-$gpio-$build.log
    echo "=== test-vm: boot with GPIO lines $gpio, $build daemon ($accel); console in ${log#"$root"/}"
    status=0
    timeout "${VORLIX_VM_TIMEOUT:-300}" qemu-system-x86_64 -machine accel="$accel" -nographic -no-reboot \
        -m 512 -net none -kernel "$kernel" -initrd "$image" \
        -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init vorlix.gpio=$gpio vorlix.daemon=$build" \
        </dev/null 2>&1 |
        tr -d '\r' | tee "$log" || status=$?
    [ "$status" = 124 ] && echo "test-vm: the virtual machine did not finish in time" >&2
    passed=$(grep -c '^VM-TEST ok ' "$log" || true)
    failed=$(grep -c '^VM-TEST FAIL ' "$log" || true)
    if ! grep -q '^VM-TEST DONE ' "$log"; then
        echo "test-vm: no verdict on the console ($passed passed, $failed failed before it stopped)" >&2
        failed=$((failed + 1))
    fi
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
done
echo "vm: $total_passed passed, $total_failed failed"
[ "$total_failed" = 0 ] && [ "$total_passed" -gt 0 ]
