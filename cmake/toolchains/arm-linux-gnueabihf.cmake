# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# 32-bit ARM, little-endian, hard-float EABI (Debian's g++-arm-linux-gnueabihf):
# 32-bit pointers and no 128-bit product, so the bucket index is a plain
# remainder.
set(BUCKETMAP_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# ctest and the test discovery run the programs under qemu-user, which finds
# the target's loader and libraries under the sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm -L /usr/arm-linux-gnueabihf)
