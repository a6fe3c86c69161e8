# Cross-build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
#
# The target's libraries come from the cross toolchain's sysroot
# (/usr/aarch64-linux-gnu) and Debian's arm64 multiarch packages, which
# scripts/setup.sh --arm64 installs. The test suite runs them on this machine
# under qemu-aarch64 (tests/arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(kelvomar_cross aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${kelvomar_cross}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${kelvomar_cross}-g++)
find_program(CMAKE_AR NAMES ${kelvomar_cross}-ar)
find_program(CMAKE_RANLIB NAMES ${kelvomar_cross}-ranlib)
find_program(CMAKE_NM NAMES ${kelvomar_cross}-nm)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_AR)
  message(FATAL_ERROR "aarch64 cross compiler not found: run scripts/setup.sh --arm64 (g++-aarch64-linux-gnu)")
endif()

# The target's libraries and headers: the cross toolchain's own, and those of
# Debian's arm64 -dev packages (/usr/lib/aarch64-linux-gnu,
# /usr/include/aarch64-linux-gnu, /usr/include) found under / through the
# library architecture. The host's are in its own multiarch directories, which
# these searches never enter.
set(CMAKE_LIBRARY_ARCHITECTURE ${kelvomar_cross})
set(CMAKE_FIND_ROOT_PATH /usr/${kelvomar_cross} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

