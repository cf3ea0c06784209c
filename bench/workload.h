/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

// Shared inputs of the benchmark suite: keys from fixed-seed generators, the
// one hash and compare pair every table uses, the per-entry visitor, and the
// allocator's byte count.
//
// The hash, compare and visitor functions are defined out of line in
// workload.cpp and the suite is built without link-time optimisation, so
// every structure pays the same call for them: bucketmap_table and GHashTable
// through a function pointer, std::unordered_map through its functors.
#ifndef BUCKETMAP_BENCH_WORKLOAD_H
#define BUCKETMAP_BENCH_WORKLOAD_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

constexpr std::size_t kKeyBytes = 16;

// 2n distinct 32-bit keys for n entries: [0, n) are stored, [n, 2n) are the
// absent keys. A bijective mix of a counter, so distinct by construction.
const std::vector<uint32_t> &map_keys(std::size_t n);

// The stored keys [0, n) of map_keys(n), in a fixed shuffled order.
const std::vector<uint32_t> &shuffled_map_keys(std::size_t n);

// Fisher-Yates with a fixed-seed std::mt19937.
void shuffle_fixed(std::vector<uint32_t> &v, uint32_t seed);

// 2n distinct 16-byte strings, one contiguous block; key i is at
// string_keys(n) + i * kKeyBytes. [0, n) are stored, [n, 2n) absent.
const unsigned char *string_keys(std::size_t n);

// The stored string keys in a fixed shuffled order, as pointers.
const std::vector<const void *> &shuffled_string_keys(std::size_t n);

// Probe keys as a host's lookups bring them: equal-content copies of the
// string keys, in a block of their own laid out as string_keys(n) is, and
// handed out in shuffled order, so that neither the stored key pointers nor
// a sequential walk through memory stand in for the caller's keys.
// present[j] is a copy of stored key index[j], in the order of
// shuffled_string_keys(n); absent holds copies of the absent keys [n, 2n),
// shuffled too.
struct Probes {
    std::vector<const void *> present;
    std::vector<std::size_t> index;
    std::vector<const void *> absent;
};
const Probes &probe_keys(std::size_t n);

// The value stored with entry i: a distinct, never dereferenced pointer.
inline void *value_of(std::size_t i) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(i + 1));
}

// Sum of value_of(i) for i in [0, n): what a walk or a lookup pass adds up.
inline uintptr_t value_sum(std::size_t n) {
    return static_cast<uintptr_t>(n) * (n + 1) / 2;
}

// The shared table functions: a 64-bit multiply-xorshift mix of the 16 bytes
// folded to 32 bits, and memcmp over them (0 for equal keys).
uint32_t key_hash(const void *key);
int key_compare(const void *stored_key, const void *key);
// The same comparison as GLib's equality callback: 1 for equal keys.
int key_equal(const void *a, const void *b);
// The costly shape's hash: one value for every key.
uint32_t constant_hash(const void *key);

// Per-entry visitor for foreach and the std walk: adds the value to *user.
void visit_entry(const void *key, void *value, void *user);
// The same, with GLib's callback signature.
void visit_entry_mutable(void *key, void *value, void *user);

// The test of the remove_if rows: non-zero for an odd value, which is half
// of the values value_of(i) (i even), spread over the table by the hash.
int odd_value(const void *key, void *value, void *user);
// The same, with GLib's callback signature (GHRFunc).
int odd_value_mutable(void *key, void *value, void *user);
// Sum of the values value_of(i), i in [0, n), that odd_value() keeps.
inline uintptr_t even_value_sum(std::size_t n) {
    const uintptr_t half = n / 2;
    return half * (half + 1);
}

// The counting workload: n words drawn from a Zipf(1.0) distribution over d
// distinct 16-byte keys (rank r, from 1, is drawn with probability
// proportional to 1 / r), with a fixed seed. Each word is a copy of its
// key's 16 bytes, a copy of its own: word j is at block + j * kKeyBytes, so
// the words lie in the order a host reading a text meets them, and the
// first copy of each key is the one a table stores. Made once and kept
// until words of another (d, n) are asked for: one set of copies, shared
// by every structure.
struct Words {
    std::vector<const void *> words;  // the n words, in drawing order
    std::size_t distinct = 0;         // keys that occur at least once
    uint64_t count_squares = 0;       // sum over the keys of count * count
    const void *top = nullptr;        // a copy of the most frequent key (rank 1)
    std::size_t top_count = 0;        // how often it occurs
};
const Words &zipf_words(std::size_t d, std::size_t n);

// Bytes the allocator holds for the process right now: arena bytes in use
// (chunk headers included) plus mmapped blocks.
std::size_t allocated_bytes();

}  // namespace bench

#endif  // BUCKETMAP_BENCH_WORKLOAD_H
