# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # the variables of common.sh and of the caller
# Debian's packages for a real-kernel check: fetched with apt-get download
# into build/vm-cache/ and unpacked there with dpkg -x. Nothing of them is
# installed on the host. A package that cannot be fetched skips the check,
# naming the package.

# The newest file of the cache whose name matches a pattern, or nothing.
vm_newest() {
    find "$vm_cache" -maxdepth 1 -name "$1" -printf '%T@ %p\n' | sort -rn | head -n 1 | cut -d' ' -f2-
}

# Package lists go stale (the security archive drops superseded kernels), so
# a failed look-up or download is tried again once after apt-get update.
vm_updated=
vm_apt_update_once() {
    [ -z "$vm_updated" ] && [ "$(id -u)" -eq 0 ] && vm_updated=1 &&
        apt-get -o DPkg::Lock::Timeout=600 update -qq >/dev/null 2>&1
}

# vm_fetch <package> <architecture>: its .deb into the cache, unless there
# already. The architecture is the package's own (amd64, armhf or all).
vm_fetch() {
    local pkg=$1 arch=$2 name=$1
    [ -n "$(vm_newest "${pkg}_*_${arch}.deb")" ] && return 0
    [ "$arch" = all ] || name=$pkg:$arch
    mkdir -p "$vm_cache"
    (cd "$vm_cache" && apt-get download "$name" >/dev/null 2>&1) && return 0
    vm_apt_update_once && (cd "$vm_cache" && apt-get download "$name" >/dev/null 2>&1)
}

# vm_need <package> <architecture>: vm_fetch, or skip the check.
vm_need() {
    vm_fetch "$1" "$2" || vm_skip "the Debian package $1 ($2) could not be fetched"
}

# vm_unpack <.deb>: its files in a folder of the cache (once); prints the folder.
vm_unpack() {
    local dir
    dir=$vm_cache/$(basename "$1" .deb)
    if [ ! -d "$dir" ]; then
        rm -rf "$dir.tmp"
        dpkg -x "$1" "$dir.tmp"
        mv "$dir.tmp" "$dir"
    fi
    echo "$dir"
}

# vm_fetch_kernel <flavour> <architecture>: the kernel that Debian's
# linux-image-<flavour> currently depends on (amd64, armmp). Sets vm_kroot
# (the unpacked package), vm_kver (its release, e.g. 6.1.0-59-armmp) and
# vm_kernel (its image).
vm_fetch_kernel() {
    local flavour=$1 arch=$2 kpkg kdeb
    kpkg=$(vm_kernel_package "$flavour" "$arch")
    if [ -z "$kpkg" ] && vm_apt_update_once; then kpkg=$(vm_kernel_package "$flavour" "$arch"); fi
    [ -n "$kpkg" ] && { vm_fetch "$kpkg" "$arch" || true; }
    kdeb=$(vm_newest "linux-image-*-${flavour}_*_$arch.deb")
    [ -n "$kdeb" ] || vm_skip "no Debian kernel package (linux-image-$flavour:$arch) could be fetched"
    vm_kroot=$(vm_unpack "$kdeb")
    vm_kver=$(find "$vm_kroot/lib/modules" -mindepth 1 -maxdepth 1 -printf '%f\n' | head -n 1)
    vm_kernel=$vm_kroot/boot/vmlinuz-$vm_kver
    [ -f "$vm_kernel" ] || vm_skip "the kernel package $(basename "$kdeb") holds no vmlinuz"
    vm_say "kernel $vm_kver from $(basename "$kdeb")"
}

# The versioned kernel package a flavour's metapackage depends on, without
# its architecture suffix.
vm_kernel_package() {
    apt-cache depends "linux-image-$1:$2" 2>/dev/null |
        awk '/Depends: linux-image-[0-9]/ { sub(/:.*/, "", $2); print $2; exit }'
}

# vm_fetch_busybox <architecture>: Debian's static busybox, the image's shell
# and tools (installing busybox-static would replace the base list's
# busybox). Sets vm_busybox.
vm_fetch_busybox() {
    vm_need busybox-static "$1"
    vm_busybox=$(vm_unpack "$(vm_newest "busybox-static_*_$1.deb")")/bin/busybox
    [ -x "$vm_busybox" ] || vm_skip "busybox-static ($1) holds no bin/busybox"
}
