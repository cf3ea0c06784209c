// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

#include "bucketmap_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/alloc_control.h"
#include "support/map_checker.h"

namespace {

// A key whose hash the test chooses, so collisions are placed on purpose.
// Keys are equal when their ids are.
struct Key {
    uint32_t hash;
    int id;
};

// What the callbacks saw, in order: "h<id>" for a hash, "c<stored>,<probe>"
// for a comparison.
std::vector<std::string> g_calls;

std::string hash_entry(int id) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "h%d", id);
    return entry;
}

std::string compare_entry(int stored, int probe) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "c%d,%d", stored, probe);
    return entry;
}

uint32_t key_hash(const void *k) {
    const Key *key = static_cast<const Key *>(k);
    g_calls.push_back(hash_entry(key->id));
    return key->hash;
}

int key_compare(const void *stored, const void *probe) {
    const Key *a = static_cast<const Key *>(stored);
    const Key *b = static_cast<const Key *>(probe);
    g_calls.push_back(compare_entry(a->id, b->id));
    return a->id == b->id ? 0 : 1;
}

void *val(uintptr_t n) {
    return reinterpret_cast<void *>(n);
}

struct Visit {
    const void *key;
    void *value;
    void *user;
};

void record_visit(const void *key, void *value, void *user) {
    static_cast<std::vector<Visit> *>(user)->push_back({key, value, user});
}

// Everything a table holds, in traversal order: hash, key pointer and value
// of each entry, and the bucket count.
struct Contents {
    std::vector<std::tuple<uint32_t, const void *, void *>> entries;
    int32_t buckets;
    bool operator==(const Contents &) const = default;
};

Contents contents_of(bucketmap_table *table) {
    Contents out{{}, table->map->data.record->bucket_count};
    for (bucketmap_iter it = bucketmap_first_node(table->map); !bucketmap_iter_is_null(it);
         it = bucketmap_iter_next(it)) {
        const auto *item = static_cast<const bucketmap_table_item *>(bucketmap_iter_data(it));
        out.entries.emplace_back(bucketmap_iter_key(it), item->key, item->value);
    }
    return out;
}

void PrintTo(const Contents &c, std::ostream *os) {
    *os << c.entries.size() << " entries in " << c.buckets << " buckets";
}

class Table : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        t = bucketmap_table_create(key_hash, key_compare);
        ASSERT_NE(t, nullptr);
    }
    void TearDown() override {
        if (t != nullptr) {
            EXPECT_EQ(check_map(t->map), "");
            g_calls.clear();
            bucketmap_table_destroy(t);
            EXPECT_TRUE(g_calls.empty()) << "destroy made callback calls";
        }
        EXPECT_EQ(heap.live(), 0) << "allocations left after destroy";
    }
    // A key that lives as long as the test; keys are never copied by the table.
    const Key *key(uint32_t hash, int id) { return &keys.emplace_back(Key{hash, id}); }
    std::vector<Visit> visits() {
        std::vector<Visit> out;
        bucketmap_table_foreach(t, record_visit, &out);
        return out;
    }
    int32_t buckets() const { return t->map->data.record->bucket_count; }
    int32_t entries() const { return t->map->data.record->count; }

    alloc_control::Scope heap;
    bucketmap_table *t = nullptr;
    std::deque<Key> keys;
};

using Calls = std::vector<std::string>;

// Batch sizes around the get group (64) and the map's staged lookup (8 keys).
constexpr size_t kBatchSizes[] = {0, 1, 2, 7, 8, 9, 63, 64, 65, 128, 129, 64 * 3 + 5};

TEST_F(Table, SetGetAndReplaceKeepTheFirstKeyPointer) {
    const Key *first = key(7, 1);
    const Key *same = key(7, 1);  // another pointer, an equal key
    EXPECT_EQ(bucketmap_table_get(t, first), nullptr);

    bucketmap_table_set(t, first, val(10));
    bucketmap_table_set(t, same, val(20));
    EXPECT_EQ(bucketmap_table_get(t, first), val(20));
    EXPECT_EQ(entries(), 1);
    const std::vector<Visit> v = visits();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].key, first);
    EXPECT_EQ(v[0].value, val(20));
}

TEST_F(Table, EachCallHashesOnceBeforeComparingStoredKeyFirst) {
    const Key *a = key(7, 1);
    bucketmap_table_set(t, a, val(1));
    EXPECT_EQ(g_calls, Calls{"h1"}) << "the hash is absent: no comparison";

    g_calls.clear();
    bucketmap_table_set(t, key(7, 1), val(2));
    EXPECT_EQ(g_calls, (Calls{"h1", "c1,1"}));

    g_calls.clear();
    bucketmap_table_get(t, key(7, 1));
    bucketmap_table_remove(t, key(8, 2));
    EXPECT_EQ(g_calls, (Calls{"h1", "c1,1", "h2"}));
}

TEST_F(Table, CollidingKeysAreBothStoredAndSearchedNewestFirst) {
    const Key *older = key(7, 1);
    const Key *newer = key(7, 2);
    bucketmap_table_set(t, older, val(1));
    bucketmap_table_set(t, newer, val(2));
    EXPECT_EQ(entries(), 2);

    g_calls.clear();
    EXPECT_EQ(bucketmap_table_get(t, older), val(1));
    EXPECT_EQ(g_calls, (Calls{"h1", "c2,1", "c1,1"}));
    g_calls.clear();
    EXPECT_EQ(bucketmap_table_get(t, newer), val(2));
    EXPECT_EQ(g_calls, (Calls{"h2", "c2,2"}));
}

// With 17 buckets, hashes 1, 18 and 35 share bucket 1; hash 18's run sits in
// the middle of that chain, and more entries follow in later buckets.
TEST_F(Table, AMissComparesOnlyAgainstItsHashRun) {
    bucketmap_table_set(t, key(1, 1), val(1));
    bucketmap_table_set(t, key(18, 2), val(2));
    bucketmap_table_set(t, key(18, 3), val(3));
    bucketmap_table_set(t, key(35, 4), val(4));
    bucketmap_table_set(t, key(5, 5), val(5));
    ASSERT_EQ(buckets(), 17);

    g_calls.clear();
    EXPECT_EQ(bucketmap_table_get(t, key(18, 9)), nullptr);
    EXPECT_EQ(g_calls, (Calls{"h9", "c3,9", "c2,9"}));

    g_calls.clear();
    bucketmap_table_set(t, key(18, 9), val(9));  // a new key of a present hash
    EXPECT_EQ(g_calls, (Calls{"h9", "c3,9", "c2,9"}));
    EXPECT_EQ(bucketmap_table_get(t, key(18, 9)), val(9));

    g_calls.clear();
    bucketmap_table_remove(t, key(35, 8));
    EXPECT_EQ(g_calls, (Calls{"h8", "c4,8"}));
    g_calls.clear();
    EXPECT_EQ(bucketmap_table_get(t, key(52, 7)), nullptr);  // same bucket, absent hash
    EXPECT_EQ(g_calls, Calls{"h7"});
    EXPECT_EQ(entries(), 6);
}

// The hashes of a batch come first, in key order; then each key's
// comparisons, newest first within its hash run, and none for an absent hash.
TEST_F(Table, GetManyHashesTheBatchThenComparesKeyByKey) {
    const Key *k1 = key(7, 1);
    const Key *k4 = key(8, 4);
    bucketmap_table_set(t, k1, val(1));
    bucketmap_table_set(t, key(7, 2), val(2));
    bucketmap_table_set(t, key(7, 3), val(3));
    bucketmap_table_set(t, k4, val(4));
    const void *const probes[] = {k1, key(7, 9), key(99, 5), k4, k1};
    void *values[5] = {};

    g_calls.clear();
    bucketmap_table_get_many(t, probes, 5, values);
    EXPECT_EQ(g_calls, (Calls{"h1", "h9", "h5", "h4", "h1", "c3,1", "c2,1", "c1,1", "c3,9", "c2,9", "c1,9", "c4,4",
                              "c3,1", "c2,1", "c1,1"}));
    EXPECT_EQ(std::vector<void *>(values, values + 5), (std::vector<void *>{val(1), nullptr, nullptr, val(4), val(1)}));
}

TEST_F(Table, RemoveFreesOnlyItsEntryAndKeepsTheBuckets) {
    for (int i = 0; i < 40; ++i) {
        bucketmap_table_set(t, key(static_cast<uint32_t>(i / 2), i), val(i + 1));  // pairs share a hash
    }
    const int32_t before = buckets();
    const int64_t live = heap.live();

    bucketmap_table_remove(t, key(3, 1000));    // absent, colliding hash
    bucketmap_table_remove(t, key(999, 1001));  // absent hash
    EXPECT_EQ(entries(), 40);
    EXPECT_EQ(heap.live(), live);

    bucketmap_table_remove(t, key(3, 6));
    EXPECT_EQ(entries(), 39);
    EXPECT_EQ(heap.live(), live - 2) << "the item and its node are freed";
    EXPECT_EQ(bucketmap_table_get(t, key(3, 6)), nullptr);
    EXPECT_EQ(bucketmap_table_get(t, key(3, 7)), val(8));
    EXPECT_EQ(buckets(), before);

    for (int i = 0; i < 40; ++i) {
        bucketmap_table_remove(t, key(static_cast<uint32_t>(i / 2), i));
    }
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(buckets(), before) << "remove never shrinks";
}

TEST_F(Table, ForeachVisitsInMapOrderWithTheUserPointer) {
    EXPECT_TRUE(visits().empty());
    for (int i = 0; i < 100; ++i) {
        bucketmap_table_set(t, key(static_cast<uint32_t>(i * 37 % 23), i), val(i + 1));
    }
    g_calls.clear();
    std::vector<Visit> v;
    bucketmap_table_foreach(t, record_visit, &v);
    EXPECT_TRUE(g_calls.empty());
    ASSERT_EQ(v.size(), 100u);
    size_t i = 0;
    for (bucketmap_iter it = bucketmap_first_node(t->map); !bucketmap_iter_is_null(it); it = bucketmap_iter_next(it)) {
        const auto *item = static_cast<const bucketmap_table_item *>(bucketmap_iter_data(it));
        EXPECT_EQ(v[i].key, item->key);
        EXPECT_EQ(v[i].value, item->value);
        EXPECT_EQ(v[i].user, &v);
        ++i;
    }
}

// Removes the first node of the traversal by its key until none is left: the
// way a clear would go if it rescanned from the first bucket every time.
void clear_one_by_one(bucketmap *map) {
    for (bucketmap_iter it = bucketmap_first_node(map); !bucketmap_iter_is_null(it); it = bucketmap_first_node(map)) {
        std::free(bucketmap_take(map, bucketmap_iter_key(it)));
    }
}

TEST_F(Table, ClearEmptiesAndShrinksLikeTakingOneByOne) {
    bucketmap_table *twin = bucketmap_table_create(key_hash, key_compare);
    for (int i = 0; i < 20000; ++i) {
        const Key *k = key(static_cast<uint32_t>(i) % 7001u * 2654435761u, i);  // runs of two and three
        bucketmap_table_set(t, k, val(i + 1));
        bucketmap_table_set(twin, k, val(i + 1));
    }
    ASSERT_EQ(buckets(), 32771);
    clear_one_by_one(twin->map);
    const int32_t expected = twin->map->data.record->bucket_count;
    bucketmap_table_destroy(twin);

    const int64_t before = heap.live();
    g_calls.clear();
    bucketmap_table_clear(t);
    EXPECT_TRUE(g_calls.empty()) << "clear made callback calls";
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(buckets(), expected);
    EXPECT_LT(buckets(), 32771);
    EXPECT_GE(buckets(), 17);
    EXPECT_EQ(heap.live(), before - 2 * 20000) << "every item and node freed; one bucket array left";
    EXPECT_EQ(check_map(t->map), "");

    bucketmap_table_set(t, key(5, 1), val(1));
    EXPECT_EQ(bucketmap_table_get(t, key(5, 1)), val(1));
    bucketmap_table_clear(t);
    bucketmap_table_clear(t);  // an empty table stays empty
    EXPECT_EQ(entries(), 0);
}

TEST_F(Table, FailedCreateLeaksNothing) {
    for (int nth : {1, 2, 3}) {
        alloc_control::Scope scope;
        alloc_control::fail_nth(nth);
        EXPECT_EQ(bucketmap_table_create(key_hash, key_compare), nullptr) << "allocation " << nth;
        EXPECT_EQ(scope.live(), 0) << "allocation " << nth;
    }
}

// The first set allocates the item, then the bucket array, then the node;
// a later one only the item and the node.
TEST_F(Table, FailedSetLeavesTheTableAsItWas) {
    for (int nth : {1, 2, 3}) {
        alloc_control::Scope scope;
        alloc_control::fail_nth(nth);
        bucketmap_table_set(t, key(4, 1), val(1));
        EXPECT_EQ(entries(), 0) << "allocation " << nth;
        EXPECT_EQ(bucketmap_table_get(t, key(4, 1)), nullptr);
        EXPECT_EQ(scope.live(), nth == 3 ? 1 : 0) << "only a bucket array may stay";
    }
    bucketmap_table_set(t, key(4, 1), val(1));
    for (int nth : {1, 2}) {
        alloc_control::Scope scope;
        alloc_control::fail_nth(nth);
        bucketmap_table_set(t, key(4, 2), val(2));
        EXPECT_EQ(entries(), 1) << "allocation " << nth;
        EXPECT_EQ(scope.live(), 0) << "allocation " << nth;
        EXPECT_EQ(bucketmap_table_get(t, key(4, 1)), val(1));
    }
    alloc_control::fail_all();
    bucketmap_table_set(t, key(4, 1), val(5));  // a replacing set allocates nothing
    alloc_control::fail_nth(0);
    EXPECT_EQ(bucketmap_table_get(t, key(4, 1)), val(5));
}

// Every malloc of one set_many fails in turn. The batch starts on a table
// of ten entries, crosses two growths, replaces stored keys and repeats its
// own new keys. The reference makes the same sets one by one with the
// failure armed at the same malloc; set_many must return the index of the
// set that failed and leave the table exactly as the reference is.
TEST_F(Table, SetManyStopsAtThePairWhoseAllocationFailed) {
    g_calls.reserve(1 << 16);  // the callbacks' log must not allocate in the armed window
    std::vector<const void *> keys;
    std::vector<void *> values;
    for (int i = 0; i < 150; ++i) {
        const int id = i * 7 % 120;
        keys.push_back(key(static_cast<uint32_t>(id % 50), id));
        values.push_back(val(static_cast<uintptr_t>(i) + 1));
    }
    const size_t n = keys.size();
    std::vector<const Key *> stored;
    for (int id = 0; id < 10; ++id) {
        stored.push_back(key(static_cast<uint32_t>(id % 50), id));
    }
    const auto build = [&] {
        bucketmap_table *table = bucketmap_table_create(key_hash, key_compare);
        for (const Key *k : stored) {
            bucketmap_table_set(table, k, val(1000 + static_cast<uintptr_t>(k->id)));
        }
        return table;
    };
    int64_t mallocs = 0;
    {
        bucketmap_table *a = build();
        const int64_t before = alloc_control::calls();
        ASSERT_EQ(bucketmap_table_set_many(a, keys.data(), values.data(), n), n);
        mallocs = alloc_control::calls() - before;
        bucketmap_table_destroy(a);
    }
    size_t failures = 0;
    for (int64_t k = 1; k <= mallocs; ++k) {
        alloc_control::Scope scope;
        bucketmap_table *a = build();
        alloc_control::fail_nth(k);
        const size_t got = bucketmap_table_set_many(a, keys.data(), values.data(), n);
        alloc_control::fail_nth(0);

        bucketmap_table *b = build();
        const int64_t start = alloc_control::calls();
        size_t failed_at = n;
        for (size_t i = 0; i < n && failed_at == n; ++i) {
            const int64_t before = alloc_control::calls();
            const int64_t nth = k - (before - start);
            alloc_control::fail_nth(nth);
            bucketmap_table_set(b, keys[i], values[i]);
            alloc_control::fail_nth(0);
            if (bucketmap_table_get(b, keys[i]) != values[i]) {  // a failed growth is no failure
                failed_at = i;
            }
        }
        EXPECT_EQ(got, failed_at) << "malloc " << k;
        EXPECT_EQ(contents_of(a), contents_of(b)) << "malloc " << k;
        if (got < n) {
            EXPECT_EQ(bucketmap_table_get(a, keys[got]), nullptr) << "only a new key allocates";
        }
        EXPECT_EQ(check_map(a->map), "");
        bucketmap_table_destroy(a);
        bucketmap_table_destroy(b);
        EXPECT_EQ(scope.live(), 0) << "malloc " << k << ": leaked";
        failures += got < n ? 1 : 0;
    }
    // 110 new keys, an item and a node each; the three growths' arrays may
    // fail without failing a set.
    EXPECT_EQ(mallocs, 223);
    EXPECT_EQ(failures, 220u);
    g_calls.clear();
}

// Reserving before the fill: no growth during it, only the items and nodes
// allocated, and the same entries as an unreserved fill (which ends at 1031
// buckets), in another order.
TEST_F(Table, ReservedFillAllocatesNoBucketArray) {
    std::vector<const void *> keys;
    std::vector<void *> values;
    for (int id = 0; id < 1000; ++id) {
        keys.push_back(key(static_cast<uint32_t>(id) * 2654435761u, id));
        values.push_back(val(static_cast<uintptr_t>(id) + 1));
    }
    EXPECT_EQ(bucketmap_table_reserve(t, 0), 1);
    EXPECT_EQ(buckets(), 0) << "0 reserves nothing";
    ASSERT_EQ(bucketmap_table_reserve(t, 1500), 1);
    EXPECT_EQ(buckets(), 2053);
    const int64_t calls = alloc_control::calls();
    ASSERT_EQ(bucketmap_table_set_many(t, keys.data(), values.data(), keys.size()), keys.size());
    EXPECT_EQ(alloc_control::calls() - calls, 2 * 1000) << "an item and a node per key, no array";
    EXPECT_EQ(buckets(), 2053);

    bucketmap_table *u = bucketmap_table_create(key_hash, key_compare);
    bucketmap_table_set_many(u, keys.data(), values.data(), keys.size());
    Contents reserved = contents_of(t);
    Contents grown = contents_of(u);
    EXPECT_NE(reserved.entries, grown.entries) << "another bucket count, another order";
    std::sort(reserved.entries.begin(), reserved.entries.end());
    std::sort(grown.entries.begin(), grown.entries.end());
    EXPECT_EQ(reserved.entries, grown.entries);
    bucketmap_table_destroy(u);
    g_calls.clear();
}

TEST_F(Table, DestroyFreesEveryItem) {
    for (int i = 0; i < 1000; ++i) {
        bucketmap_table_set(t, key(static_cast<uint32_t>(i % 300), i), val(i));
    }
    EXPECT_EQ(entries(), 1000);
    // TearDown destroys, checks that no callback ran and that nothing is left.
}

// ------------------------------------------------------------- get_many --

// A table shape for the batched get: ids 0 .. stored - 1 are set in order
// (value id + 1) under hash(id), except the skipped ones, and the removed
// ones are then removed; probe(i) is the id of the i-th key looked up. Ids
// from `stored` on are never set; whether their hash is present depends on
// the shape.
struct GetManyCase {
    const char *name;
    uint32_t (*hash)(int id);
    int stored;
    bool (*skipped)(int id);
    bool (*removed)(int id);
    int (*probe)(size_t i);
    int32_t buckets;  // the bucket count the filling leaves
};

void PrintTo(const GetManyCase &c, std::ostream *os) {
    *os << c.name;
}

bool none(int) {
    return false;
}
bool all(int) {
    return true;
}

const GetManyCase kGetManyCases[] = {
    {"NoBuckets", [](int id) { return static_cast<uint32_t>(id) * 7u; }, 0, none, none,
     [](size_t i) { return static_cast<int>(i % 5); }, 0},
    {"EmptiedByRemove", [](int id) { return static_cast<uint32_t>(id); }, 300, none, all,
     [](size_t i) { return static_cast<int>(i * 7 % 400); }, 521},
    // Four ids per hash, one of them never set and some removed: runs of two
    // and three, misses inside present runs, and from id 120 absent hashes.
    {"CollidingHashes", [](int id) { return static_cast<uint32_t>(id / 4); }, 120, [](int id) { return id % 4 == 2; },
     [](int id) { return id % 9 == 0; }, [](size_t i) { return static_cast<int>(i * 5 % 140); }, 131},
    // Hashes 1, 18, 35, ... share bucket 1 of 17, two ids each; ids 12 to 19
    // have absent hashes of the same bucket.
    {"OneSharedBucket", [](int id) { return 1u + 17u * static_cast<uint32_t>(id / 2); }, 12,
     [](int id) { return id == 5; }, none, [](size_t i) { return static_cast<int>(i % 20); }, 17},
    // 32771 buckets: the map lookups take the staged path. Two ids per hash,
    // repeated probes, absent keys of present hashes and absent hashes.
    {"BigTable", [](int id) { return static_cast<uint32_t>(id / 2) * 2654435761u; }, 24000,
     [](int id) { return id % 7 == 3; }, [](int id) { return id % 5 == 0; },
     [](size_t i) { return static_cast<int>(i % 150 * 7919 % 26000); }, 32771},
};

class GetMany : public Table, public ::testing::WithParamInterface<GetManyCase> {
protected:
    // The probe key of an id: the stored key itself where there is one.
    const Key *key_of(int id) {
        auto [at, fresh] = by_id.try_emplace(id, nullptr);
        if (fresh) {
            at->second = key(GetParam().hash(id), id);
        }
        return at->second;
    }

    // The calls a batch must make, from what was stored: for each group of
    // BUCKETMAP_TABLE_GET_GROUP keys, every hash, then every key's
    // comparisons along its run, newest first, up to the equal key.
    Calls predicted_calls(const std::vector<const void *> &probes) const {
        Calls out;
        for (size_t first = 0; first < probes.size(); first += BUCKETMAP_TABLE_GET_GROUP) {
            const size_t end = std::min(probes.size(), first + BUCKETMAP_TABLE_GET_GROUP);
            for (size_t i = first; i < end; ++i) {
                out.push_back(hash_entry(static_cast<const Key *>(probes[i])->id));
            }
            for (size_t i = first; i < end; ++i) {
                const Key *k = static_cast<const Key *>(probes[i]);
                const auto run = runs.find(k->hash);
                for (const int stored : run == runs.end() ? std::vector<int>{} : run->second) {
                    out.push_back(compare_entry(stored, k->id));
                    if (stored == k->id) {
                        break;
                    }
                }
            }
        }
        return out;
    }

    std::map<int, const Key *> by_id;
    std::map<uint32_t, std::vector<int>> runs;  // per hash, the stored ids newest first
    std::map<int, void *> values;               // per stored id, its value
};

TEST_P(GetMany, EachValueIsWhatGetReturnsWithTheCallsInBatchOrder) {
    const GetManyCase &c = GetParam();
    for (int id = 0; id < c.stored; ++id) {
        if (!c.skipped(id)) {
            bucketmap_table_set(t, key_of(id), val(id + 1));
            runs[c.hash(id)].insert(runs[c.hash(id)].begin(), id);
            values[id] = val(id + 1);
        }
    }
    for (int id = 0; id < c.stored; ++id) {
        if (!c.skipped(id) && c.removed(id)) {
            bucketmap_table_remove(t, key_of(id));
            std::erase(runs[c.hash(id)], id);
            values.erase(id);
        }
    }
    ASSERT_EQ(entries(), static_cast<int32_t>(values.size()));
    ASSERT_EQ(buckets(), c.buckets);
    const std::vector<Visit> contents = visits();
    bucketmap_node **const array = t->map->data.record->buckets;

    constexpr size_t kGuards = 3;
    void *const guard = &by_id;
    for (const size_t n : kBatchSizes) {
        std::vector<const void *> probes(n);
        for (size_t i = 0; i < n; ++i) {
            probes[i] = key_of(c.probe(i));
        }
        std::vector<void *> got(n + kGuards, guard);
        g_calls.clear();
        const int64_t calls = alloc_control::calls();
        alloc_control::fail_all();
        bucketmap_table_get_many(t, n == 0 ? nullptr : probes.data(), n, n == 0 ? nullptr : got.data());
        alloc_control::fail_nth(0);
        EXPECT_EQ(alloc_control::calls(), calls) << "n " << n << ": get_many called malloc";
        ASSERT_EQ(g_calls, predicted_calls(probes)) << "n " << n;

        size_t hits = 0;
        for (size_t i = 0; i < n; ++i) {
            const int id = static_cast<const Key *>(probes[i])->id;
            const auto stored = values.find(id);
            ASSERT_EQ(got[i], stored == values.end() ? nullptr : stored->second) << "n " << n << ", id " << id;
            ASSERT_EQ(got[i], bucketmap_table_get(t, probes[i])) << "n " << n << ", id " << id;
            hits += got[i] != nullptr ? 1 : 0;
        }
        for (size_t g = n; g < n + kGuards; ++g) {
            EXPECT_EQ(got[g], guard) << "n " << n << ": wrote past the end at " << g;
        }
        if (n >= 64) {
            EXPECT_EQ(hits > 0 && hits < n, !values.empty()) << "n " << n << ": the probes should mix hits and misses";
        }
    }
    g_calls.clear();
    EXPECT_EQ(visits().size(), contents.size());
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), visits().begin(), [](const Visit &a, const Visit &b) {
        return a.key == b.key && a.value == b.value;
    })) << "get_many changed the table";
    EXPECT_EQ(t->map->data.record->buckets, array);
}

// The calls of a batched call, from those of its loop of single calls (each
// one hash, then its comparisons): per group of 64, the group's hashes in
// order, then each call's comparisons in order.
Calls regrouped(const Calls &loop) {
    std::vector<Calls> per_call;
    for (const std::string &call : loop) {
        if (call[0] == 'h') {
            per_call.emplace_back();
        }
        per_call.back().push_back(call);
    }
    Calls out;
    for (size_t first = 0; first < per_call.size(); first += BUCKETMAP_TABLE_SET_GROUP) {
        const size_t end = std::min(per_call.size(), first + BUCKETMAP_TABLE_SET_GROUP);
        for (size_t i = first; i < end; ++i) {
            out.push_back(per_call[i][0]);
        }
        for (size_t i = first; i < end; ++i) {
            out.insert(out.end(), per_call[i].begin() + 1, per_call[i].end());
        }
    }
    return out;
}

// Both tables get the shape; then each batch goes to `t` through the
// batched call and to `u` through the loop of single calls, and the two
// must then agree in everything: contents and order, bucket count, the
// callbacks' calls and the mallocs made. The batches mix stored keys,
// absent ones, repeats and equal keys under new pointers.
TEST_P(GetMany, SetManyAndRemoveManyMatchTheirLoopsOfSingleCalls) {
    static_assert(BUCKETMAP_TABLE_SET_GROUP == 64 && BUCKETMAP_TABLE_REMOVE_GROUP == 64);
    const GetManyCase &c = GetParam();
    bucketmap_table *u = bucketmap_table_create(key_hash, key_compare);
    for (bucketmap_table *table : {t, u}) {
        for (int id = 0; id < c.stored; ++id) {
            if (!c.skipped(id)) {
                bucketmap_table_set(table, key_of(id), val(id + 1));
            }
        }
        for (int id = 0; id < c.stored; ++id) {
            if (!c.skipped(id) && c.removed(id)) {
                bucketmap_table_remove(table, key_of(id));
            }
        }
    }
    ASSERT_EQ(contents_of(t), contents_of(u));
    uintptr_t next_value = 100000;
    for (const size_t n : kBatchSizes) {
        std::vector<const void *> keys(n);
        std::vector<void *> values(n);
        for (size_t i = 0; i < n; ++i) {
            const int id = c.probe(i + n);
            keys[i] = i % 3 == 1 ? key(c.hash(id), id) : key_of(id);
            values[i] = val(next_value++);
        }
        g_calls.clear();
        int64_t calls = alloc_control::calls();
        ASSERT_EQ(bucketmap_table_set_many(t, n == 0 ? nullptr : keys.data(), n == 0 ? nullptr : values.data(), n), n);
        const int64_t batched_mallocs = alloc_control::calls() - calls;
        const Calls batched = g_calls;
        g_calls.clear();
        calls = alloc_control::calls();
        for (size_t i = 0; i < n; ++i) {
            bucketmap_table_set(u, keys[i], values[i]);
        }
        EXPECT_EQ(batched_mallocs, alloc_control::calls() - calls) << "set_many of " << n;
        ASSERT_EQ(batched, regrouped(g_calls)) << "set_many of " << n;
        ASSERT_EQ(contents_of(t), contents_of(u)) << "set_many of " << n;

        for (size_t i = 0; i < n; ++i) {
            const int id = c.probe(3 * i + 1);
            keys[i] = i % 4 == 1 ? key(c.hash(id), id) : key_of(id);
        }
        g_calls.clear();
        calls = alloc_control::calls();
        alloc_control::fail_all();
        bucketmap_table_remove_many(t, n == 0 ? nullptr : keys.data(), n);
        alloc_control::fail_nth(0);
        EXPECT_EQ(alloc_control::calls(), calls) << "remove_many of " << n << " called malloc";
        const Calls removed = g_calls;
        g_calls.clear();
        for (size_t i = 0; i < n; ++i) {
            bucketmap_table_remove(u, keys[i]);
        }
        ASSERT_EQ(removed, regrouped(g_calls)) << "remove_many of " << n;
        ASSERT_EQ(contents_of(t), contents_of(u)) << "remove_many of " << n;
    }
    EXPECT_EQ(check_map(u->map), "");
    bucketmap_table_destroy(u);
}

// upsert_many against its loop of upserts, as set_many against its sets:
// the same contents and order, calls and mallocs, and per key the slot and
// the inserted flag of the single call. A key repeated within a batch gets
// the slot it got first, inserted 1 then 0.
TEST_P(GetMany, UpsertManyMatchesItsLoopOfUpserts) {
    const GetManyCase &c = GetParam();
    bucketmap_table *u = bucketmap_table_create(key_hash, key_compare);
    for (bucketmap_table *table : {t, u}) {
        for (int id = 0; id < c.stored; ++id) {
            if (!c.skipped(id)) {
                bucketmap_table_set(table, key_of(id), val(id + 1));
            }
        }
    }
    ASSERT_EQ(contents_of(t), contents_of(u));
    constexpr size_t kGuards = 2;
    int inserted_total = 0;
    for (const size_t n : kBatchSizes) {
        std::vector<const void *> keys(n);
        for (size_t i = 0; i < n; ++i) {
            const int id = c.probe(2 * i + n);
            keys[i] = i % 3 == 1 ? key(c.hash(id), id) : key_of(id);
        }
        std::vector<void **> slots(n + kGuards, nullptr);
        std::vector<int> inserted(n + kGuards, -1);
        g_calls.clear();
        int64_t calls = alloc_control::calls();
        ASSERT_EQ(bucketmap_table_upsert_many(t, n == 0 ? nullptr : keys.data(), n, n == 0 ? nullptr : slots.data(),
                                              n % 2 == 0 ? inserted.data() : nullptr),
                  n);
        const int64_t batched_mallocs = alloc_control::calls() - calls;
        const Calls batched = g_calls;
        g_calls.clear();
        calls = alloc_control::calls();
        std::vector<void **> single(n);
        std::vector<int> single_inserted(n);
        for (size_t i = 0; i < n; ++i) {
            single[i] = bucketmap_table_upsert(u, keys[i], &single_inserted[i]);
            ASSERT_NE(single[i], nullptr);
        }
        EXPECT_EQ(batched_mallocs, alloc_control::calls() - calls) << "upsert_many of " << n;
        ASSERT_EQ(batched, regrouped(g_calls)) << "upsert_many of " << n;
        for (size_t i = 0; i < n; ++i) {
            // The twin's slot of the same entry: equal content, another table.
            ASSERT_EQ(*slots[i], *single[i]) << "upsert_many of " << n << ", key " << i;
            ASSERT_EQ(slots[i], bucketmap_table_upsert(t, keys[i], nullptr)) << "upsert_many of " << n << ", key " << i;
            if (n % 2 == 0) {
                ASSERT_EQ(inserted[i], single_inserted[i]) << "upsert_many of " << n << ", key " << i;
            }
            inserted_total += single_inserted[i];
            // A value through each slot, the same in both tables.
            *slots[i] = val(200000 + i);
            *single[i] = val(200000 + i);
        }
        for (size_t g = n; g < n + kGuards; ++g) {
            EXPECT_EQ(slots[g], nullptr) << "wrote past the end";
            EXPECT_EQ(inserted[g], -1) << "wrote past the end";
        }
        ASSERT_EQ(contents_of(t), contents_of(u)) << "upsert_many of " << n;
    }
    EXPECT_GT(inserted_total, 0) << "the batches should insert";
    g_calls.clear();
    EXPECT_EQ(check_map(u->map), "");
    bucketmap_table_destroy(u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, GetMany, ::testing::ValuesIn(kGetManyCases),
                         [](const ::testing::TestParamInfo<GetManyCase> &info) { return info.param.name; });

TEST(TableDeath, NullTableIsCaught) {
    EXPECT_DEATH(bucketmap_table_set(nullptr, nullptr, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_get(nullptr, nullptr), "Assertion `ht' failed");
    const void *const keys[1] = {nullptr};
    void *values[1] = {};
    EXPECT_DEATH(bucketmap_table_get_many(nullptr, keys, 1, values), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_get_many(nullptr, nullptr, 0, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_set_many(nullptr, nullptr, nullptr, 0), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_remove_many(nullptr, nullptr, 0), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_reserve(nullptr, 0), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_remove(nullptr, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_clear(nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_foreach(nullptr, record_visit, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_destroy(nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_lookup(nullptr, nullptr, nullptr, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_upsert(nullptr, nullptr, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_upsert_many(nullptr, nullptr, 0, nullptr, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_take(nullptr, nullptr, nullptr, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_remove_if(nullptr, nullptr, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_first(nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_iter_remove(nullptr, bucketmap_table_iter{}), "Assertion `ht' failed");
}

TEST(TableDeath, RemoveOfANodeWithoutItemIsCaught) {
    bucketmap_table *t = bucketmap_table_create(key_hash, key_compare);
    const Key k{3, 1};
    bucketmap_insert(t->map, 3, nullptr);
    EXPECT_DEATH(bucketmap_table_remove(t, &k), "Assertion `item' failed");
    bucketmap_take(t->map, 3);
    bucketmap_table_destroy(t);
}

}  // namespace
