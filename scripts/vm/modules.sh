# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # the variables of common.sh and of the caller
# Kernel modules that Debian's configuration does not build, built out of
# tree from Debian's own linux-source against the kernel's linux-headers,
# with the build machine's linux-kbuild tools and the target's compiler
# (vm_kmake: the make arguments that name it). Each recipe below makes the
# fewest changes that let the driver build as a module of that kernel; the
# copies live under build/ only. Needs vm_fetch_kernel first.

# vm_kbuild_prepare <architecture>: the kernel's headers, their common part
# and the build machine's kbuild tools unpacked into one tree (once), the
# latter two as the headers' package names them (Debian 12: linux-kbuild-6.1,
# Debian 13: linux-kbuild-6.12.NN+deb13); and the compiler the kernel was
# built with (gcc-12 for Debian 12's, gcc-14 for Debian 13's), the build
# machine's own when it has it, else its release's, unpacked there too (a
# module of Debian 13's kernel takes options gcc-12 does not know). Sets
# vm_kbuild (the folder to run make in), vm_kcc (the compiler) and
# vm_series (e.g. 6.1, 6.12). A kernel whose headers ship its vmlinux
# (Debian 13's) gives its modules type information with pahole: the build
# machine's (dwarves), else, when that is older than the kernel's, its
# release's, unpacked there too; vm_kpahole is then its path.
vm_kbuild_prepare() {
    local arch=$1 host pkg top headers deps common kbuild cc cross debs=()
    host=$(dpkg --print-architecture)
    vm_series=$(sed -E 's/^([0-9]+\.[0-9]+).*/\1/' <<<"$vm_kver")
    vm_need "linux-headers-$vm_kver" "$arch"
    headers=$(vm_newest "linux-headers-${vm_kver}_*_$arch.deb")
    deps=$(dpkg-deb -f "$headers" Depends)
    common=$(grep -o 'linux-headers-[^ ,]*-common' <<<"$deps" | head -n 1) ||
        vm_fail "$(basename "$headers") names no common part"
    kbuild=$(grep -o 'linux-kbuild-[^ ,]*' <<<"$deps" | head -n 1) ||
        vm_fail "$(basename "$headers") names no kbuild tools"
    vm_need "$common" all
    vm_need "$kbuild" "$host"
    debs=("$headers" "$(vm_newest "${common}_*_all.deb")" "$(vm_newest "${kbuild}_*_$host.deb")")
    # The compiler's version, as the headers' package depends on it.
    cc=$(grep -o 'gcc-[0-9][0-9]*' <<<"$deps" | head -n 1) || vm_fail "$(basename "$headers") names no compiler"
    cross=$(vm_kmake_cross)
    cross=${cross:-$(gcc -dumpmachine)-}
    top=$vm_cache/kbuild-$vm_kver
    vm_kbuild=$top/usr/src/linux-headers-$vm_kver
    vm_kcc=${cross}$cc
    if ! command -v "$vm_kcc" >/dev/null; then
        vm_kcc=$top/usr/bin/${cross}$cc
        [ -d "$top/usr/src" ] || mapfile -t -O ${#debs[@]} debs < <(vm_fetch_compiler "$cc" "$cross")
    fi
    vm_kpahole=pahole
    [ -d "$top/usr/src" ] || {
        rm -rf "$top.tmp"
        for pkg in "${debs[@]}"; do dpkg -x "$pkg" "$top.tmp"; done
    }
    local tree=$top.tmp want have
    [ -d "$top/usr/src" ] && tree=$top
    want=$(sed -n 's/^CONFIG_PAHOLE_VERSION=//p' "$tree/usr/src/linux-headers-$vm_kver/include/config/auto.conf")
    if [ -f "$tree/usr/src/linux-headers-$vm_kver/vmlinux" ] && [ "${want:-0}" -gt 0 ]; then
        have=$({ pahole --version 2>/dev/null || true; } | sed -n 's/^v\([0-9]*\)\.\([0-9]*\).*/\1\2/p')
        if [ "${have:-0}" -lt "$want" ]; then
            vm_kpahole=$top/usr/bin/pahole
            if [ "$tree" != "$top" ]; then
                # Debian 13 names the package pahole (dwarves before).
                pkg=pahole
                vm_fetch "$pkg" "$host" || pkg=dwarves
                vm_need "$pkg" "$host"
                debs+=("$(vm_newest "${pkg}_*_$host.deb")")
                dpkg -x "${debs[-1]}" "$tree"
            fi
        fi
    fi
    [ -d "$top/usr/src" ] && return 0
    # An unpacked compiler runs the build machine's assembler and linker
    # for the target, which it looks for beside itself.
    if [ "$vm_kcc" = "$top/usr/bin/${cross}$cc" ]; then
        mkdir -p "$top.tmp/usr/${cross%-}/bin"
        for pkg in as ld; do
            command -v "${cross}$pkg" >/dev/null || vm_skip "${cross}$pkg is not available"
            ln -sf "$(command -v "${cross}$pkg")" "$top.tmp/usr/${cross%-}/bin/$pkg"
        done
    fi
    # The headers' Makefile names the common part by its installed path.
    sed -i "s|^include /usr/src/|include $top/usr/src/|" "$top.tmp/usr/src/linux-headers-$vm_kver/Makefile"
    vm_own_libc "$top.tmp" "${debs[@]:2}"
    mv "$top.tmp" "$top"
}

# The target's tool prefix of vm_kmake's CROSS_COMPILE, or nothing.
vm_kmake_cross() {
    local arg
    for arg in "${vm_kmake[@]}"; do
        case $arg in CROSS_COMPILE=*) echo "${arg#CROSS_COMPILE=}" ;; esac
    done
}

# vm_fetch_compiler <gcc-NN> <target prefix>: Debian's packages of that C
# compiler for the target (the driver, cc1 and the compiler's own headers:
# gcc-NN-<target>, or gcc-NN for Debian 12's own architecture); prints their
# files.
vm_fetch_compiler() {
    local cc=$1 target=${2%-} deb pkg
    pkg=$cc-${target//_/-}
    # Debian 12 packages its compiler for its own architecture as gcc-NN.
    [ "$target" = "$(gcc -dumpmachine)" ] && ! vm_fetch "$pkg" "$(dpkg --print-architecture)" && pkg=$cc
    deb=$(vm_need_deb "$pkg")
    echo "$deb"
    for pkg in $(vm_depends "$deb" '^cpp-\|^libgcc-.*-dev'); do vm_need_deb "$pkg"; done
}

# The newest C library version a program asks for (e.g. 2.38), or nothing.
vm_glibc_needed() {
    { objdump -T "$1" 2>/dev/null || true; } | sed -n 's/.*GLIBC_\([0-9.]*\).*/\1/p' | sort -uV | tail -n 1
}

# vm_depends <.deb> <pattern>: the names of the packages it depends on that
# match the grep pattern.
vm_depends() {
    dpkg-deb -f "$1" Depends | sed 's/[,|]/\n/g' | awk '{ print $1 }' | { grep -e "$2" || true; }
}

# The libraries (lib*, zlib1g) that Debian packages depend on, and those they
# depend on in turn, fetched; prints their names.
vm_library_packages() {
    local deb pkg dep seen=" "
    for deb in "$@"; do
        for pkg in $(vm_depends "$deb" '^lib\|^zlib'); do
            [[ $seen == *" $pkg "* ]] && continue
            seen+="$pkg "
            for dep in $(vm_depends "$(vm_need_deb "$pkg")" '^lib\|^zlib'); do
                [[ $seen == *" $dep "* ]] && continue
                seen+="$dep "
                vm_need_deb "$dep" >/dev/null
            done
        done
    done
    echo "$seen"
}

# vm_own_libc <tree> <.deb...>: the programs of the tree that need a newer
# C library than the build machine's (Debian 13's on Debian 12) run with
# their release's own: its loader, C library and the libraries the packages
# depend on, unpacked beside them, run each such program (the program moves
# to <name>.bin, a script of its name runs it).
vm_own_libc() {
    local tree=$1 host_libc tool need libroot loader libdirs pkg up rel tools=()
    shift
    host_libc=$(getconf GNU_LIBC_VERSION | cut -d' ' -f2)
    while IFS= read -r tool; do
        need=$(vm_glibc_needed "$tool")
        if [ -n "$need" ] && [ "$(printf '%s\n%s\n' "$host_libc" "$need" | sort -V | tail -n 1)" != "$host_libc" ]; then
            tools+=("$tool")
        fi
    done < <(find "$tree/usr/lib" "$tree/usr/bin" "$tree/usr/libexec" -type f -perm -u+x 2>/dev/null)
    [ ${#tools[@]} -gt 0 ] || return 0
    vm_say "the kbuild tools of $vm_release need a newer C library than this machine's $host_libc: they run with their own"
    libroot=$tree/usr/lib/vm-libc
    for pkg in $(vm_library_packages "$@"); do dpkg -x "$(vm_need_deb "$pkg")" "$libroot"; done
    loader=$(find "$libroot" -name 'ld-linux*.so.*' -type f | head -n 1)
    [ -n "$loader" ] || vm_fail "no loader in the C library of $vm_release"
    libdirs=$(find "$libroot" -type f -regex '.*/lib[^/]*\.so\(\.[0-9.]*\)?' -printf '%h\n' | sort -u | paste -sd:)
    # The tree moves to its final path after this: the scripts find the
    # loader and the libraries from the program's own path.
    for tool in "${tools[@]}"; do
        mv "$tool" "$tool.bin"
        rel=${tool#"$tree"/}
        up=$(dirname "$rel" | sed 's|[^/]*|..|g')
        # shellcheck disable=SC2016 # the script's own expansions
        printf '#!/bin/sh\nself=$(readlink -f "$0")\ntop=$(dirname "$self")/%s\nexec "$top/%s" --library-path "%s" --argv0 "$0" "$self.bin" "$@"\n' \
            "$up" "${loader#"$tree"/}" "$(tr ':' '\n' <<<"$libdirs" | sed "s|^$tree/|\$top/|" | paste -sd:)" >"$tool"
        chmod 755 "$tool"
    done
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
    make -s -C "$vm_kbuild" "${vm_kmake[@]}" CC="$vm_kcc" PAHOLE="$vm_kpahole" M="$dir" modules >"$dir/build.log" 2>&1 ||
        vm_fail "the module $name could not be built (see ${dir#"$vm_root"/}/build.log)"
}
