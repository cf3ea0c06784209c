// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

#include "map_checker.h"

#include <cstdint>
#include <set>
#include <sstream>

namespace {

// Written out again on purpose: the checker must not trust the library's copy.
constexpr uint32_t kDeltas[32] = {0, 0,  1, 3,  1, 5,  3, 3, 1, 9,  7,  5, 3, 9, 25, 3,
                                  1, 21, 3, 21, 7, 15, 9, 5, 3, 29, 15, 0, 0, 0, 0,  0};

// Inserting into a stream yields a plain std::ostream reference, hence this parameter type. The
// downcast holds only while callers pass an expression built on a std::ostringstream.
std::string fail(const std::ostream &what) {
    return static_cast<const std::ostringstream &>(what).str();
}

}  // namespace

// The map and its record must be non-null, since both are dereferenced unchecked. Header fields
// are verified first because the chain walk relies on them.
std::string check_map(const bucketmap *map) {
    std::ostringstream err;
    const bucketmap_data *rec = map->data.record;
    // The record's own address, viewed as a node, marks the end of each chain; it is compared
    // here, never followed.
    const bucketmap_node *end = reinterpret_cast<const bucketmap_node *>(rec);
    if (rec->sentinel_next != nullptr) {
        return fail(err << "sentinel_next is not null");
    }
    if (rec->min_bits != 4) {
        return fail(err << "min_bits is " << rec->min_bits);
    }
    if (rec->node_size != static_cast<int32_t>(sizeof(bucketmap_node))) {
        return fail(err << "node_size is " << rec->node_size);
    }
    // Settled before the range check below, which would reject the zero exponent of a map without
    // buckets.
    if (rec->bucket_count == 0) {
        if (rec->bits != 0 || rec->buckets != nullptr || rec->count != 0) {
            return fail(err << "a map without buckets has bits " << rec->bits << ", count " << rec->count);
        }
        return {};
    }
    // Must precede the next step, where bits is both a shift count and an index into kDeltas.
    if (rec->bits < 4 || rec->bits > 30) {
        return fail(err << "bits out of range: " << rec->bits);
    }
    // For example, bits 4 gives 16 + 1 = 17 buckets and bits 12 gives 4096 + 3 = 4099.
    const int64_t expect = (int64_t{1} << rec->bits) + kDeltas[rec->bits];
    if (rec->bucket_count != expect) {
        return fail(err << "bucket_count " << rec->bucket_count << " for bits " << rec->bits << ", expected "
                        << expect);
    }
    if (rec->buckets == nullptr) {
        return fail(err << "bucket_count set but no bucket array");
    }
    int64_t found = 0;
    for (int32_t i = 0; i < rec->bucket_count; ++i) {
        std::set<uint32_t> closed;  // keys whose run in this chain has ended
        const bucketmap_node *prev = nullptr;
        for (const bucketmap_node *n = rec->buckets[i]; n != end; prev = n, n = n->next) {
            if (n == nullptr && prev == nullptr) {
                return fail(err << "bucket " << i << " holds null, not the sentinel");
            }
            if (n == nullptr) {
                return fail(err << "bucket " << i << ": null link after key " << prev->key);
            }
            // The total runs across all buckets, and testing it at each node is what ends the walk
            // on a cyclic chain.
            if (++found > rec->count) {
                return fail(err << "more nodes than count " << rec->count << " (or a cycle)");
            }
            if (n->key % static_cast<uint32_t>(rec->bucket_count) != static_cast<uint32_t>(i)) {
                return fail(err << "key " << n->key << " in bucket " << i << " of " << rec->bucket_count);
            }
            // Keys 5, 22, 5 in one chain fail: 5 is closed on reaching 22, then met again. Keys 5,
            // 5, 22 pass.
            if (prev != nullptr && prev->key != n->key) {
                closed.insert(prev->key);
            }
            if (closed.count(n->key) != 0) {
                return fail(err << "bucket " << i << ": key " << n->key << " is not contiguous");
            }
        }
    }
    // A surplus has already returned inside the loop, so only missing nodes get here.
    if (found != rec->count) {
        return fail(err << "count " << rec->count << " but " << found << " nodes");
    }
    return {};
}
