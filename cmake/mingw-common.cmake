# Shared by the MinGW-w64 toolchain files: set ZORV_MINGW_ARCH (i686 or x86_64) first.
# Debian's -posix compilers: their libstdc++ has std::thread and friends (over winpthread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ZORV_MINGW_ARCH})

set(ZORV_MINGW_TRIPLET ${ZORV_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORV_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZORV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe that runs on a bare Windows: libgcc, libstdc++ and winpthread linked in, so that it
# imports only the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Release programs are downloads: without the debug sections the static runtime brings along.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Libraries found by pkg-config are the MinGW-w64 ones, static (those built from Debian's sources
# are searched first: cmake/deb-libraries.cmake).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${ZORV_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)
