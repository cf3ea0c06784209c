# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# How a shared build of the libraries differs from the static one. Nothing
# here applies to a static build: its objects stay exactly as they were.
#
#  - Versioned file names: libNAME.so.<project version>, the SONAME
#    libNAME.so.<major> and the link libNAME.so.
#  - Hidden visibility: only what the headers mark with BUCKETMAP_API is
#    exported. The macro is active while the library itself is compiled,
#    which the building symbol (BUCKETMAP_BUILDING_MAP, _TABLE or _POOL, defined for
#    that library's own sources only) tells the headers.
#  - Dependencies: the libraries are linked by the C++ driver, with the C++
#    flags their objects were compiled with (-m32, --coverage, ... set in
#    CMAKE_CXX_FLAGS alone still link), and --as-needed keeps every runtime
#    the code does not call out of NEEDED: the C++ runtime and libgcc_s stay
#    out, since the code uses neither operator new, exceptions nor RTTI and
#    nothing that needs the shared libgcc (.ci/abi.sh checks NEEDED).
#    -z defs makes a symbol that no library provides (one the map forgot to
#    export, say) a link error. Sanitized builds leave it out: their
#    runtimes are resolved by the executable.
#  - Hardening: -z relro -z now bind every symbol at load time and leave the
#    relocated data read-only afterwards, as distributions build their
#    libraries.
function(bucketmap_shared_library target building_symbol)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    DEFINE_SYMBOL ${building_symbol}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE LINKER:--as-needed LINKER:-z,relro LINKER:-z,now)
  if(NOT BUCKETMAP_SANITIZE)
    target_link_options(${target} PRIVATE LINKER:-z,defs)
  endif()
endfunction()
