# Fails when a folder of src/ reaches a folder above it: by an include, or by naming one of
# its types (a qualified name such as `cad::HttpClient`, or a forward declaration inside that
# folder's namespace), which an include check alone cannot see. Run by CTest as
# include_layers:
#   cmake -DSRC=<repo>/src -P cmake/check_layers.cmake
# Each folder lists the folders below it that it may use besides itself; main.cpp may use all.
# The namespace of a folder is its name (telvo::core for core/).
cmake_minimum_required(VERSION 3.25)
set(BELOW_base "")
set(BELOW_platform base)
set(BELOW_core base platform)
set(BELOW_cad base platform core)
set(BELOW_browserlink base platform core)
set(BELOW_autostart base platform core)
set(BELOW_edge base platform core)
set(BELOW_actions base platform core cad browserlink)
set(BELOW_localapi base platform core cad browserlink autostart edge actions)
set(BELOW_desktop base platform core cad browserlink autostart edge actions localapi)
set(folders base platform core cad browserlink autostart edge actions localapi desktop)

set(failures "")
foreach(folder IN LISTS folders)
  # The folders this one may not use.
  set(above "")
  foreach(other IN LISTS folders)
    if(NOT other STREQUAL folder AND NOT other IN_LIST BELOW_${folder})
      list(APPEND above ${other})
    endif()
  endforeach()
  list(JOIN above "|" above_names)

  file(GLOB_RECURSE files "${SRC}/${folder}/*.hpp" "${SRC}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${SRC}" "${file}")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"/]+)/.*" "\\1" included "${line}")
      if(included IN_LIST above)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+" "" shown "${line}")
        string(APPEND failures "  ${rel} includes ${shown}\n")
      endif()
    endforeach()
    if(above_names STREQUAL "")
      continue()
    endif()
    # Names, outside comments and strings.
    file(READ "${file}" text)
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    string(REGEX REPLACE "\"([^\"\\\\\n]|\\\\.)*\"" "\"\"" text "${text}")
    string(REGEX MATCHALL "(^|[^A-Za-z0-9_:])(${above_names})::[A-Za-z_][A-Za-z0-9_]*" named
           "${text}")
    string(REGEX MATCHALL "namespace[ \t]+telvo::(${above_names})[^A-Za-z0-9_]" opened "${text}")
    foreach(hit IN LISTS named)
      string(REGEX REPLACE "^[^A-Za-z]+" "" hit "${hit}")
      string(APPEND failures "  ${rel} names ${hit}\n")
    endforeach()
    foreach(hit IN LISTS opened)
      string(REGEX REPLACE "[^A-Za-z0-9_:]+$" "" hit "${hit}")
      string(REGEX REPLACE "^namespace[ \t]+" "" hit "${hit}")
      string(APPEND failures "  ${rel} declares in namespace ${hit}\n")
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR
    "A folder reaches one above it (see docs/development.md, Layout):\n${failures}")
endif()
