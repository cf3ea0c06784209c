# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Install rules: the five headers (bucketmap_version.h among them), the three libraries, a CMake package
# (find_package(bucketmap CONFIG) -> bucketmap::bucketmap, bucketmap::bucketmap_table,
# bucketmap::bucketmap_pool and the header-only bucketmap::bucketmap_cxx)
# and a pkg-config file. Nothing else is installed. The libraries are the
# static archives, or, in a shared build, each library's chain
# libNAME.so.<version>, libNAME.so.<major> (the SONAME) and libNAME.so.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BUCKETMAP_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/bucketmap")

# Install components, for the packages: the shared objects (with their
# SONAME links) are Runtime, everything else is Development, the default.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME Development)

install(TARGETS bucketmap bucketmap_table bucketmap_pool bucketmap_cxx
        EXPORT bucketmapTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime NAMELINK_COMPONENT Development
        FILE_SET HEADERS DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(EXPORT bucketmapTargets
        NAMESPACE bucketmap::
        DESTINATION "${BUCKETMAP_CMAKE_DIR}")

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/bucketmapConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/bucketmapConfig.cmake"
                              INSTALL_DESTINATION "${BUCKETMAP_CMAKE_DIR}")
# The package serves the requests its SONAME serves: one major version
# (libbucketmap.so.<major>), any version of it up to the installed one. A
# request for 0.1 or 0.2 takes 0.3.0; a request for 1.0, or for a newer
# minor than the installed one, is refused.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/bucketmapConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/bucketmapConfig.cmake" "${PROJECT_BINARY_DIR}/bucketmapConfigVersion.cmake"
        DESTINATION "${BUCKETMAP_CMAKE_DIR}")

# The .pc file finds its prefix from its own location, so the package stays
# usable wherever `cmake --install --prefix` puts it.
file(RELATIVE_PATH BUCKETMAP_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" BUCKETMAP_PC_TO_PREFIX "${BUCKETMAP_PC_TO_PREFIX}")
string(TOLOWER "${BUCKETMAP_LIBRARY_TYPE}" BUCKETMAP_PC_LIBRARY_TYPE)
configure_file("${CMAKE_CURRENT_LIST_DIR}/bucketmap.pc.in" "${PROJECT_BINARY_DIR}/bucketmap.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/bucketmap.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# With the API reference built (BUCKETMAP_BUILD_DOCS), its section 3 man
# pages, compressed as man-db and Debian expect (gzip -9n: no name or time
# stamp), go to share/man/man3.
if(BUCKETMAP_BUILD_DOCS)
  set(BUCKETMAP_MAN3_DIR "${PROJECT_BINARY_DIR}/man3")
  add_custom_target(
    bucketmap_man3 ALL
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${BUCKETMAP_MAN3_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${BUCKETMAP_DOCS_DIR}/man/man3" "${BUCKETMAP_MAN3_DIR}"
    COMMAND sh -c "gzip -9nf \"$0\"/*.3" "${BUCKETMAP_MAN3_DIR}"
    VERBATIM)
  add_dependencies(bucketmap_man3 docs)
  install(DIRECTORY "${BUCKETMAP_MAN3_DIR}/" DESTINATION "${CMAKE_INSTALL_MANDIR}/man3")
endif()
