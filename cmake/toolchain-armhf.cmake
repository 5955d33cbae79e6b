# SPDX-License-Identifier: MIT
# Cross build for the handheld: 32-bit ARM, hard-float (Debian's
# arm-linux-gnueabihf cross compiler; libraries from multiarch :armhf packages).
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
# Tests run on the build machine through qemu-user, which this sets as the
# emulator of every target program (ctest and gtest_discover_tests use it).
# Debian's cross compiler already looks in the multiarch folders.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(VORLIX_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${VORLIX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VORLIX_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VORLIX_CROSS_TRIPLE})
# GCC notes on ARM that passing some structures changed in GCC 7.1; all the
# code of the image is built by one newer GCC, so the note says nothing here.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# The size of time_t and off_t: empty for the compiler's own default (32-bit
# on Debian 12, 64-bit on Debian 13), 32 or 64 to choose.
#   cmake ... -DVORLIX_ARMHF_TIME_BITS=64
set(VORLIX_ARMHF_TIME_BITS "" CACHE STRING "Time size of the armhf build: empty (the compiler's), 32 or 64")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORLIX_ARMHF_TIME_BITS)
if(VORLIX_ARMHF_TIME_BITS STREQUAL "64")
  set(vorlix_time_flags "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
elseif(VORLIX_ARMHF_TIME_BITS STREQUAL "32")
  set(vorlix_time_flags "-U_TIME_BITS -U_FILE_OFFSET_BITS")
elseif(NOT VORLIX_ARMHF_TIME_BITS STREQUAL "")
  message(FATAL_ERROR "VORLIX_ARMHF_TIME_BITS is \"${VORLIX_ARMHF_TIME_BITS}\": it is empty, 32 or 64")
endif()
if(vorlix_time_flags)
  set(CMAKE_C_FLAGS_INIT "${vorlix_time_flags}")
  set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi ${vorlix_time_flags}")
endif()

# Debian keeps the cross C library under /usr/arm-linux-gnueabihf and the
# multiarch libraries (libi2c, GoogleTest) under /usr/lib/arm-linux-gnueabihf;
# the cross compiler searches both. Programs come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VORLIX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# With Debian's multiarch C library (libc6:armhf) installed, qemu-arm finds
# the guest's loader and libraries at their usual paths. The cross C library
# under /usr/arm-linux-gnueabihf is only the fallback: with qemu 7.2, a
# dynamically linked guest run with "-L /usr/arm-linux-gnueabihf" crashes
# in the child of every fork.
find_program(VORLIX_QEMU_ARM qemu-arm)
if(VORLIX_QEMU_ARM)
  if(EXISTS /lib/ld-linux-armhf.so.3)
    set(vorlix_emulator ${VORLIX_QEMU_ARM})
  else()
    set(vorlix_emulator ${VORLIX_QEMU_ARM} -L /usr/${VORLIX_CROSS_TRIPLE})
  endif()
  set(VORLIX_ARMHF_EMULATOR "${vorlix_emulator}" CACHE STRING
    "Command that runs armhf programs on the build machine (tests)")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLIX_ARMHF_EMULATOR})
endif()
