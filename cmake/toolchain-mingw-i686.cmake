# 32-bit Windows programs with Debian's MinGW-w64: cmake --preset win32.
set(ZORV_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# With 32-bit Wine installed and a kernel that runs 32-bit x86 programs (scripts/setup.sh
# installs wine32 where it does), the tests run under it (cmake/wine.cmake).
if(EXISTS /usr/lib/wine/wine)
  execute_process(COMMAND /usr/lib/wine/wine --version RESULT_VARIABLE zorv_wine32_result
                  OUTPUT_QUIET ERROR_QUIET)
  if(zorv_wine32_result EQUAL 0)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
  endif()
endif()
