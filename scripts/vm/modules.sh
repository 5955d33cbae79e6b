# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # the variables of common.sh and of the caller
# Kernel modules that Debian's configuration does not build, built out of
# tree from Debian's own linux-source against the kernel's linux-headers,
# with the build machine's linux-kbuild tools and the target's compiler
# (vm_kmake: the make arguments that name it). Each recipe below makes the
# fewest changes that let the driver build as a module of that kernel; the
# copies live under build/ only. Needs vm_fetch_kernel first.

# vm_kbuild_prepare <architecture>: the kernel's headers, their common part
# and the build machine's kbuild tools unpacked into one tree (once). Sets
# vm_kbuild (the folder to run make in) and vm_series (e.g. 6.1).
vm_kbuild_prepare() {
    local arch=$1 abi=${vm_kver%-*} host pkg top
    host=$(dpkg --print-architecture)
    vm_series=${abi%.*-*}
    local pkgs=("linux-headers-$vm_kver:$arch" "linux-headers-$abi-common:all" "linux-kbuild-$vm_series:$host")
    for pkg in "${pkgs[@]}"; do vm_need "${pkg%:*}" "${pkg#*:}"; done
    top=$vm_cache/kbuild-$vm_kver
    vm_kbuild=$top/usr/src/linux-headers-$vm_kver
    if [ ! -d "$top/usr/src" ]; then
        rm -rf "$top.tmp"
        for pkg in "${pkgs[@]}"; do dpkg -x "$(vm_newest "${pkg%:*}_*_${pkg#*:}.deb")" "$top.tmp"; done
        # The headers' Makefile names the common part by its installed path.
        sed -i "s|^include /usr/src/|include $top/usr/src/|" "$top.tmp/usr/src/linux-headers-$vm_kver/Makefile"
        mv "$top.tmp" "$top"
    fi
}

# The files of linux-source that the recipes below build from.
vm_source_files=(drivers/gpio/gpio-mockup.c drivers/gpio/gpiolib.h kernel/irq/irq_sim.c drivers/i2c/i2c-stub.c)

# vm_source_prepare: those files of linux-<series>'s source package, with
# their paths in the tree (unpacked once: the whole tarball is large). Sets
# vm_source.
vm_source_prepare() {
    local pkg=linux-source-$vm_series deb file missing=
    vm_need "$pkg" all
    deb=$(vm_newest "${pkg}_*_all.deb")
    vm_source=$vm_cache/$(basename "$deb" .deb)-files
    for file in "${vm_source_files[@]}"; do [ -f "$vm_source/$file" ] || missing=1; done
    [ -n "$missing" ] || return 0
    rm -rf "$vm_source.tmp" && mkdir -p "$vm_source.tmp"
    dpkg --fsys-tarfile "$deb" | tar -xO "./usr/src/$pkg.tar.xz" | xz -dc |
        tar -x -C "$vm_source.tmp" --strip-components=1 --wildcards "${vm_source_files[@]/#/*/}"
    rm -rf "$vm_source" && mv "$vm_source.tmp" "$vm_source"
}

# vm_module_copy <folder> <file of the tree...>: the files, side by side.
vm_module_copy() {
    local dir=$1 file
    shift
    for file in "$@"; do cp "$vm_source/$file" "$dir/"; done
}

# vm_module_patch <file> <sed expression>: a change that must apply; a
# source that no longer has what it changes fails the build.
vm_module_patch() {
    cp "$1" "$1.orig"
    sed -i "$2" "$1"
    ! cmp -s "$1" "$1.orig" || vm_fail "the change '$2' no longer applies to $(basename "$1")"
}

# vm_build_module <name>: <name>.ko, built in $vm_out/modules/<name>/.
vm_build_module() {
    local name=$1 dir=$vm_out/modules/$1
    rm -rf "$dir" && mkdir -p "$dir"
    case $name in
        gpio-mockup-sim)
            # gpio-mockup with the interrupt simulator it needs (neither is
            # built in Debian's configuration), as one module.
            vm_module_copy "$dir" drivers/gpio/gpio-mockup.c drivers/gpio/gpiolib.h kernel/irq/irq_sim.c
            # irq_to_desc() is not exported to modules: the exported
            # generic_handle_irq() runs the same flow handler.
            vm_module_patch "$dir/irq_sim.c" 's/handle_simple_irq(irq_to_desc(irqnum));/generic_handle_irq(irqnum);/'
            # The build machine's modpost knows the device-table layout of
            # its own architecture only and cannot read a 32-bit kernel's OF
            # match table; the module is loaded by name, so the table's
            # aliases are not needed.
            vm_module_patch "$dir/gpio-mockup.c" '/^MODULE_DEVICE_TABLE(of, gpio_mockup_of_match);$/d'
            printf 'obj-m := gpio-mockup-sim.o\ngpio-mockup-sim-y := gpio-mockup.o irq_sim.o\n' >"$dir/Kbuild" ;;
        i2c-stub)
            # Built as it is (Debian's ARM configuration leaves it out).
            vm_module_copy "$dir" drivers/i2c/i2c-stub.c
            printf 'obj-m := i2c-stub.o\n' >"$dir/Kbuild" ;;
        *)
            vm_fail "no recipe for the module $name" ;;
    esac
    vm_say "building the module $name out of tree"
    make -s -C "$vm_kbuild" "${vm_kmake[@]}" M="$dir" modules >"$dir/build.log" 2>&1 ||
        vm_fail "the module $name could not be built (see ${dir#"$vm_root"/}/build.log)"
}
