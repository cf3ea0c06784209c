/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/**
 * @file bucketmap_pool.h
 * @brief bucketmap_pool: a block allocator for maps and tables, to pass to
 * bucketmap_create_with() and bucketmap_table_create_with().
 *
 * A map entry is small blocks only: a node (24 bytes on 64-bit targets, 12
 * on 32-bit) and, in a table, an item (16 or 8). The pool cuts them from
 * one shared bump slab at their exact sizes (rounded up to a multiple of
 * the pointer size, which they already are), so that an item lands next to
 * its node; each size has its own free list of given-back blocks, reused
 * first. Blocks above 64 bytes (the bucket arrays) go to malloc.
 *
 * Memory per entry: the exact block sizes and nothing else, 40 bytes for a
 * table entry on 64-bit targets (20 on 32-bit), plus the map's bucket
 * array, 4 to 8 bytes per entry at 64-bit, from malloc. glibc's malloc
 * holds 64 bytes for the same two blocks. Blocks given back stay in the pool
 * for reuse by any map or table on it; the slabs go back to malloc only with
 * bucketmap_pool_destroy().
 *
 * Growth: slabs come from malloc, the first of 4 KiB, each next one twice
 * the size of the one before up to 256 KiB, and 256 KiB from then on; so a
 * pool holds at most 256 KiB it has not handed out, and a large table
 * takes one malloc() per 256 KiB (about 6500 table entries).
 *
 * One pool serves any number of maps and tables, all used from one thread
 * (it takes no lock; lookups and walks never call it, so the concurrent
 * readers that the map and table headers allow stay safe on a pool).
 * bucketmap_pool_destroy() frees everything, after every map and table on
 * the pool is gone.
 *
 * The header is valid C11 and C++; the functions have C linkage.
 */
#ifndef BUCKETMAP_POOL_H
#define BUCKETMAP_POOL_H

#include "bucketmap.h"
#include "bucketmap_version.h"

/*
 * BUCKETMAP_API (see bucketmap.h) marks this header's functions too: while
 * the shared libbucketmap_pool itself is compiled (BUCKETMAP_BUILDING_POOL),
 * it exports them, and only them.
 */
#if defined(BUCKETMAP_BUILDING_POOL) && defined(__GNUC__)
#undef BUCKETMAP_API
#define BUCKETMAP_API __attribute__((__visibility__("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** A pool of blocks; opaque. */
typedef struct bucketmap_pool bucketmap_pool;

/**
 * Make an empty pool.
 * @return the pool, owned by the caller until bucketmap_pool_destroy(), or
 *         null when malloc() fails. Allocates only the pool's own record
 *         (no slab until the first block). O(1).
 */
BUCKETMAP_API bucketmap_pool *bucketmap_pool_create(void);

/**
 * The pool as an allocator that takes blocks back one by one.
 * @param pool the pool; it must outlive every map and table given the result.
 * @return {alloc, release, pool}: alloc takes a block of its size's free
 *         list, else cuts it from the slab (a new slab when the current one
 *         is used up), and above 64 bytes calls malloc(); release puts a
 *         block on its size's free list, or frees a large one. alloc returns
 *         null when malloc() of a slab or a large block fails. Both are O(1).
 */
BUCKETMAP_API bucketmap_allocator bucketmap_pool_allocator(bucketmap_pool *pool);

/**
 * The pool as an arena: an allocator with a null release.
 * @param pool the pool; it must outlive every map and table given the result.
 * @return {alloc, NULL, pool}: alloc bump-allocates as the pool allocator's
 *         does (the free lists first, should the pool have any), and above
 *         64 bytes mallocs a block that the pool keeps on a list. Maps and
 *         tables made with it never give a block back, clear and destroy
 *         them without visiting their entries, and leave all their blocks
 *         to bucketmap_pool_destroy(). A bucket array that a growth or
 *         shrink replaces stays allocated until then too: about as many
 *         bytes again as the final array. alloc returns null when malloc()
 *         fails. O(1).
 */
BUCKETMAP_API bucketmap_allocator bucketmap_pool_arena(bucketmap_pool *pool);

/**
 * Free the pool: every slab, every large block the arena took, and the
 * pool's record.
 * Cost: one free() per slab and per large block of the arena.
 * @param pool the pool, or null (then nothing happens). Every map and table
 *        made with its allocator or its arena must be gone already (deleted
 *        or destroyed); their blocks are freed here, not touched.
 */
BUCKETMAP_API void bucketmap_pool_destroy(bucketmap_pool *pool);

#ifdef __cplusplus
}
#endif

#endif /* BUCKETMAP_POOL_H */
