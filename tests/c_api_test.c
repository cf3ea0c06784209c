/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/* Proves the public header is valid C11 and drives the API from C. */
#include "bucketmap.h"
#include "bucketmap_table.h"

#include <stdio.h>
#include <stdlib.h>

/* Runs a hash map and a table keyed by caller-supplied hash and compare functions through their C
   calls, and compares every outcome with values worked out by hand. main checks the plain
   integer-keyed map first, then calls one helper per group of calls, and each helper creates and
   frees its own containers. A failed check is printed and counted in this shared counter rather
   than stopping the run, and main turns the final count into the exit status. Stored values are
   addresses of array elements, so a check compares pointers and the contents of the values arrays
   don't matter. */
static int failures;

/* The do/while (0) wrapper makes the macro a single statement, so it can sit under an if without
   braces. The condition is evaluated once, so calls with side effects may be checked directly.
   Execution continues after a failure, which is why a NULL container needs its own return after
   the check. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* Keys are ints; the hash keeps only their tens, so keys collide in tens. */
static uint32_t int_hash(const void *key) {
    /* Integer division gives 5, 6 and 7 the same hash, 0, so only the compare function can tell
       them apart. */
    return (uint32_t)(*(const int *)key / 10);
}

/* Returns 0 for equal keys and 1 for different ones; the result carries no ordering. */
static int int_compare(const void *stored, const void *key) {
    return *(const int *)stored != *(const int *)key;
}

static void check_batched_lookups(void) {
    static int values[100];
    bucketmap *map = bucketmap_create();
    CHECK(map != NULL);
    if (map == NULL) {
        return;
    }
    /* A batch of zero accepts NULL for both arrays, here even on an empty map. */
    bucketmap_find_many(map, NULL, 0, NULL);
    for (int i = 0; i < 50; ++i) {
        bucketmap_insert(map, (uint32_t)(i * 3), &values[i]);
    }
    /* The stored keys are the multiples of 3 from 0 to 147, so 4 is the one miss. Key 3 appears
       twice to show that a repeat gets its own result. */
    const uint32_t keys[5] = {0, 3, 4, 147, 3};
    bucketmap_iter out[6];
    /* The sixth element is a guard: a batch of five must leave it as set here. */
    out[5].map = NULL;
    out[5].node = NULL;
    bucketmap_find_many(map, keys, 5, out);
    for (int i = 0; i < 5; ++i) {
        CHECK(out[i].map == map);
        CHECK(out[i].node == bucketmap_find(map, keys[i]).node);
    }
    /* Key 3 was inserted at i = 1, hence values[1]. */
    CHECK(bucketmap_iter_data(out[4]) == &values[1]);
    CHECK(bucketmap_iter_is_null(out[2]));
    CHECK(out[5].map == NULL && out[5].node == NULL);
    bucketmap_delete(map);

    static int ids[100];
    bucketmap_table *table = bucketmap_table_create(int_hash, int_compare);
    CHECK(table != NULL);
    if (table == NULL) {
        return;
    }
    for (int i = 0; i < 100; ++i) {
        ids[i] = i;
        /* Leaving out multiples of 3 creates gaps inside each group of ten, so a probe can share a
           hash with stored keys and still be absent. */
        if (i % 3 != 0) {
            bucketmap_table_set(table, &ids[i], &values[i]);
        }
    }
    const int probe_ids[4] = {5, 6, 7, 250}; /* 6: absent; 250: absent hash */
    const void *probes[4];
    for (int i = 0; i < 4; ++i) {
        probes[i] = &probe_ids[i];
    }
    void *found[5];
    /* Guard slot past the four results, holding an address that no lookup here could return. */
    found[4] = &ids[0];
    bucketmap_table_get_many(table, probes, 4, found);
    bucketmap_table_get_many(table, NULL, 0, NULL);
    CHECK(found[0] == &values[5]);
    CHECK(found[1] == NULL);
    CHECK(found[2] == &values[7]);
    CHECK(found[3] == NULL);
    CHECK(found[4] == &ids[0]);
    bucketmap_table_destroy(table);
}

/* The bulk calls from C: reserve, set_many, remove_many, erase_only. */
static void check_bulk_calls(void) {
    static int ids[40];
    static int values[40];
    bucketmap *map = bucketmap_create();
    CHECK(map != NULL);
    if (map == NULL) {
        return;
    }
    CHECK(bucketmap_reserve(map, 100) == 1);
    CHECK(map->data.record->bucket_count == 131);
    bucketmap_insert(map, 7, &values[0]);
    bucketmap_erase_only(map, bucketmap_find(map, 7));
    /* Reads the count straight from the map's record, so the erase must have updated it. */
    CHECK(map->data.record->count == 0);
    bucketmap_delete(map);

    bucketmap_table *table = bucketmap_table_create(int_hash, int_compare);
    CHECK(table != NULL);
    if (table == NULL) {
        return;
    }
    const void *keys[40];
    void *vals[40];
    for (int i = 0; i < 40; ++i) {
        /* Entries 30 to 39 hold 0 to 9 again at different addresses, so they match the earlier
           keys by content, not by pointer. */
        ids[i] = i % 30; /* ten repeats: the later value wins */
        keys[i] = &ids[i];
        vals[i] = &values[i];
    }
    CHECK(bucketmap_table_reserve(table, 30) == 1);
    /* The return value counts the pairs handled, repeats included, so it is 40 although only 30
       distinct keys end up stored. */
    CHECK(bucketmap_table_set_many(table, keys, vals, 40) == 40);
    CHECK(bucketmap_table_set_many(table, NULL, NULL, 0) == 0);
    CHECK(table->map->data.record->count == 30);
    /* Key 5 is set at index 5 and again at index 35, and the second value must remain. */
    CHECK(bucketmap_table_get(table, &ids[5]) == &values[35]);
    /* The first 20 entries are the keys 0 to 19, which leaves 20 to 29. */
    bucketmap_table_remove_many(table, keys, 20);
    bucketmap_table_remove_many(table, NULL, 0);
    CHECK(table->map->data.record->count == 10);
    CHECK(bucketmap_table_get(table, &ids[5]) == NULL);
    CHECK(bucketmap_table_get(table, &ids[25]) == &values[25]);
    bucketmap_table_destroy(table);
}

/* The ready-made string pair: the probe is a copy of the stored word. */
static void check_key_functions(void) {
    static int count;
    bucketmap_table *table = bucketmap_table_create(bucketmap_str_hash, bucketmap_str_compare);
    CHECK(table != NULL);
    if (table == NULL) {
        return;
    }
    char probe[8] = "pear";
    bucketmap_table_set(table, "pear", &count);
    CHECK(bucketmap_table_get(table, probe) == &count);
    CHECK(bucketmap_str_hash(probe) == bucketmap_str_hash("pear"));
    /* Only the probe turns into "bear"; the stored key is the string literal, so the entry itself
       is unchanged. */
    probe[0] = 'b';
    CHECK(bucketmap_table_get(table, probe) == NULL);
    bucketmap_table_destroy(table);

    const uint64_t n = 42;
    CHECK(bucketmap_u64_compare(&n, &n) == 0);
    const uint8_t key[16] = {0};
    CHECK(bucketmap_siphash("pear", 4, key) != bucketmap_siphash("bear", 4, key));
}

/* Counts each offered entry through the user pointer and returns nonzero for an odd key, which
   asks for its removal. */
static int drop_odd(const void *key, void *value, void *user) {
    (void)value;
    ++*(int *)user;
    return *(const int *)key % 2;
}

/* lookup, upsert, upsert_many, take, remove_if and the pull iterator from C;
 * compiled without optimisation, the iterator's inline calls link to the
 * library's external definitions. */
static void check_table_calls(void) {
    static int ids[20];
    static int values[20];
    bucketmap_table *table = bucketmap_table_create(int_hash, int_compare);
    CHECK(table != NULL);
    if (table == NULL) {
        return;
    }
    for (int i = 0; i < 20; ++i) {
        ids[i] = i;
    }
    /* Starts at -1, a value neither outcome produces, so the check proves that the call wrote the
       flag. */
    int inserted = -1;
    void **slot = bucketmap_table_upsert(table, &ids[3], &inserted);
    CHECK(slot != NULL && *slot == NULL && inserted == 1);
    if (slot != NULL) {
        *slot = &values[3];
    }
    /* A second upsert of the same key returns the same slot and clears the flag. */
    CHECK(bucketmap_table_upsert(table, &ids[3], &inserted) == slot && inserted == 0);
    const void *stored = NULL;
    void *value = NULL;
    CHECK(bucketmap_table_lookup(table, &ids[3], &stored, &value) == 1 && stored == &ids[3] && value == &values[3]);
    /* A miss leaves the output pointers alone, so stored still holds the key from the lookup
       before. */
    CHECK(bucketmap_table_lookup(table, &ids[4], &stored, &value) == 0 && stored == &ids[3]);

    const void *keys[20];
    void **slots[20];
    int fresh[20];
    for (int i = 0; i < 20; ++i) {
        keys[i] = &ids[i];
    }
    CHECK(bucketmap_table_upsert_many(table, keys, 20, slots, fresh) == 20);
    /* Slot 3 keeps its address while 19 other keys are added, and only those others are reported
       as fresh. */
    CHECK(slots[3] == slot && fresh[3] == 0 && fresh[4] == 1);
    /* The fresh array is optional. Keys that already exist still count towards the return value. */
    CHECK(bucketmap_table_upsert_many(table, keys, 20, slots, NULL) == 20);
    for (int i = 0; i < 20; ++i) {
        *slots[i] = &values[i];
    }
    CHECK(bucketmap_table_size(table) == 20);

    CHECK(bucketmap_table_take(table, &ids[5], &stored, &value) == 1 && stored == &ids[5] && value == &values[5]);
    /* Both outputs may be NULL when the caller needs only the result. */
    CHECK(bucketmap_table_take(table, &ids[5], NULL, NULL) == 0);

    int offered = 0;
    /* With 5 already taken, 19 entries are offered and nine odd keys go, leaving the ten even
       ones. */
    CHECK(bucketmap_table_remove_if(table, drop_odd, &offered) == 9);
    CHECK(offered == 19 && bucketmap_table_size(table) == 10);

    int walked = 0;
    for (bucketmap_table_iter it = bucketmap_table_first(table); !bucketmap_table_iter_done(it);) {
        const int id = *(const int *)bucketmap_table_iter_key(it);
        CHECK(bucketmap_table_iter_value(it) == &values[id]);
        ++walked;
        /* Removal returns the iterator to continue from, so the loop takes either that or the next
           step, not both. The keys 0, 4, 8, 12 and 16 go, leaving five. */
        it = id % 4 == 0 ? bucketmap_table_iter_remove(table, it) : bucketmap_table_next(it);
    }
    CHECK(walked == 10 && bucketmap_table_size(table) == 5);
    bucketmap_table_destroy(table);
}

int main(void) {
    static int values[100];
    bucketmap *map = bucketmap_create();
    CHECK(map != NULL);
    if (map == NULL) {
        return 1;
    }
    CHECK(bucketmap_iter_is_null(bucketmap_find(map, 1)));
    /* A failed find returns the map's end node rather than a NULL node. */
    CHECK(bucketmap_find(map, 1).node == map->data.e);

    for (int i = 0; i < 100; ++i) {
        bucketmap_iter it = bucketmap_insert(map, (uint32_t)i, &values[i]);
        CHECK(!bucketmap_iter_is_null(it));
        CHECK(bucketmap_iter_key(it) == (uint32_t)i);
    }
    CHECK(map->data.record->count == 100);
    CHECK(map->data.record->bucket_count == 131);
    CHECK(bucketmap_iter_data(bucketmap_find(map, 42)) == &values[42]);

    int seen = 0;
    for (bucketmap_iter it = bucketmap_first_node(map); !bucketmap_iter_is_null(it); it = bucketmap_iter_next(it)) {
        /* Looks up the expected value by the key found, so the check doesn't depend on the order
           of the walk. */
        CHECK(bucketmap_iter_data(it) == &values[bucketmap_iter_key(it)]);
        ++seen;
    }
    CHECK(seen == 100);

    CHECK(bucketmap_take(map, 42) == &values[42]);
    CHECK(bucketmap_take(map, 42) == NULL);
    /* Erase returns the iterator after the removed entry, here key 8. Together with the take of 42
       this brings the count from 100 to 98. */
    bucketmap_iter it = bucketmap_erase(map, bucketmap_find(map, 7));
    CHECK(bucketmap_iter_key(it) == 8);
    CHECK(map->data.record->count == 98);
    bucketmap_delete(map);

    check_batched_lookups();
    check_bulk_calls();
    check_key_functions();
    check_table_calls();

    printf("%s\n", failures == 0 ? "C API: all checks passed" : "C API: checks failed");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
