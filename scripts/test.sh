#!/usr/bin/env bash
# Builds the daemon and runs every test suite:
#   unit and end-to-end tests on the simulated handheld, in a normal build and
#   in an AddressSanitizer + UndefinedBehaviorSanitizer build, then every
#   further suite scripts/test-<suite>.sh (the 32-bit ARM build under
#   qemu-user, the real-kernel check in a virtual machine).
# Run as root on Debian 12 it first installs the Debian packages it lacks.
#   scripts/test.sh            every suite
#   scripts/test.sh unit       only the native normal and sanitizer builds
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
only=${1:-all}
jobs=$(nproc)

scripts/install-deps.sh base

failed=()
run_build() { # <name> <cmake options...>
    local name=$1; shift
    echo "=== build/$name: configure and build"
    cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "build/$name" -j "$jobs"
    echo "=== build/$name: tests"
    ctest --test-dir "build/$name" --output-on-failure -j "$jobs" --timeout 300
}

if [ "$only" = all ] || [ "$only" = unit ]; then
    run_build normal || failed+=(normal)
    run_build asan -DVORLIX_SANITIZE=ON || failed+=(asan)
fi

if [ "$only" = all ]; then
    for suite in scripts/test-*.sh; do
        [ -e "$suite" ] || continue
        echo "=== $suite"
        "$suite" || failed+=("$suite")
    done
elif [ "$only" != unit ]; then
    "scripts/test-$only.sh" || failed+=("$only")
fi

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "All test suites passed."
