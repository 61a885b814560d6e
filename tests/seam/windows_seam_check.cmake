# Compiles every source of the system folders for Windows, syntax only, with the MinGW-w64
# compiler, against the platform interface headers and no backend: system code must build
# unchanged once Windows backends exist. Each source gets the macros and the library
# include folders the real build gives it (from compile_commands.json), nothing from the
# toolkit. Then checks that no name declared by the interface headers is a macro once the
# Windows headers are in: such a name would be renamed in some files and not in others,
# which compiles and then fails to link.
#
#   cmake -DCOMPILER=... -DSOURCE_DIR=... -DBINARY_DIR=... -DSEAM_INCLUDE=... [-DWERROR=ON]
#         -P windows_seam_check.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var COMPILER SOURCE_DIR BINARY_DIR SEAM_INCLUDE)
  if(NOT ${var})
    message(FATAL_ERROR "windows seam: ${var} not given")
  endif()
endforeach()
if(NOT EXISTS "${COMPILER}")
  message(FATAL_ERROR "windows seam: no MinGW-w64 compiler at '${COMPILER}'; "
                      "scripts/setup installs g++-mingw-w64-x86-64-posix")
endif()

set(system_folders app bridge browser ui download net)
# Native text is wide, so a Windows build uses the wide API; the macros differ by that.
set(common_flags -std=c++20 -fsyntax-only -Wall -Wextra -DUNICODE -D_UNICODE
                 -isystem ${SEAM_INCLUDE})
if(WERROR)
  list(APPEND common_flags -Werror)
endif()

# ---- every system source, with its own flags from the real build ----
file(READ ${BINARY_DIR}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(seen "")
set(failed "")
set(checked 0)
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  file(RELATIVE_PATH rel ${SOURCE_DIR}/src ${file})
  string(REGEX MATCH "^([a-z]+)/[^/]+\\.cpp$" in_system "${rel}")
  if(NOT in_system OR NOT CMAKE_MATCH_1 IN_LIST system_folders OR rel IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${rel})
  string(JSON command GET "${commands}" ${i} command)
  separate_arguments(args UNIX_COMMAND "${command}")
  # Host macros and the published header folders of the libraries it links; no src/, no
  # toolkit folders.
  set(flags "")
  foreach(arg ${args})
    if(arg MATCHES "^-D" OR arg MATCHES "^-I${BINARY_DIR}/layers/")
      list(APPEND flags "${arg}")
    endif()
  endforeach()
  execute_process(COMMAND ${COMPILER} ${common_flags} ${flags} ${file}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  math(EXPR checked "${checked} + 1")
  if(NOT rc EQUAL 0)
    message("windows seam: src/${rel} does not compile for Windows:\n${out}")
    list(APPEND failed src/${rel})
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "windows seam: compile_commands.json lists no system source")
endif()

# ---- names of the platform layers after the Windows headers ----
# The probe takes the Windows headers in first, then every interface header, and asks for
# each identifier of the headers' code whether it is a macro by then.
set(includes "#include <winsock2.h>\n#include <windows.h>\n")
set(names "")
foreach(layer os engine winlib)
  file(GLOB headers ${SOURCE_DIR}/src/platform/${layer}/*.h)
  foreach(header ${headers})
    file(RELATIVE_PATH rel ${SOURCE_DIR}/src ${header})
    string(APPEND includes "#include \"${rel}\"\n")
    # Comments, strings and directives left out: only names the code declares or uses.
    file(READ ${header} text)
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    string(REGEX REPLACE "\"[^\"\n]*\"" "" text "${text}")
    string(REGEX REPLACE "\n[ \t]*#[^\n]*" "" text "${text}")
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" ids "${text}")
    list(APPEND names ${ids})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
set(probe_text "${includes}")
foreach(name ${names})
  string(APPEND probe_text "#ifdef ${name}\n#warning windows-macro ${name}\n#endif\n")
endforeach()
set(probe ${BINARY_DIR}/windows_seam_probe.cpp)
file(WRITE ${probe} "${probe_text}")
execute_process(COMMAND ${COMPILER} -std=c++20 -E -DUNICODE -D_UNICODE -I${SOURCE_DIR}/src ${probe}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windows seam: the interface headers do not preprocess for Windows:\n${err}")
endif()
string(REGEX MATCHALL "windows-macro [A-Za-z_][A-Za-z0-9_]*" renamed "${err}")
list(TRANSFORM renamed REPLACE "^windows-macro " "")
list(REMOVE_DUPLICATES renamed)
if(renamed)
  list(JOIN renamed " " renamed)
  message("windows seam: the Windows headers define these names of the platform layers "
          "as macros, so they are renamed where those headers are seen: ${renamed}. "
          "#undef them in the interface header that declares them (see platform/os/os.h).")
  list(APPEND failed "platform interface names")
endif()

list(LENGTH seen sources)
if(failed)
  list(JOIN failed ", " failed)
  message(FATAL_ERROR "windows seam: broken: ${failed}")
endif()
message("windows seam: ${sources} system sources compile for Windows; "
        "no platform name is a Windows macro")
