// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The pool: small blocks bumped from malloc'd slabs, with one free list per
// block size; large blocks from malloc, and, for the arena, on a list of
// their own so that the pool can free them.

// Assertions stay active in every build type, Release included.
#undef NDEBUG

#include "bucketmap_pool.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Blocks are cut in multiples of a pointer, the alignment of every record
// the maps allocate: a node and an item are such multiples already, so they
// are cut at their exact sizes.
constexpr size_t kGrain = sizeof(void *);
constexpr size_t kSmallMax = 64;
constexpr size_t kClasses = kSmallMax / kGrain;
constexpr size_t kFirstSlab = size_t{4} << 10;
constexpr size_t kMaxSlab = size_t{256} << 10;

static_assert(alignof(void *) <= kGrain && kSmallMax % kGrain == 0);

// Heads a slab and a large block of the arena: the list that destroy walks.
// Padded to malloc's alignment, so what follows it is aligned as malloc's
// blocks are.
struct alignas(std::max_align_t) Chunk {
    Chunk *next;
};

// A given-back block, while it waits on its free list.
struct FreeBlock {
    FreeBlock *next;
};

}  // namespace

struct bucketmap_pool {
    unsigned char *cursor;  // the unused part of the newest slab
    unsigned char *limit;
    size_t next_slab;  // bytes of the next slab, header included
    Chunk *slabs;
    Chunk *arena_blocks;            // the arena's large blocks
    FreeBlock *free[kClasses + 1];  // by size / kGrain
};

namespace {

size_t class_of(size_t size) {
    return (std::max(size, size_t{1}) + kGrain - 1) / kGrain;
}

void *small_alloc(bucketmap_pool *pool, size_t size) {
    const size_t c = class_of(size);
    if (FreeBlock *block = pool->free[c]) {
        pool->free[c] = block->next;
        return block;
    }
    const size_t bytes = c * kGrain;
    if (static_cast<size_t>(pool->limit - pool->cursor) < bytes) {
        // The rest of the old slab (under 64 bytes) is given up.
        auto *slab = static_cast<Chunk *>(std::malloc(pool->next_slab));
        if (slab == nullptr) {
            return nullptr;
        }
        slab->next = pool->slabs;
        pool->slabs = slab;
        pool->cursor = reinterpret_cast<unsigned char *>(slab + 1);
        pool->limit = reinterpret_cast<unsigned char *>(slab) + pool->next_slab;
        pool->next_slab = std::min(pool->next_slab * 2, kMaxSlab);
    }
    void *block = pool->cursor;
    pool->cursor += bytes;
    return block;
}

void *pool_alloc(void *context, size_t size) {
    auto *pool = static_cast<bucketmap_pool *>(context);
    return size <= kSmallMax ? small_alloc(pool, size) : std::malloc(size);
}

void pool_release(void *context, void *block, size_t size) {
    auto *pool = static_cast<bucketmap_pool *>(context);
    if (size > kSmallMax) {
        std::free(block);
        return;
    }
    auto *freed = static_cast<FreeBlock *>(block);
    const size_t c = class_of(size);
    freed->next = pool->free[c];
    pool->free[c] = freed;
}

void *arena_alloc(void *context, size_t size) {
    auto *pool = static_cast<bucketmap_pool *>(context);
    if (size <= kSmallMax) {
        return small_alloc(pool, size);
    }
    if (size > SIZE_MAX - sizeof(Chunk)) {
        return nullptr;
    }
    auto *chunk = static_cast<Chunk *>(std::malloc(sizeof(Chunk) + size));
    if (chunk == nullptr) {
        return nullptr;
    }
    chunk->next = pool->arena_blocks;
    pool->arena_blocks = chunk;
    return chunk + 1;
}

void free_chunks(Chunk *chunk) {
    while (chunk != nullptr) {
        Chunk *const next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
}

}  // namespace

static_assert(kFirstSlab > sizeof(Chunk) + kSmallMax, "a slab holds at least one block");

extern "C" {

bucketmap_pool *bucketmap_pool_create(void) {
    auto *pool = static_cast<bucketmap_pool *>(std::malloc(sizeof(bucketmap_pool)));
    if (pool == nullptr) {
        return nullptr;
    }
    pool->cursor = nullptr;
    pool->limit = nullptr;
    pool->next_slab = kFirstSlab;
    pool->slabs = nullptr;
    pool->arena_blocks = nullptr;
    std::fill_n(pool->free, kClasses + 1, nullptr);
    return pool;
}

bucketmap_allocator bucketmap_pool_allocator(bucketmap_pool *pool) {
    assert(pool);
    return {pool_alloc, pool_release, pool};
}

bucketmap_allocator bucketmap_pool_arena(bucketmap_pool *pool) {
    assert(pool);
    return {arena_alloc, nullptr, pool};
}

void bucketmap_pool_destroy(bucketmap_pool *pool) {
    if (pool == nullptr) {
        return;
    }
    free_chunks(pool->slabs);
    free_chunks(pool->arena_blocks);
    std::free(pool);
}

}  // extern "C"
