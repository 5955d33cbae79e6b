#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The memcheck suite: every end-to-end test (tests/e2e) of the normal build
# with the daemon under valgrind's memcheck (tests/memcheck/under-valgrind.sh
# as the simulator's emulator prefix). Passes when the tests pass and every
# daemon run is clean: no memory error, and no block left at exit but those
# tests/memcheck/valgrind.supp explains. The tests that skipped are listed as
# scripts/test.sh lists them (scripts/lib-skips.sh), and under CI=true they
# fail the suite. Logs in build/normal/memcheck/.
#   scripts/test-memcheck.sh
# Run as root on Debian 12 it first installs the Debian packages it lacks.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
[ $# -eq 0 ] || { sed -n '3,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
# shellcheck source=scripts/lib-skips.sh
. scripts/lib-skips.sh
build=build/normal
logs=$PWD/$build/memcheck
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

scripts/install-deps.sh base memcheck
echo "=== $build: configure and build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

rm -rf "$logs"
mkdir -p "$logs"
echo "=== end-to-end tests, the daemon under memcheck"
status=0
VORLIX_SIM_EMULATOR=$PWD/tests/memcheck/under-valgrind.sh VORLIX_MEMCHECK_LOGS=$logs \
    ctest --test-dir "$build/tests/e2e" --output-on-failure -j "$jobs" 2>&1 |
    tee "$logs/ctest.log" || status=1
mapfile -t skips < <(ctest_skips "$build/tests/e2e" "$logs/ctest.log")

runs=0
unclean=()
for log in "$logs"/memcheck.*.log; do
    [ -e "$log" ] || continue
    # A log of the valgrind launcher itself names no program: not a run.
    grep -q '^==[0-9]*== Command: ' "$log" || continue
    runs=$((runs + 1))
    grep -q '^==[0-9]*== ERROR SUMMARY: 0 errors' "$log" || unclean+=("$log")
done
echo "memcheck: $runs daemon runs, ${#unclean[@]} with findings"
for log in "${unclean[@]}"; do
    echo "--- $log" >&2
    cat "$log" >&2
done
if [ "$runs" -eq 0 ]; then
    echo "memcheck: no daemon ran under valgrind" >&2
    status=1
fi
[ ${#unclean[@]} -eq 0 ] || status=1
skips_report ${skips[@]+"${skips[@]}"} || status=1
[ "$status" -eq 0 ] && echo "memcheck suite passed"
exit "$status"
