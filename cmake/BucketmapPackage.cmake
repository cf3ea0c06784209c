# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Release packages made by cpack from a build folder: a .tar.gz of the
# install tree and a Debian package, both holding exactly what
# `cmake --install` installs (libraries, headers, CMake package, pkg-config
# file). Made for a shared Release build:
#
#   cmake -S . -B build/package -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build/package && cpack --config build/package/CPackConfig.cmake -B build/package/packages
#
# The .deb installs under /usr (the generator's default prefix), so hosts
# find the headers, the libraries, the .pc file and the CMake package with
# no path given; configured with that prefix, the libraries go to the
# multiarch folder. The .tar.gz holds the install tree at its top. One
# package carries the runtime and the development files.
set(BUCKETMAP_PACKAGE_MAINTAINER "bucketmap maintainers <maintainers@bucketmap.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_NAME "libbucketmap")
set(CPACK_PACKAGE_VENDOR "bucketmap")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "bucketmap is a chained hash multimap over caller-hashed 32-bit keys, with\n\
lookup and iteration inlined from its header, and bucketmap_table, a keyed\n\
table built on it. Both have a C interface. This package holds the\n\
libraries, the headers, the CMake package and the pkg-config file.")
set(CPACK_PACKAGE_CONTACT "${BUCKETMAP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BUCKETMAP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "libdevel")
# Depends: from dpkg-shlibdeps over the libraries (libc6 with its version);
# shlibs: for packages that link against these libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

include(CPack)
