#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages listed in scripts/packages/<set>.txt that are
# missing. Run as root it uses apt-get non-interactively; otherwise it only
# names what is missing and fails, so nothing is silently skipped.
#   scripts/install-deps.sh base [vm] [armhf] ...
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wanted=()
for set in "${@:-base}"; do
    list="$here/packages/$set.txt"
    [ -f "$list" ] || { echo "install-deps: no package list $list" >&2; exit 2; }
    while read -r pkg _; do
        case "$pkg" in ''|'#'*) continue ;; esac
        wanted+=("$pkg")
    done <"$list"
done

missing=()
for pkg in "${wanted[@]}"; do
    # A package installed for two architectures answers with a line for each.
    dpkg-query -W -f='${db:Status-Status}\n' "$pkg" 2>/dev/null | grep -x installed >/dev/null ||
        missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing Debian packages: ${missing[*]}" >&2
    echo "install-deps: run as root, or: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Multi-arch package names (name:arch) need their architecture enabled first.
for pkg in "${missing[@]}"; do
    case "$pkg" in
        *:*) arch=${pkg##*:}
             dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch" ;;
    esac
done
# Another apt-get or dpkg at work (an image build, a second checkout's test
# run) holds the locks: wait for it rather than fail.
lock_wait=(-o DPkg::Lock::Timeout=600)
apt-get "${lock_wait[@]}" update -qq
apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
