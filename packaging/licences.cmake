# The licences the packages carry: ZORV's own (LICENSE, MIT) and those of the libraries linked
# into the programs, whose texts are read from Debian's source packages they are built from
# (cmake/deb-libraries.cmake) and, for the MinGW-w64 runtime of the Windows programs, from the
# toolchain's own Debian copyright files. Nothing here is typed by hand but the list below.
#
# zorv_write_notices(FILE): THIRD-PARTY-NOTICES.txt, the libraries this build's programs contain
#   with their versions and full licence texts (the .deb and the ZIP).
# zorv_write_debian_copyright(FILE): /usr/share/doc/zorv/copyright in Debian's machine-readable
#   format (the .deb).

# Each library: its name, Debian's source package, the upstream file with its licence (in the
# source package), the licence's short name, its copyright holders (as Debian's copyright file of
# the source package lists them for the library's files), the library's files there, and a note.
set(zorv_notice_zstd_name "Zstandard (libzstd)")
set(zorv_notice_zstd_package libzstd)
set(zorv_notice_zstd_file LICENSE)
set(zorv_notice_zstd_licence BSD-3-clause)
set(zorv_notice_zstd_copyright "Meta Platforms, Inc. and affiliates;Yann Collet;Przemyslaw Skibinski;Martin Liska;SUSE")
set(zorv_notice_zstd_files lib/*)
set(zorv_notice_zstd_note "zstd is offered under the BSD licence or the GPL-2; ZORV takes the BSD licence.")

set(zorv_notice_flac_name "libFLAC")
set(zorv_notice_flac_package flac)
set(zorv_notice_flac_file COPYING.Xiph)
set(zorv_notice_flac_licence BSD-3-clause)
set(zorv_notice_flac_copyright "1994-2013 Free Software Foundation, Inc;2000-2009 Josh Coalson;2011-2022 Xiph.Org Foundation")
set(zorv_notice_flac_files "src/libFLAC/* include/FLAC/*")
set(zorv_notice_flac_note "The library alone, under Xiph's BSD licence; FLAC's programs (GPL) are not part of ZORV.")

set(zorv_notice_xz_name "liblzma (XZ Utils)")
set(zorv_notice_xz_package xz-utils)
set(zorv_notice_xz_file COPYING)
set(zorv_notice_xz_licence public-domain)
set(zorv_notice_xz_copyright "2006-2018 Lasse Collin;1999-2008 Igor Pavlov")
set(zorv_notice_xz_files src/liblzma/*)
set(zorv_notice_xz_note "liblzma is in the public domain.")

set(zorv_notice_expat_name "Expat")
set(zorv_notice_expat_package expat)
set(zorv_notice_expat_file expat/COPYING)
set(zorv_notice_expat_licence MIT)
set(zorv_notice_expat_copyright "1998-2000 Thai Open Source Software Center Ltd and Clark Cooper;2001-2022 Expat maintainers")
set(zorv_notice_expat_files expat/lib/*)
set(zorv_notice_expat_note "For reading DAT catalogues.")

set(zorv_notice_zlib_name "zlib")
set(zorv_notice_zlib_package zlib)
set(zorv_notice_zlib_file LICENSE)
set(zorv_notice_zlib_licence Zlib)
set(zorv_notice_zlib_copyright "1995-2022 Jean-loup Gailly and Mark Adler")
set(zorv_notice_zlib_files *.c)
set(zorv_notice_zlib_note "For CRC-32.")

# The MinGW-w64 runtime the Windows programs are linked with (-static): the C runtime and
# winpthreads (mingw-w64), libgcc, libssp and libstdc++ (GCC, under its runtime library
# exception). Their Debian copyright files, whole.
set(zorv_notice_mingw_runtime /usr/share/doc/mingw-w64-common/copyright
                              /usr/share/doc/gcc-mingw-w64-base/copyright)

# The libraries linked statically into this build's programs.
if(WIN32)
  set(ZORV_LINKED_LIBRARIES zstd flac xz expat zlib)
else()
  set(ZORV_LINKED_LIBRARIES zstd flac xz)
endif()

# Written only when the text changes: the files are inputs of the packages.
function(zorv_write_if_changed output text)
  file(WRITE ${output}.new "${text}")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()

function(zorv_notice_version library out)
  file(STRINGS ${ZORV_DEB_SOURCES}/src/${zorv_notice_${library}_package}.version version
       LIMIT_COUNT 1)
  set(${out} ${version} PARENT_SCOPE)
endfunction()

function(zorv_notice_text library out)
  set(file ${ZORV_DEB_SOURCES}/src/${zorv_notice_${library}_package}/${zorv_notice_${library}_file})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "The licence of ${zorv_notice_${library}_name} is not at ${file}")
  endif()
  file(READ ${file} text)
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endfunction()

function(zorv_write_notices output)
  if(WIN32)
    set(what "the Windows programs (${CMAKE_SYSTEM_PROCESSOR})")
  else()
    set(what "the Debian package")
  endif()
  set(text "Third-party software in ZORV ${PROJECT_VERSION}, ${what}

ZORV itself is under the MIT licence (LICENSE). Its programs contain the libraries below, built
from Debian's source packages and linked statically; their licences follow in full.

")
  foreach(library IN LISTS ZORV_LINKED_LIBRARIES)
    zorv_notice_version(${library} version)
    string(APPEND text "- ${zorv_notice_${library}_name}, Debian's source package "
           "${zorv_notice_${library}_package} ${version}: ${zorv_notice_${library}_licence}\n")
  endforeach()
  if(WIN32)
    string(APPEND text "- The MinGW-w64 runtime: its C runtime and winpthreads (mingw-w64), libgcc,
  libssp and libstdc++ (GCC, under the GCC Runtime Library Exception), as Debian's copyright
  files of the toolchain list them

The programs compute MD5 and SHA-1 with Windows' own CNG (bcrypt.dll) and import only DLLs
that are part of Windows.
")
  else()
    string(APPEND text "
The package's dependencies (Qt 6, libgcrypt, zlib, expat, FUSE 3, the C and C++ libraries) are
Debian's own packages, each with its copyright file in /usr/share/doc.
")
  endif()
  foreach(library IN LISTS ZORV_LINKED_LIBRARIES)
    zorv_notice_version(${library} version)
    zorv_notice_text(${library} licence)
    string(APPEND text "
================================================================================
${zorv_notice_${library}_name} (Debian's source package ${zorv_notice_${library}_package} ${version})
${zorv_notice_${library}_note}
================================================================================

${licence}
")
  endforeach()
  if(WIN32)
    foreach(file IN LISTS zorv_notice_mingw_runtime)
      if(NOT EXISTS ${file})
        message(FATAL_ERROR "The MinGW-w64 runtime's copyright file ${file} is missing")
      endif()
      file(READ ${file} licence)
      string(STRIP "${licence}" licence)
      string(APPEND text "
================================================================================
The MinGW-w64 runtime: ${file}
================================================================================

${licence}
")
    endforeach()
  endif()
  zorv_write_if_changed(${output} "${text}")
endfunction()

# Text as a field's continuation lines: each line indented by a space, an empty one as " .".
function(zorv_deb822_lines text out)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(result "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+$" "" line "${line}")
    if(line STREQUAL "")
      string(APPEND result " .\n")
    else()
      string(APPEND result " ${line}\n")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(zorv_write_debian_copyright output)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE mit)
  string(STRIP "${mit}" mit)
  # The MIT text's body: its title and copyright line are the paragraph's own fields.
  string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" mit "${mit}")
  zorv_deb822_lines("${mit}" mit)
  set(text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ZORV
Comment:
 The programs contain the libraries listed below, built from Debian's source
 packages (fetched by scripts/fetch-deb-sources.sh into build/deb-src) and linked
 statically. THIRD-PARTY-NOTICES.txt beside this file has their licences as
 their sources give them.

Files: *
Copyright: 2026 The ZORV developers
License: MIT
")
  foreach(library IN LISTS ZORV_LINKED_LIBRARIES)
    zorv_notice_version(${library} version)
    zorv_notice_text(${library} licence)
    zorv_deb822_lines("${licence}" licence)
    set(files "")
    string(REPLACE " " ";" patterns "${zorv_notice_${library}_files}")
    foreach(pattern IN LISTS patterns)
      list(APPEND files build/deb-src/src/${zorv_notice_${library}_package}/${pattern})
    endforeach()
    list(JOIN files "\n " files)
    string(REPLACE ";" "\n " copyright "${zorv_notice_${library}_copyright}")
    string(APPEND text "
Files: ${files}
Copyright: ${copyright}
License: ${zorv_notice_${library}_licence}
${licence}Comment:
 ${zorv_notice_${library}_name}, from Debian's source package
 ${zorv_notice_${library}_package} ${version}. ${zorv_notice_${library}_note}
")
  endforeach()
  string(APPEND text "
License: MIT
${mit}")
  zorv_write_if_changed(${output} "${text}")
endfunction()
