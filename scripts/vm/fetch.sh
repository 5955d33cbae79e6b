# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034,SC2154 # the variables the steps and the caller use
# Debian's packages for a real-kernel check: fetched with apt-get download
# into build/vm-cache/<release>/ and unpacked there with dpkg -x. Nothing of
# them is installed on the host. Each release has its own package lists, in
# an apt configuration of its own under its cache folder (the host's apt
# sources, of whatever release, are not used), so that both releases'
# kernels can be had on either. A package that cannot be fetched skips the
# check, naming the package.

# The suites of each release the packages come from, on Debian's mirror.
declare -gA vm_release_suites=(
    [bookworm]="bookworm bookworm-updates"
    [trixie]="trixie trixie-updates"
)

# vm_use_release <release>: the release whose packages the steps below
# fetch (bookworm: Debian 12, trixie: Debian 13). Sets vm_release, vm_cache
# and vm_apt (the options of apt-get and apt-cache for its lists).
vm_use_release() {
    local dir arch suite
    [ -n "${vm_release_suites[$1]:-}" ] || vm_fail "no Debian release $1 (known: ${!vm_release_suites[*]})"
    vm_release=$1
    vm_cache=$vm_cache_top/$1
    dir=$vm_cache/apt
    vm_apt=(-o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/empty"
        -o Dir::Etc::Preferences="$dir/empty/none" -o Dir::Etc::PreferencesParts="$dir/empty"
        -o Dir::State::Lists="$dir/lists" -o Dir::State::status="$dir/status" -o Dir::Cache="$dir/cache"
        -o Acquire::Languages=none -o APT::Sandbox::User=root)
    for arch in $(dpkg --print-architecture) amd64 armhf; do vm_apt+=(-o APT::Architectures::="$arch"); done
    vm_updated=
    [ -f "$dir/sources.list" ] && return 0
    mkdir -p "$dir/empty" "$dir/lists/partial" "$dir/cache/archives/partial"
    : >"$dir/status"
    for suite in ${vm_release_suites[$1]}; do
        echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main"
    done >"$dir/sources.list.tmp"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security $1-security main" \
        >>"$dir/sources.list.tmp"
    mv "$dir/sources.list.tmp" "$dir/sources.list"
}

vm_apt_get() { apt-get "${vm_apt[@]}" "$@"; }
vm_apt_cache() { apt-cache "${vm_apt[@]}" "$@"; }

# The newest file of the cache whose name matches a pattern, or nothing.
vm_newest() {
    find "$vm_cache" -maxdepth 1 -name "$1" -printf '%T@ %p\n' | sort -rn | head -n 1 | cut -d' ' -f2-
}

# The package lists are fetched when there are none, and go stale (the
# security archive drops superseded kernels), so a failed look-up or
# download is tried again once after an update.
vm_updated=
vm_apt_update_once() {
    [ -z "$vm_updated" ] && vm_updated=1 && vm_apt_get update -qq >/dev/null 2>&1
}

# vm_fetch <package> <architecture>: its .deb into the cache, unless there
# already. The architecture is the package's own (amd64, armhf or all).
vm_fetch() {
    local pkg=$1 arch=$2 name=$1
    [ -n "$(vm_newest "${pkg}_*_${arch}.deb")" ] && return 0
    [ "$arch" = all ] || name=$pkg:$arch
    mkdir -p "$vm_cache"
    (cd "$vm_cache" && vm_apt_get download "$name" >/dev/null 2>&1) && return 0
    vm_apt_update_once && (cd "$vm_cache" && vm_apt_get download "$name" >/dev/null 2>&1)
}

# vm_need <package> <architecture>: vm_fetch, or skip the check.
vm_need() {
    vm_fetch "$1" "$2" || vm_skip "the Debian package $1 ($2) could not be fetched"
}

# vm_need_deb <package>: vm_need for the build machine's architecture, or
# for all (as Debian's cross compilers' parts are); prints the .deb.
vm_need_deb() {
    local host deb
    host=$(dpkg --print-architecture)
    # apt takes an "all" package for the machine's architecture too.
    vm_fetch "$1" "$host" || vm_need "$1" all
    deb=$(vm_newest "${1}_*_$host.deb")
    [ -n "$deb" ] || deb=$(vm_newest "${1}_*_all.deb")
    echo "$deb"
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
# (the unpacked package), vm_kver (its release, e.g. 6.1.0-59-armmp or
# 6.12.117+deb13-armmp), vm_kmodules (its modules' folder: under lib/ in
# Debian 12's package, under usr/lib/ in Debian 13's) and vm_kernel (its
# image).
vm_fetch_kernel() {
    local flavour=$1 arch=$2 kpkg kdeb
    kpkg=$(vm_kernel_package "$flavour" "$arch")
    if [ -z "$kpkg" ] && vm_apt_update_once; then kpkg=$(vm_kernel_package "$flavour" "$arch"); fi
    [ -n "$kpkg" ] && { vm_fetch "$kpkg" "$arch" || true; }
    kdeb=$(vm_newest "linux-image-*-${flavour}_*_$arch.deb")
    [ -n "$kdeb" ] || vm_skip "no Debian kernel package (linux-image-$flavour:$arch) could be fetched"
    vm_kroot=$(vm_unpack "$kdeb")
    vm_kmodules=$({ find "$vm_kroot/lib/modules" "$vm_kroot/usr/lib/modules" -mindepth 1 -maxdepth 1 2>/dev/null || true; } |
        head -n 1)
    [ -n "$vm_kmodules" ] || vm_skip "the kernel package $(basename "$kdeb") holds no modules"
    vm_kver=${vm_kmodules##*/}
    vm_kernel=$vm_kroot/boot/vmlinuz-$vm_kver
    [ -f "$vm_kernel" ] || vm_skip "the kernel package $(basename "$kdeb") holds no vmlinuz"
    vm_say "kernel $vm_kver from $(basename "$kdeb")"
}

# The versioned kernel package a flavour's metapackage depends on, without
# its architecture suffix; nothing when the lists do not have it.
vm_kernel_package() {
    { vm_apt_cache depends "linux-image-$1:$2" 2>/dev/null || true; } |
        awk '/Depends: linux-image-[0-9]/ { sub(/:.*/, "", $2); print $2; exit }'
}

# vm_fetch_busybox <architecture>: Debian's static busybox, the image's shell
# and tools (installing busybox-static would replace the base list's
# busybox). Sets vm_busybox (bin/busybox in Debian 12's package,
# usr/bin/busybox in Debian 13's).
vm_fetch_busybox() {
    local dir
    vm_need busybox-static "$1"
    dir=$(vm_unpack "$(vm_newest "busybox-static_*_$1.deb")")
    vm_busybox=$dir/usr/bin/busybox
    [ -x "$vm_busybox" ] || vm_busybox=$dir/bin/busybox
    [ -x "$vm_busybox" ] || vm_skip "busybox-static ($1) holds neither bin/busybox nor usr/bin/busybox"
}
