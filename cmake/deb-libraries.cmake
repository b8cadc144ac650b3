# The archive's codecs (zstd, FLAC, LZMA) for every build, and expat and zlib for the Windows
# builds (Linux takes the system's shared zlib, Debian's zlib1g-dev), made
# from Debian's own source packages (fetched once by scripts/fetch-deb-sources.sh, which
# scripts/setup.sh runs) with this build's toolchain, as static libraries, by their own CMake,
# into ${ZORV_DEPS_DIR}/prefix (build/<preset>/deps/prefix).
#
# The codecs are built here on Linux too, and the same way everywhere, so that an archive's bytes
# depend on nothing but the input and the options: no floating-point code chosen by the processor
# at run time that computes otherwise (libFLAC's SSE2 autocorrelation), no floating-point
# contraction, SSE2 arithmetic on i686 as on x86-64, and libFLAC's transcendental functions (its
# windows' cosines, the logarithms it estimates sizes with) taken from cmake/flac-math.c instead
# of the C library's, which differ between systems and, in glibc, between processors with and
# without FMA.
set(ZORV_DEB_SOURCES ${PROJECT_SOURCE_DIR}/build/deb-src CACHE PATH
    "Where scripts/fetch-deb-sources.sh keeps Debian's source packages of the libraries")
# Another build of the same toolchain may use a build's libraries (its stamps say they fit).
set(ZORV_DEPS_DIR ${CMAKE_BINARY_DIR}/deps CACHE PATH
    "Where the libraries from Debian's sources are built and installed (in prefix/)")
set(ZORV_DEPS_PREFIX ${ZORV_DEPS_DIR}/prefix)
enable_language(C) # the libraries' compiler, for cmake/flac-math.c

execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-deb-sources.sh ${ZORV_DEB_SOURCES}
                RESULT_VARIABLE zorv_fetch_result)
if(NOT zorv_fetch_result EQUAL 0)
  message(FATAL_ERROR "The build needs Debian's source packages of zstd (libzstd), FLAC (flac), "
                      "LZMA (xz-utils), expat and zlib, which scripts/fetch-deb-sources.sh could not "
                      "fetch: see its message above.")
endif()

# The C flags every library is built with. -O2 as Debian builds them.
set(ZORV_DEPS_C_FLAGS -O2 -DNDEBUG -ffp-contract=off)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  # x87 arithmetic rounds to 64 bits, then again to 53: SSE2 gives what x86-64 gives.
  list(APPEND ZORV_DEPS_C_FLAGS -msse2 -mfpmath=sse)
endif()
# The functions cmake/flac-math.c provides: never folded or merged by the compiler either.
set(ZORV_FLAC_MATH log exp cosf)

# Builds Debian's source package PACKAGE (its CMake project in SUBDIR) and installs it into the
# prefix; again only when the package's version or the caller's `recipe` changed (a stamp). Only
# the library TARGET is built, as the projects build their programs and tests by default.
# FIX_HEADER FILE FROM TO replaces text in a header the project's configure wrote. FINISH names
# a function called once the library is installed, before the stamp is written.
function(zorv_build_deb_library package)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SUBDIR;TARGET;COMPONENT;FINISH"
                        "OPTIONS;C_FLAGS;FIX_HEADER")
  set(source ${ZORV_DEB_SOURCES}/src/${package})
  file(STRINGS ${ZORV_DEB_SOURCES}/src/${package}.version version LIMIT_COUNT 1)
  set(build ${ZORV_DEPS_DIR}/build/${package})
  set(stamp ${ZORV_DEPS_DIR}/${package}.stamp)
  set(log ${ZORV_DEPS_DIR}/${package}.log)
  set(wanted "${version} ${recipe}")
  if(EXISTS ${stamp})
    file(READ ${stamp} built)
    if(built STREQUAL wanted)
      return()
    endif()
  endif()

  message(STATUS "Building ${package} ${version} (Debian's source package)")
  file(REMOVE_RECURSE ${build})
  file(REMOVE ${stamp})
  set(install_args)
  if(arg_COMPONENT)
    set(install_args --component ${arg_COMPONENT})
  endif()
  set(toolchain_args -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER})
  if(CMAKE_TOOLCHAIN_FILE)
    set(toolchain_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
  endif()
  list(JOIN ZORV_DEPS_C_FLAGS " " c_flags)
  list(JOIN arg_C_FLAGS " " extra_flags)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  # Position-independent: Linux programs are PIE. The environment's CFLAGS (-ffast-math, say)
  # would change what they compute.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CFLAGS
            ${CMAKE_COMMAND} -S ${source}/${arg_SUBDIR} -B ${build} -G ${CMAKE_GENERATOR}
            -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM} ${toolchain_args}
            -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=${c_flags} ${extra_flags}"
            -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX=${ZORV_DEPS_PREFIX}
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
                        "failed; its log is ${log}.")
  endif()
  if(arg_FINISH)
    cmake_language(CALL ${arg_FINISH} ${build} ${log})
  endif()
  file(WRITE ${stamp} "${wanted}")
endfunction()

# libFLAC computes the same everywhere:
# - Its encoder picks kernels by the processor at run time. Those in integers give what a decoder
#   computes again (the residual) or exact sums, whichever runs. Of its autocorrelation kernels,
#   in floating point, the FMA one is the C code compiled for AVX2 and FMA (the same sums in the
#   same order; a product of two floats is exact in a double, so fusing changes nothing), but the
#   SSE2 one sums in another order: another rounding and, now and then, other coefficients. The
#   encoder's object calls, wherever it would take that kernel, a function of ours that runs the
#   C code; a kernel it may pick that is not known here stops the build.
# - Its calls of the C library's transcendental functions go to cmake/flac-math.c: the symbols
#   are renamed in the library (zorv_flac_ in front) and that file's object added to it. A
#   function the library calls that the file lacks stops the build.
function(zorv_flac_fixed_paths build log)
  set(library ${ZORV_DEPS_PREFIX}/lib/libFLAC.a)
  # The toolchain's own flags (-m32...), not the environment's CFLAGS, as in the libraries.
  separate_arguments(c_flags UNIX_COMMAND "${CMAKE_C_FLAGS_INIT}")
  list(APPEND c_flags ${ZORV_DEPS_C_FLAGS})
  if(CMAKE_C_COMPILE_OPTIONS_PIC)
    list(APPEND c_flags ${CMAKE_C_COMPILE_OPTIONS_PIC})
  endif()
  # i686 Windows prefixes C names with an underscore.
  set(c_name "^(_?)")

  file(GLOB_RECURSE encoder ${build}/src/libFLAC/*)
  list(FILTER encoder INCLUDE REGEX "/stream_encoder[.]c[.]o(bj)?$")
  if(NOT encoder MATCHES "^[^;]+$")
    message(FATAL_ERROR "libFLAC's stream_encoder object not found in ${build}: ${encoder}")
  endif()
  execute_process(COMMAND ${CMAKE_NM} -u ${encoder} OUTPUT_VARIABLE called RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CMAKE_NM} could not list the symbols of ${encoder}")
  endif()
  string(REGEX MATCHALL "U [^\n]+" called "${called}")
  set(renames "")
  set(wrappers "/* Written by cmake/deb-libraries.cmake: libFLAC's C autocorrelation under the names
 * the encoder's object calls instead of its kernels. */
#include <stdint.h>
void FLAC__lpc_compute_autocorrelation(const float data[], uint32_t data_len, uint32_t lag,
                                       double autoc[]);
")
  set(count 0)
  foreach(line IN LISTS called)
    string(REGEX REPLACE "^U " "" symbol "${line}")
    if(NOT symbol MATCHES "${c_name}FLAC__[a-z0-9_]*_intrin_")
      continue()
    endif()
    set(underscore ${CMAKE_MATCH_1})
    if(symbol MATCHES "^_?FLAC__lpc_compute_autocorrelation_intrin_fma_")
      continue()
    elseif(symbol MATCHES "^_?FLAC__lpc_compute_autocorrelation_intrin_")
      string(APPEND renames "${symbol} ${underscore}zorv_flac_autocorrelation_${count}\n")
      string(APPEND wrappers "void zorv_flac_autocorrelation_${count}(const float data[], uint32_t data_len,
    uint32_t lag, double autoc[])
{
    FLAC__lpc_compute_autocorrelation(data, data_len, lag, autoc);
}
")
      math(EXPR count "${count} + 1")
    elseif(NOT symbol MATCHES
           "^_?FLAC__(lpc_compute_residual_from_qlp_coefficients|precompute_partition_info_sums|fixed_compute_best_predictor)")
      message(FATAL_ERROR "libFLAC's encoder may pick ${symbol} by the processor, a kernel not "
                          "known to compute the same as its C code: see cmake/deb-libraries.cmake.")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "libFLAC's encoder calls no SSE2 autocorrelation kernel: look at its "
                        "choice again.")
  endif()
  file(WRITE ${build}/autocorrelation.renames "${renames}")
  file(WRITE ${build}/flac-autocorrelation.c "${wrappers}")
  execute_process(COMMAND ${CMAKE_C_COMPILER} ${c_flags} -c ${build}/flac-autocorrelation.c
                          -o ${build}/flac-autocorrelation.o
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(result EQUAL 0)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${build}/autocorrelation.renames
                            ${encoder} OUTPUT_VARIABLE output ERROR_VARIABLE output
                    RESULT_VARIABLE result)
  endif()
  if(result EQUAL 0)
    # The encoder's member is replaced (the same name), the wrappers' added.
    execute_process(COMMAND ${CMAKE_AR} rs ${library} ${encoder} ${build}/flac-autocorrelation.o
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  endif()
  file(APPEND ${log} "${output}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Giving libFLAC's encoder its C autocorrelation failed: ${output}")
  endif()

  set(object ${build}/flac-math.o)
  execute_process(COMMAND ${CMAKE_C_COMPILER} ${c_flags} -c ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/flac-math.c
                          -o ${object}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  file(APPEND ${log} "${output}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Compiling cmake/flac-math.c failed: ${output}")
  endif()
  execute_process(COMMAND ${CMAKE_NM} -g ${object} OUTPUT_VARIABLE provided RESULT_VARIABLE result)
  execute_process(COMMAND ${CMAKE_NM} -u ${library} OUTPUT_VARIABLE called RESULT_VARIABLE result2)
  if(NOT (result EQUAL 0 AND result2 EQUAL 0))
    message(FATAL_ERROR "${CMAKE_NM} could not list the symbols of ${library} or ${object}")
  endif()
  set(transcendental sin cos tan asin acos atan atan2 sinh cosh tanh asinh acosh atanh exp exp2
                     expm1 log log2 log10 log1p logb pow cbrt hypot sincos erf erfc lgamma tgamma)
  set(renames "")
  string(REGEX MATCHALL "U [^\n]+" called "${called}")
  list(REMOVE_DUPLICATES called)
  foreach(line IN LISTS called)
    string(REGEX REPLACE "^U " "" symbol "${line}")
    if(NOT symbol MATCHES "${c_name}([a-z0-9]+)$")
      continue()
    endif()
    set(underscore ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    string(REGEX REPLACE "[fl]$" "" base "${name}")
    if(name IN_LIST transcendental OR base IN_LIST transcendental)
      if(NOT provided MATCHES " T ${underscore}zorv_flac_${name}\n")
        message(FATAL_ERROR "libFLAC calls ${name}, which cmake/flac-math.c does not provide: "
                            "its result would differ between systems and processors.")
      endif()
      string(APPEND renames "${symbol} ${underscore}zorv_flac_${name}\n")
    endif()
  endforeach()
  file(WRITE ${build}/flac-math.renames "${renames}")
  execute_process(COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${build}/flac-math.renames ${library}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(result EQUAL 0)
    execute_process(COMMAND ${CMAKE_AR} rs ${library} ${object} OUTPUT_VARIABLE output
                    ERROR_VARIABLE output RESULT_VARIABLE result)
  endif()
  file(APPEND ${log} "${output}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Giving libFLAC the functions of cmake/flac-math.c failed: ${output}")
  endif()
endfunction()

function(zorv_zlib_static_only build log)
  file(GLOB library ${build}/libzlibstatic.a ${build}/libz.a)
  if(NOT library MATCHES "^[^;]+$")
    message(FATAL_ERROR "zlib's static library not found in ${build}: ${library}")
  endif()
  file(COPY_FILE ${library} ${ZORV_DEPS_PREFIX}/lib/libz.a)
endfunction()

function(zorv_build_deb_libraries)
  set(pkgconfig ${ZORV_DEPS_PREFIX}/lib/pkgconfig)
  # What they are built with, in each stamp: this file, flac-math.c, the toolchain and its
  # compiler.
  file(SHA256 ${CMAKE_CURRENT_FUNCTION_LIST_FILE} recipe)
  file(SHA256 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/flac-math.c math)
  set(recipe "${recipe} ${math} ${CMAKE_C_COMPILER} ${CMAKE_C_COMPILER_VERSION}")
  if(CMAKE_TOOLCHAIN_FILE)
    file(SHA256 ${CMAKE_TOOLCHAIN_FILE} toolchain)
    file(SHA256 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/mingw-common.cmake common)
    string(APPEND recipe " ${toolchain} ${common}")
  endif()

  zorv_build_deb_library(libzstd SUBDIR build/cmake TARGET libzstd_static
    OPTIONS -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF
            -DZSTD_BUILD_TESTS=OFF)

  # -funroll-loops as FLAC's own autotools build (and so Debian's) compiles it: a quarter faster.
  list(TRANSFORM ZORV_FLAC_MATH PREPEND -fno-builtin- OUTPUT_VARIABLE no_builtins)
  zorv_build_deb_library(flac TARGET FLAC C_FLAGS -funroll-loops ${no_builtins}
    FINISH zorv_flac_fixed_paths
    OPTIONS -DBUILD_SHARED_LIBS=OFF -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF
            -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF)
  # Its flac.pc says neither: the static library's headers must not declare dllimport, and its
  # hardening calls into libssp.
  file(READ ${pkgconfig}/flac.pc flac_pc)
  if(WIN32 AND NOT flac_pc MATCHES "FLAC__NO_DLL")
    string(REGEX REPLACE "\nCflags:([^\n]*)" "\nCflags:\\1 -DFLAC__NO_DLL" flac_pc "${flac_pc}")
    file(STRINGS ${ZORV_DEPS_DIR}/build/flac/CMakeCache.txt ssp
         REGEX "^HAVE_LIBSSP:INTERNAL=1$")
    if(ssp)
      string(REGEX REPLACE "\nLibs.private:([^\n]*)" "\nLibs.private:\\1 -lssp" flac_pc
             "${flac_pc}")
    endif()
    file(WRITE ${pkgconfig}/flac.pc "${flac_pc}")
  endif()

  # The symbolic links of its programs, which are not built, would clash in Ninja's rules.
  zorv_build_deb_library(xz-utils TARGET liblzma COMPONENT liblzma_Development
    OPTIONS -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCREATE_XZ_SYMLINKS=OFF
            -DCREATE_LZMA_SYMLINKS=OFF)
  # Its CMake writes no liblzma.pc: the autotools' template, filled in as there.
  file(STRINGS ${ZORV_DEB_SOURCES}/src/xz-utils.version PACKAGE_VERSION LIMIT_COUNT 1)
  string(REGEX REPLACE "^([0-9]+:)?(.*)-[^-]*$" "\\2" PACKAGE_VERSION ${PACKAGE_VERSION})
  set(prefix ${ZORV_DEPS_PREFIX})
  set(exec_prefix "\${prefix}")
  set(libdir "\${exec_prefix}/lib")
  set(includedir "\${prefix}/include")
  set(PACKAGE_URL https://tukaani.org/xz/)
  if(WIN32)
    set(PTHREAD_CFLAGS "") # Windows' own threads
  else()
    set(PTHREAD_CFLAGS -pthread)
  endif()
  set(LIBS "")
  configure_file(${ZORV_DEB_SOURCES}/src/xz-utils/src/liblzma/liblzma.pc.in
                 ${pkgconfig}/liblzma.pc @ONLY)

  if(WIN32)
    # zlib for its CRC-32: the static library and the headers only, as libz.a (its CMake names
    # it libzlibstatic.a on Windows, and installs the DLL beside it).
    zorv_build_deb_library(zlib TARGET zlibstatic FINISH zorv_zlib_static_only
      OPTIONS -DSKIP_INSTALL_LIBRARIES=ON -DSKIP_INSTALL_FILES=ON)

    # Debian's security patches test `XML_DTD == 1`, as its autotools build defines it; this
    # CMake project's header defines it empty.
    zorv_build_deb_library(expat SUBDIR expat TARGET expat
      OPTIONS -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF
              -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON
      FIX_HEADER expat_config.h "#define XML_DTD\n" "#define XML_DTD 1\n")
  endif()
endfunction()
zorv_build_deb_libraries()

if(CMAKE_CROSSCOMPILING)
  # Search the prefix like the toolchain's own root (find_* re-roots every other path there).
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZORV_DEPS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${ZORV_DEPS_PREFIX})
endif()

# The codecs as imported targets (PkgConfig::ZSTD, PkgConfig::FLAC, PkgConfig::LZMA), from the
# prefix only: never the system's shared copies. Static: with what their own libraries need.
function(zorv_find_deb_codecs)
  find_package(PkgConfig REQUIRED)
  foreach(variable PKG_CONFIG_LIBDIR PKG_CONFIG_PATH)
    set(had_${variable} FALSE)
    if(DEFINED ENV{${variable}})
      set(had_${variable} TRUE)
      set(saved_${variable} "$ENV{${variable}}")
    endif()
  endforeach()
  set(ENV{PKG_CONFIG_LIBDIR} ${ZORV_DEPS_PREFIX}/lib/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  set(PKG_CONFIG_ARGN --static)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
  pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET GLOBAL flac)
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET GLOBAL liblzma)
  foreach(variable PKG_CONFIG_LIBDIR PKG_CONFIG_PATH)
    if(had_${variable})
      set(ENV{${variable}} "${saved_${variable}}")
    else()
      unset(ENV{${variable}})
    endif()
  endforeach()
  foreach(codec ZSTD FLAC LZMA)
    get_target_property(libraries PkgConfig::${codec} INTERFACE_LINK_LIBRARIES)
    if(NOT libraries MATCHES "^${ZORV_DEPS_PREFIX}/lib/(lib[^/;]+[.]a)")
      message(FATAL_ERROR "${codec} was not found as a library of ${ZORV_DEPS_PREFIX}: ${libraries}")
    endif()
    if(NOT WIN32)
      # Their symbols stay inside the programs: a shared library that calls the system's zstd
      # or liblzma (Qt does) must not be bound to these copies.
      set_property(TARGET PkgConfig::${codec} APPEND PROPERTY INTERFACE_LINK_OPTIONS
                   "LINKER:--exclude-libs,${CMAKE_MATCH_1}")
    endif()
  endforeach()
endfunction()
zorv_find_deb_codecs()

# zlib (its CRC-32) as ZLIB::ZLIB: on Windows the static library built above, never a DLL; on
# Linux the system's shared one.
if(WIN32)
  add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
  set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${ZORV_DEPS_PREFIX}/lib/libz.a
                        INTERFACE_INCLUDE_DIRECTORIES ${ZORV_DEPS_PREFIX}/include)
else()
  find_package(ZLIB REQUIRED)
endif()

if(WIN32)
  # expat, found by pkg-config and find_package(EXPAT).
  set(ENV{PKG_CONFIG_LIBDIR} "${ZORV_DEPS_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()
