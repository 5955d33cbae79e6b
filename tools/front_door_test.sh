#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The command lines of the scripts that start the front ends and the tests:
# --help shows the usage (and test.sh its suites), a wrong call is refused
# with the usage and status 2, before anything is installed or built.
#   front_door_test.sh REPOSITORY
set -uo pipefail
cd "$1" || exit 1
failed=0
check() { # <expected status> <text the output holds> <command...>
    local status=$1 text=$2 out
    shift 2
    out=$("$@" 2>&1 </dev/null)
    local got=$?
    if [ "$got" != "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
        echo "FAIL: $* exited $got (not $status) or said no \"$text\":" >&2
        echo "$out" >&2
        failed=1
    fi
}
suites="all unit"
for suite in scripts/test-*.sh; do
    suite=${suite#scripts/test-}
    suites+=" ${suite%.sh}"
done
check 0 "Suites: $suites" scripts/test.sh --help
check 2 'scripts/test.sh: unknown suite "nosuch"' scripts/test.sh nosuch
check 2 "Suites: $suites" scripts/test.sh nosuch
check 2 'unknown suite "unit unit"' scripts/test.sh unit unit
check 0 "--record FILE" scripts/run.sh --help
check 0 "scripts/run.sh --plain [MAPPING_FILE]" scripts/run-plain.sh -h
check 2 'run.sh: unknown option "--bogus"' scripts/run.sh --bogus
check 2 "scripts/run.sh --plain [MAPPING_FILE]" scripts/run.sh -x
check 2 'run.sh: unknown option "-x"' scripts/run-plain.sh -x
check 2 "run.sh: --record needs a FILE" scripts/run.sh --record
check 2 "run.sh: one MAPPING_FILE at most, not 2: a b" scripts/run-plain.sh a b
check 2 "scripts/run.sh --plain [MAPPING_FILE]" scripts/run-plain.sh a b
# A mapping file that cannot be read is refused with the reason the checker
# gives, before anything is built.
check 2 "run.sh: /nonexistent.conf: No such file or directory" scripts/run-plain.sh /nonexistent.conf
check 2 "run.sh: /: Is a directory" scripts/run.sh /
unreadable=$(mktemp)
trap 'rm -f "$unreadable"' EXIT
chmod 000 "$unreadable"
# Root reads any file: it is asked without its right to override permissions.
as_user=()
[ "$(id -u)" != 0 ] || as_user=(setpriv "--bounding-set=-dac_override,-dac_read_search")
check 2 "run.sh: $unreadable: Permission denied" "${as_user[@]}" scripts/run.sh "$unreadable"
[ "$failed" = 0 ] && echo PASS
