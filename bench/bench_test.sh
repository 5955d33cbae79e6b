#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Smoke test of the benchmarks: each runs with a tiny count and must print
# its figures; the heap benchmark must see the start-up's allocations and
# none after it.
#   bench/bench_test.sh <folder of the benchmark programs> [--no-call-counts]
# --no-call-counts leaves out the benchmarks that read the board's count of
# the daemon's calls (in a sanitized daemon the simulator's own allocations
# go to the sanitizer's allocator without passing the count).
set -euo pipefail
bin=$1
counted=1
[ "${2:-}" = --no-call-counts ] && counted=0

failures=0
expect() { # <output> <extended regex> <what>
    if ! grep -Eq -- "$2" <<<"$1"; then
        echo "FAIL: $3: no line matching '$2' in:" >&2
        echo "$1" >&2
        failures=$((failures + 1))
    fi
}
run() { timeout 60 "$@"; }

out=$(run "$bin/vorlix-bench-press-latency" --presses 5)
expect "$out" '^press-latency press median_us=[0-9]+ p99_us=[0-9]+' "press latency"
expect "$out" '^press-latency release median_us=[0-9]+ p99_us=[0-9]+' "release latency"
out=$(run "$bin/vorlix-bench-press-latency" --presses 3 --settings "fail i2c 0x34 -1 EIO read")
expect "$out" '^press-latency presses=3 .*settings="fail i2c 0x34 -1 EIO read"' \
    "press latency, settings"
expect "$out" '^press-latency press median_us=[0-9]+' "press latency, power chip failing"

out=$(run "$bin/vorlix-bench-idle-cost" --seconds 2)
expect "$out" '^idle cpu daemon_thread_run_ms=[0-9.]+' "idle CPU time"
expect "$out" '^idle wakeups expander_polls=[1-9]' "idle polls"

out=$(run "$bin/vorlix-bench-memory-footprint")
expect "$out" '^memory daemon_on_simulator private_dirty_kb=[1-9][0-9]*' "daemon memory"
expect "$out" '^memory daemon_without_simulator private_dirty_kb=[1-9][0-9]*' "plain daemon memory"
expect "$out" '^size binary_bytes=[1-9][0-9]* stripped_bytes=[1-9][0-9]*' "stripped size"

# The start-up series at their two smallest sizes: both series' exponents.
if [ -x "$bin/vorlix-bench-startup-lines" ]; then
    out=$(run "$bin/vorlix-bench-startup-lines" --benchmark_filter='/(1000|2000)(/|$)') ||
        failures=$((failures + 1))
    for series in reader/same-chord reader/worst-order; do
        expect "$out" "^$series +2 +[0-9.-]+$" "start-up exponent, $series"
    done
    expect "$out" '^daemon/worst-order/1000/iterations:3/manual_time +[0-9.]+ ms' \
        "daemon start-up, worst order"
else
    echo "bench_test: vorlix-bench-startup-lines not built (no Google Benchmark): not run"
fi

# The soak with a small count: every check of the long run holds.
soak_args=(--actions 2000)
[ "$counted" = 1 ] || soak_args+=(--no-call-counts)
out=$(run "$bin/vorlix-bench-soak" "${soak_args[@]}") || failures=$((failures + 1))
expect "$out" '^soak result stuck_keys=0 stuck_mappings=0 warnings_as_modelled=yes exit_status=0$' \
    "soak"

if [ "$counted" = 1 ]; then
    out=$(run "$bin/vorlix-bench-failing-chip" --seconds 1 --settle-ms 1200)
    for case in no-devices power-chip-refused expander-failing gpio35-gone gpio35-reads-fail; do
        expect "$out" "^failing-chip $case cpu process_percent=[0-9.]+ daemon_thread_percent=[0-9.]+$" \
            "CPU share, $case"
        expect "$out" "^failing-chip $case calls waits_per_s=[0-9.]+ failed_transfers_per_s=[0-9.]+ " \
            "failed transfers, $case"
    done

    out=$(run "$bin/vorlix-bench-press-calls" --presses 3)
    expect "$out" '^press-calls press daemon +select +[0-9.]+' "calls per press"
    expect "$out" '^press-calls release board +uinput record, written in a write of 24 bytes +2.00$' "board calls per release"

    # Exit status 1 when the watch loop allocated.
    out=$(run "$bin/vorlix-bench-heap-after-startup" --presses 20) || failures=$((failures + 1))
    expect "$out" '^heap after_startup presses=20 releases=20 allocations=0 bytes=0 frees=0$' \
        "no allocation after start-up"
    # The counter sees the daemon's own allocations: each further mapping
    # costs its node and texts at start-up.
    expect "$out" '^heap startup per_extra_mapping allocations=[1-9]' "start-up allocations seen"
    expect "$out" '^heap after_startup left_out layer_allocations=[1-9]' "layer allocations left out"
fi

[ "$failures" -eq 0 ] || exit 1
echo "bench smoke test passed"
