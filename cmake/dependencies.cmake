# quorvel_dependency(PACKAGE): one of the header-only libraries Quorvel's programs build with,
# as the imported target of its own CMake package.
#
# Natively that is the package Debian installs (find_package). A cross build (mingw-w64,
# emscripten) cannot use it: its include folder is the system's, whose glibc headers would shadow
# the target's own. There the library's one folder is copied out of Debian's include folder into
# a folder of its own, and an imported target of the package's name points at that copy.
#
#   PACKAGE        imported target               folder      Debian package
#   CLI11          CLI11::CLI11                  CLI/        libcli11-dev
#   FastFloat      FastFloat::fast_float         fast_float/ libfast-float-dev
#   nlohmann_json  nlohmann_json::nlohmann_json  nlohmann/   nlohmann-json3-dev
#   tomlplusplus   tomlplusplus::tomlplusplus    toml++/     libtomlplusplus-dev
#
# Imported targets belong to the folder that makes them (and those below it): each folder asks
# for what it uses.
function(quorvel_dependency package)
  set(known CLI11 FastFloat nlohmann_json tomlplusplus)
  set(targets CLI11::CLI11 FastFloat::fast_float nlohmann_json::nlohmann_json
    tomlplusplus::tomlplusplus)
  set(folders CLI fast_float nlohmann toml++)
  set(probes CLI.hpp fast_float.h json.hpp toml.h)
  set(debian libcli11-dev libfast-float-dev nlohmann-json3-dev libtomlplusplus-dev)
  list(FIND known ${package} index)
  if(index EQUAL -1)
    message(FATAL_ERROR "quorvel_dependency: unknown package ${package}")
  endif()
  foreach(field targets folders probes debian)
    list(GET ${field} ${index} ${field})
  endforeach()
  if(TARGET ${targets})
    return()
  endif()

  if(NOT CMAKE_CROSSCOMPILING)
    find_package(${package} CONFIG QUIET)
    if(NOT ${package}_FOUND)
      message(FATAL_ERROR "${package} not found: install Debian's ${debian}")
    endif()
    return()
  endif()

  find_path(QUORVEL_${package}_INCLUDE_DIR ${folders}/${probes}
    PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QUORVEL_${package}_INCLUDE_DIR)
    message(FATAL_ERROR "${folders} not found: install Debian's ${debian}")
  endif()
  set(stage ${CMAKE_BINARY_DIR}/staged-include/${package})
  file(COPY ${QUORVEL_${package}_INCLUDE_DIR}/${folders} DESTINATION ${stage})
  add_library(${targets} INTERFACE IMPORTED)
  set_target_properties(${targets} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${stage})
endfunction()
