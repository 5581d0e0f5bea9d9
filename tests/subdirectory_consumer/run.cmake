# Configures, builds and runs the host project of this folder, which takes the Quorvel sources
# in with add_subdirectory, in a fresh folder. The third-party packages of Quorvel's tests and
# tools are hidden from it: as a subdirectory, Quorvel must not look for them.
#   -DQUORVEL_SOURCE_DIR=...  the Quorvel sources
#   -DWORK_DIR=...            scratch folder (emptied first)
#   -DCONSUMER_DIR=...        this folder
#   -DCXX_COMPILER=...        optional: the C++ compiler
include(${CMAKE_CURRENT_LIST_DIR}/../consumer_steps.cmake)
quorvel_consumer_start(WORK_DIR QUORVEL_SOURCE_DIR CONSUMER_DIR)

set(configure ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}"
  "-DQUORVEL_SOURCE_DIR=${QUORVEL_SOURCE_DIR}" -DCMAKE_BUILD_TYPE=Release)
if(DEFINED CXX_COMPILER)
  list(APPEND configure "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
foreach(package GTest benchmark CLI11 nlohmann_json PkgConfig)
  list(APPEND configure "-DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON")
endforeach()
run(${configure})

# No install rules: the generated install scripts install nothing.
file(GLOB_RECURSE install_scripts "${WORK_DIR}/cmake_install.cmake")
set(installing "")
foreach(script IN LISTS install_scripts)
  file(STRINGS "${script}" rules REGEX "file\\(INSTALL")
  if(rules)
    list(APPEND installing "${script}")
  endif()
endforeach()
if(installing)
  message(FATAL_ERROR "Quorvel as a subdirectory has install rules: ${installing}")
endif()

run(${CMAKE_COMMAND} --build "${WORK_DIR}" --parallel 4)
run("${WORK_DIR}/quorvel_subdirectory_consumer")
