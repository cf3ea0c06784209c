# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Release packages made by cpack from a build folder: a .tar.gz of the whole
# install tree, and two Debian packages split as Debian splits a C library
# (zlib1g and zlib1g-dev):
#
#   libbucketmap<major>  the shared objects only, lib*.so.<major> and
#                        lib*.so.<version> (install component Runtime), with
#                        an ldconfig trigger, a symbols and a shlibs file;
#   libbucketmap-dev     everything else that is installed (component
#                        Development): headers, the lib*.so links, the CMake
#                        package, the pkg-config file and the man pages;
#                        depends on exactly the runtime package's version.
#
# Made for a shared Release build with the API reference (for the man pages):
#
#   cmake -S . -B build/package -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
#     -DBUCKETMAP_BUILD_DOCS=ON
#   cmake --build build/package && (cd build/package && cpack)
#
# Both packages install under /usr (configured with that prefix, the
# libraries go to the multiarch folder), so hosts find everything with no
# path given. Nothing here names a library: the symbols file covers every
# list in abi/, and the runtime package takes every LIBRARY the install rules
# put in component Runtime.
set(BUCKETMAP_PACKAGE_MAINTAINER "bucketmap maintainers <maintainers@bucketmap.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(bucketmap_runtime_package "libbucketmap${PROJECT_VERSION_MAJOR}")
set(bucketmap_dev_package "libbucketmap-dev")
set(bucketmap_debian "${PROJECT_BINARY_DIR}/debian")

set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_NAME "libbucketmap")
set(CPACK_PACKAGE_VENDOR "bucketmap")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${BUCKETMAP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)
# The Debian files below are component-only install rules, so that
# `cmake --install` leaves them out.
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)

# Per generator: CPackDeb puts the project's summary line in front of each
# description unless the summary is CPack's default, and each package's
# description here starts with its own summary line; the .tar.gz is made
# component by component too, all in one archive, so that it carries the
# component-only files.
file(WRITE "${bucketmap_debian}/cpack-project.cmake"
     "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
     "  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"\${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}\")\n"
     "elseif(CPACK_GENERATOR STREQUAL \"TGZ\")\n"
     "  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)\n"
     "  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)\n"
     "  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)\n"
     "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE "${bucketmap_debian}/cpack-project.cmake")

# Both packages are `Multi-Arch: same`: the runtime packages of several
# architectures install side by side (each in its multiarch folder), and so
# do the -dev packages, whose files outside those folders (headers, man
# pages, doc files) are the same on every architecture. CPack has no
# variable for the field: a post-build script adds it.
list(APPEND CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/BucketmapDebMultiArch.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BUCKETMAP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(bucketmap_about "bucketmap is a chained hash multimap over caller-hashed 32-bit keys,
with lookup and iteration inlined from its header, and bucketmap_table
is a keyed table built on it, with hash and compare callbacks. Both have
a C interface and allocate with malloc and free, or with an allocator of
the host's own per map or table; bucketmap_pool is such an allocator, an
exact-size slab pool with an arena mode.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${bucketmap_runtime_package}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "chained hash multimap and keyed table for C (shared libraries)
${bucketmap_about}

This package holds the shared libraries.")
# Depends: libc6 with its version, from dpkg-shlibdeps.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# No maintainer scripts: the trigger runs ldconfig. CPackDeb writes a
# postinst and a postrm calling ldconfig into any package with libraries
# under /usr/lib unless the control files name scripts of their own; the
# two named here do not exist, so CPack warns ("missing file") and adds no
# script at all, which is what zlib1g ships. (Empty scripts instead would
# draw lintian's maintainer-script-empty.) .ci/package.sh checks the
# control files.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${bucketmap_debian}/triggers;${bucketmap_debian}/symbols;${bucketmap_debian}/shlibs"
    "${bucketmap_debian}/none/postinst;${bucketmap_debian}/none/postrm")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${bucketmap_dev_package}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${bucketmap_runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "chained hash multimap and keyed table for C (development files)
${bucketmap_about}

This package holds the headers, the links to the shared libraries, the
CMake package, the pkg-config file and the section 3 manual pages.")

# The symbols file, from abi/: every exported symbol of every library with
# the version that introduced it. shlibs, for tools that do not read symbols
# files, asks for the newest of those versions.
file(GLOB bucketmap_symbol_lists CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/abi/lib*.symbols")
set(bucketmap_symbols "")
set(bucketmap_shlibs "")
foreach(list IN LISTS bucketmap_symbol_lists)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
  get_filename_component(lib "${list}" NAME_WE)
  string(APPEND bucketmap_symbols "${lib}.so.${PROJECT_VERSION_MAJOR} ${bucketmap_runtime_package} #MINVER#\n"
         "* Build-Depends-Package: ${bucketmap_dev_package}\n")
  set(newest 0)
  file(STRINGS "${list}" lines)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[A-Za-z] ([A-Za-z0-9_]+) ([0-9]+\\.[0-9]+\\.[0-9]+)$")
      message(FATAL_ERROR "${list}: '${line}' is no line 'TYPE NAME SINCE'")
    endif()
    string(APPEND bucketmap_symbols " ${CMAKE_MATCH_1}@Base ${CMAKE_MATCH_2}\n")
    if(CMAKE_MATCH_2 VERSION_GREATER newest)
      set(newest "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  string(APPEND bucketmap_shlibs "${lib} ${PROJECT_VERSION_MAJOR} ${bucketmap_runtime_package} (>= ${newest})\n")
endforeach()
file(WRITE "${bucketmap_debian}/symbols" "${bucketmap_symbols}")
file(WRITE "${bucketmap_debian}/shlibs" "${bucketmap_shlibs}")
file(WRITE "${bucketmap_debian}/triggers" "activate-noawait ldconfig\n")

# copyright in the machine-readable form, with the license text of LICENSE.
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" license_lines)
list(SUBLIST license_lines 4 -1 license_lines)
set(license_text "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND license_text " ${line}\n")
endforeach()
file(WRITE "${bucketmap_debian}/copyright"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: bucketmap

Files: *
Copyright: 2026 The bucketmap authors
License: MIT

License: MIT
${license_text}")

# changelog.gz: the released entries of CHANGELOG.md as a Debian changelog
# (dpkg and lintian parse it), compressed with gzip -9n (no name or time
# stamp, so that the package is reproducible).
function(bucketmap_debian_changelog markdown out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${markdown}")
  file(STRINGS "${markdown}" lines)
  set(text "")
  set(entry "")
  set(trailer "")
  # The release days, newest first; each entry pops its own.
  set(days "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## \\[[0-9]+\\.[0-9]+\\.[0-9]+\\] - ([0-9]+-[0-9]+-[0-9]+)$")
      list(APPEND days "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  foreach(line IN LISTS lines)
    if(line MATCHES "^## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - ([0-9]+)-([0-9]+)-([0-9]+)$")
      string(APPEND text "${entry}${trailer}")
      set(version "${CMAKE_MATCH_1}")
      set(release_day "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
      set(date "${CMAKE_MATCH_4} MONTH ${CMAKE_MATCH_2}")
      # The day of the week (Sakamoto's method), for the RFC 5322 date.
      math(EXPR y "${CMAKE_MATCH_2}")
      math(EXPR m "${CMAKE_MATCH_3}")
      math(EXPR d "${CMAKE_MATCH_4}")
      set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
      math(EXPR index "${m} - 1")
      list(GET offsets ${index} offset)
      if(m LESS 3)
        math(EXPR y "${y} - 1")
      endif()
      math(EXPR wday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
      list(GET bucketmap_weekdays ${wday} wday)
      list(GET bucketmap_months ${index} month)
      string(REPLACE "MONTH" "${month}" date "${date}")
      # CHANGELOG.md gives days only, and a Debian changelog's entries need
      # strictly increasing times (lintian's latest-changelog-entry-without-
      # new-date): releases of one day keep their order within it, the
      # oldest at midnight, each newer one a second later.
      list(POP_FRONT days)
      set(second 0)
      foreach(day IN LISTS days)
        if(day STREQUAL release_day)
          math(EXPR second "${second} + 1")
        endif()
      endforeach()
      if(second LESS 10)
        set(second "0${second}")
      endif()
      set(entry "bucketmap (${version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${BUCKETMAP_PACKAGE_MAINTAINER}  ${wday}, ${date} 00:00:${second} +0000\n\n")
    elseif(line MATCHES "^## ")
      # [Unreleased], or the end of the entries.
      string(APPEND text "${entry}${trailer}")
      set(entry "")
      set(trailer "")
    elseif(trailer STREQUAL "")
    elseif(line MATCHES "^### (.*)$")
      string(APPEND entry "  [ ${CMAKE_MATCH_1} ]\n")
    elseif(line MATCHES "^- (.*)$")
      string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ +(.*)$")
      string(APPEND entry "    ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      string(APPEND entry "  ${line}\n")
    endif()
  endforeach()
  string(APPEND text "${entry}${trailer}")
  if(text STREQUAL "")
    message(FATAL_ERROR "${markdown}: no entry '## [x.y.z] - yyyy-mm-dd'")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" text "${text}")
  file(WRITE "${out}" "${text}")
endfunction()
set(bucketmap_weekdays Sun Mon Tue Wed Thu Fri Sat)
set(bucketmap_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
bucketmap_debian_changelog("${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${bucketmap_debian}/changelog")
add_custom_command(OUTPUT "${bucketmap_debian}/changelog.gz"
                   COMMAND sh -c "gzip -9nc <\"$0\" >\"$1\"" "${bucketmap_debian}/changelog"
                           "${bucketmap_debian}/changelog.gz"
                   DEPENDS "${bucketmap_debian}/changelog" VERBATIM)
add_custom_target(bucketmap_debian_changelog ALL DEPENDS "${bucketmap_debian}/changelog.gz")

foreach(pair "Runtime;${bucketmap_runtime_package}" "Development;${bucketmap_dev_package}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES "${bucketmap_debian}/copyright" "${bucketmap_debian}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
