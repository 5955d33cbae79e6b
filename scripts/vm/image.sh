# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # the variables of common.sh and of the caller
# The initramfs of a real-kernel check: busybox as every tool,
# tests/vm/init.sh as /init, the programs with the shared libraries they
# load, the kernel modules in the order /init loads them, the mapping file.
# Needs vm_fetch_kernel first.

# vm_image_start <busybox>: a new image folder, $vm_out/initramfs.
vm_image_start() {
    vm_stage=$vm_out/initramfs
    rm -rf "$vm_stage"
    mkdir -p "$vm_stage"/{bin,usr/bin,usr/sbin,proc,sys,dev,tmp,root,etc,lib/vm-modules} "$vm_out/modules"
    cp "$1" "$vm_stage/bin/busybox"
    install -m 755 "$vm_root/tests/vm/init.sh" "$vm_stage/init"
    install -m 755 "$vm_root/tests/vm/run-probe.sh" "$vm_stage/usr/bin/run-probe.sh"
    cp "$vm_root/tests/vm/vorlix_gpio_mapping.conf" "$vm_stage/root/.vorlix_gpio_mapping.conf"
    : >"$vm_stage/lib/vm-modules/modules.order"
    declare -gA vm_loaded=()
}

# vm_image_program <file> <path in the image>: a program with every shared
# library its loader names (as ldd does), at the same paths.
vm_image_program() {
    install -D -m 755 "$1" "$vm_stage$2"
    local loader libs lib
    loader=$(readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \([^]]*\)]/\1/p')
    [ -n "$loader" ] || return 0
    libs=$("${vm_guest_runner[@]}" "$loader" --list "$1") || vm_fail "$loader cannot list the libraries of $1"
    grep -o '/[^ ]*' <<<"$libs" | while read -r lib; do
        [ -e "$vm_stage$lib" ] || install -D -m 755 "$(readlink -f "$lib")" "$vm_stage$lib"
    done
}

# vm_image_checks <daemon> <check program> <probe>: the programs every boot
# runs, at the paths /init and the check program use.
vm_image_checks() {
    vm_image_program "$1" /usr/sbin/vorlix_gpio_management
    vm_image_program "$2" /usr/bin/real_kernel_test
    vm_image_program "$3" /usr/bin/vorlix_sim_probe
}

# A module's file: the kernel's own, else one built out of tree.
vm_module_file() {
    find "$vm_kmodules" "$vm_out/modules" \
        \( -name "$1.ko" -o -name "$1.ko.xz" -o -name "$1.ko.zst" \) | head -n 1
}

# vm_image_module_file <name>: the module, plain (Debian ships them plain or
# compressed, and busybox insmod wants them plain), into the image.
vm_image_module_file() {
    local file
    file=$(vm_module_file "$1")
    [ -n "$file" ] || vm_fail "no module $1 for $vm_kver"
    case "$file" in
        *.xz) xz -dc "$file" >"$vm_stage/lib/vm-modules/$1.ko" ;;
        *.zst) zstd -qdc "$file" >"$vm_stage/lib/vm-modules/$1.ko" ;;
        *) cp "$file" "$vm_stage/lib/vm-modules/$1.ko" ;;
    esac
}

# vm_image_module <name> [parameters...]: the module and what it depends on,
# loaded by /init at start, dependencies first.
vm_image_module() {
    local name=$1 dep
    shift
    [ -n "${vm_loaded[$name]:-}" ] && return 0
    vm_image_module_file "$name"
    for dep in $(modinfo -F depends "$vm_stage/lib/vm-modules/$name.ko" | tr ',' ' '); do
        vm_image_module "$dep"
    done
    echo "$name.ko $*" >>"$vm_stage/lib/vm-modules/modules.order"
    vm_loaded[$name]=1
}

# vm_image_drivers: the kernel's drivers the checks need.
vm_image_drivers() {
    vm_image_module uinput
    vm_image_module evdev
    vm_image_module i2c-dev
    # Both chips on the stub's bus, the only I2C adapter of the machine: i2c-0.
    vm_image_module i2c-stub chip_addr=0x20,0x34
    # A kernel driver to hold an address on that bus (bound by the checks).
    vm_image_module at24
    # GPIO lines 35 to 37: /init loads it in the boots that have them.
    vm_image_module_file gpio-mockup-sim
}

# vm_image_pack: the image as a compressed cpio archive; sets vm_image.
vm_image_pack() {
    vm_image=$vm_out/initramfs.cpio.gz
    (cd "$vm_stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$vm_image"
}
