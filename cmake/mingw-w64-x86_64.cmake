# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads flavour, for
# std::thread). Programs are linked statically, so they need no DLL beside them, under Wine
# or on Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FENNOLUX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FENNOLUX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FENNOLUX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FENNOLUX_MINGW_TRIPLET}-windres)

# Libraries built for Windows (libjpeg-turbo, GoogleTest) go into this prefix; CMake looks
# there and in the cross compiler's own root, never in the build machine's /usr.
set(FENNOLUX_WINDOWS_PREFIX "" CACHE PATH "Prefix of libraries built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${FENNOLUX_MINGW_TRIPLET} ${FENNOLUX_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
