# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Brings in bucketmap::bucketmap, bucketmap::bucketmap_table, bucketmap::bucketmap_pool and
# bucketmap::bucketmap_cxx one of three
# ways, chosen by BUCKETMAP_CONSUME:
#   package       find_package(bucketmap CONFIG) on an installed package
#                 (point CMAKE_PREFIX_PATH at the install prefix)
#   subdirectory  add_subdirectory(BUCKETMAP_SOURCE_DIR)
#   fetchcontent  FetchContent from BUCKETMAP_URL (an archive or a file:// URL)
#                 or, without it, from BUCKETMAP_SOURCE_DIR
# The pkg-config way needs no CMake: .ci/consumers.sh builds the same sources
# with `pkg-config --cflags --libs bucketmap`.
set(BUCKETMAP_CONSUME "package" CACHE STRING "How to take bucketmap: package, subdirectory or fetchcontent")
set(BUCKETMAP_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../.." CACHE PATH "The bucketmap source tree")
set(BUCKETMAP_URL "" CACHE STRING "Where FetchContent downloads bucketmap from")
set(BUCKETMAP_EXPECT_TYPE "" CACHE STRING "With package: STATIC or SHARED, the kind the package must report")

if(BUCKETMAP_CONSUME STREQUAL "package")
  find_package(bucketmap 0.2 CONFIG REQUIRED)
  message(STATUS "bucketmap ${bucketmap_VERSION} (${bucketmap_LIBRARY_TYPE}) from ${bucketmap_DIR}")
  if(BUCKETMAP_EXPECT_TYPE)
    foreach(target IN ITEMS bucketmap::bucketmap bucketmap::bucketmap_table bucketmap::bucketmap_pool)
      get_target_property(type ${target} TYPE)
      if(NOT bucketmap_LIBRARY_TYPE STREQUAL BUCKETMAP_EXPECT_TYPE OR NOT type STREQUAL "${BUCKETMAP_EXPECT_TYPE}_LIBRARY")
        message(FATAL_ERROR "package: expected ${BUCKETMAP_EXPECT_TYPE}, the package says "
                            "'${bucketmap_LIBRARY_TYPE}' and ${target} is a ${type}")
      endif()
    endforeach()
  endif()
elseif(BUCKETMAP_CONSUME STREQUAL "subdirectory")
  add_subdirectory("${BUCKETMAP_SOURCE_DIR}" bucketmap)
elseif(BUCKETMAP_CONSUME STREQUAL "fetchcontent")
  include(FetchContent)
  if(BUCKETMAP_URL)
    FetchContent_Declare(bucketmap URL "${BUCKETMAP_URL}")
  else()
    FetchContent_Declare(bucketmap SOURCE_DIR "${BUCKETMAP_SOURCE_DIR}")
  endif()
  FetchContent_MakeAvailable(bucketmap)
else()
  message(FATAL_ERROR "BUCKETMAP_CONSUME must be package, subdirectory or fetchcontent, not '${BUCKETMAP_CONSUME}'")
endif()

foreach(target IN ITEMS bucketmap::bucketmap bucketmap::bucketmap_table bucketmap::bucketmap_pool
                        bucketmap::bucketmap_cxx)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "${BUCKETMAP_CONSUME}: no target ${target}")
  endif()
endforeach()
# Taken as a subproject, bucketmap must bring no tests, examples or GoogleTest.
foreach(target IN ITEMS bucketmap_tests bucketmap_table_tests wordfreq GTest::gtest GTest::gtest_main)
  if(TARGET ${target})
    message(FATAL_ERROR "${BUCKETMAP_CONSUME}: bucketmap brought in ${target}")
  endif()
endforeach()
