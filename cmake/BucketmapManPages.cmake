# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT

# cmake -D dir=DIR -P BucketmapManPages.cmake: keeps the man pages in DIR
# whose names are the library's own (bucketmap*, BUCKETMAP*) and drops the
# rest, which Doxygen writes for struct fields.
file(GLOB pages RELATIVE "${dir}" "${dir}/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "^(bucketmap|BUCKETMAP)")
    file(REMOVE "${dir}/${page}")
  endif()
endforeach()
