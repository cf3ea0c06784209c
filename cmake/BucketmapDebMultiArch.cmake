# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT

# A CPack post-build script (CPACK_POST_BUILD_SCRIPTS): marks every Debian
# package in CPACK_PACKAGE_FILES `Multi-Arch: same`, which CPack 3.25 has no
# variable for. Each .deb is unpacked with dpkg-deb, the field goes in after
# Architecture, and the package is built again from the same tree (files,
# modes and control files unchanged, owned by root, gzip as CPack makes it).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.multiarch")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${package} failed")
  endif()
  file(READ "${tree}/DEBIAN/control" control)
  if(NOT control MATCHES "(^|\n)Multi-Arch: ")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control "${control}")
    if(NOT control MATCHES "(^|\n)Multi-Arch: same\n")
      message(FATAL_ERROR "${package}: no Architecture field to put Multi-Arch after")
    endif()
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}" OUTPUT_QUIET
                  RESULT_VARIABLE status)
  file(REMOVE_RECURSE "${tree}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${package} failed")
  endif()
endforeach()
