#!/usr/bin/env bash
# The daemon against a real Linux kernel: Debian's own kernel boots under QEMU
# with a small initramfs (busybox, the kernel's uinput, evdev, i2c-dev and
# i2c-stub modules, the daemon and its libraries, a mapping file and the check
# program of tests/vm/), and the checks print their verdict on the serial
# console. See docs/real-kernel.md.
#   scripts/test-vm.sh
# Environment: VORLIX_VM_ACCEL (QEMU accelerator, default tcg),
# VORLIX_VM_TIMEOUT (seconds for the boot and all checks, default 300).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
out=$root/build/vm
cache=$root/build/vm-cache
stage=$out/initramfs
jobs=$(nproc)

skip() { echo "SKIPPED: $*"; exit 0; }
fail() { echo "test-vm: $*" >&2; exit 1; }

# --- what the host needs ------------------------------------------------------
if ! scripts/install-deps.sh vm; then
    skip "the virtual machine's Debian packages (scripts/packages/vm.txt) cannot be installed"
fi
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not available"
[ -x /bin/busybox ] || skip "busybox-static is not available"

# --- Debian's kernel, unpacked under build/ (never installed on the host) -----
mkdir -p "$cache"
kpkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
if [ -n "$kpkg" ] && ! ls "$cache/${kpkg}_"*.deb >/dev/null 2>&1; then
    (cd "$cache" && apt-get download "$kpkg" >/dev/null 2>&1) || true
fi
kdeb=$(ls -t "$cache"/linux-image-*-amd64_*.deb 2>/dev/null | head -n 1 || true)
[ -n "$kdeb" ] || skip "no Debian kernel package (linux-image-amd64) could be fetched"
kroot=$cache/$(basename "$kdeb" .deb)
if [ ! -d "$kroot/boot" ]; then
    rm -rf "$kroot.tmp"
    dpkg -x "$kdeb" "$kroot.tmp"
    mv "$kroot.tmp" "$kroot"
fi
kver=$(ls "$kroot/lib/modules" | head -n 1)
kernel=$kroot/boot/vmlinuz-$kver
[ -f "$kernel" ] || skip "the kernel package $kdeb holds no vmlinuz"
echo "test-vm: kernel $kver from $(basename "$kdeb")"

# --- the daemon and the check program -----------------------------------------
echo "test-vm: building the daemon in build/vm"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j "$jobs" --target vorlix_gpio_management
daemon=$out/src/vorlix_gpio_management
[ -x "$daemon" ] || fail "no daemon binary at $daemon"
# Static, so that it runs in the initramfs whatever its libraries.
g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -static \
    -o "$out/real_kernel_test" tests/vm/real_kernel_test.cpp

# --- the initramfs ---------------------------------------------------------------
rm -rf "$stage"
mkdir -p "$stage"/{bin,usr/bin,usr/sbin,proc,sys,dev,tmp,root,etc,lib/vm-modules}
cp /bin/busybox "$stage/bin/busybox"
cp tests/vm/init.sh "$stage/init"
chmod 755 "$stage/init"

# A program with every shared library it loads, at the same paths.
add_program() { # <file> <path in the image>
    install -D -m 755 "$1" "$stage$2"
    local lib
    for lib in $(ldd "$1" 2>/dev/null | grep -o '/[^ ]*' || true); do
        [ -e "$stage$lib" ] || install -D -m 644 "$(readlink -f "$lib")" "$stage$lib"
    done
}
add_program "$daemon" /usr/sbin/vorlix_gpio_management
add_program "$out/real_kernel_test" /usr/bin/real_kernel_test
cp tests/vm/vorlix_gpio_mapping.conf "$stage/root/.vorlix_gpio_mapping.conf"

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

image=$out/initramfs.cpio.gz
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$image"

# --- boot and verdict -------------------------------------------------------------
# Software emulation by default: it needs nothing of the host, and Debian's
# kernel boots under it in a few seconds.
accel=${VORLIX_VM_ACCEL:-tcg}
log=$out/console.log
echo "test-vm: booting ($accel); console in build/vm/console.log"
status=0
timeout "${VORLIX_VM_TIMEOUT:-300}" qemu-system-x86_64 -machine accel="$accel" -nographic -no-reboot -m 512 -net none \
    -kernel "$kernel" -initrd "$image" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" </dev/null 2>&1 |
    tr -d '\r' | tee "$log" || status=$?
[ "$status" = 124 ] && echo "test-vm: the virtual machine did not finish in time" >&2

passed=$(grep -c '^VM-TEST ok ' "$log" || true)
failed=$(grep -c '^VM-TEST FAIL ' "$log" || true)
if ! grep -q '^VM-TEST DONE ' "$log"; then
    echo "test-vm: no verdict on the console ($passed passed, $failed failed before it stopped)" >&2
    exit 1
fi
echo "vm: $passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" -gt 0 ]
