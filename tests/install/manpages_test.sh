#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lints the manual pages with mandoc (every message, style included) and with
# groff's warnings through man(1). A cross reference must name a page that is
# installed with them or one that this system's manual has.
#   manpages_test.sh <mandoc> <page...>
set -uo pipefail
mandoc=$1; shift
status=0

# A page of ours, beside the linted ones, or one that man(1) finds.
page_exists() { # <name> <section>
    local p
    for p in "${pages[@]}"; do
        [ "$(basename "$p")" = "$1.$2" ] && return 0
    done
    man -w "$2" "$1" >/dev/null 2>&1
}

pages=("$@")
for page in "${pages[@]}"; do
    # mandoc's database of the build machine may be stale; that is no fault of the page.
    while IFS= read -r line; do
        case "$line" in
            *"outdated mandoc.db"*) continue ;;
            *"referenced manual not found: Xr "*)
                ref=${line##*Xr }
                ref=${ref%% (*}
                read -r name section <<<"$ref"
                page_exists "$name" "$section" && continue ;;
        esac
        echo "$line"
        status=1
    done < <("$mandoc" -Tlint -Wstyle "$page" 2>&1)

    warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page: groff: $warnings"
        status=1
    fi
    [ -n "$(man -l "$page" 2>/dev/null)" ] || { echo "$page: renders empty"; status=1; }
done
[ "$status" -eq 0 ] && echo "manual pages clean: ${pages[*]##*/}"
exit "$status"
