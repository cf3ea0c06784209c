// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Bulk loading and removal: the table's set_many (into a fresh table and
// into one reserved for the fill) and remove_many, set against our single
// calls and the peers' loops in table_bench.cpp; the map's insert into a
// reserved map, against map/insert; and a table's whole life per key:
// create, set n keys, get every key once in shuffled order, remove half,
// destroy.
//
// Probe keys are equal-content copies of the stored keys, in shuffled
// order (workload.h), as a host's lookups bring them.

#include "harness.h"
#include "workload.h"

#include "bucketmap.h"
#include "bucketmap_pool.h"
#include "bucketmap_table.h"

#include <glib.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace bench {
namespace {

// Every structure of this file is made by one of these, one per kind.
[[maybe_unused]] bucketmap *new_map() {
    return bucketmap_create();
}
bucketmap_table *new_table() {
    return bucketmap_table_create(key_hash, key_compare);
}
GHashTable *new_gtable() {
    return g_hash_table_new(key_hash, key_equal);
}
// As in table_bench.cpp: the hash functor is not noexcept, so libstdc++
// keeps each key's hash and compares hashes before calling the compare.
struct CallHash {
    std::size_t operator()(const void *key) const { return key_hash(key); }
};
struct CallCompare {
    bool operator()(const void *a, const void *b) const { return key_compare(a, b) == 0; }
};
using StdMap = std::unordered_map<const void *, void *, CallHash, CallCompare>;
std::unique_ptr<StdMap> new_std_map() {
    return std::make_unique<StdMap>();
}

struct TableDeleter {
    void operator()(bucketmap_table *t) const { bucketmap_table_destroy(t); }
};
using TablePtr = std::unique_ptr<bucketmap_table, TableDeleter>;
struct MapDeleter {
    void operator()(bucketmap *m) const { bucketmap_delete(m); }
};
using MapPtr = std::unique_ptr<bucketmap, MapDeleter>;

std::size_t size_of(const bucketmap_table *t) {
    return static_cast<std::size_t>(t->map->data.record->count);
}

// The stored keys [0, n) in their order and their values, as the arrays a
// host hands to set_many.
struct Pairs {
    std::vector<const void *> keys;
    std::vector<void *> values;
};
const Pairs &pairs(std::size_t n) {
    static std::size_t made_for = 0;
    static Pairs p;
    if (made_for != n) {
        p.keys.resize(n);
        p.values.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            p.keys[i] = string_keys(n) + i * kKeyBytes;
            p.values[i] = value_of(i);
        }
        made_for = n;
    }
    return p;
}

// Every fill and every life here starts on a heap as a new process has it.
// These rows run after the others of their structure, which leave millions
// of freed nodes in glibc's fast bins; the first large allocation of a
// timed pass (a bucket array of a kilobyte or more) would merge them all
// first, seconds at 10^7, inside the timed region. The rows that run first
// in their process (set_new, insert) start on a clean heap; these do too.
void clean_heap() {
    malloc_trim(0);
}

bool fail_unless(benchmark::State &state, bool ok, const char *what) {
    if (!ok) {
        state.SkipWithError(what);
    }
    return ok;
}

// The bulk calls. Without them (the library before they came) the suite
// still builds, with the rows that need no new call, for a comparison of
// the same benchmarks before and after.
#if defined(BUCKETMAP_TABLE_SET_GROUP)

// ------------------------------------------------------------ table fills

enum class Fill { kSetMany, kSetManyReserved, kSetReserved };

void table_fill(benchmark::State &state, std::size_t n, Fill how) {
    Prepared::release();
    const Pairs &p = pairs(n);
    bool ok = true;
    measure(
        state, n,
        [] {
            clean_heap();
            return std::make_unique<TablePtr>(new_table());
        },
        [&](TablePtr &t) {
            if (how != Fill::kSetMany) {
                ok = ok && bucketmap_table_reserve(t.get(), n) == 1;
            }
            if (how == Fill::kSetReserved) {
                for (std::size_t i = 0; i < n; ++i) {
                    bucketmap_table_set(t.get(), p.keys[i], p.values[i]);
                }
            } else {
                ok = ok && bucketmap_table_set_many(t.get(), p.keys.data(), p.values.data(), n) == n;
            }
        },
        [&](std::unique_ptr<TablePtr> &t) {
            const Probes &probes = probe_keys(n);
            // A sample of the probes finds what was stored.
            for (std::size_t j = 0; j < n; j += 997) {
                ok = ok && bucketmap_table_get(t->get(), probes.present[j]) == value_of(probes.index[j]);
            }
            ok = ok && size_of(t->get()) == n;
        });
    fail_unless(state, ok, "the fill did not store n entries");
}

void remove_many(benchmark::State &state, std::size_t n) {
    Prepared::release();
    const Pairs &p = pairs(n);
    const auto &order = probe_keys(n).present;
    bool ok = true;
    measure(
        state, n,
        [&] {
            clean_heap();
            auto t = std::make_unique<TablePtr>(new_table());
            for (std::size_t i = 0; i < n; ++i) {
                bucketmap_table_set(t->get(), p.keys[i], p.values[i]);
            }
            return t;
        },
        [&](TablePtr &t) {
            bucketmap_table_remove_many(t.get(), order.data(), n);
            ok = ok && size_of(t.get()) == 0;
        });
    fail_unless(state, ok, "remove_many left entries");
}

// ------------------------------------------------------------- map insert

void map_insert_reserved(benchmark::State &state, std::size_t n) {
    Prepared::release();
    const auto &keys = map_keys(n);
    bool ok = true;
    measure(
        state, n,
        [] {
            clean_heap();
            return std::make_unique<MapPtr>(new_map());
        },
        [&](MapPtr &m) {
            ok = ok && bucketmap_reserve(m.get(), n) == 1;
            for (std::size_t i = 0; i < n; ++i) {
                bucketmap_insert(m.get(), keys[i], value_of(i));
            }
        },
        [&](std::unique_ptr<MapPtr> &m) {
            ok = ok && static_cast<std::size_t>((*m)->data.record->count) == n &&
                 bucketmap_iter_data(bucketmap_find(m->get(), keys[n / 2])) == value_of(n / 2);
        });
    fail_unless(state, ok, "the reserved map does not hold n entries");
}

#endif  // BUCKETMAP_TABLE_SET_GROUP

// ------------------------------------------------------------- end to end

// One life of a table, timed whole: create, set the n stored keys, get
// every key once through a copy in shuffled order, remove the first half
// of that order, destroy. Returns the sum of the values found; *left gets
// the entries before the destroy.
struct Life {
    uintptr_t found = 0;
    std::size_t left = 0;
};

Life life_single(std::size_t n) {
    const Pairs &p = pairs(n);
    const auto &order = probe_keys(n).present;
    Life life;
    bucketmap_table *t = new_table();
    for (std::size_t i = 0; i < n; ++i) {
        bucketmap_table_set(t, p.keys[i], p.values[i]);
    }
    for (const void *key : order) {
        life.found += reinterpret_cast<uintptr_t>(bucketmap_table_get(t, key));
    }
    for (std::size_t j = 0; j < n / 2; ++j) {
        bucketmap_table_remove(t, order[j]);
    }
    life.left = size_of(t);
    bucketmap_table_destroy(t);
    return life;
}

#if defined(BUCKETMAP_TABLE_SET_GROUP)
// Everything together: reserve and the batched calls, on malloc or on a
// pool of the life's own (created and destroyed inside it, so its slabs
// are part of the cost).
Life life_batched(std::size_t n, std::vector<void *> &values, Heap heap) {
    const Pairs &p = pairs(n);
    const auto &order = probe_keys(n).present;
    Life life;
    bucketmap_pool *const pool = heap == Heap::kMalloc ? nullptr : bucketmap_pool_create();
    bucketmap_allocator allocator{};
    if (pool != nullptr) {
        allocator = heap == Heap::kPool ? bucketmap_pool_allocator(pool) : bucketmap_pool_arena(pool);
    }
    bucketmap_table *t = bucketmap_table_create_with(key_hash, key_compare, pool != nullptr ? &allocator : nullptr);
    bucketmap_table_reserve(t, n);
    bucketmap_table_set_many(t, p.keys.data(), p.values.data(), n);
    bucketmap_table_get_many(t, order.data(), n, values.data());
    for (void *v : values) {
        life.found += reinterpret_cast<uintptr_t>(v);
    }
    bucketmap_table_remove_many(t, order.data(), n / 2);
    life.left = size_of(t);
    bucketmap_table_destroy(t);
    bucketmap_pool_destroy(pool);
    return life;
}
#endif

Life life_gtable(std::size_t n) {
    const Pairs &p = pairs(n);
    const auto &order = probe_keys(n).present;
    Life life;
    GHashTable *t = new_gtable();
    for (std::size_t i = 0; i < n; ++i) {
        g_hash_table_insert(t, const_cast<void *>(p.keys[i]), p.values[i]);
    }
    for (const void *key : order) {
        life.found += reinterpret_cast<uintptr_t>(g_hash_table_lookup(t, key));
    }
    for (std::size_t j = 0; j < n / 2; ++j) {
        g_hash_table_remove(t, order[j]);
    }
    life.left = g_hash_table_size(t);
    g_hash_table_destroy(t);
    return life;
}

Life life_std(std::size_t n) {
    const Pairs &p = pairs(n);
    const auto &order = probe_keys(n).present;
    Life life;
    auto t = new_std_map();
    for (std::size_t i = 0; i < n; ++i) {
        t->insert_or_assign(p.keys[i], p.values[i]);
    }
    for (const void *key : order) {
        const auto it = t->find(key);
        life.found += it == t->end() ? 0 : reinterpret_cast<uintptr_t>(it->second);
    }
    for (std::size_t j = 0; j < n / 2; ++j) {
        t->erase(order[j]);
    }
    life.left = t->size();
    t.reset();
    return life;
}

enum class Who { kSingle, kBatched, kBatchedPool, kBatchedArena, kGTable, kStd };

void end_to_end(benchmark::State &state, std::size_t n, Who who) {
    Prepared::release();
    pairs(n);
    probe_keys(n);
    std::vector<void *> values(who == Who::kSingle || who == Who::kGTable || who == Who::kStd ? 0 : n);
    Life life;
    bool ok = true;
    measure(
        state, n,
        [] {
            clean_heap();
            return std::make_unique<int>(0);
        },
        [&](int &) {
            switch (who) {
                case Who::kSingle:
                    life = life_single(n);
                    break;
                case Who::kBatched:
                case Who::kBatchedPool:
                case Who::kBatchedArena:
#if defined(BUCKETMAP_TABLE_SET_GROUP)
                    life = life_batched(n, values,
                                        who == Who::kBatched       ? Heap::kMalloc
                                        : who == Who::kBatchedPool ? Heap::kPool
                                                                   : Heap::kArena);
#endif
                    break;
                case Who::kGTable:
                    life = life_gtable(n);
                    break;
                case Who::kStd:
                    life = life_std(n);
                    break;
            }
        },
        [&](std::unique_ptr<int> &) { ok = ok && life.found == value_sum(n) && life.left == n - n / 2; });
    fail_unless(state, ok, "wrong lookups or removals");
}

// -------------------------------------------------------------- registration

template <class Fn>
void add(const std::string &name, std::size_t n, Fn fn) {
    benchmark::RegisterBenchmark((name + "/" + std::to_string(n)).c_str(), [=](benchmark::State &st) { fn(st, n); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

constexpr std::size_t kLifeSizes[] = {10000, 100000, 1000000, 10000000};

}  // namespace

void register_bulk_benchmarks() {
#if defined(BUCKETMAP_TABLE_SET_GROUP)
    for (const std::size_t n : kSizes) {
        add("map/insert_reserved/bucketmap", n, map_insert_reserved);
        const std::pair<const char *, Fill> fills[] = {{"set_many", Fill::kSetMany},
                                                       {"set_many_reserved", Fill::kSetManyReserved},
                                                       {"set_reserved", Fill::kSetReserved}};
        for (const auto &[op, how] : fills) {
            add(std::string("table/") + op + "/bucketmap_table", n,
                [how = how](benchmark::State &st, std::size_t count) { table_fill(st, count, how); });
        }
        add("table/remove_many/bucketmap_table", n, remove_many);
    }
#endif
    const std::pair<const char *, Who> lives[] = {
        {"table/life/bucketmap_table", Who::kSingle},
#if defined(BUCKETMAP_TABLE_SET_GROUP)
        {"table/life_bulk/bucketmap_table", Who::kBatched},
        {"table/life_bulk/bucketmap_table_pool", Who::kBatchedPool},
        {"table/life_bulk/bucketmap_table_arena", Who::kBatchedArena},
#endif
        {"table/life/ghashtable", Who::kGTable},
        {"table/life/std_unordered_map", Who::kStd}
    };
    for (const std::size_t n : kLifeSizes) {
        for (const auto &[name, who] : lives) {
            add(name, n, [who = who](benchmark::State &st, std::size_t count) { end_to_end(st, count, who); });
        }
    }
}

}  // namespace bench
