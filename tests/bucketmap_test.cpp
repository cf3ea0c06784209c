// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

#include "bucketmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "support/alloc_control.h"
#include "support/map_checker.h"

namespace {

void *val(uintptr_t n) {
    return reinterpret_cast<void *>(n);
}

bucketmap_node *sentinel(bucketmap *m) {
    return reinterpret_cast<bucketmap_node *>(m->data.record);
}

using Entry = std::pair<uint32_t, void *>;

std::vector<Entry> chain(bucketmap *m, int32_t bucket) {
    std::vector<Entry> out;
    for (bucketmap_node *n = m->data.record->buckets[bucket]; n != sentinel(m); n = n->next) {
        out.emplace_back(n->key, n->value);
    }
    return out;
}

std::vector<Entry> walk(bucketmap *m) {
    std::vector<Entry> out;
    for (bucketmap_iter it = bucketmap_first_node(m); !bucketmap_iter_is_null(it); it = bucketmap_iter_next(it)) {
        out.emplace_back(bucketmap_iter_key(it), bucketmap_iter_data(it));
    }
    return out;
}

// Owns a map and proves, when the test ends, that deleting it frees every
// allocation made since the test began.
class Map : public ::testing::Test {
protected:
    void SetUp() override {
        m = bucketmap_create();
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override {
        EXPECT_EQ(check_map(m), "");
        bucketmap_delete(m);
        EXPECT_EQ(heap.live(), 0) << "allocations left after delete";
    }
    bucketmap_data *rec() const { return m->data.record; }
    void insert_keys(uint32_t first, uint32_t n) {
        for (uint32_t k = first; k < first + n; ++k) {
            ASSERT_FALSE(bucketmap_iter_is_null(bucketmap_insert(m, k, val(k))));
        }
    }

    alloc_control::Scope heap;  // constructed before the map: counts its allocations too
    bucketmap *m = nullptr;
};

TEST_F(Map, NewMapHasNoBucketsAndFindsNothing) {
    EXPECT_EQ(rec()->sentinel_next, nullptr);
    EXPECT_EQ(rec()->buckets, nullptr);
    EXPECT_EQ(rec()->count, 0);
    EXPECT_EQ(rec()->node_size, static_cast<int32_t>(sizeof(bucketmap_node)));
    EXPECT_EQ(rec()->min_bits, 4);
    EXPECT_EQ(rec()->bits, 0);
    EXPECT_EQ(rec()->bucket_count, 0);

    const bucketmap_iter found = bucketmap_find(m, 7);
    EXPECT_EQ(found.map, m);
    EXPECT_EQ(found.node, sentinel(m));
    EXPECT_EQ(bucketmap_iter_is_null(found), 1);
    EXPECT_EQ(bucketmap_iter_key(found), 0u);
    EXPECT_EQ(bucketmap_iter_data(found), nullptr);

    EXPECT_EQ(bucketmap_take(m, 7), nullptr);
    EXPECT_EQ(rec()->buckets, nullptr);
    EXPECT_EQ(bucketmap_first_node(m).node, sentinel(m));
    EXPECT_EQ(heap.live(), 2) << "a new map is a handle and a record, nothing more";
}

TEST_F(Map, FirstInsertMakesSeventeenBuckets) {
    const bucketmap_iter it = bucketmap_insert(m, 40, val(1));
    ASSERT_FALSE(bucketmap_iter_is_null(it));
    EXPECT_EQ(it.map, m);
    EXPECT_EQ(bucketmap_iter_key(it), 40u);
    EXPECT_EQ(bucketmap_iter_data(it), val(1));
    EXPECT_EQ(rec()->bits, 4);
    EXPECT_EQ(rec()->bucket_count, 17);
    EXPECT_EQ(rec()->count, 1);
    for (int32_t b = 0; b < 17; ++b) {
        const std::vector<Entry> expected = b == 40 % 17 ? std::vector<Entry>{{40, val(1)}} : std::vector<Entry>{};
        EXPECT_EQ(chain(m, b), expected) << b;
    }
}

// Growth happens exactly on the insert that finds count == bucket_count, and
// walks the delta table: every count up to exponent 17 is checked.
TEST_F(Map, GrowsThroughTheBucketCountTable) {
    const std::vector<int32_t> expected = {17,   37,   67,   131,   257,   521,   1031,
                                           2053, 4099, 8201, 16409, 32771, 65537, 131093};
    std::vector<int32_t> seen;
    for (uint32_t i = 0; i < 65538; ++i) {  // the last insert grows to 131093
        const int32_t before = rec()->bucket_count;
        const int16_t bits_before = rec()->bits;
        ASSERT_FALSE(bucketmap_iter_is_null(bucketmap_insert(m, i * 2654435761u, nullptr)));
        if (static_cast<int32_t>(i) >= before) {
            ASSERT_EQ(rec()->bits, bits_before == 0 ? 4 : bits_before + 1) << "insert " << i;
            seen.push_back(rec()->bucket_count);
        } else {
            ASSERT_EQ(rec()->bucket_count, before) << "insert " << i;
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(rec()->bits, 17);
}

TEST_F(Map, EqualKeysComeNewestFirst) {
    bucketmap_insert(m, 5, val(1));
    bucketmap_insert(m, 5, val(2));
    bucketmap_insert(m, 5, val(3));
    bucketmap_iter it = bucketmap_find(m, 5);
    EXPECT_EQ(bucketmap_iter_data(it), val(3));
    it = bucketmap_iter_next(it);
    EXPECT_EQ(bucketmap_iter_data(it), val(2));
    it = bucketmap_iter_next(it);
    EXPECT_EQ(bucketmap_iter_data(it), val(1));

    EXPECT_EQ(bucketmap_take(m, 5), val(3));
    EXPECT_EQ(bucketmap_take(m, 5), val(2));
    EXPECT_EQ(bucketmap_take(m, 5), val(1));
    EXPECT_EQ(bucketmap_take(m, 5), nullptr);
    EXPECT_EQ(rec()->count, 0);
}

TEST_F(Map, NewKeyGoesToTheEndOfItsChainAndDuplicatesToTheFrontOfTheirRun) {
    // 1, 18 and 35 all fall in bucket 1 of 17.
    bucketmap_insert(m, 1, val(1));
    bucketmap_insert(m, 18, val(18));
    bucketmap_insert(m, 35, val(35));
    EXPECT_EQ(chain(m, 1), (std::vector<Entry>{{1, val(1)}, {18, val(18)}, {35, val(35)}}));
    bucketmap_insert(m, 18, val(99));
    EXPECT_EQ(chain(m, 1), (std::vector<Entry>{{1, val(1)}, {18, val(99)}, {18, val(18)}, {35, val(35)}}));
    EXPECT_EQ(bucketmap_iter_data(bucketmap_find(m, 18)), val(99));
    EXPECT_EQ(bucketmap_iter_data(bucketmap_find(m, 35)), val(35));
    EXPECT_TRUE(bucketmap_iter_is_null(bucketmap_find(m, 52)));  // same bucket, absent
}

// Runs move whole, keep their order, and are appended to their new chain in
// old bucket order, then chain order.
TEST_F(Map, GrowthAppendsRunsInOrder) {
    // Keys chosen by their buckets of 17 and of 37:
    //   629 = 17*37 -> 0 and 0;  0 -> 0 and 0;  17 -> 0 and 17;  37 -> 3 and 0.
    bucketmap_insert(m, 629, val(1));
    bucketmap_insert(m, 0, val(2));
    bucketmap_insert(m, 0, val(3));
    bucketmap_insert(m, 0, val(4));
    bucketmap_insert(m, 17, val(5));
    bucketmap_insert(m, 37, val(6));
    ASSERT_EQ(chain(m, 0), (std::vector<Entry>{{629, val(1)}, {0, val(4)}, {0, val(3)}, {0, val(2)}, {17, val(5)}}));
    std::vector<bucketmap_node *> nodes;
    for (uint32_t k = 1000; nodes.size() < 11; ++k) {
        if (k % 37 != 0 && k % 37 != 17) {
            nodes.push_back(bucketmap_insert(m, k, val(k)).node);
        }
    }
    ASSERT_EQ(rec()->bucket_count, 17);
    ASSERT_EQ(rec()->count, 17);
    nodes.push_back(bucketmap_insert(m, 5000 * 37 + 1, nullptr).node);  // grows first
    ASSERT_EQ(rec()->bucket_count, 37);

    EXPECT_EQ(chain(m, 0), (std::vector<Entry>{{629, val(1)}, {0, val(4)}, {0, val(3)}, {0, val(2)}, {37, val(6)}}));
    EXPECT_EQ(chain(m, 17), (std::vector<Entry>{{17, val(5)}}));
    for (bucketmap_node *n : nodes) {  // relinked, never moved
        EXPECT_EQ(bucketmap_find(m, n->key).node, n);
    }
}

TEST_F(Map, WalkVisitsEveryNodeOnceInBucketOrder) {
    for (uint32_t i = 0; i < 3000; ++i) {
        bucketmap_insert(m, (i * 7919u) % 1500u, val(i + 1));  // every key twice
    }
    std::vector<Entry> by_buckets;
    for (int32_t b = 0; b < rec()->bucket_count; ++b) {
        const std::vector<Entry> c = chain(m, b);
        by_buckets.insert(by_buckets.end(), c.begin(), c.end());
    }
    EXPECT_EQ(walk(m), by_buckets);
    EXPECT_EQ(by_buckets.size(), 3000u);
}

TEST_F(Map, IteratingPastTheEnd) {
    bucketmap_insert(m, 3, val(3));
    bucketmap_insert(m, 16, val(16));  // the last bucket of 17
    bucketmap_iter it = bucketmap_find(m, 16);
    it = bucketmap_iter_next(it);
    EXPECT_EQ(it.node, sentinel(m));
    EXPECT_EQ(bucketmap_iter_is_null(it), 1);
    it = bucketmap_iter_next(it);
    EXPECT_EQ(it.map, m);
    EXPECT_EQ(it.node, nullptr);
    EXPECT_EQ(bucketmap_iter_is_null(it), 1);
    EXPECT_EQ(bucketmap_iter_key(it), 0u);
    EXPECT_EQ(bucketmap_iter_data(it), nullptr);
}

TEST_F(Map, EraseReturnsTheSuccessor) {
    // Bucket 2 of 17 holds 2, 19, 19; bucket 5 holds 5.
    bucketmap_insert(m, 2, val(1));
    bucketmap_insert(m, 19, val(2));
    bucketmap_insert(m, 19, val(3));
    bucketmap_insert(m, 5, val(4));

    bucketmap_iter it = bucketmap_erase(m, bucketmap_find(m, 19));  // mid-chain, newest of its run
    EXPECT_EQ(bucketmap_iter_data(it), val(2));
    it = bucketmap_erase(m, it);  // end of its chain: next bucket's head follows
    EXPECT_EQ(bucketmap_iter_data(it), val(4));
    EXPECT_EQ(chain(m, 2), (std::vector<Entry>{{2, val(1)}}));
    it = bucketmap_erase(m, it);  // last node of the map
    EXPECT_EQ(it.node, sentinel(m));
    EXPECT_EQ(rec()->count, 1);

    const bucketmap_iter same = bucketmap_erase(m, it);  // at the sentinel: nothing happens
    EXPECT_EQ(same.map, it.map);
    EXPECT_EQ(same.node, it.node);
    EXPECT_EQ(rec()->count, 1);
}

TEST_F(Map, EraseWalkEmptiesTheMapAndKeepsItsBuckets) {
    insert_keys(0, 200);
    const int32_t buckets = rec()->bucket_count;
    bucketmap_node **const array = rec()->buckets;
    int erased = 0;
    for (bucketmap_iter it = bucketmap_first_node(m); !bucketmap_iter_is_null(it); it = bucketmap_erase(m, it)) {
        ++erased;
    }
    EXPECT_EQ(erased, 200);
    EXPECT_EQ(rec()->count, 0);
    EXPECT_EQ(rec()->bucket_count, buckets);
    EXPECT_EQ(rec()->buckets, array);
    EXPECT_EQ(bucketmap_first_node(m).node, sentinel(m));
}

// erase_if against the walk that erases as it goes: runs of equal keys and
// chains of several keys, each node offered once in traversal order, the
// same nodes left in the same order, and never a shrink, even when all go.
TEST_F(Map, EraseIfOffersEachNodeOnceAndRemovesWhatItAccepts) {
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_FALSE(bucketmap_iter_is_null(bucketmap_insert(m, i % 40 * 131, val(i + 1))));
    }
    bucketmap *ref = bucketmap_create();
    for (uint32_t i = 0; i < 300; ++i) {
        bucketmap_insert(ref, i % 40 * 131, val(i + 1));
    }
    const int32_t buckets = rec()->bucket_count;
    const std::vector<Entry> order = walk(m);
    struct Seen {
        std::vector<Entry> offered;
    } seen;
    const auto odd = [](uint32_t key, void *value, void *user) {
        static_cast<Seen *>(user)->offered.emplace_back(key, value);
        return static_cast<int>(reinterpret_cast<uintptr_t>(value) % 2);
    };
    size_t want = 0;
    for (bucketmap_iter it = bucketmap_first_node(ref); !bucketmap_iter_is_null(it);) {
        if (reinterpret_cast<uintptr_t>(bucketmap_iter_data(it)) % 2 == 1) {
            it = bucketmap_erase(ref, it);
            ++want;
        } else {
            it = bucketmap_iter_next(it);
        }
    }
    alloc_control::fail_all();
    EXPECT_EQ(bucketmap_erase_if(m, odd, &seen), want);
    alloc_control::fail_nth(0);
    EXPECT_EQ(seen.offered, order);
    EXPECT_EQ(walk(m), walk(ref));
    EXPECT_EQ(rec()->bucket_count, buckets);
    EXPECT_EQ(check_map(m), "");
    EXPECT_EQ(bucketmap_erase_if(
                  m, [](uint32_t, void *, void *) { return 1; }, nullptr),
              150u);
    EXPECT_EQ(rec()->count, 0);
    EXPECT_EQ(rec()->bucket_count, buckets);
    bucketmap_delete(ref);
}

// 68 keys take the map to exponent 7 (131 buckets). Each row: the count left
// after a take, and the bucket count expected then.
TEST_F(Map, TakeShrinksByTwoExponentsDownToFour) {
    insert_keys(0, 68);
    ASSERT_EQ(rec()->bucket_count, 131);
    const std::vector<std::pair<int32_t, int32_t>> rows = {
        {17, 131}, {16, 37}, {5, 37}, {4, 17}, {0, 17},
    };
    uint32_t next_key = 0;
    for (auto [left, buckets] : rows) {
        while (rec()->count > left) {
            ASSERT_EQ(bucketmap_take(m, next_key), val(next_key));
            ++next_key;
        }
        EXPECT_EQ(rec()->bucket_count, buckets) << "with " << left << " left";
    }
}

TEST_F(Map, OnlyTakeOfAPresentKeyShrinks) {
    insert_keys(0, 68);
    bucketmap_iter it = bucketmap_first_node(m);
    while (rec()->count > 2) {
        it = bucketmap_erase(m, it);
    }
    EXPECT_EQ(rec()->bucket_count, 131) << "erase never shrinks";
    const uint32_t left = bucketmap_iter_key(bucketmap_first_node(m));

    EXPECT_EQ(bucketmap_take(m, 100000), nullptr);
    EXPECT_EQ(rec()->bucket_count, 131) << "a take that removes nothing makes no shrink check";

    EXPECT_EQ(bucketmap_take(m, left), val(left));
    EXPECT_EQ(rec()->bits, 5) << "one take shrinks by two exponents, once";
    EXPECT_EQ(walk(m).size(), 1u);
}

TEST_F(Map, FailedCreateLeaksNothing) {
    for (int nth : {1, 2}) {
        alloc_control::Scope scope;
        alloc_control::fail_nth(nth);
        EXPECT_EQ(bucketmap_create(), nullptr) << "allocation " << nth;
        EXPECT_EQ(scope.live(), 0) << "allocation " << nth;
    }
}

TEST_F(Map, FailedFirstGrowthChangesNothing) {
    alloc_control::fail_nth(1);
    const bucketmap_iter it = bucketmap_insert(m, 1, val(1));
    EXPECT_EQ(it.map, m);
    EXPECT_EQ(it.node, nullptr);
    EXPECT_EQ(rec()->bits, 0);
    EXPECT_EQ(rec()->bucket_count, 0);
    EXPECT_EQ(rec()->buckets, nullptr);
    EXPECT_EQ(rec()->count, 0);
    EXPECT_EQ(heap.live(), 2);

    EXPECT_FALSE(bucketmap_iter_is_null(bucketmap_insert(m, 1, val(1))));
    EXPECT_EQ(rec()->bucket_count, 17);
}

TEST_F(Map, FailedNodeAllocationKeepsTheGrowth) {
    alloc_control::fail_nth(2);  // the array succeeds, the node fails
    EXPECT_EQ(bucketmap_insert(m, 1, val(1)).node, nullptr);
    EXPECT_EQ(rec()->bucket_count, 17);
    EXPECT_EQ(rec()->count, 0);
    EXPECT_TRUE(bucketmap_iter_is_null(bucketmap_find(m, 1)));

    insert_keys(0, 17);
    alloc_control::fail_nth(2);  // a growing insert: 37 buckets, then no node
    EXPECT_EQ(bucketmap_insert(m, 99, val(99)).node, nullptr);
    EXPECT_EQ(rec()->bucket_count, 37);
    EXPECT_EQ(rec()->count, 17);
    EXPECT_TRUE(bucketmap_iter_is_null(bucketmap_find(m, 99)));
}

TEST_F(Map, FailedGrowthStillLinksAndRetries) {
    insert_keys(0, 17);
    bucketmap_node **const array = rec()->buckets;
    alloc_control::fail_nth(1);
    const bucketmap_iter it = bucketmap_insert(m, 17, val(17));
    ASSERT_FALSE(bucketmap_iter_is_null(it));
    EXPECT_EQ(rec()->buckets, array);
    EXPECT_EQ(rec()->bits, 4);
    EXPECT_EQ(rec()->bucket_count, 17);
    EXPECT_EQ(rec()->count, 18);
    EXPECT_EQ(check_map(m), "");

    insert_keys(18, 1);
    EXPECT_EQ(rec()->bucket_count, 37);
    for (uint32_t k = 0; k < 19; ++k) {
        EXPECT_EQ(bucketmap_iter_data(bucketmap_find(m, k)), val(k));
    }
}

TEST_F(Map, FailedShrinkStillTakes) {
    insert_keys(0, 68);
    while (rec()->count > 17) {
        bucketmap_take(m, static_cast<uint32_t>(rec()->count - 1));
    }
    bucketmap_node **const array = rec()->buckets;
    alloc_control::fail_nth(1);
    EXPECT_EQ(bucketmap_take(m, 16), val(16));
    EXPECT_EQ(rec()->count, 16);
    EXPECT_EQ(rec()->bucket_count, 131);
    EXPECT_EQ(rec()->buckets, array);
    EXPECT_TRUE(bucketmap_iter_is_null(bucketmap_find(m, 16)));
    EXPECT_EQ(check_map(m), "");

    EXPECT_EQ(bucketmap_take(m, 15), val(15));  // the next take shrinks
    EXPECT_EQ(rec()->bucket_count, 37);
}

TEST_F(Map, FullCountRefusesInsertWithoutAllocating) {
    insert_keys(0, 3);
    rec()->count = INT32_MAX;
    const int64_t calls = alloc_control::calls();
    EXPECT_EQ(bucketmap_insert(m, 9, val(9)).node, nullptr);
    EXPECT_EQ(alloc_control::calls(), calls);
    EXPECT_EQ(rec()->bucket_count, 17);
    rec()->count = 3;
}

TEST_F(Map, NoGrowthPastExponentThirty) {
    insert_keys(0, 17);
    rec()->bits = 30;  // pretend to be at the cap; the array is still 17 wide
    const int64_t calls = alloc_control::calls();
    EXPECT_FALSE(bucketmap_iter_is_null(bucketmap_insert(m, 17, val(17))));
    EXPECT_EQ(alloc_control::calls() - calls, 1) << "only the node is allocated";
    EXPECT_EQ(rec()->bucket_count, 17);
    EXPECT_EQ(rec()->count, 18);
    rec()->bits = 4;
}

// ------------------------------------------------------------- reserve --

struct ReserveCase {
    const char *name;
    uint32_t filled;   // keys 0 .. filled - 1 inserted first
    size_t count;      // what is reserved
    bool fail;         // every malloc fails
    int returns;       // what reserve returns
    int32_t buckets;   // the bucket count afterwards
    int64_t attempts;  // mallocs reserve attempts
};

void PrintTo(const ReserveCase &c, std::ostream *os) {
    *os << c.name;
}

const ReserveCase kReserveCases[] = {
    {"ZeroOnANewMap", 0, 0, false, 1, 0, 0},
    {"WithinTheBuckets", 10, 17, false, 1, 17, 0},
    {"OneBeyondTheBuckets", 10, 18, false, 1, 37, 1},
    {"AnExponentsExactCount", 0, 1031, false, 1, 1031, 1},
    {"OneBeyondAnExponentsCount", 0, 1032, false, 1, 2053, 1},
    {"SeveralExponentsAtOnce", 20, 70000, false, 1, 131093, 1},
    {"BeyondTheLargestExponent", 10, (size_t{1} << 30) + 1, false, 0, 17, 0},
    {"FailedAllocation", 10, 1000, true, 0, 17, 1},
    // One attempt at the array of 2^30 buckets, no retry at a smaller size;
    // on 32-bit targets its size in bytes does not fit size_t: no attempt.
    {"TheLargestExponentFailing", 10, size_t{1} << 30, true, 0, 17, sizeof(void *) == 8 ? 1 : 0},
};

class Reserve : public Map, public ::testing::WithParamInterface<ReserveCase> {};

// After a successful reserve, `count` nodes fit without another array.
TEST_P(Reserve, GrowsOnceOrNotAtAll) {
    const ReserveCase &c = GetParam();
    insert_keys(0, c.filled);
    bucketmap_node **const array = rec()->buckets;
    const std::vector<Entry> contents = walk(m);
    const int64_t calls = alloc_control::calls();
    if (c.fail) {
        alloc_control::fail_all();
    }
    EXPECT_EQ(bucketmap_reserve(m, c.count), c.returns);
    alloc_control::fail_nth(0);
    EXPECT_EQ(alloc_control::calls() - calls, c.attempts);
    EXPECT_EQ(rec()->bucket_count, c.buckets);
    EXPECT_EQ(check_map(m), "");
    if (c.returns == 0 || c.attempts == 0) {
        EXPECT_EQ(rec()->buckets, array) << "the map is unchanged";
        EXPECT_EQ(walk(m), contents);
        return;
    }
    EXPECT_EQ(walk(m).size(), contents.size());
    const int64_t before_fill = alloc_control::calls();
    insert_keys(c.filled, static_cast<uint32_t>(c.count) - c.filled);
    EXPECT_EQ(alloc_control::calls() - before_fill, static_cast<int64_t>(c.count - c.filled)) << "nodes only";
    EXPECT_EQ(rec()->bucket_count, c.buckets);
}

INSTANTIATE_TEST_SUITE_P(Counts, Reserve, ::testing::ValuesIn(kReserveCases),
                         [](const ::testing::TestParamInfo<ReserveCase> &info) { return info.param.name; });

TEST_F(Map, ReservedMapStillShrinksOnTake) {
    ASSERT_EQ(bucketmap_reserve(m, 1000), 1);
    insert_keys(0, 3);
    EXPECT_EQ(bucketmap_take(m, 1), val(1));
    EXPECT_EQ(rec()->bits, 8) << "two exponents down from 10";
    EXPECT_EQ(bucketmap_reserve(m, 10), 1) << "reserve never shrinks";
    EXPECT_EQ(rec()->bits, 8);
}

// ----------------------------------------------------------- the relink --

using Chains = std::vector<std::vector<bucketmap_node *>>;

Chains chains_of(bucketmap *m) {
    Chains out(static_cast<size_t>(m->data.record->bucket_count));
    for (size_t b = 0; b < out.size(); ++b) {
        for (bucketmap_node *n = m->data.record->buckets[b]; n != sentinel(m); n = n->next) {
            out[b].push_back(n);
        }
    }
    return out;
}

// The relink as first written, on a copy of the chains: the runs of each
// old chain, in old bucket order, each appended whole to the tail of its
// new chain.
Chains relinked(const Chains &old, size_t new_count) {
    Chains fresh(new_count);
    for (const auto &chain : old) {
        for (size_t i = 0; i < chain.size();) {
            size_t j = i;
            while (j < chain.size() && chain[j]->key == chain[i]->key) {
                ++j;
            }
            auto &target = fresh[chain[i]->key % new_count];
            target.insert(target.end(), chain.begin() + static_cast<std::ptrdiff_t>(i),
                          chain.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
        }
    }
    return fresh;
}

// Fills with spread keys and with keys that collide in runs and shared
// chains, then resizes up by one and by several exponents and down by a
// take: the chains must be the reference relink's, node for node.
TEST_F(Map, RelinkBuildsTheChainsOfTheTailWalk) {
    const std::pair<const char *, uint32_t (*)(uint32_t)> fills[] = {
        {"spread", [](uint32_t i) { return i * 2654435761u; }},
        {"colliding", [](uint32_t i) { return i % 700 * 37u + (i % 3 == 0 ? 0 : 8201u * (i % 5)); }},
    };
    for (const auto &[name, key_of] : fills) {
        bucketmap *const map = bucketmap_create();
        for (uint32_t i = 0; i < 6000; ++i) {
            const bool grows = map->data.record->count == map->data.record->bucket_count && i != 0;
            const Chains before = grows ? chains_of(map) : Chains{};
            bucketmap_insert(map, key_of(i), val(i + 1));
            if (grows) {  // the insert grew the map first
                Chains want = relinked(before, static_cast<size_t>(map->data.record->bucket_count));
                auto &chain = want[key_of(i) % want.size()];
                const uint32_t key = key_of(i);  // clang 14 lets no lambda capture a structured binding
                const auto run =
                    std::find_if(chain.begin(), chain.end(), [&](const bucketmap_node *n) { return n->key == key; });
                chain.insert(run, bucketmap_find(map, key_of(i)).node);
                ASSERT_EQ(chains_of(map), want) << name << ": growth at " << i;
            }
        }
        for (const size_t count : {size_t{20000}, size_t{300000}}) {
            const Chains before = chains_of(map);
            ASSERT_EQ(bucketmap_reserve(map, count), 1);
            ASSERT_EQ(chains_of(map), relinked(before, static_cast<size_t>(map->data.record->bucket_count)))
                << name << ": reserve " << count;
        }
        while (map->data.record->bits > 4) {
            const int16_t bits = map->data.record->bits;
            const bucketmap_iter first = bucketmap_first_node(map);
            const bool shrinks = map->data.record->count - 1 <= map->data.record->bucket_count >> 3;
            Chains before = shrinks ? chains_of(map) : Chains{};
            if (shrinks) {
                std::erase(before[bucketmap_iter_key(first) % before.size()], first.node);
            }
            bucketmap_take(map, bucketmap_iter_key(first));
            ASSERT_EQ(map->data.record->bits != bits, shrinks);
            if (shrinks) {
                ASSERT_EQ(chains_of(map), relinked(before, static_cast<size_t>(map->data.record->bucket_count)))
                    << name << ": shrink from " << bits;
            }
        }
        EXPECT_EQ(check_map(map), "");
        bucketmap_delete(map);
    }
}

TEST(MapDeath, BrokenChainHeadAborts) {
    bucketmap *m = bucketmap_create();
    bucketmap_insert(m, 3, nullptr);
    bucketmap_node *const head = bucketmap_find(m, 3).node;
    head->next = nullptr;
    EXPECT_DEATH(bucketmap_find(m, 3), "Assertion `\\*node == hash->data\\.e \\|\\| \\(\\*node\\)->next' failed");
    EXPECT_DEATH(bucketmap_take(m, 20), "bucketmap");  // same bucket, same check
    head->next = sentinel(m);
    bucketmap_delete(m);
}

TEST(MapDelete, NullIsIgnoredAndAnUnusedMapFreesItsRecords) {
    alloc_control::Scope scope;
    bucketmap_delete(nullptr);
    bucketmap_delete(bucketmap_create());
    EXPECT_EQ(scope.live(), 0);
    EXPECT_EQ(scope.calls(), 2);
}

// ------------------------------------------------------------ find_many --

// A map shape for the batched lookup: how the map is filled, the key of the
// i-th probe, and whether some of the probes hit. Every shape is probed with
// each of kBatchSizes.
struct FindManyCase {
    const char *name;
    void (*fill)(bucketmap *m);
    uint32_t (*probe)(size_t i);
    bool hits;
};

void PrintTo(const FindManyCase &c, std::ostream *os) {
    *os << c.name;
}

// Around the thresholds of the staged path (8 keys) and of its groups (64).
constexpr size_t kBatchSizes[] = {0, 1, 2, 7, 8, 9, 63, 64, 65, 127, 128, 129, 64 * 5 + 3};

void insert_range(bucketmap *m, uint32_t first, uint32_t n, uint32_t stride) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t key = first + i * stride;
        ASSERT_FALSE(bucketmap_iter_is_null(bucketmap_insert(m, key, val(key + 1))));
    }
}

void erase_all(bucketmap *m) {
    for (bucketmap_iter it = bucketmap_first_node(m); !bucketmap_iter_is_null(it); it = bucketmap_erase(m, it)) {
    }
}

// 24000 keys take the map to 32771 buckets, past where the staged path
// starts; keys k and k + 32771 share a bucket.
constexpr uint32_t kBig = 24000;
constexpr uint32_t kBigBuckets = 32771;

void fill_big(bucketmap *m) {
    insert_range(m, 0, kBig, 1);
    insert_range(m, kBigBuckets, 300, 1);  // a second key in buckets 0..299
    insert_range(m, 5, 40, 97);            // duplicates: find must return the newest
    ASSERT_EQ(m->data.record->bucket_count, static_cast<int32_t>(kBigBuckets));
}

const FindManyCase kFindManyCases[] = {
    {"NoBuckets", [](bucketmap *) {}, [](size_t i) { return static_cast<uint32_t>(i * 7); }, false},
    {"EmptiedByErase",
     [](bucketmap *m) {
         insert_range(m, 0, 200, 3);
         erase_all(m);
     },
     [](size_t i) { return static_cast<uint32_t>(i % 250 * 3); }, false},
    // 40 keys, each three times; the probes repeat and over half are absent.
    {"RepeatedAndAbsentKeys",
     [](bucketmap *m) {
         for (int round = 0; round < 3; ++round) {
             insert_range(m, 1000, 40, 2);
         }
     },
     [](size_t i) { return static_cast<uint32_t>(1000 + i % 90); }, true},
    // 16 keys congruent modulo 17, so all in bucket 1 of the 17: the probes
    // walk one chain, and the absent ones fall in it too.
    {"OneSharedBucket", [](bucketmap *m) { insert_range(m, 1, 16, 17); },
     [](size_t i) { return static_cast<uint32_t>(1 + i % 24 * 17); }, true},
    {"BigMap", fill_big, [](size_t i) { return static_cast<uint32_t>(i * 7919 % 26000); }, true},
    {"BigMapSharedBucketsAndRepeats", fill_big,
     [](size_t i) {
         const auto k = static_cast<uint32_t>(i / 2 * 37 % 400);
         return i % 4 < 2 ? k : k + kBigBuckets;  // from 300 on: absent keys of occupied buckets
     },
     true},
    {"BigMapEmptiedByErase",
     [](bucketmap *m) {
         insert_range(m, 0, kBig, 1);
         erase_all(m);
         ASSERT_EQ(m->data.record->bucket_count, static_cast<int32_t>(kBigBuckets));
     },
     [](size_t i) { return static_cast<uint32_t>(i * 31); }, false},
};

class FindMany : public Map, public ::testing::WithParamInterface<FindManyCase> {};

// Every batch runs with every allocation failing: it must need none.
TEST_P(FindMany, EachResultIsWhatFindReturns) {
    const FindManyCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.fill(m));
    const bucketmap_data before = *m->data.record;
    const std::vector<Entry> contents = walk(m);

    constexpr size_t kGuards = 3;
    static bucketmap other_map;
    static bucketmap_node other_node;
    const bucketmap_iter guard = {&other_map, &other_node};
    for (const size_t n : kBatchSizes) {
        std::vector<uint32_t> keys(n);
        for (size_t i = 0; i < n; ++i) {
            keys[i] = c.probe(i);
        }
        std::vector<bucketmap_iter> out(n + kGuards, guard);
        const int64_t calls = alloc_control::calls();
        alloc_control::fail_all();
        bucketmap_find_many(m, n == 0 ? nullptr : keys.data(), n, n == 0 ? nullptr : out.data());
        alloc_control::fail_nth(0);
        EXPECT_EQ(alloc_control::calls(), calls) << "n " << n << ": find_many called malloc";

        size_t hits = 0;
        for (size_t i = 0; i < n; ++i) {
            const bucketmap_iter want = bucketmap_find(m, keys[i]);
            ASSERT_EQ(out[i].map, m) << "n " << n << ", index " << i;
            ASSERT_EQ(out[i].node, want.node) << "n " << n << ", index " << i << ", key " << keys[i];
            hits += bucketmap_iter_is_null(want) ? 0 : 1;
        }
        for (size_t g = n; g < n + kGuards; ++g) {
            EXPECT_EQ(out[g].map, guard.map) << "n " << n << ": wrote past the end at " << g;
            EXPECT_EQ(out[g].node, guard.node) << "n " << n << ": wrote past the end at " << g;
        }
        if (n >= 64) {
            EXPECT_EQ(hits > 0 && hits < n, c.hits) << "n " << n << ": the probes should mix hits and misses";
        }
    }
    EXPECT_EQ(m->data.record->buckets, before.buckets);
    EXPECT_EQ(m->data.record->bucket_count, before.bucket_count);
    EXPECT_EQ(m->data.record->count, before.count);
    EXPECT_EQ(walk(m), contents) << "find_many changed the map";
}

INSTANTIATE_TEST_SUITE_P(Shapes, FindMany, ::testing::ValuesIn(kFindManyCases),
                         [](const ::testing::TestParamInfo<FindManyCase> &info) { return info.param.name; });

// From 2^19 buckets the staged lookups also start the second node of each
// chain whose head is another key; about 300,000 keys (524,309 buckets),
// every tenth one twice and a third of the probes absent, reach that pass.
TEST_F(Map, FindManyMatchesFindInAMapOfHalfAMillionBuckets) {
    constexpr uint32_t kKeys = 300000;
    for (uint32_t i = 0; i < kKeys; ++i) {
        bucketmap_insert(m, i * 2654435761u, val(i + 1));
        if (i % 10 == 0) {
            bucketmap_insert(m, i * 2654435761u, val(i + 2));
        }
    }
    ASSERT_EQ(rec()->bucket_count, 524309);
    size_t second_nodes = 0;
    for (size_t batch : {9, 63, 64, 65, 200}) {
        std::vector<uint32_t> keys(batch);
        std::vector<bucketmap_iter> out(batch);
        for (size_t first = 0; first < 30000; first += batch) {
            for (size_t j = 0; j < batch; ++j) {
                keys[j] = static_cast<uint32_t>((first + j) * 7919 % (kKeys * 3 / 2)) * 2654435761u;
            }
            bucketmap_find_many(m, keys.data(), batch, out.data());
            for (size_t j = 0; j < batch; ++j) {
                const bucketmap_iter want = bucketmap_find(m, keys[j]);
                ASSERT_EQ(out[j].node, want.node) << "batch " << batch << ", key " << keys[j];
                const bucketmap_node *head = rec()->buckets[keys[j] % 524309u];
                second_nodes += head != sentinel(m) && head->key != keys[j] ? 1 : 0;
            }
        }
    }
    EXPECT_GT(second_nodes, 10000u) << "the probes should walk past chain heads";
}

// A head whose link is null is reported with find's own assertion, by the
// plain lookups of a small batch or a small map and by the staged path of a
// large batch in a large map, where the broken key sits in a later group.
TEST(FindManyDeath, BrokenChainHeadAbortsLikeFind) {
    constexpr const char *kFindAssertion = "Assertion `\\*node == hash->data\\.e \\|\\| \\(\\*node\\)->next' failed";
    for (const uint32_t entries : {20u, kBig}) {
        bucketmap *m = bucketmap_create();
        ASSERT_NO_FATAL_FAILURE(insert_range(m, 0, entries, 1));
        bucketmap_node *const head = bucketmap_find(m, 3).node;
        ASSERT_EQ(m->data.record->buckets[3], head);
        head->next = nullptr;
        std::vector<uint32_t> keys(100, 5);
        keys[70] = 3;
        std::vector<bucketmap_iter> out(keys.size());
        EXPECT_DEATH(bucketmap_find_many(m, &keys[70], 1, out.data()), kFindAssertion) << entries << " entries";
        EXPECT_DEATH(bucketmap_find_many(m, &keys[64], 7, out.data()), kFindAssertion) << entries << " entries";
        EXPECT_DEATH(bucketmap_find_many(m, keys.data(), keys.size(), out.data()), kFindAssertion)
            << entries << " entries";
        head->next = sentinel(m);
        bucketmap_delete(m);
    }
}

}  // namespace
