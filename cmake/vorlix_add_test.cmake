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
  gtest_discover_tests(${name} TEST_PREFIX "${arg_PREFIX}" DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120)
endfunction()
