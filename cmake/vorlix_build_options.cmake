# SPDX-License-Identifier: MIT
# The build switches of the project and the flags every target of ours gets.

# BUILD_TESTING is CTest's standard switch: the tests, the simulated handheld,
# the tools that need it and the benchmarks. VORLIX_BUILD_TESTS is its older
# name: given on the command line it sets BUILD_TESTING, and it stays a plain
# variable of the same value for the CMake code that reads it.
if(DEFINED CACHE{VORLIX_BUILD_TESTS})
  set(BUILD_TESTING ${VORLIX_BUILD_TESTS} CACHE BOOL
    "Build the tests, the simulated handheld and the benchmarks" FORCE)
  unset(VORLIX_BUILD_TESTS CACHE)
endif()
option(BUILD_TESTING "Build the tests, the simulated handheld and the benchmarks" ON)
set(VORLIX_BUILD_TESTS ${BUILD_TESTING})

option(VORLIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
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
