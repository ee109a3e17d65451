# Cross-compiles Windows x86-64 modules with clang, using MinGW-w64's headers,
# C runtime and the posix-thread libstdc++; binaries run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR /usr/bin/llvm-ar-14)
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14)
if(NOT EXISTS ${CMAKE_AR})
  find_program(CMAKE_AR NAMES llvm-ar x86_64-w64-mingw32-ar)
  find_program(CMAKE_RANLIB NAMES llvm-ranlib x86_64-w64-mingw32-ranlib)
endif()

set(gcc_dir /usr/lib/gcc/${triple}/12-posix)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${gcc_dir}/include/c++ ${gcc_dir}/include/c++/${triple})
set(CMAKE_SYSROOT_LINK "")
set(link_flags "-fuse-ld=lld -L${gcc_dir} -static -pthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_flags}")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(VELL_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELL_WINE})
