# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT

# cmake -D dir=DIR -P BucketmapManPages.cmake: turns Doxygen's man pages in
# DIR into the section 3 pages a system installs.
#
#  - A module overview, docs/man/NAME.dox with `@page overview_ID MODULE`,
#    comes out of Doxygen as overview_ID.3; it becomes MODULE.3 (e.g.
#    bucketmap_table.3, bucketmap.hpp.3), with MODULE as its name. It takes
#    the place of whatever Doxygen wrote under that name: the link page of
#    the module's handle type (typedef struct bucketmap_table), or, for a C++
#    header, the header's own page or its namespace's. A new module needs one
#    more .dox file and nothing here.
#  - A header's page (bucketmap_table.h.3, the target of every function's
#    link page) gets its header's include line as the SYNOPSIS,
#    `#include <bucketmap_table.h>`, instead of the list of what the header
#    includes.
#  - Only pages whose names are the library's own (bucketmap*, BUCKETMAP*)
#    stay; Doxygen's link pages for struct fields (count.3, next.3) go.
file(GLOB pages RELATIVE "${dir}" "${dir}/*")

# Header pages first, so that an overview named after its header (a C++
# header's) replaces the header's page.
foreach(page IN LISTS pages)
  if(NOT page MATCHES "^(bucketmap[A-Za-z0-9_]*\\.(h|hpp))\\.3$")
    continue()
  endif()
  set(header "${CMAKE_MATCH_1}")
  file(READ "${dir}/${page}" text)
  if(NOT text MATCHES "^\\.TH ")
    continue() # a link page
  endif()
  string(REPLACE "." "\\&." escaped "${header}")
  string(FIND "${text}" "\n.SH SYNOPSIS\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${dir}/${page}: no SYNOPSIS section")
  endif()
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n.SS " end)
  if(end EQUAL -1)
    string(FIND "${rest}" "\n.SH \"DESCRIPTION\"" end)
  endif()
  if(end EQUAL -1)
    message(FATAL_ERROR "${dir}/${page}: no section after the SYNOPSIS")
  endif()
  string(SUBSTRING "${text}" 0 ${start} head)
  string(SUBSTRING "${rest}" ${end} -1 tail)
  file(WRITE "${dir}/${page}" "${head}\n.SH SYNOPSIS\n.br\n.PP\n\\fC#include <${escaped}>\\fP\n.br\n${tail}")
endforeach()

foreach(page IN LISTS pages)
  if(NOT page MATCHES "^overview_[A-Za-z0-9_]+\\.3$")
    continue()
  endif()
  file(READ "${dir}/${page}" text)
  # .TH "overview_ID" 3 ... / .SH NAME / overview_ID \- MODULE / brief
  if(NOT text MATCHES "^\\.TH \"(overview_[A-Za-z0-9_]+)\"([^\n]*)\n(.*)\n\\.SH NAME\n[^\n]* \\\\- ([^\n]*[^ \n]) *\n([^\n]*)\n(.*)$")
    message(FATAL_ERROR "${dir}/${page}: not an overview page (.TH, NAME, the module as title, a brief line)")
  endif()
  set(th "${CMAKE_MATCH_2}")
  set(between "${CMAKE_MATCH_3}")
  set(module "${CMAKE_MATCH_4}")
  set(brief "${CMAKE_MATCH_5}")
  set(body "${CMAKE_MATCH_6}")
  string(REPLACE "\\&." "." file_name "${module}")
  file(WRITE "${dir}/${file_name}.3" ".TH \"${file_name}\"${th}\n${between}\n.SH NAME\n${module} \\- ${brief}\n${body}")
  file(REMOVE "${dir}/${page}")
endforeach()

#  - The C++ layer's classes get no pages of Doxygen's: theirs are named
#    after the inline namespace (bucketmap_cxx_v0_4_unordered_map.3) and
#    carry its mangled names in their titles. The hand-written overviews
#    bucketmap_unordered_map(3) and bucketmap_unordered_multimap(3)
#    (docs/man/*.dox) list the containers' interface instead.
file(GLOB pages RELATIVE "${dir}" "${dir}/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "^(bucketmap|BUCKETMAP)" OR page MATCHES "^bucketmap_cxx")
    file(REMOVE "${dir}/${page}")
  endif()
endforeach()
