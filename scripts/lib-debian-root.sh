# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Debian roots made with mmdebstrap from Debian's mirror, shared by the
# package suite (its clean build chroots), the systemd suite (its booted
# system) and the Debian 13 suite; sourced, with $repo set. A root is of the
# release named by $debian_release when it is made (a codename: bookworm for
# Debian 12, trixie for Debian 13), by default the one this machine runs.
# Each root is kept as a zstd tarball in build/debian-roots/, named by its
# release and a digest of all that makes it (the mmdebstrap options, hooks
# included, the mirror lines and a key text such as the Build-Depends), so
# that a change makes a new one; the older tarball of the same name and
# release is removed, those of other releases stay. Needs root.

debian_roots=${repo:?}/build/debian-roots

# debian_host_release: the codename of the Debian release this machine runs,
# or nothing.
debian_host_release() {
    sed -n 's/^VERSION_CODENAME=//p' /etc/os-release
}

debian_release=${debian_release:-$(debian_host_release)}

# debian_mirrors: the lines for sources.list of $debian_release, its updates
# and its security updates included.
debian_mirrors() {
    echo "deb http://deb.debian.org/debian $debian_release main"
    echo "deb http://deb.debian.org/debian $debian_release-updates main"
    echo "deb http://deb.debian.org/debian-security $debian_release-security main"
}

# debian_root_tarball <name> <key text> <mmdebstrap options...>: makes the
# tarball of $debian_release unless it is there, and prints its path.
# mmdebstrap's log is build/debian-roots/<name>-<release>.log.
debian_root_tarball() {
    local base=$1 name=$1-${debian_release:?no Debian release named} key=$2 digest tarball
    local -a mirrors
    shift 2
    mapfile -t mirrors < <(debian_mirrors)
    digest=$(printf '%s\n' "$key" "$@" "${mirrors[@]}" | sha256sum | cut -c1-16)
    tarball=$debian_roots/$name-$digest.tar.zst
    if [ ! -f "$tarball" ]; then
        mkdir -p "$debian_roots"
        # Older tarballs of this root go, and any named by its base alone
        # (without a release).
        rm -f "$debian_roots/$name"-????????????????.tar.zst "$debian_roots/$base"-????????????????.tar.zst \
            "$debian_roots/.$name.tmp.tar.zst"
        # Device nodes are made where the root is used (debian_root_run).
        mmdebstrap --mode=root --skip=output/mknod "$@" "$debian_release" "$debian_roots/.$name.tmp.tar.zst" \
            "${mirrors[@]}" >"$debian_roots/$name.log" 2>&1 || return 1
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
