# 64-bit Windows programs with Debian's MinGW-w64: cmake --preset win64. The tests run under
# 64-bit Wine (cmake/wine.cmake gives it a prefix of its own in the build folder).
set(ZORV_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
