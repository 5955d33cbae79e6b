#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The fuzz suite: builds the libFuzzer programs of tests/fuzz with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer (build/fuzz) and runs each
# for a bounded time from the kept corpus (tests/fuzz/corpus). A crash, a
# sanitizer report or a failed check fails the suite; the input is left in
# build/fuzz/findings/<target>/ (replay it: the program with the file as its
# only argument). New inputs go to build/fuzz/work/, never into the corpus.
#   scripts/test-fuzz.sh [SECONDS]   seconds per target, 1 or more (60)
# Run as root on Debian 12 or 13 it first installs the Debian packages it
# lacks (the runtime of the release's clang: scripts/packages/fuzz.txt).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-60}
case "$seconds" in
'' | 0* | *[!0-9]*)
    sed -n '3,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
build=build/fuzz
targets=(reader conf_check)

scripts/install-deps.sh base fuzz
echo "=== $build: configure and build (clang, sanitizers, libFuzzer)"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORLIX_WERROR=ON -DVORLIX_SANITIZE=ON -DVORLIX_FUZZ=ON >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]/#/vorlix_fuzz_}"

failed=()
for target in "${targets[@]}"; do
    work=$build/work/$target
    findings=$build/findings/$target/
    rm -rf "$work"
    mkdir -p "$work" "$findings"
    echo "=== fuzz target $target: $seconds s"
    # Inputs up to 1400 bytes: two whole reads of 623 characters and part of
    # a third. The first folder takes the new inputs.
    if ! "$build/tests/fuzz/vorlix_fuzz_$target" -max_total_time="$seconds" -max_len=1400 \
        -dict=tests/fuzz/mapping.dict -artifact_prefix="$findings" -print_final_stats=1 \
        "$work" tests/fuzz/corpus/reader tests/fuzz/corpus/conf_check 2>"$build/$target.log"; then
        tail -n 40 "$build/$target.log" >&2
        failed+=("$target")
        continue
    fi
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$target.log"
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz suite FAILED: ${failed[*]} (inputs in $build/findings/)" >&2
    exit 1
fi
echo "fuzz suite passed"
