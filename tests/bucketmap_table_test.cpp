#include "bucketmap_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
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

uint32_t key_hash(const void *k) {
    const Key *key = static_cast<const Key *>(k);
    char entry[32];
    std::snprintf(entry, sizeof entry, "h%d", key->id);
    g_calls.emplace_back(entry);
    return key->hash;
}

int key_compare(const void *stored, const void *probe) {
    const Key *a = static_cast<const Key *>(stored);
    const Key *b = static_cast<const Key *>(probe);
    char entry[32];
    std::snprintf(entry, sizeof entry, "c%d,%d", a->id, b->id);
    g_calls.emplace_back(entry);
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

TEST_F(Table, DestroyFreesEveryItem) {
    for (int i = 0; i < 1000; ++i) {
        bucketmap_table_set(t, key(static_cast<uint32_t>(i % 300), i), val(i));
    }
    EXPECT_EQ(entries(), 1000);
    // TearDown destroys, checks that no callback ran and that nothing is left.
}

TEST(TableDeath, NullTableIsCaught) {
    EXPECT_DEATH(bucketmap_table_set(nullptr, nullptr, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_get(nullptr, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_remove(nullptr, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_clear(nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_foreach(nullptr, record_visit, nullptr), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_destroy(nullptr), "Assertion `ht' failed");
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
