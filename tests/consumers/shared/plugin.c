/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/*
 * A shared library of a host's own that links the static archives of the
 * map, the table and the pool into itself (as a large program links its
 * parts into one .so): it builds only when the archives are
 * position-independent. plugin_check() runs each module once and returns the
 * number of failed checks.
 */
#include <bucketmap.h>
#include <bucketmap_pool.h>
#include <bucketmap_table.h>

#include <stdint.h>
#include <stdio.h>

int plugin_check(void);

int plugin_check(void) {
    static int one = 1, two = 2;
    int failures = 0;
    uint64_t seven = 7, eight = 8, seven_again = 7;

    bucketmap *map = bucketmap_create();
    if (map == NULL || bucketmap_iter_is_null(bucketmap_insert(map, 42, &one)) ||
        bucketmap_iter_data(bucketmap_find(map, 42)) != &one || !bucketmap_iter_is_null(bucketmap_find(map, 43))) {
        fprintf(stderr, "plugin: the map failed\n");
        ++failures;
    }
    bucketmap_delete(map);

    bucketmap_pool *pool = bucketmap_pool_create();
    bucketmap_allocator blocks;
    bucketmap_table *table = NULL;
    if (pool != NULL) {
        blocks = bucketmap_pool_allocator(pool);
        table = bucketmap_table_create_with(bucketmap_u64_hash, bucketmap_u64_compare, &blocks);
    }
    if (table == NULL) {
        fprintf(stderr, "plugin: no table on the pool\n");
        ++failures;
    } else {
        bucketmap_table_set(table, &seven, &one);
        bucketmap_table_set(table, &eight, &two);
        if (bucketmap_table_get(table, &seven_again) != &one || bucketmap_table_size(table) != 2) {
            fprintf(stderr, "plugin: the table failed\n");
            ++failures;
        }
        bucketmap_table_destroy(table);
    }
    if (pool != NULL) {
        bucketmap_pool_destroy(pool);
    }
    return failures;
}
