# quorvel-host.exe: everything but wWinMain is the static library quorvel_host_win32, so that the
# hook benchmark (and end-to-end tests) run the very code the program runs.
enable_language(RC)

add_library(quorvel_host_win32 STATIC
  app_win32.cpp
  config_win32.cpp
  facts_win32.cpp
  hand_over_win32.cpp
  hook_watch_win32.cpp
  hook_win32.cpp
  library_win32.cpp
  report_win32.cpp
  settings_file_win32.cpp
  settings_window_win32.cpp
  strings_win32.cpp
  tray_win32.cpp
  uninstall_win32.cpp)
target_include_directories(quorvel_host_win32 PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(quorvel_host_win32 PUBLIC UNICODE _UNICODE _WIN32_WINNT=0x0A00
  WINVER=0x0A00)
target_link_libraries(quorvel_host_win32
  PRIVATE quorvel_warnings
  PUBLIC quorvel_host_core quorvel_host_preview user32 gdi32 comctl32 shell32 ole32 uuid advapi32
  wtsapi32)

# The version resource's numbers and text.
set(QUORVEL_HOST_VERSION_HEADER ${CMAKE_CURRENT_BINARY_DIR}/quorvel-host-version.h)
file(CONFIGURE OUTPUT ${QUORVEL_HOST_VERSION_HEADER} CONTENT
"#define QUORVEL_HOST_VERSION_NUMBERS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0
#define QUORVEL_HOST_VERSION_TEXT \"${PROJECT_VERSION}.0\"
")

# The icons (running and paused): each SVG in icons/ rendered at every size with rsvg-convert
# (librsvg2-bin) and packed into an .ico with icotool (icoutils), 32-bit colour with alpha, the
# 256 px image stored as PNG as Windows expects it.
find_program(QUORVEL_RSVG_CONVERT rsvg-convert)
find_program(QUORVEL_ICOTOOL icotool)
if(NOT QUORVEL_RSVG_CONVERT OR NOT QUORVEL_ICOTOOL)
  message(FATAL_ERROR "the host's icons need rsvg-convert and icotool: install Debian's "
    "librsvg2-bin and icoutils")
endif()
set(QUORVEL_HOST_ICONS)
foreach(icon quorvel quorvel-paused)
  set(svg ${CMAKE_CURRENT_SOURCE_DIR}/icons/${icon}.svg)
  set(images)
  foreach(size 16 20 24 32 48 256)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${icon}-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons
      COMMAND ${QUORVEL_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${svg}
      DEPENDS ${svg} VERBATIM)
    if(size EQUAL 256)
      list(APPEND images --raw=${png})
    else()
      list(APPEND images ${png})
    endif()
    list(APPEND pngs_${icon} ${png})
  endforeach()
  set(ico ${CMAKE_CURRENT_BINARY_DIR}/icons/${icon}.ico)
  add_custom_command(OUTPUT ${ico}
    COMMAND ${QUORVEL_ICOTOOL} --create --bit-depth=32 --output=${ico} ${images}
    DEPENDS ${pngs_${icon}} VERBATIM)
  list(APPEND QUORVEL_HOST_ICONS ${ico})
endforeach()

add_executable(quorvel-host WIN32 main_win32.cpp quorvel-host.rc ${QUORVEL_HOST_ICONS})
target_link_libraries(quorvel-host PRIVATE quorvel_host_win32 quorvel_warnings)
target_link_options(quorvel-host PRIVATE -municode)
# windres finds the generated header and the manifest through these.
target_include_directories(quorvel-host PRIVATE ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
set_source_files_properties(quorvel-host.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/quorvel-host.exe.manifest;${QUORVEL_HOST_VERSION_HEADER}")
set_property(SOURCE quorvel-host.rc APPEND PROPERTY OBJECT_DEPENDS
  ${QUORVEL_HOST_ICONS} ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon_ids.h)
# The program loads Quorvel.dll from its own folder; it never links the import library.
add_dependencies(quorvel-host quorvel)

# Runnable from the build tree: the library and the example settings beside the program.
quorvel_copy_dll_here(quorvel_host_dll)
set(QUORVEL_HOST_EXAMPLE ${CMAKE_CURRENT_SOURCE_DIR}/quorvel-host.example.toml)
configure_file(${QUORVEL_HOST_EXAMPLE} ${CMAKE_CURRENT_BINARY_DIR}/quorvel-host.example.toml
  COPYONLY)

if(QUORVEL_INSTALL)
  install(TARGETS quorvel-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT user)
  install(FILES ${QUORVEL_HOST_EXAMPLE} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT user)
  # Notepad of older Windows shows a file with Unix line ends as one line.
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/README-windows.txt
    ${CMAKE_CURRENT_BINARY_DIR}/README-windows.txt NEWLINE_STYLE WIN32)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README-windows.txt DESTINATION . COMPONENT user)
endif()
