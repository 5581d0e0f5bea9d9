# The Windows package: in the cross build, the `package` target makes
# Quorvel-<version>-win64.zip from the install rules: Quorvel.dll, its import library, the
# header, the CMake package files, quorvel-host.exe with its example settings file, and the
# short Windows README at the top. Test programs and GoogleTest have no install rules, so none
# of them end up in it.
if(NOT WIN32)
  return()
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Quorvel)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME Quorvel-${PROJECT_VERSION}-win64)
# Everything under one folder of the package's own name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# No debugging information in what users unpack.
if(CMAKE_STRIP)
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
