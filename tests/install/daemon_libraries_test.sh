#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daemon carries no C++ runtime: the only shared libraries it needs are
# the C library and libi2c (none at all when linked statically). The C
# library's dynamic loader may be named too: on armhf the stack protector's
# guard value lives there.
#   daemon_libraries_test.sh <readelf> <daemon>
set -euo pipefail
readelf=$1 daemon=$2

needed=$("$readelf" -d "$daemon" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
echo "needed: ${needed//$'\n'/ }"
unexpected=$(grep -vxE 'libc\.so\.6|libi2c\.so\.0|ld-linux[-a-z0-9_.]*\.so\.[0-9]+' <<<"$needed" || true)
if [ -n "$unexpected" ]; then
    echo "FAIL: the daemon needs more than libc and libi2c: ${unexpected//$'\n'/ }" >&2
    exit 1
fi
