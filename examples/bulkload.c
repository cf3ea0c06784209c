/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/*
 * bulkload: loads 100,000 entries into a bucketmap_table in one call and
 * reads them back in batches, once with the table's blocks on a pool and
 * once in the pool's arena.
 *
 *     bulkload
 *
 * Each run reserves room for every entry first (one bucket array, no growth
 * during the load), stores them with bucketmap_table_set_many(), looks up
 * every key and 1000 absent ones with bucketmap_table_get_many(), and checks
 * every result against what was stored. It prints the counts, the bucket
 * counts and a few lookups; everything it prints is fixed, so the output is
 * the same on every run and every target.
 *
 * The keys are the program's own ids, not input from outside, so a fixed
 * integer mix is a fine hash here (a table of keys from outside hashes them
 * with a keyed hash, as wordfreq and duplines do).
 *
 * Ownership: the ids and the values are the program's arrays; the table
 * points at them. Every block of the table (its record, the map, the items,
 * the nodes and the bucket arrays) comes from the pool, which frees them all
 * in bucketmap_pool_destroy(), after the table is gone.
 */
#include <bucketmap.h>
#include <bucketmap_pool.h>
#include <bucketmap_table.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { ENTRIES = 100000, ABSENT = 1000, PROBES = ENTRIES + ABSENT };

/* ids[0, ENTRIES) are stored, ids[ENTRIES, PROBES) never are. */
static uint32_t ids[PROBES];
/* The value stored for ids[i] is &squares[i], which holds i * i. */
static uint64_t squares[ENTRIES];

static const void *keys[PROBES];
static void *values[ENTRIES];
static const void *probes[PROBES];
static void *results[PROBES];

/* A fixed mix of the id's bits (the finaliser of MurmurHash3). */
static uint32_t hash_id(const void *key) {
    uint32_t h = *(const uint32_t *)key;
    h ^= h >> 16;
    h *= 0x85ebca6bU;
    h ^= h >> 13;
    h *= 0xc2b2ae35U;
    h ^= h >> 16;
    return h;
}

static int compare_id(const void *stored, const void *key) {
    return *(const uint32_t *)stored == *(const uint32_t *)key ? 0 : 1;
}

static size_t bucket_count(const bucketmap_table *t) {
    bucketmap_stats stats;
    bucketmap_table_get_stats(t, &stats);
    return stats.bucket_count;
}

/* The value of one lookup, as the program prints it. */
static void print_lookup(const char *name, uint32_t id, const void *found) {
    if (found != NULL) {
        printf("%s:   id %u -> %llu\n", name, (unsigned)id, (unsigned long long)*(const uint64_t *)found);
    } else {
        printf("%s:   id %u -> absent\n", name, (unsigned)id);
    }
}

/* One load and read-back through `allocator`; 0 when a step failed. */
static int load_and_read(const char *name, const bucketmap_allocator *allocator) {
    bucketmap_table *t = bucketmap_table_create_with(hash_id, compare_id, allocator);
    if (t == NULL) {
        fprintf(stderr, "bulkload: %s: out of memory\n", name);
        return 0;
    }
    int ok = bucketmap_table_reserve(t, ENTRIES);
    const size_t reserved = bucket_count(t);
    const size_t stored = ok ? bucketmap_table_set_many(t, keys, values, ENTRIES) : 0;
    ok = ok && stored == ENTRIES;
    if (!ok) {
        fprintf(stderr, "bulkload: %s: out of memory after %zu entries\n", name, stored);
    } else {
        printf("%s: reserved %zu buckets for %d entries\n", name, reserved, ENTRIES);
        printf("%s: set_many stored %zu; size %zu, buckets %zu\n", name, stored, bucketmap_table_size(t),
               bucket_count(t));

        bucketmap_table_get_many(t, probes, PROBES, results);
        size_t found = 0;
        size_t absent = 0;
        size_t wrong = 0;
        for (size_t j = 0; j < PROBES; ++j) {
            /* probes[j] is keys[(j * 7919) % PROBES]; see main(). */
            const size_t i = (j * 7919) % PROBES;
            const void *expected = i < ENTRIES ? &squares[i] : NULL;
            found += results[j] != NULL ? 1 : 0;
            absent += results[j] == NULL ? 1 : 0;
            wrong += results[j] != expected ? 1 : 0;
        }
        printf("%s: get_many of %d keys: %zu found, %zu absent, %zu wrong\n", name, PROBES, found, absent, wrong);
        ok = wrong == 0;

        const size_t shown[] = {0, 4242, ENTRIES - 1, ENTRIES};
        for (size_t k = 0; k < sizeof shown / sizeof shown[0]; ++k) {
            print_lookup(name, ids[shown[k]], bucketmap_table_get(t, &ids[shown[k]]));
        }
    }
    /* In the arena, clear and destroy visit no entry. */
    bucketmap_table_clear(t);
    printf("%s: after clear: size %zu\n", name, bucketmap_table_size(t));
    bucketmap_table_destroy(t);
    return ok;
}

int main(int argc, char **argv) {
    if (argc != 1) {
        fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    for (size_t i = 0; i < PROBES; ++i) {
        ids[i] = (uint32_t)i;
        keys[i] = &ids[i];
    }
    for (size_t j = 0; j < PROBES; ++j) {
        probes[j] = keys[(j * 7919) % PROBES]; /* 7919 is prime to PROBES: every key once, scattered */
    }
    for (size_t i = 0; i < ENTRIES; ++i) {
        squares[i] = (uint64_t)i * i;
        values[i] = &squares[i];
    }

    int ok = 1;
    for (int arena = 0; arena < 2 && ok; ++arena) {
        bucketmap_pool *pool = bucketmap_pool_create();
        if (pool == NULL) {
            fprintf(stderr, "bulkload: out of memory\n");
            return 1;
        }
        const bucketmap_allocator allocator = arena ? bucketmap_pool_arena(pool) : bucketmap_pool_allocator(pool);
        ok = load_and_read(arena ? "arena" : "pool", &allocator);
        bucketmap_pool_destroy(pool);
    }
    return ok ? 0 : 1;
}
