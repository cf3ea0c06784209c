# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# cmake -DPROGRAM=... -DEMULATOR=... -DPROJECT_VERSION=... [-DPC_FILE=... -DCONFIG_VERSION_FILE=...]
#       -P version_check.cmake
# Runs the version test program (macros against bucketmap_version()), then
# checks that the version it prints is the project's, the pkg-config file's
# Version and the CMake package's, and that the package accepts exactly the
# requests its SONAME serves: any MAJOR.x up to the installed version, and
# no other major or newer minor.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} "${PROGRAM}" RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE errors
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the version test program failed (${status}): ${errors}")
endif()
if(NOT printed STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the headers say ${printed}, project(VERSION) says ${PROJECT_VERSION}")
endif()

if(PC_FILE)
  file(STRINGS "${PC_FILE}" pc_version REGEX "^Version: ")
  if(NOT pc_version STREQUAL "Version: ${PROJECT_VERSION}")
    message(FATAL_ERROR "${PC_FILE}: '${pc_version}', the headers say ${printed}")
  endif()
endif()

if(CONFIG_VERSION_FILE)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" _ "${PROJECT_VERSION}")
  set(major ${CMAKE_MATCH_1})
  set(minor ${CMAKE_MATCH_2})
  math(EXPR next_major "${major} + 1")
  math(EXPR next_minor "${minor} + 1")
  # request -> accepted?
  set(cases "${major}.0=TRUE" "${major}.${minor}=TRUE" "${PROJECT_VERSION}=TRUE" "${major}.${next_minor}=FALSE"
            "${next_major}.0=FALSE")
  if(minor GREATER 0)
    math(EXPR previous_minor "${minor} - 1")
    list(APPEND cases "${major}.${previous_minor}=TRUE")
  endif()
  if(major GREATER 0)
    math(EXPR previous_major "${major} - 1")
    list(APPEND cases "${previous_major}.${minor}=FALSE")
  endif()
  foreach(case IN LISTS cases)
    string(REPLACE "=" ";" case "${case}")
    list(GET case 0 request)
    list(GET case 1 expected)
    unset(PACKAGE_VERSION)
    unset(PACKAGE_VERSION_COMPATIBLE)
    unset(PACKAGE_VERSION_UNSUITABLE)
    set(PACKAGE_FIND_VERSION "${request}")
    string(REPLACE "." ";" parts "${request}")
    list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
    list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
    set(PACKAGE_FIND_VERSION_RANGE FALSE)
    include("${CONFIG_VERSION_FILE}")
    if(NOT PACKAGE_VERSION STREQUAL PROJECT_VERSION)
      message(FATAL_ERROR "${CONFIG_VERSION_FILE}: PACKAGE_VERSION ${PACKAGE_VERSION}, the headers say ${printed}")
    endif()
    if(PACKAGE_VERSION_COMPATIBLE)
      set(accepted TRUE)
    else()
      set(accepted FALSE)
    endif()
    if(PACKAGE_VERSION_UNSUITABLE OR NOT accepted STREQUAL expected)
      message(FATAL_ERROR "find_package(bucketmap ${request}) on ${PACKAGE_VERSION}: accepted ${accepted}, "
                          "expected ${expected} (the SONAME's major is ${major})")
    endif()
    message(STATUS "find_package(bucketmap ${request}) on ${PACKAGE_VERSION}: accepted ${accepted}")
  endforeach()
endif()
message(STATUS "version ${printed}: the macros, bucketmap_version(), project(VERSION), the .pc file and the package agree")
