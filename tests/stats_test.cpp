// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The introspection calls against a count made here from the public records,
// on maps shaped by hand: without buckets, emptied, one long chain, runs of
// equal keys, after shrinks and after erases; and the table's size and stats
// through sets, replacing sets, removes and a clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bucketmap.h"
#include "bucketmap_table.h"
#include "support/alloc_control.h"
#include "support/map_checker.h"

namespace {

void *val(uintptr_t n) {
    return reinterpret_cast<void *>(n);
}

// The figures counted another way: per bucket, the nodes of each key (a
// key's nodes are contiguous, which check_map() confirms, so that is the
// length of its run) and the chain's length.
bucketmap_stats brute_force(const bucketmap *map) {
    bucketmap_stats s{};
    const bucketmap_data *rec = map->data.record;
    const auto *end = reinterpret_cast<const bucketmap_node *>(rec);
    s.count = static_cast<size_t>(rec->count);
    s.bucket_count = static_cast<size_t>(rec->bucket_count);
    for (int32_t i = 0; i < rec->bucket_count; ++i) {
        std::map<uint32_t, size_t> per_key;
        size_t chain = 0;
        for (const bucketmap_node *n = rec->buckets[i]; n != end; n = n->next) {
            ++per_key[n->key];
            ++chain;
        }
        for (const auto &[key, nodes] : per_key) {
            s.longest_run = std::max(s.longest_run, nodes);
        }
        if (chain > 0) {
            ++s.buckets_used;
        }
        s.longest_chain = std::max(s.longest_chain, chain);
        ++s.chain_lengths[chain < 8 ? chain : 8];
    }
    return s;
}

void expect_same(const bucketmap_stats &got, const bucketmap_stats &want) {
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.bucket_count, want.bucket_count);
    EXPECT_EQ(got.buckets_used, want.buckets_used);
    EXPECT_EQ(got.longest_chain, want.longest_chain);
    EXPECT_EQ(got.longest_run, want.longest_run);
    for (size_t len = 0; len < 9; ++len) {
        EXPECT_EQ(got.chain_lengths[len], want.chain_lengths[len]) << "chains of " << len << (len == 8 ? "+" : "");
    }
}

// 17 * 37 * 67 * 131: multiples of it share bucket 0 at every count up to 131.
constexpr uint32_t kOneChain = 17u * 37u * 67u * 131u;

struct Shape {
    const char *name;
    std::function<void(bucketmap *)> build;
    // A few figures known from the shape itself, so that a fault shared by
    // the library and the brute-force count still shows; 0 means unchecked.
    size_t longest_chain;
    size_t longest_run;
};

void PrintTo(const Shape &s, std::ostream *os) {
    *os << s.name;
}

void erase_every_other(bucketmap *m) {
    bucketmap_iter it = bucketmap_first_node(m);
    for (bool drop = true; !bucketmap_iter_is_null(it); drop = !drop) {
        it = drop ? bucketmap_erase(m, it) : bucketmap_iter_next(it);
    }
}

const Shape kShapes[] = {
    {"WithoutBuckets", [](bucketmap *) {}, 0, 0},
    {"EmptiedByErase",
     [](bucketmap *m) {
         for (uint32_t k = 0; k < 40; ++k) {
             bucketmap_insert(m, k, val(k + 1));
         }
         for (bucketmap_iter it = bucketmap_first_node(m); !bucketmap_iter_is_null(it);) {
             it = bucketmap_erase(m, it);
         }
     },
     0, 0},
    {"OneLongChain",
     [](bucketmap *m) {
         for (uint32_t i = 0; i < 100; ++i) {
             bucketmap_insert(m, 3u + i * kOneChain, val(i + 1));
         }
     },
     100, 1},
    {"RunsOfEqualKeys",
     [](bucketmap *m) {
         // Runs of 20, 9 and 8 in one chain (keys 5, 22 and 39 of 17 buckets
         // at first), then spread keys: the map grows past 17 buckets.
         for (uint32_t i = 0; i < 20; ++i) {
             bucketmap_insert(m, 5, val(i + 1));
         }
         for (uint32_t i = 0; i < 9; ++i) {
             bucketmap_insert(m, 5u + kOneChain, val(i + 1));
             bucketmap_insert(m, 5u + 2u * kOneChain, val(i + 1));
         }
         bucketmap_take(m, 5u + 2u * kOneChain);
         for (uint32_t k = 100; k < 160; ++k) {
             bucketmap_insert(m, k, val(k));
         }
     },
     0, 20},
    {"AfterShrinks",
     [](bucketmap *m) {
         for (uint32_t k = 0; k < 2000; ++k) {
             bucketmap_insert(m, k * 2654435761u, val(k + 1));
         }
         for (uint32_t k = 0; k < 1990; ++k) {
             bucketmap_take(m, k * 2654435761u);
         }
         ASSERT_LT(m->data.record->bucket_count, 2000) << "the takes shrank the map";
     },
     0, 1},
    {"AfterErase",
     [](bucketmap *m) {
         for (uint32_t k = 0; k < 3000; ++k) {
             bucketmap_insert(m, k % 700u, val(k + 1));
         }
         erase_every_other(m);
     },
     0, 0},
};

class MapStats : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override {
        m = bucketmap_create();
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override {
        bucketmap_delete(m);
        EXPECT_EQ(heap.live(), 0);
    }
    alloc_control::Scope heap;
    bucketmap *m = nullptr;
};

TEST_P(MapStats, MatchesABruteForceCount) {
    GetParam().build(m);
    ASSERT_EQ(check_map(m), "");
    bucketmap_stats got;
    const alloc_control::Scope reading;
    bucketmap_get_stats(m, &got);
    EXPECT_EQ(reading.calls(), 0) << "stats allocate nothing";
    const bucketmap_stats want = brute_force(m);
    expect_same(got, want);
    size_t buckets = 0;
    for (size_t n : got.chain_lengths) {
        buckets += n;
    }
    EXPECT_EQ(buckets, got.bucket_count);
    if (GetParam().longest_chain != 0) {
        EXPECT_EQ(got.longest_chain, GetParam().longest_chain);
    }
    if (GetParam().longest_run != 0) {
        EXPECT_EQ(got.longest_run, GetParam().longest_run);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, MapStats, ::testing::ValuesIn(kShapes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MapStats, EveryFigureOfASmallMap) {
    bucketmap *m = bucketmap_create();
    ASSERT_NE(m, nullptr);
    // 17 buckets: bucket 1 holds keys 1, 1, 18 (a run of 2), bucket 2 holds 2.
    bucketmap_insert(m, 1, val(1));
    bucketmap_insert(m, 18, val(2));
    bucketmap_insert(m, 1, val(3));
    bucketmap_insert(m, 2, val(4));
    bucketmap_stats s;
    bucketmap_get_stats(m, &s);
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.bucket_count, 17u);
    EXPECT_EQ(s.buckets_used, 2u);
    EXPECT_EQ(s.longest_chain, 3u);
    EXPECT_EQ(s.longest_run, 2u);
    const size_t want[9] = {15, 1, 0, 1, 0, 0, 0, 0, 0};
    for (size_t len = 0; len < 9; ++len) {
        EXPECT_EQ(s.chain_lengths[len], want[len]) << len;
    }
    bucketmap_delete(m);
}

// Keys are ints; the hash keeps their remainder by 7, so keys 0..99 make
// runs of 15 (hashes 0 and 1) and 14 (the other five).
uint32_t mod7(const void *key) {
    return static_cast<uint32_t>(*static_cast<const int *>(key) % 7);
}
int int_compare(const void *stored, const void *key) {
    return *static_cast<const int *>(stored) != *static_cast<const int *>(key);
}

TEST(TableStats, SizeAndStatsFollowTheEntries) {
    static int keys[100];
    static int copies[100];
    bucketmap_table *t = bucketmap_table_create(mod7, int_compare);
    ASSERT_NE(t, nullptr);
    bucketmap_stats s;
    EXPECT_EQ(bucketmap_table_size(t), 0u);
    bucketmap_table_get_stats(t, &s);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.bucket_count, 0u);

    for (int i = 0; i < 100; ++i) {
        keys[i] = copies[i] = i;
        bucketmap_table_set(t, &keys[i], val(1));
    }
    for (int i = 0; i < 100; i += 3) {
        bucketmap_table_set(t, &copies[i], val(2));  // replaces: no new entry
    }
    EXPECT_EQ(bucketmap_table_size(t), 100u);
    bucketmap_table_get_stats(t, &s);
    expect_same(s, brute_force(t->map));
    EXPECT_EQ(s.count, 100u);
    EXPECT_EQ(s.longest_run, 15u);
    EXPECT_EQ(s.buckets_used, 7u);

    for (int i = 0; i < 100; ++i) {
        if (i % 7 < 2) {  // the keys of hashes 0 and 1, the two runs of 15
            bucketmap_table_remove(t, &copies[i]);
        }
    }
    bucketmap_table_remove(t, &copies[0]);  // absent by now
    EXPECT_EQ(bucketmap_table_size(t), 70u);
    bucketmap_table_get_stats(t, &s);
    expect_same(s, brute_force(t->map));
    EXPECT_EQ(s.longest_run, 14u);
    EXPECT_EQ(s.buckets_used, 5u);

    bucketmap_table_clear(t);
    EXPECT_EQ(bucketmap_table_size(t), 0u);
    bucketmap_table_get_stats(t, &s);
    expect_same(s, brute_force(t->map));
    EXPECT_EQ(s.buckets_used, 0u);
    EXPECT_EQ(s.chain_lengths[0], s.bucket_count);
    bucketmap_table_destroy(t);
}

TEST(StatsDeath, NullMapOrTableIsCaught) {
    bucketmap_stats s;
    EXPECT_DEATH(bucketmap_get_stats(nullptr, &s), "Assertion `hash' failed");
    EXPECT_DEATH(bucketmap_table_get_stats(nullptr, &s), "Assertion `ht' failed");
    EXPECT_DEATH(bucketmap_table_size(nullptr), "Assertion `ht' failed");
}

}  // namespace
