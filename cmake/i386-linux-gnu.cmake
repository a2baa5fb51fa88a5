# SPDX-License-Identifier: MIT
# Builds for 32-bit x86 (i386, the P6 class up) with Debian's cross
# compiler (crossbuild-essential-i386) and the i386 libraries of a
# multiarch system (libncurses-dev:i386):
#   cmake --preset i386    or    -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Programs the build runs (msgfmt, po4a, gzip) are the machine's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
