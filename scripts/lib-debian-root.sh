# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Debian roots made with mmdebstrap from Debian's mirror, shared by the
# package suite (its clean build chroot), the systemd suite (its booted
# system) and the Debian 13 suite; sourced, with $repo set, and with
# $debian_release set to the release's codename for a root of another
# release than Debian 12. Each root is kept as a zstd tarball in
# build/debian-roots/, named by a digest of all that makes it (the
# mmdebstrap options, hooks included, the mirror lines and a key text such as
# the Build-Depends), so that a change makes a new one; the older tarball of
# the same name is removed. Needs root.

debian_roots=${repo:?}/build/debian-roots
debian_release=${debian_release:-bookworm}
debian_mirrors=(
    "deb http://deb.debian.org/debian $debian_release main"
    "deb http://deb.debian.org/debian $debian_release-updates main"
    "deb http://deb.debian.org/debian-security $debian_release-security main"
)

# debian_root_tarball <name> <key text> <mmdebstrap options...>: makes the
# tarball unless it is there, and prints its path. mmdebstrap's log is
# build/debian-roots/<name>.log.
debian_root_tarball() {
    local name=$1 key=$2 digest tarball
    shift 2
    digest=$(printf '%s\n' "$key" "$@" "${debian_mirrors[@]}" | sha256sum | cut -c1-16)
    tarball=$debian_roots/$name-$digest.tar.zst
    if [ ! -f "$tarball" ]; then
        mkdir -p "$debian_roots"
        rm -f "$debian_roots/$name"-*.tar.zst "$debian_roots/.$name.tmp.tar.zst"
        # Device nodes are made where the root is used (debian_root_run).
        mmdebstrap --mode=root --skip=output/mknod "$@" "$debian_release" "$debian_roots/.$name.tmp.tar.zst" \
            "${debian_mirrors[@]}" >"$debian_roots/$name.log" 2>&1 || return 1
        mv "$debian_roots/.$name.tmp.tar.zst" "$tarball"
    fi
    echo "$tarball"
}

# debian_root_unpack <tarball> <folder>: a fresh copy of the root.
debian_root_unpack() {
    rm -rf "$2"
    mkdir -p "$2"
    tar --zstd -x -C "$2" -f "$1"
}

# debian_root_run <root> <command...>: the command chrooted into the root, in
# namespaces of its own: no network but loopback, its own process tree (what
# is left of it is killed with it) and its own mounts: /proc, a /dev of the
# usual nodes, a devpts of its own (tmux and the tests' terminals), /dev/shm.
# Nothing stays mounted after it.
debian_root_run() {
    local root=$1
    shift
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --net --pid --ipc --uts --fork --kill-child -- bash -c '
        set -e
        root=$1
        shift
        mount --make-rprivate /
        mount -t proc proc "$root/proc"
        mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
        for node in null zero full random urandom tty; do
            touch "$root/dev/$node"
            mount --bind "/dev/$node" "$root/dev/$node"
        done
        mkdir "$root/dev/pts" "$root/dev/shm"
        mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
        ln -s pts/ptmx "$root/dev/ptmx"
        mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
        ln -s /proc/self/fd "$root/dev/fd"
        ln -s /proc/self/fd/0 "$root/dev/stdin"
        ln -s /proc/self/fd/1 "$root/dev/stdout"
        ln -s /proc/self/fd/2 "$root/dev/stderr"
        ip link set lo up
        exec chroot "$root" "$@"
    ' bash "$root" "$@"
}
