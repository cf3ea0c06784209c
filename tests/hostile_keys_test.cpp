// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Key patterns that defeat the bucket index: every node in one chain at every
// size the map passes through, and a table whose hash is a constant. Only
// results are checked here; what such keys cost belongs in the benchmarks.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bucketmap.h"
#include "bucketmap_table.h"
#include "support/alloc_control.h"
#include "support/map_checker.h"

namespace {

void *val(uintptr_t n) {
    return reinterpret_cast<void *>(n);
}

// 17 * 37 * 67 * 131 and that times 257: keys that differ by a multiple of
// one of these fall in the same bucket at every count up to 131 or 257.
constexpr uint32_t kUpTo131 = 17u * 37u * 67u * 131u;
constexpr uint32_t kUpTo257 = kUpTo131 * 257u;
static_assert(kUpTo257 / 257u == kUpTo131, "the product fits 32 bits");

struct OneBucketCase {
    const char *name;
    uint32_t (*key)(uint32_t i);  // the key of the i-th insert
    uint32_t nodes;
    std::vector<int32_t> growth;  // bucket counts the fill passes through
    std::vector<int32_t> shrink;  // and the take-down
};

const OneBucketCase kOneBucketCases[] = {
    // One run that grows to 4099 buckets.
    {"OneKeyRepeated",
     [](uint32_t) { return 4242u; },
     2100,
     {17, 37, 67, 131, 257, 521, 1031, 2053, 4099},
     {1031, 257, 67, 17}},
    // 131 keys, each new to the chain, so each insert walks to its end.
    {"DistinctCongruentKeys", [](uint32_t i) { return 5u + i * kUpTo131; }, 131, {17, 37, 67, 131}, {37, 17}},
    // Four runs in one chain, each insert going to the front of its run.
    {"FourCongruentKeysInterleaved",
     [](uint32_t i) { return 9u + (i % 4u) * kUpTo257; },
     257,
     {17, 37, 67, 131, 257},
     {67, 17}},
};

void PrintTo(const OneBucketCase &c, std::ostream *os) {
    *os << c.name;
}

class OneBucket : public ::testing::TestWithParam<OneBucketCase> {
protected:
    void SetUp() override {
        m = bucketmap_create();
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override {
        bucketmap_delete(m);
        EXPECT_EQ(heap.live(), 0);
    }

    // Everything holds and every node sits in the one chain of `key`.
    void expect_sound(uint32_t key) {
        ASSERT_EQ(check_map(m), "");
        const bucketmap_data *rec = m->data.record;
        if (rec->bucket_count == 0) {
            return;
        }
        int32_t in_chain = 0;
        const auto *end = reinterpret_cast<const bucketmap_node *>(rec);
        for (const bucketmap_node *n = rec->buckets[key % static_cast<uint32_t>(rec->bucket_count)]; n != end;
             n = n->next) {
            ++in_chain;
        }
        ASSERT_EQ(in_chain, rec->count) << "nodes outside the chain at " << rec->bucket_count << " buckets";
    }

    void expect_contents() {
        size_t total = 0;
        for (const auto &[key, values] : model) {
            std::deque<void *> found;
            for (bucketmap_iter it = bucketmap_find(m, key);
                 !bucketmap_iter_is_null(it) && bucketmap_iter_key(it) == key; it = bucketmap_iter_next(it)) {
                found.push_back(bucketmap_iter_data(it));
            }
            ASSERT_EQ(found, values) << "key " << key;
            total += values.size();
        }
        std::map<uint32_t, std::deque<void *>> walked;
        for (bucketmap_iter it = bucketmap_first_node(m); !bucketmap_iter_is_null(it); it = bucketmap_iter_next(it)) {
            walked[bucketmap_iter_key(it)].push_back(bucketmap_iter_data(it));
        }
        ASSERT_EQ(walked.size(), model.size());
        ASSERT_EQ(walked, model) << "the walk sees each key's run, newest first";
        ASSERT_EQ(m->data.record->count, static_cast<int32_t>(total));
    }

    alloc_control::Scope heap;
    bucketmap *m = nullptr;
    std::map<uint32_t, std::deque<void *>> model;  // per key, newest first
};

TEST_P(OneBucket, GrowsAndShrinksWithEveryKeyInOneChain) {
    const OneBucketCase &c = GetParam();
    const uint32_t key0 = c.key(0);
    std::vector<int32_t> sizes;
    for (uint32_t i = 0; i < c.nodes; ++i) {
        const int32_t before = m->data.record->bucket_count;
        const bucketmap_iter it = bucketmap_insert(m, c.key(i), val(i + 1));
        ASSERT_FALSE(bucketmap_iter_is_null(it)) << "insert " << i;
        model[c.key(i)].push_front(val(i + 1));
        if (m->data.record->bucket_count != before) {
            sizes.push_back(m->data.record->bucket_count);
            ASSERT_NO_FATAL_FAILURE(expect_contents()) << "after growing to " << sizes.back();
        }
        ASSERT_EQ(bucketmap_iter_data(bucketmap_find(m, c.key(i))), val(i + 1)) << "insert " << i;
        ASSERT_NO_FATAL_FAILURE(expect_sound(key0)) << "insert " << i;
    }
    EXPECT_EQ(sizes, c.growth);
    ASSERT_NO_FATAL_FAILURE(expect_contents());

    // Take in insertion order: each take removes the newest node of its key.
    sizes.clear();
    for (uint32_t i = 0; i < c.nodes; ++i) {
        const int32_t before = m->data.record->bucket_count;
        std::deque<void *> &values = model[c.key(i)];
        ASSERT_EQ(bucketmap_take(m, c.key(i)), values.front()) << "take " << i;
        values.pop_front();
        if (values.empty()) {
            model.erase(c.key(i));
        }
        if (m->data.record->bucket_count != before) {
            sizes.push_back(m->data.record->bucket_count);
            ASSERT_NO_FATAL_FAILURE(expect_contents()) << "after shrinking to " << sizes.back();
        }
        ASSERT_NO_FATAL_FAILURE(expect_sound(key0)) << "take " << i;
    }
    EXPECT_EQ(sizes, c.shrink);
    EXPECT_EQ(m->data.record->count, 0);
    EXPECT_EQ(bucketmap_take(m, key0), nullptr);
    EXPECT_TRUE(bucketmap_iter_is_null(bucketmap_first_node(m)));
}

INSTANTIATE_TEST_SUITE_P(Keys, OneBucket, ::testing::ValuesIn(kOneBucketCases),
                         [](const ::testing::TestParamInfo<OneBucketCase> &info) { return info.param.name; });

// ---------------------------------------------------------------- table --

uint32_t constant_hash(const void *) {
    return 7;
}
int id_compare(const void *stored, const void *key) {
    return *static_cast<const int *>(stored) == *static_cast<const int *>(key) ? 0 : 1;
}

using Visits = std::vector<std::pair<int, void *>>;
void record_visit(const void *key, void *value, void *user) {
    static_cast<Visits *>(user)->emplace_back(*static_cast<const int *>(key), value);
}

TEST(ConstantHashTable, EveryOperationStaysRight) {
    constexpr int kKeys = 3000;
    alloc_control::Scope heap;
    std::vector<int> ids(kKeys);
    std::vector<int> probes(kKeys);  // equal keys at other addresses
    for (int i = 0; i < kKeys; ++i) {
        ids[i] = probes[i] = i;
    }
    bucketmap_table *t = bucketmap_table_create(constant_hash, id_compare);
    ASSERT_NE(t, nullptr);
    std::map<int, void *> model;
    auto expect_all = [&] {
        for (int i = 0; i < kKeys; ++i) {
            const auto entry = model.find(i);
            ASSERT_EQ(bucketmap_table_get(t, &probes[i]), entry == model.end() ? nullptr : entry->second)
                << "key " << i;
        }
        Visits visits;
        bucketmap_table_foreach(t, record_visit, &visits);
        // One hash, one run: foreach sees the entries newest first, which
        // here is descending id.
        ASSERT_EQ(visits, Visits(model.rbegin(), model.rend()));
        ASSERT_EQ(check_map(t->map), "");
    };

    for (int i = 0; i < kKeys; ++i) {
        bucketmap_table_set(t, &ids[i], val(i + 1));
        model[i] = val(i + 1);
    }
    ASSERT_EQ(t->map->data.record->count, kKeys);
    ASSERT_NO_FATAL_FAILURE(expect_all());

    for (int i = 0; i < kKeys; i += 3) {  // replacing through an equal key at another address
        bucketmap_table_set(t, &probes[i], val(100000 + i));
        model[i] = val(100000 + i);
    }
    ASSERT_EQ(t->map->data.record->count, kKeys);
    ASSERT_NO_FATAL_FAILURE(expect_all());

    for (int i = 0; i < kKeys; i += 2) {
        bucketmap_table_remove(t, &probes[i]);
        model.erase(i);
    }
    bucketmap_table_remove(t, &probes[0]);  // already gone
    ASSERT_EQ(t->map->data.record->count, kKeys / 2);
    ASSERT_NO_FATAL_FAILURE(expect_all());

    bucketmap_table_clear(t);
    model.clear();
    ASSERT_NO_FATAL_FAILURE(expect_all());
    EXPECT_EQ(t->map->data.record->bucket_count, 17);

    for (int i = 0; i < 100; ++i) {
        bucketmap_table_set(t, &ids[i], val(i + 7));
        model[i] = val(i + 7);
    }
    ASSERT_NO_FATAL_FAILURE(expect_all());
    bucketmap_table_destroy(t);
    EXPECT_EQ(heap.live(), 0);
}

}  // namespace
