# 32-bit Windows programs with Debian's MinGW-w64: cmake --preset win32.
set(ZORV_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
