# The script parser of quorvel-sim, its tests and its fuzz target. Included from
# tools/sim/CMakeLists.txt.

# fast_float (header-only, Debian's libfast-float-dev) reads the decimal numbers, the same on
# every platform. Staged in a folder of its own: a cross build must not see /usr/include.
find_path(QUORVEL_FAST_FLOAT_INCLUDE_DIR fast_float/fast_float.h
  PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUORVEL_FAST_FLOAT_INCLUDE_DIR)
  message(FATAL_ERROR "fast_float not found: install Debian's libfast-float-dev")
endif()
set(QUORVEL_FAST_FLOAT_STAGE ${CMAKE_BINARY_DIR}/staged-include/quorvel_fast_float)
file(COPY ${QUORVEL_FAST_FLOAT_INCLUDE_DIR}/fast_float DESTINATION ${QUORVEL_FAST_FLOAT_STAGE})

add_library(quorvel_sim_script STATIC ${CMAKE_CURRENT_LIST_DIR}/script.cpp)
target_include_directories(quorvel_sim_script PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_include_directories(quorvel_sim_script SYSTEM PRIVATE ${QUORVEL_FAST_FLOAT_STAGE})
target_link_libraries(quorvel_sim_script PRIVATE $<BUILD_INTERFACE:quorvel_warnings>)

if(QUORVEL_BUILD_TESTS)
  if(NOT TARGET GTest::gtest_main)
    find_package(GTest REQUIRED)
  endif()
  include(${PROJECT_SOURCE_DIR}/cmake/test_programs.cmake)
  add_executable(quorvel_sim_script_tests ${CMAKE_CURRENT_LIST_DIR}/script_test.cpp)
  target_link_libraries(quorvel_sim_script_tests PRIVATE
    quorvel_sim_script $<BUILD_INTERFACE:quorvel_warnings> GTest::gtest_main)
  target_compile_definitions(quorvel_sim_script_tests PRIVATE
    "QUORVEL_SCRIPT_FUZZ_REGRESSIONS=\"${CMAKE_CURRENT_LIST_DIR}/fuzz_regressions\"")
  if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
    quorvel_test_program(quorvel_sim_script_tests)
  endif()
endif()

option(QUORVEL_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)
if(QUORVEL_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORVEL_BUILD_FUZZERS needs clang (libFuzzer); the compiler is "
                        "${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_executable(quorvel_fuzz_script
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_script.cpp
    ${CMAKE_CURRENT_LIST_DIR}/script.cpp)
  target_include_directories(quorvel_fuzz_script PRIVATE ${PROJECT_SOURCE_DIR})
  target_include_directories(quorvel_fuzz_script SYSTEM PRIVATE ${QUORVEL_FAST_FLOAT_STAGE})
  # It does not link quorvel_warnings, so it asks for C++20 itself.
  target_compile_features(quorvel_fuzz_script PRIVATE cxx_std_20)
  target_compile_options(quorvel_fuzz_script PRIVATE -fsanitize=fuzzer,address)
  target_link_options(quorvel_fuzz_script PRIVATE -fsanitize=fuzzer,address)
endif()
