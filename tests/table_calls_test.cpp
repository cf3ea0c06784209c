// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// lookup, upsert, take, remove_if and the pull iterator, each against the
// loop of older calls that it stands for.

#include "bucketmap_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support/alloc_control.h"
#include "support/map_checker.h"

namespace {

// A key whose hash the test chooses; keys are equal when their ids are.
struct Key {
    uint32_t hash;
    int id;
};

// The callbacks count their calls; `log` (when set) records them in order.
int64_t g_hashes = 0;
int64_t g_compares = 0;
std::vector<std::string> *g_log = nullptr;

uint32_t key_hash(const void *k) {
    const Key *key = static_cast<const Key *>(k);
    ++g_hashes;
    if (g_log != nullptr) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "h%d", key->id);
        g_log->push_back(entry);
    }
    return key->hash;
}

int key_compare(const void *stored, const void *probe) {
    const Key *a = static_cast<const Key *>(stored);
    const Key *b = static_cast<const Key *>(probe);
    ++g_compares;
    if (g_log != nullptr) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "c%d,%d", a->id, b->id);
        g_log->push_back(entry);
    }
    return a->id == b->id ? 0 : 1;
}

void *val(uintptr_t n) {
    return reinterpret_cast<void *>(n);
}

// Everything a table holds, in traversal order, and its bucket count.
struct Contents {
    std::vector<std::tuple<uint32_t, const void *, void *>> entries;
    int32_t buckets;
    bool operator==(const Contents &) const = default;
};

void PrintTo(const Contents &c, std::ostream *os) {
    *os << c.entries.size() << " entries in " << c.buckets << " buckets";
}

Contents contents_of(bucketmap_table *table) {
    Contents out{{}, table->map->data.record->bucket_count};
    for (bucketmap_iter it = bucketmap_first_node(table->map); !bucketmap_iter_is_null(it);
         it = bucketmap_iter_next(it)) {
        const auto *item = static_cast<const bucketmap_table_item *>(bucketmap_iter_data(it));
        out.entries.emplace_back(bucketmap_iter_key(it), item->key, item->value);
    }
    return out;
}

// The stored keys in foreach's order.
std::vector<const void *> foreach_keys(bucketmap_table *table) {
    std::vector<const void *> out;
    bucketmap_table_foreach(
        table,
        [](const void *key, void *, void *user) { static_cast<std::vector<const void *> *>(user)->push_back(key); },
        &out);
    return out;
}

class Calls : public ::testing::Test {
protected:
    void SetUp() override {
        g_hashes = g_compares = 0;
        g_log = nullptr;
    }
    void TearDown() override {
        for (bucketmap_table *table : tables) {
            EXPECT_EQ(check_map(table->map), "");
            bucketmap_table_destroy(table);
        }
        g_log = nullptr;
        EXPECT_EQ(heap.live(), 0) << "allocations left after destroy";
    }
    bucketmap_table *table() {
        bucketmap_table *table = bucketmap_table_create(key_hash, key_compare);
        EXPECT_NE(table, nullptr);
        return tables.emplace_back(table);
    }
    // A key that lives as long as the test; the table never copies keys.
    const Key *key(uint32_t hash, int id) { return &keys.emplace_back(Key{hash, id}); }

    alloc_control::Scope heap;
    std::vector<bucketmap_table *> tables;
    std::deque<Key> keys;
};

// Three ids per hash: runs of colliding keys, hits at every depth of a run,
// misses inside present runs and absent hashes.
uint32_t run_hash(int id) {
    return static_cast<uint32_t>(id / 3) * 2654435761u;
}

TEST_F(Calls, LookupTellsAStoredNullFromAnAbsentKeyAndCallsWhatGetCalls) {
    bucketmap_table *t = table();
    for (int id = 0; id < 90; id += 2) {
        bucketmap_table_set(t, key(run_hash(id), id), id % 4 == 0 ? nullptr : val(id));
    }
    const Contents before = contents_of(t);
    std::vector<std::string> log;
    g_log = &log;
    for (int id = 0; id < 100; ++id) {
        const Key *probe = key(run_hash(id), id);  // another pointer than the stored key
        log.clear();
        void *const got = bucketmap_table_get(t, probe);
        const std::vector<std::string> get_calls = log;
        log.clear();
        const void *stored = &log;
        void *value = &log;
        alloc_control::fail_all();
        const int found = bucketmap_table_lookup(t, probe, &stored, &value);
        alloc_control::fail_nth(0);
        EXPECT_EQ(log, get_calls) << "id " << id;
        const bool present = id % 2 == 0 && id < 90;
        ASSERT_EQ(found, present ? 1 : 0) << "id " << id;
        if (present) {
            EXPECT_EQ(value, got);
            EXPECT_NE(stored, static_cast<const void *>(probe));
            EXPECT_EQ(static_cast<const Key *>(stored)->id, id);
            EXPECT_EQ(bucketmap_table_lookup(t, probe, nullptr, nullptr), 1);
        } else {
            EXPECT_EQ(stored, static_cast<const void *>(&log)) << "an absent key wrote the outputs";
            EXPECT_EQ(value, static_cast<void *>(&log));
        }
    }
    EXPECT_EQ(contents_of(t), before);
}

// Both tables see the same sequence of keys (stored ones, new ones, repeats
// under new pointers): `t` through upsert, storing a value through the slot,
// `u` through get and then set. They must agree in contents, order and
// bucket count, in what upsert reports and in the comparisons made, with one
// hash per upsert.
TEST_F(Calls, UpsertIsOneHashOneSearchAndMatchesGetThenSet) {
    bucketmap_table *t = table();
    bucketmap_table *u = table();
    std::vector<void **> first_slots;
    for (int step = 0; step < 3000; ++step) {
        const int id = step * 37 % 1400;
        const Key *k = key(run_hash(id), id);
        g_hashes = g_compares = 0;
        int inserted = -1;
        void **const slot = bucketmap_table_upsert(t, k, &inserted);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(g_hashes, 1);
        const int64_t compares = g_compares;
        g_compares = 0;
        void *const old = bucketmap_table_get(u, k);
        EXPECT_EQ(g_compares, compares) << "step " << step;
        const bool fresh = old == nullptr;
        ASSERT_EQ(inserted, fresh ? 1 : 0) << "step " << step;
        ASSERT_EQ(*slot, fresh ? nullptr : old) << "step " << step;
        *slot = val(static_cast<uintptr_t>(step) + 1);
        bucketmap_table_set(u, k, val(static_cast<uintptr_t>(step) + 1));
        EXPECT_EQ(bucketmap_table_upsert(t, k, nullptr), slot) << "the same key, the same slot";
        if (fresh && first_slots.size() < 20) {
            first_slots.push_back(slot);
        }
    }
    ASSERT_EQ(contents_of(t), contents_of(u));
    EXPECT_GT(t->map->data.record->bucket_count, 1000) << "the fill should have grown the table";
    // The first entries' slots survived every growth: items never move.
    for (void **slot : first_slots) {
        const auto *item = reinterpret_cast<const bucketmap_table_item *>(reinterpret_cast<const char *>(slot) -
                                                                          offsetof(bucketmap_table_item, value));
        void *value = nullptr;
        ASSERT_EQ(bucketmap_table_lookup(t, item->key, nullptr, &value), 1);
        EXPECT_EQ(value, *slot);
    }
    // A replacing upsert allocates nothing.
    const Key *stored = key(run_hash(0), 0);
    alloc_control::fail_all();
    int inserted = -1;
    EXPECT_NE(bucketmap_table_upsert(t, stored, &inserted), nullptr);
    alloc_control::fail_nth(0);
    EXPECT_EQ(inserted, 0);
}

// upsert_many on a table of 2^14 buckets or more, where each group's lookups
// are staged before any of its upserts: a key that the group inserts must
// not be inserted again by a later occurrence in the same group, although
// its staged lookup found nothing. Each batch runs on one table and, as a
// loop of upserts, on its twin: the same slots per key (a repeat gets the
// first occurrence's), the same inserted flags, the same contents.
TEST_F(Calls, UpsertManyOnAStagedTableInsertsARepeatedAbsentKeyOnce) {
    constexpr int kStored = 12000;
    constexpr int kGroup = BUCKETMAP_TABLE_SET_GROUP;
    const uint32_t fresh_hash = 0x9e3779b9u;  // no stored key has it
    // Ids of 100000 and up are absent; a negative number -s is stored id s.
    struct Case {
        const char *what;
        std::vector<std::pair<int, uint32_t>> absent;  // id, hash
        std::vector<int> batch;                        // an index into `absent`, or -s
    };
    const std::vector<int> present_fill = [] {
        std::vector<int> fill;
        for (int i = 1; i < kGroup - 1; ++i) {
            fill.push_back(-(i * 97 % kStored));
        }
        return fill;
    }();
    std::vector<int> at_both_ends = {0};
    at_both_ends.insert(at_both_ends.end(), present_fill.begin(), present_fill.end());
    at_both_ends.push_back(0);  // the group's first and last place
    std::vector<int> across_groups = present_fill;
    across_groups.push_back(-5);
    across_groups.insert(across_groups.end(), {0, 0, -7, 0});  // the absent key at kGroup - 1, kGroup, kGroup + 2
    const Case cases[] = {
        {"an absent key twice, a stored one between", {{100000, fresh_hash}}, {0, -3, 0}},
        {"an absent key twice in a stored hash's run", {{100001, run_hash(30)}}, {-30, 0, 0, -31}},
        {"two absent keys of one hash, each twice", {{100002, fresh_hash}, {100003, fresh_hash}}, {0, 1, 1, 0}},
        {"two absent keys whose hashes share their low 6 bits",
         {{100004, fresh_hash}, {100005, fresh_hash + 64}},
         {0, 1, 0, 1}},
        {"an absent key at a group's first and last place", {{100006, fresh_hash}}, at_both_ends},
        {"an absent key thrice, once at the end of a group and twice in the next",
         {{100007, fresh_hash}},
         across_groups},
    };
    for (int id = 0; id < kStored; ++id) {
        ASSERT_TRUE(run_hash(id) != fresh_hash && run_hash(id) != fresh_hash + 64) << "no stored key has a fresh hash";
    }
    std::vector<const Key *> stored(kStored);
    for (const Case &c : cases) {
        bucketmap_table *t = table();
        bucketmap_table *u = table();
        for (int id = 0; id < kStored; ++id) {
            stored[static_cast<size_t>(id)] = key(run_hash(id), id);
        }
        for (bucketmap_table *twin : {t, u}) {
            ASSERT_EQ(bucketmap_table_reserve(twin, 16384), 1);
            for (int id = 0; id < kStored; ++id) {
                bucketmap_table_set(twin, stored[static_cast<size_t>(id)], val(static_cast<uintptr_t>(id) + 1));
            }
            ASSERT_GE(twin->map->data.record->bucket_count, 16384) << c.what << ": the staged path's size";
        }
        std::vector<const void *> keys;
        std::vector<const Key *> absent;
        for (const auto &[id, hash] : c.absent) {
            absent.push_back(key(hash, id));
        }
        for (const int entry : c.batch) {
            // A stored key's equal copy, or the very absent key each time.
            keys.push_back(entry < 0 ? key(run_hash(-entry), -entry) : absent[static_cast<size_t>(entry)]);
        }
        const size_t n = keys.size();
        std::vector<void **> slots(n, nullptr);
        std::vector<int> inserted(n, -1);
        ASSERT_EQ(bucketmap_table_upsert_many(t, keys.data(), n, slots.data(), inserted.data()), n) << c.what;
        for (size_t i = 0; i < n; ++i) {
            int single_inserted = -1;
            void **const single = bucketmap_table_upsert(u, keys[i], &single_inserted);
            ASSERT_NE(single, nullptr);
            EXPECT_EQ(inserted[i], single_inserted) << c.what << ", key " << i;
            if (single_inserted == 1) {
                *single = val(1000000 + i);
            }
            ASSERT_NE(slots[i], nullptr) << c.what << ", key " << i;
            EXPECT_EQ(slots[i], bucketmap_table_upsert(t, keys[i], nullptr)) << c.what << ", key " << i;
            if (inserted[i] == 1) {
                EXPECT_EQ(*slots[i], nullptr) << c.what << ", key " << i << ": a new entry's value";
                *slots[i] = val(1000000 + i);
            }
        }
        EXPECT_EQ(bucketmap_table_size(t), kStored + c.absent.size()) << c.what << ": each absent key added once";
        EXPECT_EQ(contents_of(t), contents_of(u)) << c.what;
    }
}

// take against lookup-then-remove on a twin table: the same results, the
// same outputs, the same contents; an absent key leaves the outputs alone,
// and take never shrinks.
TEST_F(Calls, TakeHandsBackWhatLookupSawAndRemovesAsRemoveDoes) {
    bucketmap_table *t = table();
    bucketmap_table *u = table();
    for (int id = 0; id < 600; ++id) {
        if (id % 5 != 0) {
            const Key *k = key(run_hash(id), id);
            for (bucketmap_table *table : {t, u}) {
                bucketmap_table_set(table, k, val(static_cast<uintptr_t>(id) * 2 + 1));
            }
        }
    }
    const int32_t buckets = t->map->data.record->bucket_count;
    for (int step = 0; step < 900; ++step) {
        const int id = step * 7 % 650;
        const Key *probe = key(run_hash(id), id);
        const void *want_key = &keys;
        void *want_value = &keys;
        const int present = bucketmap_table_lookup(u, probe, &want_key, &want_value);
        bucketmap_table_remove(u, probe);
        const void *got_key = &keys;
        void *got_value = &keys;
        g_hashes = 0;
        alloc_control::fail_all();
        const int taken = step % 3 == 0 ? bucketmap_table_take(t, probe, nullptr, nullptr)
                                        : bucketmap_table_take(t, probe, &got_key, &got_value);
        alloc_control::fail_nth(0);
        EXPECT_EQ(g_hashes, 1);
        ASSERT_EQ(taken, present) << "step " << step;
        if (step % 3 != 0) {
            EXPECT_EQ(got_key, want_key) << "step " << step;
            EXPECT_EQ(got_value, want_value) << "step " << step;
        }
    }
    ASSERT_EQ(contents_of(t), contents_of(u));
    EXPECT_LT(bucketmap_table_size(t), 100u) << "most entries should be gone";
    EXPECT_EQ(t->map->data.record->bucket_count, buckets) << "take shrank the table";
}

TEST_F(Calls, TheIteratorWalksInForeachOrderAndStopsAtTheEnd) {
    bucketmap_table *t = table();
    bucketmap_table_iter it = bucketmap_table_first(t);
    EXPECT_TRUE(bucketmap_table_iter_done(it)) << "a table without buckets";
    for (int id = 0; id < 500; ++id) {
        bucketmap_table_set(t, key(run_hash(id), id), val(static_cast<uintptr_t>(id) + 1));
    }
    for (int id = 0; id < 500; ++id) {
        bucketmap_table_remove(t, key(run_hash(id), id));
    }
    EXPECT_TRUE(bucketmap_table_iter_done(bucketmap_table_first(t))) << "an emptied table with buckets";
    for (int id = 0; id < 500; ++id) {
        bucketmap_table_set(t, key(run_hash(id), id), id == 7 ? nullptr : val(static_cast<uintptr_t>(id) + 1));
    }
    std::vector<std::pair<const void *, void *>> want;
    bucketmap_table_foreach(
        t,
        [](const void *key, void *value, void *user) {
            static_cast<std::vector<std::pair<const void *, void *>> *>(user)->emplace_back(key, value);
        },
        &want);
    std::vector<std::pair<const void *, void *>> got;
    g_hashes = g_compares = 0;
    for (it = bucketmap_table_first(t); !bucketmap_table_iter_done(it); it = bucketmap_table_next(it)) {
        got.emplace_back(bucketmap_table_iter_key(it), bucketmap_table_iter_value(it));
    }
    EXPECT_EQ(g_hashes + g_compares, 0) << "a walk calls no callback";
    EXPECT_EQ(got, want);
    EXPECT_EQ(bucketmap_table_iter_key(it), nullptr);
    EXPECT_EQ(bucketmap_table_iter_value(it), nullptr);
    EXPECT_TRUE(bucketmap_table_iter_done(bucketmap_table_next(it))) << "next at the end stays there";
    EXPECT_TRUE(bucketmap_table_iter_done(bucketmap_table_iter_remove(t, it))) << "remove at the end does nothing";
    EXPECT_EQ(bucketmap_table_size(t), 500u);

    // A walk stopped halfway resumes, across a replacing set, an upsert of a
    // present key and the removal of other entries (already passed, and not
    // yet reached, which are then not visited).
    it = bucketmap_table_first(t);
    for (size_t i = 0; i < 250; ++i) {
        it = bucketmap_table_next(it);
    }
    const void *const here = bucketmap_table_iter_key(it);
    bucketmap_table_set(t, here, val(9999));
    EXPECT_NE(bucketmap_table_upsert(t, here, nullptr), nullptr);
    bucketmap_table_remove(t, want[10].first);
    bucketmap_table_remove(t, want[300].first);
    size_t rest = 0;
    for (; !bucketmap_table_iter_done(it); it = bucketmap_table_next(it)) {
        ASSERT_EQ(bucketmap_table_iter_key(it), want[250 + rest + (rest >= 50 ? 1 : 0)].first);
        ++rest;
    }
    EXPECT_EQ(rest, 249u);
}

// A key set that the removal walks are tried on, with a predicate over ids.
struct RemovalCase {
    const char *name;
    int entries;
    uint32_t (*hash)(int id);
    bool reserve;  // reserve first: the bucket count is then known before the fill
};

void PrintTo(const RemovalCase &c, std::ostream *os) {
    *os << c.name;
}

// With the table reserved for 4000 entries (4099 buckets), these hashes all
// fall into bucket 0: one chain of distinct hashes.
constexpr uint32_t kLongChainBuckets = 4099;

const RemovalCase kRemovalCases[] = {
    {"ConstantHash", 4000, [](int) { return 7u; }, false},
    {"RunsOfThree", 3000, run_hash, false},
    {"LongChain", 4000, [](int id) { return static_cast<uint32_t>(id) * kLongChainBuckets; }, true},
    // 280000 entries: 2^19 buckets and more, well beyond the caches.
    {"HalfAMillionBuckets", 280000, [](int id) { return static_cast<uint32_t>(id) * 2654435761u; }, false},
};

// Which entries a walk removes: none, all, every other, or a pattern that
// keeps and drops runs.
const std::pair<const char *, bool (*)(int)> kPredicates[] = {
    {"none", [](int) { return false; }},
    {"all", [](int) { return true; }},
    {"odd", [](int id) { return id % 2 == 1; }},
    {"mixed", [](int id) { return id % 7 < 3; }},
};

class Removal : public Calls, public ::testing::WithParamInterface<RemovalCase> {
protected:
    bucketmap_table *filled() {
        const RemovalCase &c = GetParam();
        bucketmap_table *t = table();
        if (c.reserve) {
            EXPECT_EQ(bucketmap_table_reserve(t, static_cast<size_t>(c.entries)), 1);
        }
        for (int id = 0; id < c.entries; ++id) {
            bucketmap_table_set(t, &ids[static_cast<size_t>(id)], val(static_cast<uintptr_t>(id) + 1));
        }
        if (c.reserve) {
            EXPECT_EQ(t->map->data.record->bucket_count, static_cast<int32_t>(kLongChainBuckets));
            bucketmap_stats stats;
            bucketmap_table_get_stats(t, &stats);
            EXPECT_EQ(stats.longest_chain, static_cast<size_t>(c.entries));
        }
        return t;
    }
    void SetUp() override {
        Calls::SetUp();
        const RemovalCase &c = GetParam();
        for (int id = 0; id < c.entries; ++id) {
            ids.push_back(Key{c.hash(id), id});
        }
    }
    std::vector<Key> ids;
};

struct Offered {
    bool (*pred)(int id);
    std::vector<const void *> keys;
};

int offer(const void *key, void *value, void *user) {
    auto *offered = static_cast<Offered *>(user);
    offered->keys.push_back(key);
    const int id = static_cast<const Key *>(key)->id;
    EXPECT_EQ(value, val(static_cast<uintptr_t>(id) + 1));
    return offered->pred(id) ? 1 : 0;
}

// remove_if and a walk with iter_remove against the reference (foreach,
// collect the keys, remove them one by one): each entry offered or visited
// exactly once in foreach's order, the same entries left in the same order,
// the bucket count unchanged.
TEST_P(Removal, RemoveIfAndIterRemoveOfferEachEntryOnceAndNeverShrink) {
    for (const auto &[name, pred] : kPredicates) {
        SCOPED_TRACE(name);
        bucketmap_table *a = filled();
        bucketmap_table *b = filled();
        bucketmap_table *ref = filled();
        const std::vector<const void *> order = foreach_keys(ref);
        const int32_t buckets = ref->map->data.record->bucket_count;
        if (GetParam().entries > 100000) {
            ASSERT_GE(buckets, int32_t{1} << 19);
        }
        size_t want = 0;
        for (const void *k : order) {
            if (pred(static_cast<const Key *>(k)->id)) {
                bucketmap_table_remove(ref, k);
                ++want;
            }
        }

        Offered offered{pred, {}};
        g_hashes = g_compares = 0;
        alloc_control::fail_all();
        EXPECT_EQ(bucketmap_table_remove_if(a, offer, &offered), want);
        alloc_control::fail_nth(0);
        EXPECT_EQ(g_hashes + g_compares, 0) << "remove_if called hash_fn or compare_fn";
        EXPECT_TRUE(offered.keys == order) << "remove_if did not offer each entry once in foreach's order";

        std::vector<const void *> visited;
        size_t removed = 0;
        for (bucketmap_table_iter it = bucketmap_table_first(b); !bucketmap_table_iter_done(it);) {
            const void *k = bucketmap_table_iter_key(it);
            visited.push_back(k);
            if (pred(static_cast<const Key *>(k)->id)) {
                it = bucketmap_table_iter_remove(b, it);
                ++removed;
            } else {
                it = bucketmap_table_next(it);
            }
        }
        EXPECT_EQ(removed, want);
        EXPECT_TRUE(visited == order) << "the removing walk did not visit each entry once in foreach's order";

        const Contents left = contents_of(ref);
        EXPECT_EQ(left.buckets, buckets);
        EXPECT_TRUE(contents_of(a) == left) << "remove_if";
        EXPECT_TRUE(contents_of(b) == left) << "iter_remove";
        for (bucketmap_table *table : {a, b, ref}) {
            EXPECT_EQ(check_map(table->map), "");
            bucketmap_table_destroy(table);
        }
        tables.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Removal, ::testing::ValuesIn(kRemovalCases),
                         [](const ::testing::TestParamInfo<RemovalCase> &info) { return info.param.name; });

}  // namespace
