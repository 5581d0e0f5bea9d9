# Makes the Windows package from the build tree with cpack (which first brings the build up to
# date), checks what it holds, and unpacks it into a fresh folder, where the end-to-end tests of
# quorvel-host find it.
#   -DCPACK_COMMAND=...  cpack
#   -DCPACK_CONFIG=...   the build tree's CPackConfig.cmake
#   -DWORK_DIR=...       scratch folder (emptied first)
#   -DUNPACKED_DIR=...   where the package's top folder ends up (replaced)
#   -DEXAMPLE_SETTINGS=... the example settings file of the sources, which the package must hold
#                          unchanged (its values are checked against the defaults natively)
cmake_minimum_required(VERSION 3.25)

foreach(var CPACK_COMMAND CPACK_CONFIG WORK_DIR UNPACKED_DIR EXAMPLE_SETTINGS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "unpack_package.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}" "${UNPACKED_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")

execute_process(COMMAND "${CPACK_COMMAND}" --config "${CPACK_CONFIG}" -B "${WORK_DIR}/cpack"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result}):\n${output}")
endif()

file(GLOB archives "${WORK_DIR}/cpack/*.zip")
list(LENGTH archives archive_count)
if(NOT archive_count EQUAL 1)
  message(FATAL_ERROR "cpack made ${archive_count} ZIP files, expected one: ${archives}")
endif()
get_filename_component(archive_name "${archives}" NAME)
string(REGEX REPLACE "\\.zip$" "" top "${archive_name}")

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${archives}"
  RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${archives}: ${error}")
endif()
message(STATUS "${archive_name}:\n${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "^$")

set(problems "")
# What a user and a CMake consumer need, under the package's own folder.
foreach(required
    bin/quorvel-host.exe
    bin/Quorvel.dll
    bin/quorvel-host.example.toml
    lib/libQuorvel.dll.a
    include/quorvel/quorvel.h
    lib/cmake/Quorvel/QuorvelConfig.cmake
    lib/cmake/Quorvel/QuorvelConfigVersion.cmake
    lib/cmake/Quorvel/QuorvelTargets.cmake
    README-windows.txt)
  list(FIND entries "${top}/${required}" found)
  if(found EQUAL -1)
    string(APPEND problems "  missing: ${top}/${required}\n")
  endif()
endforeach()
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^${top}/")
    string(APPEND problems "  outside the package folder: ${entry}\n")
  endif()
  string(TOLOWER "${entry}" lower)
  if(lower MATCHES "test|gtest|gmock|\\.pdb$")
    string(APPEND problems "  does not belong in the package: ${entry}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${archive_name}:\n${problems}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${archives}"
  WORKING_DIRECTORY "${WORK_DIR}/unpacked" RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${archives}: ${error}")
endif()
file(RENAME "${WORK_DIR}/unpacked/${top}" "${UNPACKED_DIR}")

file(SHA256 "${EXAMPLE_SETTINGS}" source_hash)
file(SHA256 "${UNPACKED_DIR}/bin/quorvel-host.example.toml" packaged_hash)
if(NOT source_hash STREQUAL packaged_hash)
  message(FATAL_ERROR "the package's quorvel-host.example.toml differs from ${EXAMPLE_SETTINGS}")
endif()

# The Windows readme has Windows line ends, every one of them, and says how to remove the program.
# (file(READ) without HEX drops the carriage returns: the bytes it dropped are counted.)
file(READ "${UNPACKED_DIR}/README-windows.txt" readme_hex HEX)
file(READ "${UNPACKED_DIR}/README-windows.txt" readme)
string(LENGTH "${readme_hex}" hex_length)
string(LENGTH "${readme}" text_length)
math(EXPR carriage_returns "${hex_length} / 2 - ${text_length}")
string(REGEX MATCHALL "\n" line_ends "${readme}")
list(LENGTH line_ends line_end_count)
if(line_end_count EQUAL 0 OR NOT line_end_count EQUAL carriage_returns)
  message(FATAL_ERROR "README-windows.txt: ${line_end_count} line ends and ${carriage_returns} "
    "carriage returns; every line must end with both")
endif()
if(NOT readme MATCHES "--uninstall")
  message(FATAL_ERROR "README-windows.txt does not say how to remove the program (--uninstall)")
endif()
