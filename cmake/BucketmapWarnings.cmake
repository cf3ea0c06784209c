# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# The warning set every target of the project is built with.
function(bucketmap_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
