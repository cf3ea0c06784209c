# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# 64-bit ARM, little-endian (Debian's g++-aarch64-linux-gnu): a target with a
# 128-bit product, so the bucket index takes the reciprocal path.
set(BUCKETMAP_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# ctest and the test discovery run the programs under qemu-user, which finds
# the target's loader and libraries under the sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu)
