# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# 32-bit x86 (Debian's g++-i686-linux-gnu). Used in place of g++ -m32, whose
# headers come with the gcc-multilib package, which cannot be installed
# beside any of Debian's cross compilers.
set(BUCKETMAP_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# The host runs i386 code itself: the programs start through the sysroot's
# own loader and libraries, so the host needs no i386 C library.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/i686-linux-gnu/lib/ld-linux.so.2 --library-path /usr/i686-linux-gnu/lib)
