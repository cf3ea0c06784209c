/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/*
 * SipHash-2-4, the keyed hash of Aumasson and Bernstein ("SipHash: a fast
 * short-input PRF", 2012): two compression rounds per 8-byte block, four
 * finalisation rounds, a 128-bit key and a 64-bit result.
 *
 * A table that stores keys from outside hashes them with it under a secret
 * key drawn at start-up: whoever does not know the key cannot choose keys
 * whose hashes collide. Self-contained C11, the same result on every target
 * (the key and the message are read as little-endian words, byte by byte).
 */
#ifndef BUCKETMAP_EXAMPLES_SIPHASH_H
#define BUCKETMAP_EXAMPLES_SIPHASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 64-bit SipHash-2-4 of the `length` bytes at `data` under the 16-byte `key`. */
uint64_t siphash24(const uint8_t key[16], const void *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
