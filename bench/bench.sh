#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the daemon and its benchmarks in a normal RelWithDebInfo build
# (build/bench) and runs every benchmark on the simulated handheld, printing
# the figures and the machine they ran on (docs/benchmarks.md explains them).
#   bench/bench.sh           full counts: about six minutes, four of them idle
#   bench/bench.sh --quick   small counts, a few seconds of idle time
# Run as root on Debian 12 it first installs the Debian packages it lacks.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VORLIX_BENCH_BUILD:-$repo/build/bench}

quick=0
case "${1:-}" in
'') ;;
--quick) quick=1 ;;
*)
    sed -n '3,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac

"$repo/scripts/install-deps.sh" base
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_SANITIZE=OFF >/dev/null
targets=(vorlix-bench-press-latency vorlix-bench-press-calls vorlix-bench-heap-after-startup
    vorlix-bench-idle-cost vorlix-bench-failing-chip vorlix-bench-memory-footprint
    vorlix-bench-soak)
# Only when the build has it (a build with the tests has it).
if cmake --build "$build" --target help | grep -q vorlix-bench-startup-lines; then
    targets+=(vorlix-bench-startup-lines)
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

bin=$build/bench
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo none)"
failing_power_chip="fail i2c 0x34 -1 EIO read"
if [ "$quick" = 1 ]; then
    "$bin/vorlix-bench-press-latency" --presses 50
    "$bin/vorlix-bench-press-latency" --presses 50 --settings "$failing_power_chip"
    "$bin/vorlix-bench-press-calls" --presses 20 --strace
    "$bin/vorlix-bench-heap-after-startup" --presses 100
    "$bin/vorlix-bench-idle-cost" --seconds 5
    "$bin/vorlix-bench-failing-chip" --seconds 5
    "$bin/vorlix-bench-soak" --actions 1000
else
    "$bin/vorlix-bench-press-latency" --presses 1000
    "$bin/vorlix-bench-press-latency" --presses 1000 --settings "$failing_power_chip"
    "$bin/vorlix-bench-press-calls" --presses 1000 --strace
    "$bin/vorlix-bench-heap-after-startup" --presses 10000
    "$bin/vorlix-bench-idle-cost" --seconds 60
    "$bin/vorlix-bench-failing-chip" --seconds 60
    # The million-action soak takes about 45 minutes: docs/reliability.md.
    "$bin/vorlix-bench-soak" --actions 10000
fi
if [ -x "$bin/vorlix-bench-startup-lines" ]; then
    if [ "$quick" = 1 ]; then
        "$bin/vorlix-bench-startup-lines" --benchmark_filter='/(1000|2000|4096)(/|$)'
    else
        "$bin/vorlix-bench-startup-lines"
    fi
fi
"$bin/vorlix-bench-memory-footprint"
