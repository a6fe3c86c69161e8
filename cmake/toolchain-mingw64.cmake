# Cross-build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
#
# The posix-threads flavour of the compilers is taken because the win32 flavour
# has no std::thread; its winpthread and the GCC runtimes are linked statically,
# so the output folder needs nothing but onnxruntime.dll beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kelvomar_mingw x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${kelvomar_mingw}-gcc-posix ${kelvomar_mingw}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${kelvomar_mingw}-g++-posix ${kelvomar_mingw}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${kelvomar_mingw}-windres)
find_program(CMAKE_AR NAMES ${kelvomar_mingw}-ar)
find_program(CMAKE_RANLIB NAMES ${kelvomar_mingw}-ranlib)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_AR)
  message(FATAL_ERROR "mingw-w64 not found: run scripts/setup.sh --windows (g++-mingw-w64-x86-64)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${kelvomar_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static-libgcc/-static-libstdc++ cover the GCC runtimes; winpthread has no
# such switch, so it is linked from its archive explicitly.
set(kelvomar_static_runtime "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${kelvomar_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${kelvomar_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${kelvomar_static_runtime}")
