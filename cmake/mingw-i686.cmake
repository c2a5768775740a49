# Cross-builds for 32-bit Windows with Debian's MinGW-w64 (scripts/build-windows.sh).
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
