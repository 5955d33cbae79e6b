# SPDX-License-Identifier: MIT
# vorlix_add_test(<name> SOURCES <files...> [LIBS <targets...>] [PREFIX <text>])
# One GoogleTest executable with the project's warnings, its cases registered
# with CTest one by one (their names prefixed with PREFIX, e.g. "sim.").
function(vorlix_add_test name)
  cmake_parse_arguments(arg "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gtest_main)
  vorlix_warnings(${name})
  # A prefix only when there is one: an empty value after TEST_PREFIX is
  # read differently from cmake 3.31 on, which warns of it.
  set(prefix)
  if(arg_PREFIX)
    set(prefix TEST_PREFIX "${arg_PREFIX}")
  endif()
  gtest_discover_tests(${name} ${prefix} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
