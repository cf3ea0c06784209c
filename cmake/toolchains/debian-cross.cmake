# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# The part every target's toolchain file shares: Debian's cross compiler for
# BUCKETMAP_CROSS_TRIPLE, and its sysroot /usr/<triple>. The target's file
# sets the triple and CMAKE_SYSTEM_PROCESSOR, includes this, then sets how
# its programs run (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${BUCKETMAP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BUCKETMAP_CROSS_TRIPLE}-g++)

# Libraries and headers come from the toolchain's sysroot only; programs
# (the build tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BUCKETMAP_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
