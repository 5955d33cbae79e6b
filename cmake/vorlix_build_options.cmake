# SPDX-License-Identifier: MIT
# The build switches of the project and the flags every target of ours gets.

# BUILD_TESTING is CTest's standard switch, and the only one: the tests, the
# simulated handheld, the tools that need it and the benchmarks. The older
# name of release 1.1 is refused with the new one, rather than ignored (a
# build that asked for no tests would otherwise build them).
if(DEFINED VORLIX_BUILD_TESTS)
  message(FATAL_ERROR "VORLIX_BUILD_TESTS is gone: use -DBUILD_TESTING=${VORLIX_BUILD_TESTS}")
endif()
option(BUILD_TESTING "Build the tests, the simulated handheld and the benchmarks" ON)
# The try-out alone (scripts/run.sh): the simulated handheld and its front
# end vorlix-handheld, which the tests build too, without the tests and so
# without their packages. Never installed.
option(VORLIX_HANDHELD "Build the simulated handheld and vorlix-handheld without the tests" OFF)

option(VORLIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# The libFuzzer programs of tests/fuzz (clang only), with the reader and the
# checker instrumented for coverage.
option(VORLIX_FUZZ "Build the libFuzzer programs (clang only)" OFF)
# For our own CI: a packager's newer compiler must not break the build.
option(VORLIX_WERROR "Treat compiler warnings as errors" OFF)

if(VORLIX_SANITIZE)
  set(vorlix_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${vorlix_sanitize_flags})
  add_link_options(${vorlix_sanitize_flags})
endif()

# Warnings for every target of this project; third-party headers come in as
# system includes and stay out of it.
function(vorlix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VORLIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
