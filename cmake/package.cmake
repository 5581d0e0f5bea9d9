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

# The Windows installer, Quorvel-<version>-installer.exe (the `installer` target, part of the
# cross build when Debian's makensis is there): the install rules' `user` component (the files
# of the ZIP that run), installed stripped as cpack strips them into a folder of the build, in a
# per-user NSIS installer (cmake/installer.nsi.in). The `development` component (header, import
# library, CMake package) stays in the ZIP.
find_program(QUORVEL_MAKENSIS makensis)
if(NOT QUORVEL_MAKENSIS)
  message(STATUS "Quorvel: no makensis (Debian's nsis), so no installer")
  return()
endif()
if(NOT TARGET quorvel-host)
  return()
endif()

set(QUORVEL_INSTALLER_STAGE ${PROJECT_BINARY_DIR}/installer-stage)
set(QUORVEL_INSTALLER ${PROJECT_BINARY_DIR}/Quorvel-${PROJECT_VERSION}-installer.exe)
# The host's icon (host/win32.cmake makes it, before quorvel-host) for the installer and the
# uninstaller.
set(installer_icon ${PROJECT_BINARY_DIR}/host/icons/quorvel.ico)
set(QUORVEL_INSTALLER_ICONS "")
if(EXISTS ${PROJECT_SOURCE_DIR}/host/icons/quorvel.svg)
  set(QUORVEL_INSTALLER_ICONS "!define MUI_ICON \"${installer_icon}\"\n!define MUI_UNICON \"${installer_icon}\"")
else()
  set(installer_icon "")
endif()
set(installer_script ${PROJECT_BINARY_DIR}/installer.nsi)
configure_file(${PROJECT_SOURCE_DIR}/cmake/installer.nsi.in ${installer_script} @ONLY)

# What the `user` component installs, for the installer to be made again when one changes.
set(host_example ${PROJECT_SOURCE_DIR}/host/quorvel-host.example.toml)
set(host_readme ${PROJECT_BINARY_DIR}/host/README-windows.txt)
add_custom_command(OUTPUT ${QUORVEL_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORVEL_INSTALLER_STAGE}
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --component user
    --prefix ${QUORVEL_INSTALLER_STAGE} --strip
  # Warnings are errors here too (makensis warns, for one, about a name containing "setup").
  COMMAND ${QUORVEL_MAKENSIS} -V2 -WX -NOCD ${installer_script}
  DEPENDS quorvel-host quorvel $<TARGET_FILE:quorvel-host> $<TARGET_FILE:quorvel>
    ${installer_script} ${PROJECT_SOURCE_DIR}/cmake/installer.nsi.in ${host_example}
    ${host_readme} ${installer_icon}
  COMMENT "Making Quorvel-${PROJECT_VERSION}-installer.exe with makensis"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${QUORVEL_INSTALLER})
