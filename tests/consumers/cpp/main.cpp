// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// A C++ host of the modules: exits 0 only when every result is as documented.
#include <bucketmap.h>
#include <bucketmap_pool.h>
#include <bucketmap_table.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exercises the C interface of the map, the table and the pool from C++, with std::string keys,
// unique_ptr ownership and a lambda callback. The containers hold bare pointers to objects that
// stay in the host's vectors, so the checks compare addresses or read through them. Each exercise
// builds its own container and returns early if creation fails. Failed checks only add to this
// counter, which main turns into the exit status.
int failures = 0;

// The line comes in as an argument because __LINE__ written here would name this function and not
// the failed check.
void check(bool ok, const char *what, int line) {
    if (!ok) {
        std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, line, what);
        ++failures;
    }
}
#define CHECK(cond) check((cond), #cond, __LINE__)

// Keys are std::string objects owned by the host.
uint32_t hash_string(const void *key) {
    // The key must point to a std::string object, not to characters, because the cast from void
    // cannot be checked.
    const auto &s = *static_cast<const std::string *>(key);
    uint32_t h = 2166136261u;  // FNV-1a
    // Reading through unsigned char keeps bytes above 127 from being sign-extended before the XOR.
    for (unsigned char ch : s) {
        h = (h ^ ch) * 16777619u;
    }
    return h;
}

// compare returns 0 for equal strings, which is what the table takes as a match, and such strings
// also hash alike above.
int compare_string(const void *stored, const void *key) {
    return static_cast<const std::string *>(stored)->compare(*static_cast<const std::string *>(key));
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed creation never reaches
// bucketmap_delete.
struct MapDeleter {
    void operator()(bucketmap *map) const { bucketmap_delete(map); }
};
struct TableDeleter {
    void operator()(bucketmap_table *t) const { bucketmap_table_destroy(t); }
};

void use_map() {
    std::unique_ptr<bucketmap, MapDeleter> map(bucketmap_create());
    CHECK(map != nullptr);
    if (!map) {
        return;
    }
    // Sized once and never grown, because the map keeps the addresses of the elements.
    std::vector<int> values(100);
    for (int i = 0; i < 100; ++i) {
        values[i] = i;
        // Ten keys, ten values each.
        CHECK(!bucketmap_iter_is_null(bucketmap_insert(map.get(), static_cast<uint32_t>(i % 10), &values[i])));
    }
    // The run of key 3 holds 93, 83, ..., 3: newest first.
    int expected = 93;
    // The key test ends the loop at the end of the run, as iter_next goes on to nodes of other
    // keys.
    for (bucketmap_iter it = bucketmap_find(map.get(), 3); !bucketmap_iter_is_null(it) && bucketmap_iter_key(it) == 3;
         it = bucketmap_iter_next(it)) {
        CHECK(*static_cast<int *>(bucketmap_iter_data(it)) == expected);
        expected -= 10;
    }
    // Ten steps of 10 down from 93 give -7, so the run held exactly ten nodes.
    CHECK(expected == -7);

    long sum = 0;
    int nodes = 0;
    // The walk goes on from the iterator that erase returns, since the erased node can no longer
    // be stepped from.
    for (bucketmap_iter it = bucketmap_first_node(map.get()); !bucketmap_iter_is_null(it);
         it = bucketmap_erase(map.get(), it)) {
        sum += *static_cast<int *>(bucketmap_iter_data(it));
        ++nodes;
    }
    // The values 0 to 99 add up to 4950, so no node was skipped or visited twice.
    CHECK(nodes == 100 && sum == 4950);
    CHECK(bucketmap_iter_is_null(bucketmap_first_node(map.get())));
}

void use_table() {
    std::unique_ptr<bucketmap_table, TableDeleter> table(bucketmap_table_create(hash_string, compare_string));
    CHECK(table != nullptr);
    if (!table) {
        return;
    }
    const std::vector<std::string> keys = {"alpha", "beta", "gamma", "delta"};
    std::vector<int> counts = {1, 2, 3, 4};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        bucketmap_table_set(table.get(), &keys[i], &counts[i]);
    }
    const std::string probe = "gamma";  // an equal key at another address
    CHECK(bucketmap_table_get(table.get(), &probe) == &counts[2]);
    // Replaces the value but not the stored key pointer: the walk below must still report
    // &keys[2], not &probe.
    bucketmap_table_set(table.get(), &probe, &counts[0]);
    CHECK(bucketmap_table_get(table.get(), &keys[2]) == &counts[0]);

    // foreach reports each entry once, with the key pointer it was first stored with.
    std::vector<const std::string *> seen;
    // A lambda without captures converts to the plain function pointer the C interface takes, so
    // the vector travels through the user argument.
    bucketmap_table_foreach(
        table.get(),
        [](const void *key, void *, void *user) {
            static_cast<std::vector<const std::string *> *>(user)->push_back(static_cast<const std::string *>(key));
        },
        &seen);
    // The check does not depend on the walk's order, so both lists are sorted. std::less gives a
    // total order even for pointers to unrelated objects, which the built-in < does not promise.
    std::sort(seen.begin(), seen.end(), std::less<>());
    std::vector<const std::string *> stored = {&keys[0], &keys[1], &keys[2], &keys[3]};
    std::sort(stored.begin(), stored.end(), std::less<>());
    CHECK(seen == stored);

    bucketmap_table_remove(table.get(), &keys[0]);
    CHECK(bucketmap_table_get(table.get(), &keys[0]) == nullptr);
    CHECK(bucketmap_table_get(table.get(), &keys[1]) == &counts[1]);
    bucketmap_table_clear(table.get());
    CHECK(bucketmap_table_get(table.get(), &keys[1]) == nullptr);
}

// A map in the pool's arena: deleted without a walk, freed with the pool.
void use_arena_map() {
    bucketmap_pool *pool = bucketmap_pool_create();
    CHECK(pool != nullptr);
    if (pool == nullptr) {
        return;
    }
    const bucketmap_allocator arena = bucketmap_pool_arena(pool);
    bucketmap *map = bucketmap_create_with(&arena);
    CHECK(map != nullptr);
    if (map != nullptr) {
        std::vector<int> values(100);
        for (uint32_t i = 0; i < values.size(); ++i) {
            CHECK(!bucketmap_iter_is_null(bucketmap_insert(map, i, &values[i])));
        }
        // The cleared map must read as empty and still accept an insert, which the next three
        // checks cover.
        bucketmap_arena_clear(map);
        CHECK(bucketmap_iter_is_null(bucketmap_first_node(map)));
        CHECK(!bucketmap_iter_is_null(bucketmap_insert(map, 5, &values[5])));
        CHECK(bucketmap_iter_data(bucketmap_find(map, 5)) == &values[5]);
        // The map goes before the pool whose arena holds it.
        bucketmap_delete(map);
    }
    bucketmap_pool_destroy(pool);
}

}  // namespace

int main() {
    use_map();
    use_table();
    use_arena_map();
    if (failures != 0) {
        std::fprintf(stderr, "c++ consumer: %d check(s) failed\n", failures);
        return 1;
    }
    std::puts("c++ consumer: bucketmap, bucketmap_table and bucketmap_pool ok");
    return 0;
}
