// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// A C++ host built with the strictest warnings and -Werror at every level
// from C++11 to C++20 (.ci/headers.sh): the headers, every inline operation
// and the table, as a host compiles them, not as system headers.
#include <bucketmap.h>
#include <bucketmap_pool.h>
#include <bucketmap_table.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the map, then the string-keyed table, then a pool-backed map through one linear main, with
// small callbacks and a run reader helping it. Each check adds 0 or 1 to a shared failure count,
// so a mismatch does not stop the later checks. Only a failed create of the first map or of the
// table ends the run early.
uint32_t hash_string(const void *key) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (const char c : *static_cast<const std::string *>(key)) {
        // Without the cast, a byte above 0x7f would sign-extend where char is signed and flip the
        // upper 24 bits of h as well.
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return h;
}

int compare_string(const void *stored, const void *key) {
    return static_cast<const std::string *>(stored)->compare(*static_cast<const std::string *>(key));
}

void count_entry(const void *, void *, void *user) {
    ++*static_cast<std::size_t *>(user);
}

// The values of @key's run, newest first.
std::vector<int> run_of(bucketmap *map, uint32_t key) {
    std::vector<int> run;
    // The iterator walks on past the run into other keys, so the key test ends the loop; the null
    // test comes first so that a key is read only from a real node.
    for (bucketmap_iter it = bucketmap_find(map, key); !bucketmap_iter_is_null(it) && bucketmap_iter_key(it) == key;
         it = bucketmap_iter_next(it)) {
        run.push_back(*static_cast<const int *>(bucketmap_iter_data(it)));
    }
    return run;
}

}  // namespace

int main() {
    static int values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int failures = 0;
    bucketmap *map = bucketmap_create();
    if (map == nullptr) {
        return 1;
    }
    for (uint32_t i = 0; i < 8; ++i) {
        // Keys cycle 0, 1, 2, so key 1 gets values[1], values[4] and values[7], which hold 2, 5
        // and 8.
        failures += bucketmap_iter_is_null(bucketmap_insert(map, i % 3, &values[i]));
    }
    failures += run_of(map, 1) != std::vector<int>{8, 5, 2};
    const uint32_t keys[3] = {2, 1, 9};
    bucketmap_iter found[3];
    bucketmap_find_many(map, keys, 3, found);
    failures += bucketmap_iter_data(found[1]) != &values[7] || !bucketmap_iter_is_null(found[2]);
    // The loop has no step of its own: the erase returns the position to go on from, and the
    // erased one is not used again.
    for (bucketmap_iter it = bucketmap_first_node(map); !bucketmap_iter_is_null(it);) {
        it = bucketmap_erase(map, it);
    }
    failures += bucketmap_take(map, 1) != nullptr;
    bucketmap_delete(map);

    bucketmap_table *table = bucketmap_table_create(hash_string, compare_string);
    if (table == nullptr) {
        return 1;
    }
    const std::string one = "one", two = "two";
    bucketmap_table_set(table, &one, &values[0]);
    bucketmap_table_set(table, &two, &values[1]);
    failures += bucketmap_table_get(table, &two) != &values[1];
    const std::string three = "three";
    const void *const names[2] = {&two, &three};
    void *got[2];
    bucketmap_table_get_many(table, names, 2, got);
    failures += got[0] != &values[1] || got[1] != nullptr;
    bucketmap_table_remove(table, &one);
    std::size_t entries = 0;
    bucketmap_table_foreach(table, count_entry, &entries);
    failures += entries != 1;
    int inserted = 0;
    // "one" was removed above, so this must report a new entry; its slot is left unwritten, and
    // the walk below checks that the old &values[0] is not in it.
    void **slot = bucketmap_table_upsert(table, &one, &inserted);
    failures += slot == nullptr || inserted != 1;
    const void *stored = nullptr;
    void *value = nullptr;
    failures += bucketmap_table_lookup(table, &two, &stored, &value) != 1 || value != &values[1];
    for (bucketmap_table_iter it = bucketmap_table_first(table); !bucketmap_table_iter_done(it);
         it = bucketmap_table_next(it)) {
        failures += bucketmap_table_iter_key(it) == nullptr || bucketmap_table_iter_value(it) == &values[0];
    }
    failures += bucketmap_table_take(table, &one, &stored, &value) != 1;
    bucketmap_table_clear(table);
    bucketmap_table_destroy(table);

    bucketmap_pool *pool = bucketmap_pool_create();
    // A pool or pooled map that cannot be created is skipped, not counted as a failure.
    if (pool != nullptr) {
        const bucketmap_allocator arena = bucketmap_pool_arena(pool);
        bucketmap *pooled = bucketmap_create_with(&arena);
        if (pooled != nullptr) {
            failures += bucketmap_iter_is_null(bucketmap_insert(pooled, 3, &values[2]));
            bucketmap_arena_clear(pooled);
        }
        // The map goes before the pool whose arena it was created with.
        bucketmap_delete(pooled);
        bucketmap_pool_destroy(pool);
    }
    std::printf("strict C++ host: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
