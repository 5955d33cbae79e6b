# SPDX-License-Identifier: MIT
# vorlix_add_test(<name> SOURCES <files...> [LIBS <targets...>] [PREFIX <text>])
# One GoogleTest executable with the project's warnings and the shared test
# helpers (tests/support), its cases registered
# with CTest one by one (their names prefixed with PREFIX, e.g. "sim.").
function(vorlix_add_test name)
  cmake_parse_arguments(arg "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} vorlix_test_support GTest::gtest GTest::gtest_main)
  vorlix_warnings(${name})
  # Under the cross build's emulator no program of the build machine runs and
  # a preload reaches only the emulator's guest: a test leaves out the cases
  # that need either where VORLIX_CROSS_BUILD is defined.
  if(CMAKE_CROSSCOMPILING)
    target_compile_definitions(${name} PRIVATE VORLIX_CROSS_BUILD)
  endif()
  # A prefix only when there is one: an empty value after TEST_PREFIX is
  # read differently from cmake 3.31 on, which warns of it.
  set(prefix)
  if(arg_PREFIX)
    set(prefix TEST_PREFIX "${arg_PREFIX}")
  endif()
  gtest_discover_tests(${name} ${prefix} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# vorlix_require_program(<variable> <program> <Debian package> <what needs it>)
# Finds a program the tests need, or stops the configuration naming it and
# the package that has it: with BUILD_TESTING no test goes missing unsaid.
function(vorlix_require_program variable program package what)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message(FATAL_ERROR "${what}: ${program} (Debian package ${package}) is missing; "
      "install it, or configure with -DBUILD_TESTING=OFF")
  endif()
endfunction()

# vorlix_require_package(<CMake package> <Debian package> <what needs it>)
# The same for a library the tests need, found by its CMake package.
macro(vorlix_require_package name package what)
  find_package(${name} QUIET)
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "${what}: the Debian package ${package} (CMake package ${name}) is "
      "missing; install it, or configure with -DBUILD_TESTING=OFF")
  endif()
endmacro()
