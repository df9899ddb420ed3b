# Dependencies of the Windows build (cmake/mingw-w64-x86_64.cmake). Debian ships no MinGW
# builds of them: the header-only ones are taken from the build machine, utf8proc is
# compiled from Debian's source package, GoogleTest from Debian's source tree.

add_compile_definitions(_WIN32_WINNT=0x0A00 FMT_HEADER_ONLY)
# server.cpp comes close to the 32,767 sections of a plain Windows object file.
add_compile_options(-Wa,-mbig-obj)
# One .exe that needs nothing beside it but system DLLs: auto-start copies it alone.
add_link_options(-static)
# Reproducible: the same sources give the same bytes in any folder at any time. No folder
# names in the objects (source and build paths map to relative ones; the build folder last,
# since it may lie inside the source folder and the last matching map wins) and no link time
# in the PE header.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
add_link_options(-Wl,--no-insert-timestamp)

# Boost, nlohmann/json and {fmt} are header-only. Only links to their folders: the rest of
# the build machine's /usr/include would break the MinGW headers.
set(TELVO_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(dir boost nlohmann fmt)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (run scripts/build-windows)")
  endif()
  if(NOT EXISTS ${TELVO_HOST_HEADERS}/${dir})
    file(MAKE_DIRECTORY ${TELVO_HOST_HEADERS})
    file(CREATE_LINK /usr/include/${dir} ${TELVO_HOST_HEADERS}/${dir} SYMBOLIC)
  endif()
endforeach()
add_library(telvo_host_headers INTERFACE)
target_include_directories(telvo_host_headers SYSTEM INTERFACE ${TELVO_HOST_HEADERS})

# utf8proc from Debian's source package, fetched with a source list of this build's own
# (the machine's apt configuration is left alone) into the build folder. apt checks the
# package against the archive's signed index.
set(TELVO_UTF8PROC_ROOT ${CMAKE_BINARY_DIR}/utf8proc-source)
file(GLOB TELVO_UTF8PROC_DIR LIST_DIRECTORIES true ${TELVO_UTF8PROC_ROOT}/utf8proc-*)
if(NOT TELVO_UTF8PROC_DIR)
  message(STATUS "Fetching Debian's utf8proc source package")
  set(apt ${TELVO_UTF8PROC_ROOT}/apt)
  file(MAKE_DIRECTORY ${apt}/lists/partial ${apt}/cache/archives/partial)
  file(WRITE ${apt}/sources.list
    "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main\n")
  set(apt_options -o Dir::Etc::SourceList=${apt}/sources.list -o Dir::Etc::SourceParts=/nonexistent
      -o Dir::State::Lists=${apt}/lists -o Dir::Cache=${apt}/cache)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    # The build folder is not apt's own: its download user cannot write there.
    list(APPEND apt_options -o APT::Sandbox::User=root)
  endif()
  execute_process(COMMAND apt-get ${apt_options} -qq update
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(rc EQUAL 0)
    execute_process(COMMAND apt-get ${apt_options} -qq source utf8proc
      WORKING_DIRECTORY ${TELVO_UTF8PROC_ROOT} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Could not fetch Debian's utf8proc source package: ${err}")
  endif()
  file(GLOB TELVO_UTF8PROC_DIR LIST_DIRECTORIES true ${TELVO_UTF8PROC_ROOT}/utf8proc-*)
endif()
add_library(utf8proc STATIC ${TELVO_UTF8PROC_DIR}/utf8proc.c)
target_include_directories(utf8proc SYSTEM PUBLIC ${TELVO_UTF8PROC_DIR})
# Without it the header declares the functions as DLL imports.
target_compile_definitions(utf8proc PUBLIC UTF8PROC_STATIC)
target_compile_options(utf8proc PRIVATE -w)

# The Win32 libraries the platform layer, Asio and the WinHTTP client use; zlib
# (libz-mingw-w64-dev) for the WinHTTP client's gzip where WinHTTP cannot decode it.
set(TELVO_WINDOWS_LIBRARIES ws2_32 mswsock winhttp iphlpapi advapi32 shell32 ole32 uuid z)

# The program's icon, drawn in web/icon.svg (also the dashboard's favicon), converted with
# Debian's rsvg-convert and icotool into every size Windows picks from; 256 stays PNG inside
# the .ico, as Windows expects. The packaging uses this file too.
find_program(TELVO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TELVO_ICOTOOL icotool REQUIRED)
set(TELVO_ICON ${CMAKE_BINARY_DIR}/telvo-companion.ico)
set(icon_sizes 16 20 24 32 40 48 64 256)
set(icon_pngs "")
set(icon_commands "")
foreach(size IN LISTS icon_sizes)
  set(png ${CMAKE_BINARY_DIR}/icon/icon-${size}.png)
  list(APPEND icon_pngs ${png})
  list(APPEND icon_commands COMMAND ${TELVO_RSVG_CONVERT} -w ${size} -h ${size}
       -o ${png} ${CMAKE_CURRENT_SOURCE_DIR}/web/icon.svg)
endforeach()
list(FILTER icon_pngs EXCLUDE REGEX "-256\\.png$")
add_custom_command(
  OUTPUT ${TELVO_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icon
  ${icon_commands}
  COMMAND ${TELVO_ICOTOOL} -c -o ${TELVO_ICON} ${icon_pngs}
          --raw=${CMAKE_BINARY_DIR}/icon/icon-256.png
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/icon.svg
  VERBATIM)
add_custom_target(telvo_icon DEPENDS ${TELVO_ICON})

# Version resource and manifest, with the version of src/core/version.hpp.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/core/version.hpp version_line REGEX "kVersion =")
string(REGEX MATCH "([0-9]+)\\.([0-9]+)\\.([0-9]+)" TELVO_VERSION "${version_line}")
set(TELVO_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(TELVO_VERSION_FOUR "${TELVO_VERSION}.0")
set(TELVO_MANIFEST ${CMAKE_BINARY_DIR}/windows.manifest)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows.manifest.in ${TELVO_MANIFEST} @ONLY)

# The resources of one program file: the icon, the version resource naming `file`, and the
# manifest. Sets `out` to the .rc file to add to its sources.
function(telvo_windows_resources out file description)
  set(TELVO_ORIGINAL_FILENAME ${file})
  set(TELVO_FILE_DESCRIPTION ${description})
  set(rc ${CMAKE_BINARY_DIR}/${file}.rc)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows_resources.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${TELVO_ICON};${TELVO_MANIFEST}")
  set(${out} ${rc} PARENT_SCOPE)
endfunction()
telvo_windows_resources(TELVO_WINDOWS_RESOURCES telvo-companion.exe "TELVO Companion")
telvo_windows_resources(TELVO_CONSOLE_RESOURCES telvo-companion.com
  "TELVO Companion (command line)")

# Test programs run under Wine, in a Wine prefix of this build's own (scripts/wine-run).
set(TELVO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/scripts/wine-run ${TELVO_WINE_PREFIX})
