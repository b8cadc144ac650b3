# zstd, FLAC, LZMA and expat for the Windows builds. Debian's cross toolchain has none of them,
# so Debian's own source packages (fetched once by scripts/fetch-deb-sources.sh, which
# scripts/setup.sh runs) are built here with this build's toolchain, as static libraries, by
# their own CMake, into ${CMAKE_BINARY_DIR}/deps/prefix. The same lookups as on Linux then find
# them: pkg-config (libzstd, flac, liblzma, expat) and find_package(EXPAT).
set(ZORV_DEB_SOURCES ${PROJECT_SOURCE_DIR}/build/deb-src CACHE PATH
    "Where scripts/fetch-deb-sources.sh keeps Debian's source packages of the Windows libraries")
set(ZORV_DEPS_PREFIX ${CMAKE_BINARY_DIR}/deps/prefix)

execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-deb-sources.sh ${ZORV_DEB_SOURCES}
                RESULT_VARIABLE zorv_fetch_result)
if(NOT zorv_fetch_result EQUAL 0)
  message(FATAL_ERROR "The Windows build needs Debian's source packages of zstd (libzstd), FLAC "
                      "(flac), LZMA (xz-utils) and expat, which scripts/fetch-deb-sources.sh could "
                      "not fetch: see its message above.")
endif()

# Builds Debian's source package PACKAGE (its CMake project in SUBDIR) and installs it into the
# prefix; again only when the package's version or the caller's `recipe` changed (a stamp). Only
# the library TARGET is built, as the projects build their programs and tests by default.
# FIX_HEADER FILE FROM TO replaces text in a header the project's configure wrote.
function(zorv_build_deb_library package)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SUBDIR;TARGET;COMPONENT" "OPTIONS;FIX_HEADER")
  set(source ${ZORV_DEB_SOURCES}/src/${package})
  file(STRINGS ${ZORV_DEB_SOURCES}/src/${package}.version version LIMIT_COUNT 1)
  set(build ${CMAKE_BINARY_DIR}/deps/build/${package})
  set(stamp ${CMAKE_BINARY_DIR}/deps/${package}.stamp)
  set(log ${CMAKE_BINARY_DIR}/deps/${package}.log)
  set(wanted "${version} ${recipe}")
  if(EXISTS ${stamp})
    file(READ ${stamp} built)
    if(built STREQUAL wanted)
      return()
    endif()
  endif()

  message(STATUS "Building ${package} ${version} (Debian's source package) for Windows")
  file(REMOVE_RECURSE ${build})
  file(REMOVE ${stamp})
  set(install_args)
  if(arg_COMPONENT)
    set(install_args --component ${arg_COMPONENT})
  endif()
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  # -O2 as Debian builds them for Linux.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${source}/${arg_SUBDIR} -B ${build} -G ${CMAKE_GENERATOR}
            -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DCMAKE_INSTALL_PREFIX=${ZORV_DEPS_PREFIX}
            -DCMAKE_INSTALL_LIBDIR=lib ${arg_OPTIONS}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  file(WRITE ${log} "${output}")
  if(result EQUAL 0 AND arg_FIX_HEADER)
    list(GET arg_FIX_HEADER 0 header)
    list(GET arg_FIX_HEADER 1 from)
    list(GET arg_FIX_HEADER 2 to)
    file(READ ${build}/${header} text)
    string(REPLACE "${from}" "${to}" text "${text}")
    file(WRITE ${build}/${header} "${text}")
  endif()
  if(result EQUAL 0)
    execute_process(
      COMMAND ${CMAKE_COMMAND} --build ${build} --parallel ${cores} --target ${arg_TARGET}
      OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    file(APPEND ${log} "${output}")
  endif()
  if(result EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${build} ${install_args}
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    file(APPEND ${log} "${output}")
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Building ${package} ${version} (Debian's source package in ${source}) "
                        "for Windows failed; its log is ${log}.")
  endif()
  file(WRITE ${stamp} "${wanted}")
endfunction()

function(zorv_build_windows_libraries)
  set(pkgconfig ${ZORV_DEPS_PREFIX}/lib/pkgconfig)
  # What they are built with, in each stamp: this file, the toolchain and its compiler.
  file(SHA256 ${CMAKE_CURRENT_LIST_FILE} recipe)
  file(SHA256 ${CMAKE_TOOLCHAIN_FILE} toolchain)
  file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake common)
  set(recipe "${recipe} ${toolchain} ${common} ${CMAKE_CXX_COMPILER_VERSION}")

  zorv_build_deb_library(libzstd SUBDIR build/cmake TARGET libzstd_static
    OPTIONS -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF
            -DZSTD_BUILD_TESTS=OFF)

  zorv_build_deb_library(flac TARGET FLAC
    OPTIONS -DBUILD_SHARED_LIBS=OFF -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF
            -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF)
  # Its flac.pc says neither: the static library's headers must not declare dllimport, and its
  # hardening calls into libssp.
  file(READ ${pkgconfig}/flac.pc flac_pc)
  if(NOT flac_pc MATCHES "FLAC__NO_DLL")
    string(REGEX REPLACE "\nCflags:([^\n]*)" "\nCflags:\\1 -DFLAC__NO_DLL" flac_pc "${flac_pc}")
    file(STRINGS ${CMAKE_BINARY_DIR}/deps/build/flac/CMakeCache.txt ssp
         REGEX "^HAVE_LIBSSP:INTERNAL=1$")
    if(ssp)
      string(REGEX REPLACE "\nLibs.private:([^\n]*)" "\nLibs.private:\\1 -lssp" flac_pc
             "${flac_pc}")
    endif()
    file(WRITE ${pkgconfig}/flac.pc "${flac_pc}")
  endif()

  zorv_build_deb_library(xz-utils TARGET liblzma COMPONENT liblzma_Development
    OPTIONS -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
  # Its CMake writes no liblzma.pc: the autotools' template, filled in as there.
  file(STRINGS ${ZORV_DEB_SOURCES}/src/xz-utils.version PACKAGE_VERSION LIMIT_COUNT 1)
  string(REGEX REPLACE "^([0-9]+:)?(.*)-[^-]*$" "\\2" PACKAGE_VERSION ${PACKAGE_VERSION})
  set(prefix ${ZORV_DEPS_PREFIX})
  set(exec_prefix "\${prefix}")
  set(libdir "\${exec_prefix}/lib")
  set(includedir "\${prefix}/include")
  set(PACKAGE_URL https://tukaani.org/xz/)
  set(PTHREAD_CFLAGS "") # Windows' own threads
  set(LIBS "")
  configure_file(${ZORV_DEB_SOURCES}/src/xz-utils/src/liblzma/liblzma.pc.in
                 ${pkgconfig}/liblzma.pc @ONLY)

  # Debian's security patches test `XML_DTD == 1`, as its autotools build defines it; this
  # CMake project's header defines it empty.
  zorv_build_deb_library(expat SUBDIR expat TARGET expat
    OPTIONS -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF
            -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON
    FIX_HEADER expat_config.h "#define XML_DTD\n" "#define XML_DTD 1\n")
endfunction()
zorv_build_windows_libraries()

# Search the prefix like the toolchain's own root (find_* re-roots every other path there).
list(APPEND CMAKE_FIND_ROOT_PATH ${ZORV_DEPS_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${ZORV_DEPS_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} "${ZORV_DEPS_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
