#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the daemon, the simulated handheld and every test for the
# handheld's 32-bit ARM (armhf) and runs the tests under qemu-user; then
# builds the daemon alone in MinSizeRel, the build type image builders pick
# for size, and checks that it too needs only libc and libi2c.
# Run as root on Debian 12 it first installs the cross compiler, qemu-user and
# the :armhf libraries (scripts/packages/armhf.txt); where they cannot be
# installed it says SKIPPED and exits with status 77 (scripts/test.sh lists
# it as skipped).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=build/armhf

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
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_WERROR=ON >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
echo "=== $build: tests under qemu-arm"
# ctest starts the test programs through the toolchain's emulator; the daemon
# that the end-to-end tests launch on the simulated handheld needs it too.
emulator=$(sed -n 's/^VORLIX_ARMHF_EMULATOR:STRING=//p' "$build/CMakeCache.txt")
export VORLIX_SIM_EMULATOR=${emulator//;/ }
ctest --test-dir "$build" --output-on-failure -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --timeout 600

size_build=build/armhf-minsizerel
echo "=== $size_build: the daemon in MinSizeRel, its libraries"
cmake -S . -B "$size_build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-armhf.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF -DVORLIX_WERROR=ON >/dev/null
cmake --build "$size_build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target vorlix_gpio_management
tests/install/daemon_libraries_test.sh arm-linux-gnueabihf-readelf "$size_build/src/vorlix_gpio_management"
