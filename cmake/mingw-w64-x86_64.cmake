# Toolchain: Windows x86-64 with Debian's mingw-w64 g++ 12 (posix thread model), fully static
# programs, tests run under wine. Used by the windows presets and by scripts/build-windows for the
# dependencies it builds.
#
# The dependencies built for Windows (OpenSSL, nghttp2, curl, GoogleTest) live in the prefix
# TAVRIN_WINDOWS_DEPS_PREFIX: a cache variable, else the file build/windows-deps.cmake that
# scripts/build-windows writes. zlib comes from Debian's libz-mingw-w64-dev.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVRIN_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVRIN_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRIN_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRIN_MINGW_HOST}-windres)
set(CMAKE_AR ${TAVRIN_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TAVRIN_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TAVRIN_WINDOWS_DEPS_PREFIX AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps.cmake)
endif()
# try_compile projects read this file again; they need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRIN_WINDOWS_DEPS_PREFIX)

# Headers and libraries come only from the mingw sysroot and the dependency prefix, never from
# the Linux system; programs (the build's own tools) come from the Linux system.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRIN_MINGW_HOST} ${TAVRIN_WINDOWS_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives, so that no dependency becomes a DLL beside the program (zlib ships both).
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# One .exe with no runtime DLLs of the compiler: libstdc++, libgcc and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release programs carry no symbol table: a user's copy needs none, and it is a third of the size.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Tests run under wine, with a prefix of their own in the build tree (see cmake/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
