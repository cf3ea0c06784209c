# How a shared build of the libraries differs from the static one. Nothing
# here applies to a static build: its objects stay exactly as they were.
#
#  - Versioned file names: libNAME.so.<project version>, the SONAME
#    libNAME.so.<major> and the link libNAME.so.
#  - Hidden visibility: only what the headers mark with BUCKETMAP_API is
#    exported. The macro is active while the library itself is compiled,
#    which the building symbol (BUCKETMAP_BUILDING_MAP or _TABLE, defined for
#    that library's own sources only) tells the headers.
#  - No C++ runtime: the libraries are linked by the C compiler driver with
#    -z defs, so a reference to libstdc++ (operator new, the exception
#    personality, ...) fails the link instead of adding a dependency.
#    Sanitized builds keep the C++ driver: their runtimes need it.
function(bucketmap_shared_library target building_symbol)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    DEFINE_SYMBOL ${building_symbol}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(NOT BUCKETMAP_SANITIZE)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
    target_link_options(${target} PRIVATE LINKER:-z,defs)
  endif()
endfunction()
