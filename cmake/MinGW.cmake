# What the MinGW-w64 toolchain files (mingw-i686.cmake, mingw-x86_64.cmake) share: they set
# CMAKE_SYSTEM_PROCESSOR and include this. The POSIX thread model compilers: the win32 model of GCC 12 has
# no std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(KEYBRIDGE_MINGW_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${KEYBRIDGE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEYBRIDGE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KEYBRIDGE_MINGW_TRIPLE}-windres)

# Libraries and headers from the cross prefix only; programs (pkg-config, bash) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KEYBRIDGE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 and later; the C and C++ runtimes inside each program, so that it needs no MinGW DLL.
set(CMAKE_C_FLAGS_INIT -D_WIN32_WINNT=0x0601)
set(CMAKE_CXX_FLAGS_INIT -D_WIN32_WINNT=0x0601)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
