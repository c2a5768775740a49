# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (scripts/build-windows.sh).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
