// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The library's staged walks (the table's foreach, remove_if and destroy,
// the map's erase_if and delete), which step through the bucket array by
// index in blocks: each against the node-by-node walk of bucketmap_first_node()
// and bucketmap_iter_next(), over shapes that put chains at block edges,
// in the last blocks, in one chain, or leave most buckets empty.

#include "bucketmap.h"
#include "bucketmap_pool.h"
#include "bucketmap_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/map_checker.h"

namespace {

// A key whose hash the test chooses; keys are equal when their ids are.
struct Key {
    uint32_t hash;
    int id;
};

uint32_t key_hash(const void *k) {
    return static_cast<const Key *>(k)->hash;
}

int key_compare(const void *a, const void *b) {
    const int x = static_cast<const Key *>(a)->id;
    const int y = static_cast<const Key *>(b)->id;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Counts the blocks an allocator hands out and gets back, so that a walk
// that frees (delete, destroy, erase_if) is seen to free each block once.
struct Ledger {
    int64_t live = 0;
    int64_t bytes = 0;
};

void *ledger_alloc(void *context, size_t size) {
    auto *ledger = static_cast<Ledger *>(context);
    ++ledger->live;
    ledger->bytes += static_cast<int64_t>(size);
    return ::operator new(size);
}

void ledger_release(void *context, void *block, size_t size) {
    auto *ledger = static_cast<Ledger *>(context);
    --ledger->live;
    ledger->bytes -= static_cast<int64_t>(size);
    ::operator delete(block);
}

// How the keys' hashes are chosen: each shape puts the nodes where a walk
// in blocks of buckets could go wrong.
struct Shape {
    const char *name;
    uint32_t (*hash)(int id, int n);
    int largest;  // the largest size filled: a set searches a hash's whole run
};

const Shape kShapes[] = {
    {"spread", [](int id, int) { return static_cast<uint32_t>(id) * 2654435761U; }, 1 << 30},
    {"one_chain", [](int, int) { return 7U; }, 1000},
    // Runs of eight keys under one hash: chains longer than the staged two.
    {"runs_of_eight", [](int id, int) { return static_cast<uint32_t>(id / 8) * 40503U; }, 1 << 30},
    // Dense at the low end, so that the last blocks are mostly empty.
    {"low_buckets", [](int id, int) { return static_cast<uint32_t>(id % 5); }, 1000},
    // Hashes near UINT32_MAX: with every bucket count they land at uneven
    // places, the top buckets included.
    {"high_hashes", [](int id, int) { return UINT32_MAX - static_cast<uint32_t>(id % 97); }, 1000},
};

// Sizes around the walk's block of 64 buckets and the 17-bucket first array.
const int kSizes[] = {0, 1, 2, 17, 18, 63, 64, 65, 129, 1000, 20000};

struct Fixture {
    std::vector<Key> keys;
    explicit Fixture(const Shape &shape, int n) {
        keys.reserve(static_cast<size_t>(n));
        for (int id = 0; id < n; ++id) {
            keys.push_back({shape.hash(id, n), id});
        }
    }
};

void *value_of(int id) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(id) * 2 + 1);
}

int id_of(const void *key) {
    return static_cast<const Key *>(key)->id;
}

// The node-by-node walk that the staged walks must match, entry for entry.
std::vector<int> reference_order(bucketmap *map) {
    std::vector<int> ids;
    for (bucketmap_iter it = bucketmap_first_node(map); !bucketmap_iter_is_null(it); it = bucketmap_iter_next(it)) {
        ids.push_back(id_of(static_cast<const bucketmap_table_item *>(bucketmap_iter_data(it))->key));
    }
    return ids;
}

std::vector<int> foreach_order(bucketmap_table *table) {
    std::vector<int> ids;
    bucketmap_table_foreach(
        table,
        [](const void *key, void *value, void *user) {
            EXPECT_EQ(value, value_of(id_of(key)));
            static_cast<std::vector<int> *>(user)->push_back(id_of(key));
        },
        &ids);
    return ids;
}

// A table filled with n keys of a shape; when `thinned`, it first holds
// 4n keys of the same shape and then takes 3n of them (the table grows,
// then shrinks by takes), so that the walk runs over a shrunk array.
struct Filled {
    Fixture fixture;
    Ledger ledger;
    bucketmap_allocator allocator{ledger_alloc, ledger_release, &ledger};
    bucketmap_table *table;
    Filled(const Shape &shape, int n, bool thinned) : fixture(shape, thinned ? 4 * n : n) {
        table = bucketmap_table_create_with(key_hash, key_compare, &allocator);
        for (const Key &key : fixture.keys) {
            bucketmap_table_set(table, &key, value_of(key.id));
        }
        if (thinned) {
            for (int id = n; id < 4 * n; ++id) {
                EXPECT_EQ(bucketmap_table_take(table, &fixture.keys[static_cast<size_t>(id)], nullptr, nullptr), 1);
            }
        }
    }
    ~Filled() {
        bucketmap_table_destroy(table);
        EXPECT_EQ(ledger.live, 0);
        EXPECT_EQ(ledger.bytes, 0);
    }
    Filled(const Filled &) = delete;
    Filled &operator=(const Filled &) = delete;
};

TEST(TableWalk, ForeachMatchesTheNodeWalkOnEveryShapeAndSize) {
    for (const Shape &shape : kShapes) {
        for (const int n : kSizes) {
            if (n > shape.largest) {
                continue;
            }
            for (const bool thinned : {false, true}) {
                SCOPED_TRACE(std::string(shape.name) + " n=" + std::to_string(n) + (thinned ? " thinned" : ""));
                Filled filled(shape, n, thinned);
                const std::vector<int> expected = reference_order(filled.table->map);
                ASSERT_EQ(expected.size(), static_cast<size_t>(n));
                EXPECT_EQ(foreach_order(filled.table), expected);
            }
        }
    }
}

// Which entries a remove_if drops: the tests that trip a walk that frees as
// it goes (the first node of a chain, the last, all, every other).
struct Removal {
    const char *name;
    bool (*drop)(int id);
};

const Removal kRemovals[] = {
    {"none", [](int) { return false; }},
    {"all", [](int) { return true; }},
    {"odd", [](int id) { return id % 2 == 1; }},
    {"two_of_three", [](int id) { return id % 3 != 0; }},
};

TEST(TableWalk, RemoveIfDropsExactlyTheAcceptedEntriesAndFreesThem) {
    for (const Shape &shape : kShapes) {
        for (const int n : kSizes) {
            if (n > shape.largest) {
                continue;
            }
            for (const bool thinned : {false, true}) {
                for (const Removal &removal : kRemovals) {
                    SCOPED_TRACE(std::string(shape.name) + " n=" + std::to_string(n) + (thinned ? " thinned " : " ") +
                                 removal.name);
                    Filled filled(shape, n, thinned);
                    std::vector<int> offered;
                    std::vector<int> kept;
                    for (const int id : reference_order(filled.table->map)) {
                        (removal.drop(id) ? offered : kept).push_back(id);
                    }
                    const int64_t blocks_before = filled.ledger.live;
                    struct Context {
                        const Removal *removal;
                        std::vector<int> seen;
                    } context{&removal, {}};
                    const size_t removed = bucketmap_table_remove_if(
                        filled.table,
                        [](const void *key, void *, void *user) {
                            auto *c = static_cast<Context *>(user);
                            c->seen.push_back(id_of(key));
                            return c->removal->drop(id_of(key)) ? 1 : 0;
                        },
                        &context);
                    EXPECT_EQ(removed, offered.size());
                    EXPECT_EQ(context.seen.size(), static_cast<size_t>(n));
                    // Each removal gives back the node and the item.
                    EXPECT_EQ(filled.ledger.live, blocks_before - 2 * static_cast<int64_t>(removed));
                    EXPECT_EQ(check_map(filled.table->map), "");
                    EXPECT_EQ(bucketmap_table_size(filled.table), kept.size());
                    EXPECT_EQ(foreach_order(filled.table), kept);
                }
            }
        }
    }
}

// clear takes the entries in the staged walk's order and starts over when a
// take shrinks the array: it must end where the map's takes of the entries
// one by one, in the node-by-node walk's order, end, with the same bucket
// count and the same blocks left.
TEST(TableWalk, ClearEndsAsTakingEveryEntryDoes) {
    for (const Shape &shape : kShapes) {
        for (const int n : kSizes) {
            if (n > shape.largest) {
                continue;
            }
            for (const bool thinned : {false, true}) {
                SCOPED_TRACE(std::string(shape.name) + " n=" + std::to_string(n) + (thinned ? " thinned" : ""));
                Filled cleared(shape, n, thinned);
                Filled taken(shape, n, thinned);
                bucketmap_table_clear(cleared.table);
                for (bucketmap_iter it = bucketmap_first_node(taken.table->map); !bucketmap_iter_is_null(it);
                     it = bucketmap_first_node(taken.table->map)) {
                    ledger_release(&taken.ledger, bucketmap_take(taken.table->map, bucketmap_iter_key(it)),
                                   sizeof(bucketmap_table_item));
                }
                EXPECT_EQ(bucketmap_table_size(cleared.table), 0U);
                EXPECT_EQ(check_map(cleared.table->map), "");
                EXPECT_EQ(cleared.table->map->data.record->bucket_count, taken.table->map->data.record->bucket_count);
                EXPECT_EQ(cleared.ledger.live, taken.ledger.live);
                EXPECT_EQ(cleared.ledger.bytes, taken.ledger.bytes);
                // The table stays usable.
                if (n > 0) {
                    bucketmap_table_set(cleared.table, &cleared.fixture.keys[0], value_of(0));
                    EXPECT_EQ(foreach_order(cleared.table), std::vector<int>{0});
                }
            }
        }
    }
}

// The pull iterator's removal while walking, on the shapes above: the walk
// visits every entry once and leaves exactly the kept ones.
TEST(TableWalk, PullIteratorRemovalWhileWalking) {
    for (const Shape &shape : kShapes) {
        for (const int n : {65, 1000}) {
            SCOPED_TRACE(std::string(shape.name) + " n=" + std::to_string(n));
            Filled filled(shape, n, false);
            std::vector<int> kept;
            size_t visited = 0;
            bucketmap_table_iter it = bucketmap_table_first(filled.table);
            while (!bucketmap_table_iter_done(it)) {
                ++visited;
                const int id = id_of(bucketmap_table_iter_key(it));
                if (id % 3 != 0) {
                    it = bucketmap_table_iter_remove(filled.table, it);
                } else {
                    kept.push_back(id);
                    it = bucketmap_table_next(it);
                }
            }
            EXPECT_EQ(visited, static_cast<size_t>(n));
            EXPECT_EQ(check_map(filled.table->map), "");
            EXPECT_EQ(foreach_order(filled.table), kept);
        }
    }
}

// On the pool and in its arena (whose release is null) the walks run the
// same; the arena's destroy walks nothing and the pool takes it all back.
TEST(TableWalk, ForeachAndRemoveIfOnThePoolAndTheArena) {
    for (const bool arena : {false, true}) {
        SCOPED_TRACE(arena ? "arena" : "pool");
        bucketmap_pool *pool = bucketmap_pool_create();
        ASSERT_NE(pool, nullptr);
        const bucketmap_allocator allocator = arena ? bucketmap_pool_arena(pool) : bucketmap_pool_allocator(pool);
        Fixture fixture(kShapes[0], 5000);
        bucketmap_table *table = bucketmap_table_create_with(key_hash, key_compare, &allocator);
        for (const Key &key : fixture.keys) {
            bucketmap_table_set(table, &key, value_of(key.id));
        }
        EXPECT_EQ(foreach_order(table), reference_order(table->map));
        const size_t removed = bucketmap_table_remove_if(
            table, [](const void *key, void *, void *) { return id_of(key) % 2; }, nullptr);
        EXPECT_EQ(removed, 2500U);
        EXPECT_EQ(check_map(table->map), "");
        const std::vector<int> left = foreach_order(table);
        EXPECT_EQ(left.size(), 2500U);
        for (const int id : left) {
            EXPECT_EQ(id % 2, 0);
        }
        bucketmap_table_destroy(table);
        bucketmap_pool_destroy(pool);
    }
}

// The map's own walks: erase_if against a model of the map, and delete,
// which must give back every node, on a map that grew, shrank by takes and
// holds runs of equal keys.
TEST(MapWalk, EraseIfAndDeleteOnMapsThatGrewAndShrank) {
    for (const int n : {0, 1, 64, 65, 3000, 40000}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        Ledger ledger;
        const bucketmap_allocator allocator{ledger_alloc, ledger_release, &ledger};
        bucketmap *map = bucketmap_create_with(&allocator);
        ASSERT_NE(map, nullptr);
        std::multimap<uint32_t, uintptr_t> model;
        for (int i = 0; i < 3 * n; ++i) {
            const auto key = static_cast<uint32_t>(i % (n + 1)) * 7919U;  // runs of up to three nodes per key
            const auto value = static_cast<uintptr_t>(i);
            ASSERT_FALSE(bucketmap_iter_is_null(bucketmap_insert(map, key, reinterpret_cast<void *>(value))));
            model.emplace(key, value);
        }
        // Shrink: take the newest node of two keys in three until a third
        // of the nodes is left.
        for (int i = 0; i < 2 * n; ++i) {
            const auto key = static_cast<uint32_t>(i % (n + 1)) * 7919U;
            void *const value = bucketmap_take(map, key);
            const auto range = model.equal_range(key);
            ASSERT_NE(range.first, range.second);
            // The newest node holds the largest value of its key.
            auto newest = range.first;
            for (auto m = range.first; m != range.second; ++m) {
                newest = m->second > newest->second ? m : newest;
            }
            EXPECT_EQ(reinterpret_cast<uintptr_t>(value), newest->second);
            model.erase(newest);
        }
        ASSERT_EQ(check_map(map), "");
        const size_t removed = bucketmap_erase_if(
            map, [](uint32_t, void *value, void *) { return static_cast<int>(reinterpret_cast<uintptr_t>(value) % 2); },
            nullptr);
        size_t expected_removed = 0;
        for (auto m = model.begin(); m != model.end();) {
            if (m->second % 2 == 1) {
                m = model.erase(m);
                ++expected_removed;
            } else {
                ++m;
            }
        }
        EXPECT_EQ(removed, expected_removed);
        EXPECT_EQ(check_map(map), "");
        std::multimap<uint32_t, uintptr_t> left;
        for (bucketmap_iter it = bucketmap_first_node(map); !bucketmap_iter_is_null(it); it = bucketmap_iter_next(it)) {
            left.emplace(bucketmap_iter_key(it), reinterpret_cast<uintptr_t>(bucketmap_iter_data(it)));
        }
        EXPECT_EQ(left, model);
        bucketmap_delete(map);
        EXPECT_EQ(ledger.live, 0);
        EXPECT_EQ(ledger.bytes, 0);
    }
}

}  // namespace
