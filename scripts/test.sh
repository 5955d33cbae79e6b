#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the daemon and runs every test suite:
#   unit and end-to-end tests on the simulated handheld, in four native
#   builds (normal; AddressSanitizer + UndefinedBehaviorSanitizer; clang in
#   Release; GCC in Release with Debian's hardening flags), warnings as
#   errors, then every further suite scripts/test-<suite>.sh (the 32-bit ARM
#   build under qemu-user, the Debian package, the real-kernel check in a
#   virtual machine, the tree in a Debian 13 root).
# Run as root on Debian 12 or 13 it first installs the Debian packages it
# lacks.
# A further suite that cannot run here (its packages cannot be installed, a
# kernel cannot be fetched) says "SKIPPED: ..." and exits with status 77; a
# test of a native build can skip too (GTEST_SKIP, or its SKIP_RETURN_CODE)
# when this machine keeps it from checking what it checks, and so can a test
# of a further suite that runs ctest itself (it lists those skips as this
# script does: scripts/lib-skips.sh). The last lines list every suite and
# test skipped and why, and under CI=true a skip fails the run. The job
# count of every build and test run is CMAKE_BUILD_PARALLEL_LEVEL (default:
# the number of processors).
#   scripts/test.sh            every suite
#   scripts/test.sh unit       only the native builds
#   scripts/test.sh SUITE      only scripts/test-SUITE.sh
#   scripts/test.sh --help     this text and the list of suites
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The suites, one a line: the two of this script, then one per
# scripts/test-*.sh.
suites() {
    local suite
    echo all
    echo unit
    for suite in scripts/test-*.sh; do
        [ -e "$suite" ] || continue
        suite=${suite#scripts/test-}
        echo "${suite%.sh}"
    done
}
usage() {
    sed -n '3,/^[^#]/{/^#/s/^# \{0,1\}//p}' scripts/test.sh
    echo "Suites: $(suites | paste -sd ' ')"
}
case ${1:-all} in
-h | --help)
    usage
    exit 0
    ;;
esac
# grep reads the whole list: one that stopped at the first match could end
# the list's writer by SIGPIPE, which pipefail takes as no match.
if [ $# -gt 1 ] || ! suites | grep -xF -- "${1:-all}" >/dev/null; then
    echo "scripts/test.sh: unknown suite \"$*\"" >&2
    usage >&2
    exit 2
fi
only=${1:-all}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

scripts/install-deps.sh base
# shellcheck source=scripts/lib-skips.sh
. scripts/lib-skips.sh

failed=()
skipped=()

run_build() { # <name> <cmake options...>
    local name=$1 start=$SECONDS status skip; shift
    echo "=== build/$name: configure and build"
    # Called in a || list, where set -e does not act: each step says itself
    # whether the build failed.
    # BUILD_TESTING is named: scripts/run.sh may have made the folder without
    # the tests.
    cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_WERROR=ON \
        -DBUILD_TESTING=ON "$@" >/dev/null || return
    cmake --build "build/$name" -j "$jobs" || return
    echo "=== build/$name: tests"
    ctest --test-dir "build/$name" --output-on-failure -j "$jobs" --timeout 300 2>&1 |
        tee "build/$name/ctest.log"
    status=${PIPESTATUS[0]}
    while IFS= read -r skip; do
        skipped+=("$skip")
    done < <(ctest_skips "build/$name" "build/$name/ctest.log")
    [ "$status" -eq 0 ] || return "$status"
    echo "=== build/$name: built and tested in $((SECONDS - start)) s"
}

# The flags of a Debian package build (dpkg-buildflags, hardening=+all:
# _FORTIFY_SOURCE, stack protector, format-security, relro and now), here
# with Release's -O3 after them, where GCC's checks see the most.
hardened_flags() {
    local get="env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get"
    local cppflags
    cppflags=$($get CPPFLAGS)
    echo "-DCMAKE_C_FLAGS=$($get CFLAGS) $cppflags"
    echo "-DCMAKE_CXX_FLAGS=$($get CXXFLAGS) $cppflags"
    echo "-DCMAKE_EXE_LINKER_FLAGS=$($get LDFLAGS)"
    echo "-DCMAKE_SHARED_LINKER_FLAGS=$($get LDFLAGS)"
}

if [ "$only" = all ] || [ "$only" = unit ]; then
    run_build normal || failed+=(normal)
    run_build asan -DVORLIX_SANITIZE=ON || failed+=(asan)
    run_build clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ||
        failed+=(clang)
    mapfile -t hardened < <(hardened_flags)
    run_build hardened -DCMAKE_BUILD_TYPE=Release "${hardened[@]}" || failed+=(hardened)
fi

# Runs one further suite; its output goes on to the terminal and is kept, so
# that a skip's reason can be listed at the end.
run_suite() { # <scripts/test-NAME.sh>
    local suite=$1 log status reason
    log=$(mktemp)
    echo "=== $suite"
    set +e
    "$suite" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    set -e
    # A suite that ran lists the tests it skipped as this script does.
    while IFS= read -r reason; do
        skipped+=("$reason")
    done < <(listed_skips "$log")
    case $status in
    0) ;;
    77)
        reason=$(grep -m1 '^SKIPPED: ' "$log" | sed 's/^SKIPPED: //' || true)
        skipped+=("$suite: ${reason:-skipped, no reason given}")
        ;;
    *) failed+=("$suite") ;;
    esac
    rm -f "$log"
}

if [ "$only" = all ]; then
    for suite in scripts/test-*.sh; do
        [ -e "$suite" ] || continue
        run_suite "$suite"
    done
elif [ "$only" != unit ]; then
    run_suite "scripts/test-$only.sh"
fi

# Both lists are said before either ends the run.
skips_failed=0
skips_report ${skipped[@]+"${skipped[@]}"} || skips_failed=1
if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}" >&2
    exit 1
fi
[ "$skips_failed" -eq 0 ] || exit 1
if [ ${#skipped[@]} -ne 0 ]; then
    echo "The suites and tests that ran passed; ${#skipped[@]} skipped (above)."
else
    echo "All test suites passed."
fi
