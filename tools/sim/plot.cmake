# The plot of a session: position and speed over time, drawn with PLplot (SVG or PNG).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLPLOT REQUIRED IMPORTED_TARGET plplot)

add_library(quorvel_sim_plot STATIC ${CMAKE_CURRENT_LIST_DIR}/plot.cpp)
target_include_directories(quorvel_sim_plot PUBLIC ${PROJECT_SOURCE_DIR})
# PkgConfig::PLPLOT is an imported target, so its headers come in as system headers, outside
# our warnings.
target_link_libraries(quorvel_sim_plot PUBLIC quorvel_session PRIVATE quorvel_warnings
  PkgConfig::PLPLOT)

if(QUORVEL_BUILD_TESTS)
  add_executable(quorvel_sim_plot_tests ${CMAKE_CURRENT_LIST_DIR}/plot_test.cpp)
  target_link_libraries(quorvel_sim_plot_tests PRIVATE quorvel_sim_plot GTest::gtest_main
    quorvel_warnings)
  gtest_discover_tests(quorvel_sim_plot_tests)
endif()
