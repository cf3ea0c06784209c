# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT

# The `docs` target: the API reference from the public headers' comments
# and the module overviews in docs/man/ (Doxyfile at the top of the tree), as HTML in ${BUCKETMAP_DOCS_DIR}/html and
# section 3 man pages in ${BUCKETMAP_DOCS_DIR}/man/man3. Any Doxygen warning,
# an undocumented public symbol among them, fails the build. Defined only when
# doxygen is found; BUCKETMAP_BUILD_DOCS makes it part of the default build and
# doxygen required.
if(BUCKETMAP_BUILD_DOCS)
  find_program(BUCKETMAP_DOXYGEN doxygen REQUIRED)
else()
  find_program(BUCKETMAP_DOXYGEN doxygen)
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
            "BUCKETMAP_GENERATED_INCLUDE_DIR=${BUCKETMAP_GENERATED_INCLUDE_DIR}" "${BUCKETMAP_DOXYGEN}"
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
