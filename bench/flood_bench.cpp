// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Hash flooding: keys chosen so that the host's hash gives all of them one
// value, against the very same keys under a keyed hash, in bucketmap_table
// and GHashTable: `flood/<op>/<hash>/<structure>/<n>`, n = 10^3 and 10^4.
//
// The weak hash is the 31-multiplier polynomial over the bytes (Java's
// String.hashCode, and many a hand-written table's): "Aa" and "BB" have the
// same value under it, and so does every string made of such two-byte
// blocks, whichever block stands where. A key here is 15 blocks (30 bytes):
// key i takes "Aa" or "BB" by bit j of i, which gives 2^15 distinct keys with
// one hash. The keyed hash is the library's SipHash-2-4 (bucketmap_siphash)
// under a fixed key (the bench needs no secret, only a hash that nobody aimed
// at). Probes are equal-content copies of the keys in shuffled order; every
// pass checks its results.
#include "harness.h"
#include "workload.h"

#include "bucketmap_table.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace bench {
namespace {

constexpr std::size_t kBlocks = 15;
constexpr std::size_t kFloodKeyBytes = 2 * kBlocks;

uint32_t poly31_hash(const void *key) {
    const auto *p = static_cast<const unsigned char *>(key);
    uint32_t h = 0;
    for (std::size_t i = 0; i < kFloodKeyBytes; ++i) {
        h = h * 31u + p[i];
    }
    return h;
}

constexpr uint8_t kSipKey[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

uint32_t sip_hash(const void *key) {
    const uint64_t h = bucketmap_siphash(key, kFloodKeyBytes, kSipKey);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

int flood_compare(const void *stored, const void *key) {
    return std::memcmp(stored, key, kFloodKeyBytes);
}

gboolean flood_equal(const void *a, const void *b) {
    return std::memcmp(a, b, kFloodKeyBytes) == 0;
}

// 2n keys (n stored, then n absent), all colliding under poly31_hash, and
// the stored ones again as separate copies in a fixed shuffled order.
struct FloodKeys {
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> copies;
    std::vector<const void *> stored, probes, absent;

    explicit FloodKeys(std::size_t n) : bytes(2 * n * kFloodKeyBytes), copies(n * kFloodKeyBytes) {
        for (std::size_t i = 0; i < 2 * n; ++i) {
            for (std::size_t j = 0; j < kBlocks; ++j) {
                std::memcpy(&bytes[i * kFloodKeyBytes + 2 * j], (i >> j & 1) != 0 ? "BB" : "Aa", 2);
            }
        }
        std::memcpy(copies.data(), bytes.data(), copies.size());
        for (std::size_t i = 0; i < n; ++i) {
            stored.push_back(&bytes[i * kFloodKeyBytes]);
            probes.push_back(&copies[i * kFloodKeyBytes]);
            absent.push_back(&bytes[(n + i) * kFloodKeyBytes]);
        }
        std::mt19937 rng(15);
        std::shuffle(probes.begin(), probes.end(), rng);
        std::shuffle(absent.begin(), absent.end(), rng);
    }
};

const FloodKeys &flood_keys(std::size_t n) {
    static std::unique_ptr<FloodKeys> keys;
    if (!keys || keys->stored.size() != n) {
        keys = std::make_unique<FloodKeys>(n);
    }
    return *keys;
}

// The value stored with the key at `key`: 1 + its index in the key block.
void *flood_value(const FloodKeys &k, const void *key) {
    const auto offset = static_cast<std::size_t>(static_cast<const unsigned char *>(key) - k.bytes.data());
    return value_of(offset / kFloodKeyBytes);
}

class Table {
public:
    static constexpr const char *kName = "bucketmap_table";
    explicit Table(bucketmap_table_hash_fn hash) : t_(bucketmap_table_create(hash, flood_compare)) {}
    ~Table() { bucketmap_table_destroy(t_); }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    void set(const void *key, void *value) { bucketmap_table_set(t_, key, value); }
    void *get(const void *key) { return bucketmap_table_get(t_, key); }
    std::size_t size() const { return bucketmap_table_size(t_); }
    // The most entries under one hash value: n when the keys all collide.
    std::size_t longest_run() const {
        bucketmap_stats stats;
        bucketmap_table_get_stats(t_, &stats);
        return stats.longest_run;
    }

private:
    bucketmap_table *t_;
};

class GTable {
public:
    static constexpr const char *kName = "ghashtable";
    explicit GTable(bucketmap_table_hash_fn hash) : t_(g_hash_table_new(hash, flood_equal)) {}
    ~GTable() { g_hash_table_destroy(t_); }
    GTable(const GTable &) = delete;
    GTable &operator=(const GTable &) = delete;
    void set(const void *key, void *value) { g_hash_table_insert(t_, const_cast<void *>(key), value); }
    void *get(const void *key) { return g_hash_table_lookup(t_, key); }
    std::size_t size() const { return g_hash_table_size(t_); }

private:
    GHashTable *t_;
};

template <class T>
void fill(T &t, const FloodKeys &k) {
    for (const void *key : k.stored) {
        t.set(key, flood_value(k, key));
    }
}

template <class T>
void set_new(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn hash) {
    const FloodKeys &k = flood_keys(n);
    bool ok = true;
    measure(
        state, n, [&] { return std::make_unique<T>(hash); }, [&](T &t) { fill(t, k); },
        [&](std::unique_ptr<T> &t) {
            ok = ok && t->size() == n;
            if constexpr (std::is_same_v<T, Table>) {
                // The flood is real: every key under one hash, or none shares one.
                ok = ok && (hash == poly31_hash ? t->longest_run() == n : t->longest_run() < 4);
            }
        });
    if (!ok) {
        state.SkipWithError("the table does not hold n entries, or the keys collide otherwise than meant");
    }
}

// get of every stored key (its copy) or of every absent key, on one table
// filled before the timing.
template <class T, bool kPresent>
void get(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn hash) {
    const FloodKeys &k = flood_keys(n);
    T t(hash);
    fill(t, k);
    const std::vector<const void *> &order = kPresent ? k.probes : k.absent;
    uintptr_t sum = 0;
    measure(
        state, n, [&] { return &t; },
        [&](T &table) {
            sum = 0;
            for (const void *key : order) {
                sum += reinterpret_cast<uintptr_t>(table.get(key));
            }
        });
    if (sum != (kPresent ? value_sum(n) : 0)) {
        state.SkipWithError("wrong lookup result");
    }
}

using Op = void (*)(benchmark::State &, std::size_t, bucketmap_table_hash_fn);

template <class T>
void register_structure() {
    const std::pair<const char *, Op> ops[] = {
        {"set_new", set_new<T>}, {"get_present", get<T, true>}, {"get_absent", get<T, false>}};
    const std::pair<const char *, bucketmap_table_hash_fn> hashes[] = {{"colliding", poly31_hash},
                                                                       {"siphash", sip_hash}};
    for (const std::size_t n : {std::size_t{1000}, std::size_t{10000}}) {
        for (const auto &[op, fn] : ops) {
            for (const auto &[hash_name, hash] : hashes) {
                const std::string name =
                    std::string("flood/") + op + "/" + hash_name + "/" + T::kName + "/" + std::to_string(n);
                benchmark::RegisterBenchmark(name.c_str(),
                                             [fn = fn, n = n, hash = hash](benchmark::State &st) { fn(st, n, hash); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

}  // namespace

void register_flood_benchmarks() {
    static_assert(std::size_t{1} << kBlocks >= 2 * 10000, "enough distinct colliding keys for 2n");
    register_structure<Table>();
    register_structure<GTable>();
}

}  // namespace bench
