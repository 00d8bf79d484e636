# SPDX-License-Identifier: GPL-3.0-or-later
# The folder rules of the README's layout section, checked on every #include:
#   cmake -DROOT=<source folder> -P CheckLayout.cmake
# Fails, naming each file and line, when
#  - a folder includes a folder it may not (the table below);
#  - a front end (cli/, ui/) includes an engine header other than the engine's face;
#  - a file outside an OS backend's folder (linux/, windows/; or tests) includes a header from one;
#  - a file outside a backend's folder includes an OS header (sys/, linux/, unistd.h, fcntl.h,
#    windows.h, io.h, ...);
#  - any header a front end includes, however indirectly, pulls in sys/, unistd.h, fcntl.h or linux/;
#  - a folder other than ui/ and i18n/ includes Qt.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P CheckLayout.cmake")
endif()

# Which folders each folder may include, itself first. The order is the build's order:
# nothing includes a folder after it in this list.
set(folders common metadata engine updater platform app i18n ui cli)
set(may_common common)
set(may_metadata metadata common)
set(may_engine engine metadata common)
set(may_updater updater common)
set(may_platform platform common)
set(may_app app engine metadata platform common)
set(may_i18n i18n common)
set(may_ui ui app engine metadata platform updater i18n common)
set(may_cli cli app engine metadata platform common)

set(front_ends ui cli)
# The engine's face: all a front end sees of it.
set(engine_face
  engine/OriginFilter.h
  engine/OutputReach.h
  engine/PictureLimits.h
  engine/Recovery.h
  engine/RecoveryObserver.h
  engine/RunChecks.h
  engine/RunReport.h
  engine/UnreadableRange.h
  engine/Volume.h
)
set(qt_folders ui i18n)
# System headers that only an OS backend (a linux/ or windows/ folder) may include.
set(os_header "^(sys/|linux/|systemd/|unistd\\.h|fcntl\\.h|pwd\\.h|grp\\.h|dirent\\.h|poll\\.h|signal\\.h|termios\\.h|dlfcn\\.h|spawn\\.h|libudev\\.h|elf\\.h|locale\\.h|wctype\\.h|windows\\.h|winioctl\\.h|io\\.h|bcrypt\\.h|shellapi\\.h|virtdisk\\.h|sddl\\.h|objbase\\.h|initguid\\.h)")
# What no header a front end includes may pull in, at any depth.
set(front_end_banned "^(sys/|linux/|unistd\\.h|fcntl\\.h)")

set(faults "")
macro(fault file line text)
  file(RELATIVE_PATH shown ${ROOT} ${file})
  list(APPEND faults "${shown}: ${line}: ${text}")
endmacro()

# The #include lines of `file`, as "q|path" (quoted) or "a|path" (angle brackets).
function(includes_of file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*$" "\\1|\\2" entry "${line}")
    string(REPLACE "\"" "q" entry "${entry}")
    string(REPLACE "<" "a" entry "${entry}")
    list(APPEND found "${entry}")
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(front_end_headers "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.cpp.in)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative ${ROOT} ${file})
    set(in_backend FALSE)
    if(relative MATCHES "/(linux|windows)/")
      set(in_backend TRUE)
    endif()
    includes_of(${file} entries)
    foreach(entry IN LISTS entries)
      string(SUBSTRING "${entry}" 0 1 kind)
      string(SUBSTRING "${entry}" 2 -1 path)
      if(kind STREQUAL "q")
        string(REGEX REPLACE "/.*$" "" top "${path}")
        if(NOT path MATCHES "/")
          continue()
        endif()
        if(NOT top IN_LIST folders)
          continue()
        endif()
        if(NOT top IN_LIST may_${folder})
          string(REPLACE ";" ", " allowed "${may_${folder}}")
          fault(${file} "${path}" "${folder}/ may include only ${allowed}")
        endif()
        if(path MATCHES "/(linux|windows)/" AND NOT in_backend)
          fault(${file} "${path}" "an OS backend's header, outside the backends' linux/ and windows/ folders")
        endif()
        if(folder IN_LIST front_ends)
          list(APPEND front_end_headers ${path})
          if(top STREQUAL "engine" AND NOT path IN_LIST engine_face)
            string(REPLACE ";" " " face "${engine_face}")
            fault(${file} "${path}" "a front end sees only the engine's face: ${face}")
          endif()
        endif()
      else()
        if(path MATCHES "${os_header}" AND NOT in_backend)
          fault(${file} "<${path}>" "an OS header outside a linux/ or windows/ folder")
        endif()
        if(path MATCHES "^Q" AND NOT folder IN_LIST qt_folders)
          fault(${file} "<${path}>" "Qt outside ui/ and i18n/")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

# Every header a front end reaches, followed through the project's own headers.
set(seen "")
set(pending ${front_end_headers})
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST seen OR NOT EXISTS ${ROOT}/${header})
    continue()
  endif()
  list(APPEND seen ${header})
  includes_of(${ROOT}/${header} entries)
  foreach(entry IN LISTS entries)
    string(SUBSTRING "${entry}" 0 1 kind)
    string(SUBSTRING "${entry}" 2 -1 path)
    if(kind STREQUAL "q")
      list(APPEND pending ${path})
    elseif(path MATCHES "${front_end_banned}")
      fault(${ROOT}/${header} "<${path}>" "a header the front ends include pulls in an OS header")
    endif()
  endforeach()
endwhile()

if(faults)
  list(REMOVE_DUPLICATES faults)
  string(REPLACE ";" "\n  " text "${faults}")
  message(FATAL_ERROR "Includes against the folder rules (README, Layout):\n  ${text}")
endif()
list(LENGTH seen reached)
message(STATUS "Folder rules kept; ${reached} headers reached from the front ends, none with an OS header")
