# SPDX-License-Identifier: MIT
# 32-bit x86 build of the daemon for the real-kernel check: the same 32-bit
# record layouts as the handheld's ARM userland (16-byte input_event,
# 12-byte I2C_SMBUS argument), met by the kernel's compat layer. Linked
# statically, so the virtual machine needs no 32-bit libraries.
#   cmake -S . -B build/vm-i686 -DCMAKE_TOOLCHAIN_FILE=tests/vm/toolchain-i686.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The cross C library under /usr/i686-linux-gnu, libi2c from the multiarch
# libi2c-dev:i386 (the caller names its static archive as I2C_LIBRARY).
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
