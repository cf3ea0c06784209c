# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT

# The `docs` target: the API reference from the public headers' comments
# and the module overviews in docs/man/ (Doxyfile at the top of the tree), as HTML in ${BUCKETMAP_DOCS_DIR}/html and
# section 3 man pages in ${BUCKETMAP_DOCS_DIR}/man/man3. Defined whenever
# doxygen is found; BUCKETMAP_BUILD_DOCS (on by default when it is, in the
# top-level project) makes it part of the default build, and the install
# rules install its man pages. With CMAKE_COMPILE_WARNING_AS_ERROR (the
# presets) any Doxygen warning, an undocumented public symbol among them,
# fails the build; elsewhere another doxygen's warnings do not stop a build.
if(BUCKETMAP_BUILD_DOCS AND NOT BUCKETMAP_DOXYGEN)
  message(FATAL_ERROR "BUCKETMAP_BUILD_DOCS is ON, but no doxygen was found: install doxygen, or pass "
                      "-DBUCKETMAP_BUILD_DOCS=OFF")
elseif(PROJECT_IS_TOP_LEVEL AND NOT BUCKETMAP_DOXYGEN)
  message(STATUS "bucketmap: doxygen not found, so no API reference and no man pages will be built or installed")
endif()
if(CMAKE_COMPILE_WARNING_AS_ERROR)
  set(BUCKETMAP_DOCS_WARN_AS_ERROR FAIL_ON_WARNINGS)
else()
  set(BUCKETMAP_DOCS_WARN_AS_ERROR NO)
endif()

set(BUCKETMAP_DOCS_DIR "${PROJECT_BINARY_DIR}/docs")
if(BUCKETMAP_DOXYGEN)
  if(BUCKETMAP_BUILD_DOCS)
    set(all ALL)
  endif()
  add_custom_target(
    docs ${all}
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${BUCKETMAP_DOCS_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${BUCKETMAP_DOCS_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E env "BUCKETMAP_VERSION=${PROJECT_VERSION}" "BUCKETMAP_DOCS_DIR=${BUCKETMAP_DOCS_DIR}"
            "BUCKETMAP_DOCS_WARN_AS_ERROR=${BUCKETMAP_DOCS_WARN_AS_ERROR}" "${BUCKETMAP_DOXYGEN}"
            "${PROJECT_SOURCE_DIR}/Doxyfile"
    # The overviews (docs/man/*.dox) become the modules' pages, each header's
    # page gets its include line, and of the link pages Doxygen writes for
    # every documented name, struct fields such as count.3 and next.3 among
    # them, only the library's own names stay: those belong in a system's man3.
    COMMAND "${CMAKE_COMMAND}" -D "dir=${BUCKETMAP_DOCS_DIR}/man/man3" -P
            "${PROJECT_SOURCE_DIR}/cmake/BucketmapManPages.cmake"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    COMMENT "API reference: HTML and man pages in ${BUCKETMAP_DOCS_DIR}"
    VERBATIM)
endif()
