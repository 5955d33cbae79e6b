#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the daemon, the simulated handheld and every test for the
# handheld's 32-bit ARM (armhf) and runs the tests under qemu-user; then
# builds the daemon alone in MinSizeRel, the build type image builders pick
# for size, and checks that it too needs only libc and libi2c. The tests
# that skipped are listed as scripts/test.sh lists them (scripts/lib-skips.sh),
# and under CI=true they fail the suite. Its last line gives the time size it
# ran with and the tests passed, and the count skipped if any, e.g.
# "armhf (64-bit time): 395/395".
#   scripts/test-armhf.sh                   the compiler's own time size
#   scripts/test-armhf.sh --time-bits=32    32-bit time_t and off_t
#   scripts/test-armhf.sh --time-bits=64    64-bit time_t and off_t
# Run as root on Debian 12 it first installs the cross compiler, qemu-user and
# the :armhf libraries (scripts/packages/armhf.txt); where they cannot be
# installed it says SKIPPED and exits with status 77 (scripts/test.sh lists
# it as skipped).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=scripts/lib-skips.sh
. scripts/lib-skips.sh

# A chosen time size names the build folders, so that each size keeps its own.
time_bits=
suffix=
case ${1:-} in
"") ;;
--time-bits=32 | --time-bits=64)
    time_bits=${1#--time-bits=}
    suffix=-time$time_bits
    ;;
*)
    echo "scripts/test-armhf.sh: unknown option \"$1\" (--time-bits=32 or --time-bits=64)" >&2
    exit 2
    ;;
esac
build=build/armhf$suffix

if ! scripts/install-deps.sh armhf; then
    echo "SKIPPED: armhf suite: the cross packages of scripts/packages/armhf.txt cannot be installed" >&2
    exit 77
fi
for tool in arm-linux-gnueabihf-g++ qemu-arm; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: armhf suite: $tool is not available" >&2
        exit 77
    fi
done

echo "=== $build: configure and build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-armhf.cmake" \
      -DVORLIX_ARMHF_TIME_BITS="$time_bits" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_WERROR=ON >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# The time size the build has: glibc marks 64-bit time on a 32-bit system.
flags=$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$build/CMakeCache.txt")
# shellcheck disable=SC2086 # the flags are words
defines=$(echo '#include <time.h>' | arm-linux-gnueabihf-g++ $flags -dM -E -x c++ -)
if grep -q '__USE_TIME_BITS64' <<<"$defines"; then
    size=64
else
    size=32
fi
echo "=== $build: tests under qemu-arm"
# ctest starts the test programs through the toolchain's emulator; the daemon
# that the end-to-end tests launch on the simulated handheld needs it too.
emulator=$(sed -n 's/^VORLIX_ARMHF_EMULATOR:STRING=//p' "$build/CMakeCache.txt")
export VORLIX_SIM_EMULATOR=${emulator//;/ }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir "$build" --output-on-failure -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --timeout 600 |
    tee "$log" || status=$?
# ctest's count: "N% tests passed, F tests failed out of T".
read -r failures total < <(sed -n 's/^.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log") || true
mapfile -t skips < <(ctest_skips "$build" "$log")
summary="armhf ($size-bit time): $((${total:-0} - ${failures:-0} - ${#skips[@]}))/${total:-0}"
[ ${#skips[@]} -eq 0 ] || summary+=", ${#skips[@]} skipped"
if [ "$status" -ne 0 ]; then
    skips_report ${skips[@]+"${skips[@]}"} || true
    echo "$summary" >&2
    exit "$status"
fi

size_build=build/armhf-minsizerel$suffix
echo "=== $size_build: the daemon in MinSizeRel, its libraries"
cmake -S . -B "$size_build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-armhf.cmake" \
      -DVORLIX_ARMHF_TIME_BITS="$time_bits" -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF \
      -DVORLIX_WERROR=ON >/dev/null
cmake --build "$size_build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target vorlix_gpio_management
tests/install/daemon_libraries_test.sh arm-linux-gnueabihf-readelf "$size_build/src/vorlix_gpio_management"
# The skipped tests as scripts/test.sh lists them; under CI=true they fail
# the suite.
status=0
skips_report ${skips[@]+"${skips[@]}"} || status=1
echo "$summary"
exit "$status"
