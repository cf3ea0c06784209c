/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/**
 * @file bucketmap_version.h
 * @brief bucketmap_version: the version of the bucketmap headers a host
 * compiles against.
 *
 * The one place the project's version is written: CMakeLists.txt reads
 * project(VERSION) from these macros, and configure stops when they
 * disagree with each other. Every public header includes this one, so a
 * host that copies src/ into its own tree compiles without CMake. The
 * version of the library a program runs with is bucketmap_version(); under
 * one SONAME (libbucketmap.so.MAJOR) it may be newer than these macros.
 *
 * The header is valid C and C++ at every language level.
 */
#ifndef BUCKETMAP_VERSION_H
#define BUCKETMAP_VERSION_H

/** The major version: the number in each shared library's SONAME. */
#define BUCKETMAP_VERSION_MAJOR 0
/** The minor version: raised by a release that adds to the interface. */
#define BUCKETMAP_VERSION_MINOR 4
/** The patch version: raised by a release that changes no interface. */
#define BUCKETMAP_VERSION_PATCH 0
/** The version as a string, "MAJOR.MINOR.PATCH": what bucketmap_version() returns for these headers. */
#define BUCKETMAP_VERSION "0.4.0"
/**
 * The version as one number, 0xMMmmpp: 0x000400 for 0.4.0, so that a host
 * can test `#if BUCKETMAP_VERSION_NUMBER >= 0x000400`.
 */
#define BUCKETMAP_VERSION_NUMBER 0x000400

#endif /* BUCKETMAP_VERSION_H */
