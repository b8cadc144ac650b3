# 64-bit Windows programs with Debian's MinGW-w64: cmake --preset win64. With 64-bit Wine
# installed, the tests run under it (cmake/wine.cmake gives it a prefix in the build folder).
set(ZORV_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
