# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# 64-bit IBM Z, big-endian (Debian's g++-s390x-linux-gnu): a target with a
# 128-bit product, so the bucket index takes the reciprocal path.
set(BUCKETMAP_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# ctest and the test discovery run the programs under qemu-user, which finds
# the target's loader and libraries under the sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-s390x -L /usr/s390x-linux-gnu)
