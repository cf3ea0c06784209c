/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/*
 * A C host built with the strictest warnings and -Werror at every C level
 * (.ci/headers.sh): the headers, every inline operation and the table, as a
 * host compiles them, not as system headers.
 */
#include <bucketmap.h>
#include <bucketmap_pool.h>
#include <bucketmap_table.h>

#include <stdio.h>
#include <string.h>

/* Drives the C interfaces in turn and counts the results that differ from the expected ones; main
   returns 1 if there are any. A map with repeated integer keys comes first, then a table of C
   strings that uses hash_str and compare_str, and last a map and a table that share one pool. The
   stored values are pointers into a static array, so most lookups are checked by address. */
static uint32_t hash_str(const void *key) {
    /* Read as unsigned char so that bytes above 127 are not sign-extended into the high bits of h.
       An empty string skips the loop and yields the starting value. */
    const unsigned char *p = key;
    uint32_t h = 2166136261u; /* FNV-1a */
    while (*p != 0) {
        h = (h ^ *p++) * 16777619u;
    }
    return h;
}

static int compare_str(const void *stored, const void *key) {
    return strcmp(stored, key);
}

static void count_entry(const void *key, void *value, void *user) {
    (void)key;
    (void)value;
    /* user must point to a size_t, as entries in main does. */
    ++*(size_t *)user;
}

/* The keys of @key's run, newest first, summed over their values. */
static long sum_run(bucketmap *map, uint32_t key) {
    long sum = 0;
    bucketmap_iter it = bucketmap_find(map, key);
    /* Equal keys lie next to each other, so the walk ends at the first other key. The null test
       comes first because the run may be the last in the map. */
    while (!bucketmap_iter_is_null(it) && bucketmap_iter_key(it) == key) {
        sum += *(const int *)bucketmap_iter_data(it);
        it = bucketmap_iter_next(it);
    }
    return sum;
}

int main(void) {
    static int values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    bucketmap *map = bucketmap_create();
    bucketmap_table *table = bucketmap_table_create(hash_str, compare_str);
    size_t entries = 0;
    int failures = 0;
    if (map == NULL || table == NULL) {
        /* Either creation can fail alone, so the other object is released before leaving. */
        bucketmap_delete(map);
        if (table != NULL) {
            bucketmap_table_destroy(table);
        }
        return 1;
    }
    for (uint32_t i = 0; i < 8; ++i) {
        if (bucketmap_iter_is_null(bucketmap_insert(map, i % 3, &values[i]))) {
            ++failures;
        }
    }
    /* i % 3 is 1 for i = 1, 4 and 7, whose values are 2, 5 and 8: the sum is 15. */
    failures += sum_run(map, 1) != 2 + 5 + 8;
    const uint32_t keys[3] = {2, 1, 9};
    bucketmap_iter found[3];
    bucketmap_find_many(map, keys, 3, found);
    /* Of key 1's three entries the newest is found, the one inserted at i = 7; the absent key 9
       gives a null iterator. */
    failures += bucketmap_iter_data(found[1]) != &values[7] || !bucketmap_iter_is_null(found[2]);
    for (bucketmap_iter it = bucketmap_first_node(map); !bucketmap_iter_is_null(it);) {
        /* The erase returns the iterator to go on from, so the loop has no step of its own; the
           erased one must not be advanced. */
        it = bucketmap_erase(map, it);
    }
    failures += bucketmap_take(map, 1) != NULL;
    bucketmap_delete(map);

    bucketmap_table_set(table, "one", &values[0]);
    bucketmap_table_set(table, "two", &values[1]);
    failures += bucketmap_table_get(table, "two") != &values[1];
    const void *names[2] = {"two", "three"};
    void *got[2];
    bucketmap_table_get_many(table, names, 2, got);
    failures += got[0] != &values[1] || got[1] != NULL;
    bucketmap_table_remove(table, "one");
    bucketmap_table_foreach(table, count_entry, &entries);
    failures += entries != 1;
    int inserted = 0;
    void **slot = bucketmap_table_upsert(table, "one", &inserted);
    /* "one" was removed above, so the upsert has to create it again and set inserted to 1. */
    failures += slot == NULL || inserted != 1;
    const void *stored = NULL;
    void *value = NULL;
    failures += bucketmap_table_lookup(table, "two", &stored, &value) != 1 || value != &values[1];
    for (bucketmap_table_iter it = bucketmap_table_first(table); !bucketmap_table_iter_done(it);
         it = bucketmap_table_next(it)) {
        failures += bucketmap_table_iter_key(it) == NULL || bucketmap_table_iter_value(it) == &values[0];
    }
    failures += bucketmap_table_take(table, "one", &stored, &value) != 1;
    bucketmap_table_clear(table);
    bucketmap_table_destroy(table);

    bucketmap_pool *pool = bucketmap_pool_create();
    if (pool != NULL) {
        const bucketmap_allocator blocks = bucketmap_pool_allocator(pool);
        const bucketmap_allocator arena = bucketmap_pool_arena(pool);
        bucketmap *pooled = bucketmap_create_with(&blocks);
        bucketmap_table *scratch = bucketmap_table_create_with(hash_str, compare_str, &arena);
        if (pooled != NULL && scratch != NULL) {
            failures += bucketmap_iter_is_null(bucketmap_insert(pooled, 3, &values[2]));
            bucketmap_arena_clear(scratch->map);
        }
        /* Both containers take their memory from the pool, so they are released before
           bucketmap_pool_destroy. */
        bucketmap_delete(pooled);
        if (scratch != NULL) {
            bucketmap_table_destroy(scratch);
        }
        bucketmap_pool_destroy(pool);
    }
    printf("strict C host: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
