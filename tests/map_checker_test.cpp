// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The checker is only worth something if it rejects every kind of broken
// record. Each row corrupts one field or link of a small map, expects the
// checker to name the break, and puts the map back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bucketmap.h"
#include "support/alloc_control.h"
#include "support/map_checker.h"

namespace {

// Builds one small map, then for each row of a table damages it, keeps the checker's report,
// undoes the damage and looks for the expected text in that report. The rows reach into the record
// by bucket and chain position, and each hands back a closure that restores the old value. All
// rows share the same map, so each one relies on the previous row having been undone.
bucketmap_node *nth_in_chain(bucketmap *m, int32_t bucket, int index) {
    bucketmap_node *n = m->data.record->buckets[bucket];
    while (index-- > 0) {
        n = n->next;
    }
    return n;
}

// T is deduced from both arguments, so rows passing a plain literal name it: an int16_t field and
// the int 3 would otherwise conflict.
template <typename T>
std::function<void()> set_field(T &field, T bad) {
    const T good = field;
    field = bad;
    // The field is held by reference and the old value by copy, so the closure must run while the
    // node or record is still at the same address.
    return [&field, good] { field = good; };
}

struct Corruption {
    const char *name;
    // Breaks the map and returns what puts it back.
    std::function<std::function<void()>(bucketmap *)> apply;
    // Matched as a substring, so "or a cycle" is enough to accept a longer message.
    const char *reported;  // a piece of the checker's message
};

// Bucket 1 of 17 holds 1, 18, 18, 35 (a run of two in the middle); bucket 5
// holds 5; every other bucket is empty.
const std::vector<Corruption> kCorruptions = {
    {"sentinel link set", [](bucketmap *m) { return set_field(m->data.record->sentinel_next, nth_in_chain(m, 5, 0)); },
     "sentinel_next is not null"},
    {"min_bits not 4", [](bucketmap *m) { return set_field<int16_t>(m->data.record->min_bits, 3); }, "min_bits is 3"},
    {"node_size wrong", [](bucketmap *m) { return set_field<int32_t>(m->data.record->node_size, 8); },
     "node_size is 8"},
    {"bucket_count off the table", [](bucketmap *m) { return set_field<int32_t>(m->data.record->bucket_count, 16); },
     "bucket_count 16 for bits 4, expected 17"},
    {"bits not matching the count", [](bucketmap *m) { return set_field<int16_t>(m->data.record->bits, 5); },
     "bucket_count 17 for bits 5, expected 37"},
    {"bits below the minimum", [](bucketmap *m) { return set_field<int16_t>(m->data.record->bits, 3); },
     "bits out of range: 3"},
    {"bits above the cap", [](bucketmap *m) { return set_field<int16_t>(m->data.record->bits, 31); },
     "bits out of range: 31"},
    {"buckets but a zero count", [](bucketmap *m) { return set_field<int32_t>(m->data.record->bucket_count, 0); },
     "a map without buckets"},
    {"count without an array",
     [](bucketmap *m) { return set_field<bucketmap_node **>(m->data.record->buckets, nullptr); }, "no bucket array"},
    {"node in the wrong bucket", [](bucketmap *m) { return set_field<uint32_t>(nth_in_chain(m, 5, 0)->key, 6); },
     "key 6 in bucket 5 of 17"},
    {"equal keys split", [](bucketmap *m) { return set_field<uint32_t>(nth_in_chain(m, 1, 3)->key, 1); },
     "key 1 is not contiguous"},
    {"empty bucket holds null",
     [](bucketmap *m) { return set_field<bucketmap_node *>(m->data.record->buckets[0], nullptr); },
     "bucket 0 holds null"},
    {"real node with a null next",
     [](bucketmap *m) { return set_field<bucketmap_node *>(nth_in_chain(m, 1, 3)->next, nullptr); },
     "null link after key 35"},
    {"chain head with a null next",
     [](bucketmap *m) { return set_field<bucketmap_node *>(nth_in_chain(m, 5, 0)->next, nullptr); },
     "null link after key 5"},
    {"cycle in a chain", [](bucketmap *m) { return set_field(nth_in_chain(m, 1, 3)->next, nth_in_chain(m, 1, 3)); },
     "or a cycle"},
    {"count above the nodes", [](bucketmap *m) { return set_field<int32_t>(m->data.record->count, 6); },
     "count 6 but 5 nodes"},
    {"count below the nodes", [](bucketmap *m) { return set_field<int32_t>(m->data.record->count, 4); },
     "more nodes than count 4"},
};

TEST(MapChecker, RejectsEveryKindOfCorruption) {
    // Opened before the map is created, so that the live count at the end covers its allocations.
    alloc_control::Scope heap;
    bucketmap *m = bucketmap_create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(check_map(m), "") << "a map without buckets";
    // 1, 18 and 35 all leave 1 when divided by 17, so they share bucket 1, while 5 lands alone in
    // bucket 5.
    for (uint32_t key : {1u, 18u, 18u, 35u, 5u}) {
        ASSERT_FALSE(bucketmap_iter_is_null(bucketmap_insert(m, key, nullptr)));
    }
    // The rows use fixed bucket numbers and expect texts such as "expected 17", so the layout is
    // pinned down before any of them runs.
    ASSERT_EQ(m->data.record->bucket_count, 17);
    ASSERT_EQ(nth_in_chain(m, 1, 3)->key, 35u);
    ASSERT_EQ(check_map(m), "");

    for (const Corruption &c : kCorruptions) {
        const std::function<void()> restore = c.apply(m);
        const std::string report = check_map(m);
        // Undone before the expectation, so a row that reports the wrong text still leaves a sound
        // map for the next one.
        restore();
        EXPECT_NE(report.find(c.reported), std::string::npos) << c.name << ": reported \"" << report << "\"";
        // An ASSERT, unlike the check above: with damage left behind, later reports could name the
        // wrong break.
        ASSERT_EQ(check_map(m), "") << c.name << " was not put back";
    }
    bucketmap_delete(m);
    EXPECT_EQ(heap.live(), 0);
}

}  // namespace
