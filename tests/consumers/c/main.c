/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/* A C host of the modules: exits 0 only when every result is as documented. */
#include <bucketmap.h>
#include <bucketmap_pool.h>
#include <bucketmap_table.h>

#include <stdio.h>
#include <string.h>

/* Drives the map, the table and the pool through their C interface, comparing every looked-up
   value by address against the static ints that were stored. The three exercises are independent:
   each creates its own containers, gives up early if creation fails, and destroys what it made.
   They share only this counter, which CHECK raises and main turns into the exit status. */
static int failures;

/* The do/while wrapper makes the macro a single statement, so it needs its semicolon and fits
   under an unbraced if. A failed check is counted and execution goes on, which is why the callers
   test again for NULL and return before using a container. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* Works on the characters rather than the pointer, so equal strings at different addresses get the
   same hash, as the table needs to find one by the other. An empty string yields the starting
   constant. */
static uint32_t hash_str(const void *key) {
    /* uint32_t makes the multiplication below wrap modulo 2^32, which the hash relies on. */
    uint32_t h = 2166136261u; /* FNV-1a */
    for (const unsigned char *p = key; *p; ++p) {
        h = (h ^ *p) * 16777619u;
    }
    return h;
}

/* Zero means equal, so strcmp's result can be returned as it is. It must agree with hash_str:
   strings that compare equal here also hash equal there. */
static int compare_str(const void *stored, const void *key) {
    return strcmp(stored, key);
}

/* The user pointer is the caller's running int total, and each value must point to an int. */
static void sum_values(const void *key, void *value, void *user) {
    (void)key;
    *(int *)user += *(const int *)value;
}

static void use_map(void) {
    static int a = 1, b = 2, c = 3;
    bucketmap *map = bucketmap_create();
    CHECK(map != NULL);
    if (map == NULL) {
        return;
    }
    CHECK(!bucketmap_iter_is_null(bucketmap_insert(map, 42, &a)));
    CHECK(!bucketmap_iter_is_null(bucketmap_insert(map, 42, &b)));
    CHECK(!bucketmap_iter_is_null(bucketmap_insert(map, 7, &c)));

    /* Both values of key 42, newest first. */
    bucketmap_iter it = bucketmap_find(map, 42);
    /* Key 42 was given &a, then &b, so the find lands on &b and one step reaches &a. */
    CHECK(bucketmap_iter_data(it) == &b);
    it = bucketmap_iter_next(it);
    CHECK(bucketmap_iter_key(it) == 42 && bucketmap_iter_data(it) == &a);
    CHECK(bucketmap_iter_is_null(bucketmap_find(map, 5)));

    int nodes = 0;
    for (it = bucketmap_first_node(map); !bucketmap_iter_is_null(it); it = bucketmap_iter_next(it)) {
        ++nodes;
    }
    CHECK(nodes == 3);

    /* Each take removes one node, newest first, so the third finds the key used up and returns
       NULL. */
    CHECK(bucketmap_take(map, 42) == &b);
    CHECK(bucketmap_take(map, 42) == &a);
    CHECK(bucketmap_take(map, 42) == NULL);

    /* Only the node of key 7 is left, so erasing it leaves no following node to return. */
    it = bucketmap_erase(map, bucketmap_first_node(map));
    CHECK(bucketmap_iter_is_null(it));
    CHECK(bucketmap_iter_is_null(bucketmap_first_node(map)));
    bucketmap_delete(map);
}

static void use_table(void) {
    static int one = 1, two = 2, ten = 10;
    bucketmap_table *t = bucketmap_table_create(hash_str, compare_str);
    CHECK(t != NULL);
    if (t == NULL) {
        return;
    }
    char probe[] = "apple"; /* another pointer to an equal key */
    bucketmap_table_set(t, "apple", &one);
    bucketmap_table_set(t, "pear", &ten);
    bucketmap_table_set(t, probe, &two); /* replaces the value of "apple" */
    CHECK(bucketmap_table_get(t, "apple") == &two);
    CHECK(bucketmap_table_get(t, "pear") == &ten);
    CHECK(bucketmap_table_get(t, "plum") == NULL);

    int sum = 0;
    bucketmap_table_foreach(t, sum_values, &sum);
    /* 2 for "apple" plus 10 for "pear". A second entry for "apple" in place of a replaced value
       would give 13. */
    CHECK(sum == 12);

    bucketmap_table_remove(t, "pear");
    CHECK(bucketmap_table_get(t, "pear") == NULL);
    CHECK(bucketmap_table_get(t, "apple") == &two);

    bucketmap_table_clear(t);
    CHECK(bucketmap_table_get(t, "apple") == NULL);
    bucketmap_table_set(t, "apple", &one); /* still usable after clear */
    CHECK(bucketmap_table_get(t, "apple") == &one);
    bucketmap_table_destroy(t);
}

/* A table on the pool and one in its arena, side by side. */
static void use_pool(void) {
    static int one = 1, two = 2;
    bucketmap_pool *pool = bucketmap_pool_create();
    CHECK(pool != NULL);
    if (pool == NULL) {
        return;
    }
    bucketmap_allocator blocks = bucketmap_pool_allocator(pool);
    bucketmap_allocator arena = bucketmap_pool_arena(pool);
    bucketmap_table *t = bucketmap_table_create_with(hash_str, compare_str, &blocks);
    bucketmap_table *a = bucketmap_table_create_with(hash_str, compare_str, &arena);
    CHECK(t != NULL && a != NULL);
    if (t != NULL && a != NULL) {
        bucketmap_table_set(t, "apple", &one);
        bucketmap_table_set(a, "apple", &two);
        bucketmap_table_remove(t, "apple");
        bucketmap_table_set(t, "pear", &two);
        /* Clearing the arena table must leave it usable, which the following set and the check on
           "plum" show. */
        bucketmap_table_clear(a);
        bucketmap_table_set(a, "plum", &one);
        CHECK(bucketmap_table_get(t, "apple") == NULL && bucketmap_table_get(t, "pear") == &two);
        CHECK(bucketmap_table_get(a, "apple") == NULL && bucketmap_table_get(a, "plum") == &one);
    }
    /* The tables go before the pool, since their memory comes from it. */
    bucketmap_table_destroy(t);
    bucketmap_table_destroy(a);
    bucketmap_pool_destroy(pool);
}

int main(void) {
    use_map();
    use_table();
    use_pool();
    if (failures != 0) {
        fprintf(stderr, "c consumer: %d check(s) failed\n", failures);
        return 1;
    }
    puts("c consumer: bucketmap, bucketmap_table and bucketmap_pool ok");
    return 0;
}
