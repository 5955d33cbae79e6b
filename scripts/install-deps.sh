#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages listed in scripts/packages/<set>.txt that are
# missing. Run as root it uses apt-get non-interactively; otherwise it only
# names what is missing and fails, so nothing is silently skipped.
#   scripts/install-deps.sh base [vm] [armhf] ...
# A list names one package a line, as name or name:architecture. A name that
# Debian 12 and Debian 13 spell differently has a line for each, its release
# codenames after it ("libssl3 bookworm", "libssl3t64 trixie"): such a line
# counts only on a system whose /etc/os-release names one of them.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
release=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release | tr -d "\"'")

wanted=()
for set in "${@:-base}"; do
    list="$here/packages/$set.txt"
    [ -f "$list" ] || { echo "install-deps: no package list $list" >&2; exit 2; }
    while read -r pkg releases; do
        case "$pkg" in ''|'#'*) continue ;; esac
        if [ -n "$releases" ]; then
            case " $releases " in *" $release "*) ;; *) continue ;; esac
        fi
        wanted+=("$pkg")
    done <"$list"
done

# Every name an installed package answers to: its own and each name it
# provides (apt installs a package asked for by a name it provides, such as
# Debian 13's libssl3t64 for libssl3), with its architecture, and without it
# for the native architecture and architecture-independent packages.
native=$(dpkg --print-architecture)
declare -A installed=()
while read -r name; do
    installed[$name]=1
done < <(dpkg-query -W -f='${db:Status-Status}|${Package}|${Architecture}|${Provides}\n' |
    awk -F'|' -v native="$native" '$1 == "installed" {
        n = split($4, provides, ",")
        provides[0] = $2
        for (i = 0; i <= n; i++) {
            name = provides[i]
            sub(/\(.*/, "", name)
            gsub(/[[:space:]]/, "", name)
            if (name == "")
                continue
            print name ":" $3
            if ($3 == native || $3 == "all")
                print name
        }
    }')

missing=()
for pkg in "${wanted[@]}"; do
    [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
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
