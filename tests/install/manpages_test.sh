#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lints the manual pages with mandoc (every message, style included) and with
# groff's warnings through man(1). A cross reference must name a page that is
# installed with them or one of the system's pages below: the references are
# read on the device, so whether the build machine has those pages installed
# (a build chroot has none of manpages-dev) is no fault of the page, and the
# result is the same on every machine.
#   manpages_test.sh <mandoc> <page...>
set -uo pipefail
mandoc=$1; shift
status=0

# Pages of the system the daemon runs on that ours may name: POSIX's shell,
# the C library's error messages and the lock the daemon holds (Linux
# man-pages), and the converter the checker's hint for UTF-16 text names.
system_pages=("sh 1" "perror 3" "flock 2" "iconv 1")

pages=("$@")
# A page of ours, beside the linted ones, or one of the system's.
page_known() { # <name> <section>
    local p
    for p in "${pages[@]}"; do
        [ "$(basename "$p")" = "$1.$2" ] && return 0
    done
    for p in "${system_pages[@]}"; do
        [ "$p" = "$1 $2" ] && return 0
    done
    return 1
}

for page in "${pages[@]}"; do
    # mandoc looks the references up on this machine: those messages are left
    # to the check of every reference below, and a stale mandoc.db of the
    # build machine is no fault of the page either. The pages name the system
    # in .Os on purpose: without it groff prints "BSD" in the header and
    # footer, and mandoc the build machine's system.
    while IFS= read -r line; do
        case "$line" in
            *"outdated mandoc.db"* | *"referenced manual not found: Xr "*) continue ;;
            *"operating system explicitly specified: Os vorlix_gpio_management "*) continue ;;
        esac
        echo "$line"
        status=1
    done < <("$mandoc" -Tlint -Wstyle "$page" 2>&1)

    while read -r _ name section _; do
        page_known "$name" "$section" && continue
        echo "$page: Xr $name $section: no such page of ours or of the system's"
        status=1
    done < <(grep -o '\bXr [^ ]* [^ ]*' "$page")

    warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page: groff: $warnings"
        status=1
    fi
    rendered=$(man -l "$page" 2>/dev/null)
    [ -n "$rendered" ] || { echo "$page: renders empty"; status=1; }
    # The footer names the system, with both formatters, and no line of the
    # header or footer names another. (groff 1.22 puts the system in the
    # header too, groff 1.23 the volume's title alone.)
    for shown in "$(tail -n1 <<<"$rendered")" "$("$mandoc" -Tascii "$page" 2>/dev/null | tail -n1)"; do
        case "$shown" in
            *vorlix_gpio_management*) ;;
            *) echo "$page: footer names no system: $shown"; status=1 ;;
        esac
    done
    case "$(head -n1 <<<"$rendered")" in
        *BSD*) echo "$page: header names BSD: $(head -n1 <<<"$rendered")"; status=1 ;;
    esac
done
[ "$status" -eq 0 ] && echo "manual pages clean: ${pages[*]##*/}"
exit "$status"
