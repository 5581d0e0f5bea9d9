# quorvel_test_program(TARGET [PROPERTIES ...]): the GoogleTest cases of TARGET as CTest tests.
# Natively the program lists its own cases when ctest runs (gtest_discover_tests). A cross-built
# program could only list them under its emulator (Wine), so that even `ctest -N` would start
# Wine; there the cases are read from the program's sources at configure time instead
# (gtest_add_tests: a TEST_P becomes one test of all its instances), and a test whose filter
# selects no case fails rather than passing empty.
include_guard(GLOBAL)
include(GoogleTest)

function(quorvel_test_program target)
  cmake_parse_arguments(arg "" "" "PROPERTIES" ${ARGN})
  if(NOT CMAKE_CROSSCOMPILING)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${arg_PROPERTIES})
    return()
  endif()
  gtest_add_tests(TARGET ${target} TEST_LIST cases)
  if(NOT cases)
    message(FATAL_ERROR "${target}: no GoogleTest cases found in its sources")
  endif()
  set_tests_properties(${cases} PROPERTIES
    FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests" ${arg_PROPERTIES})
endfunction()
