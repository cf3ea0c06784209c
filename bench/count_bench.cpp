// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Counting words: n words drawn from Zipf(1.0) over d distinct 16-byte keys
// (workload.h), each word an equal-content copy of its own, counted into a
// new table in one timed pass. Ours three ways (get-or-insert with upsert,
// the same batched with upsert_many, and the get-then-set a host writes
// without them), GHashTable with lookup_extended and then an insert of a new
// key or an update in place of a present one's counter, std::unordered_map
// with try_emplace. Every structure uses the shared hash and compare.
//
// Names: count/<way>/<structure>/<d>/<n>. The time per operation is the pass
// time divided by the n words.

#include "harness.h"
#include "workload.h"

#include "bucketmap_table.h"

#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace bench {
namespace {

// The figures a pass is checked against: the number of entries, the sum of
// the counts (n), the sum of their squares (any word counted under another
// key changes it), and the count of the most frequent key.
struct Tally {
    std::size_t entries = 0;
    uint64_t sum = 0;
    uint64_t squares = 0;
    uint64_t top = 0;

    void add(uint64_t count) {
        ++entries;
        sum += count;
        squares += count * count;
    }
    bool matches(const Words &w, std::size_t n, std::size_t size) const {
        return entries == w.distinct && size == w.distinct && sum == n && squares == w.count_squares &&
               top == w.top_count;
    }
};

// Fails the run on wrong counts; records how many distinct keys the words had.
void finish(benchmark::State &state, const Words &w, bool ok) {
    state.counters["distinct"] = static_cast<double>(w.distinct);
    if (!ok) {
        state.SkipWithError("wrong counts");
    }
}

uintptr_t as_count(const void *value) {
    return reinterpret_cast<uintptr_t>(value);
}
void *plus_one(void *value) {
    return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(value) + 1);
}

// ---------------------------------------------------------------- ours

enum class Way { kUpsert, kUpsertMany, kGetSet };

struct TableDeleter {
    void operator()(bucketmap_table *t) const { bucketmap_table_destroy(t); }
};
using TablePtr = std::unique_ptr<bucketmap_table, TableDeleter>;

void tally_entry(const void *, void *value, void *user) {
    static_cast<Tally *>(user)->add(as_count(value));
}

// Counts every word into t; false when a call reported a failure.
bool count_ours(bucketmap_table *t, const std::vector<const void *> &words, Way way) {
    const std::size_t n = words.size();
    switch (way) {
        case Way::kUpsert:
            for (const void *word : words) {
                void **slot = bucketmap_table_upsert(t, word, nullptr);
                if (slot == nullptr) {
                    return false;
                }
                *slot = plus_one(*slot);
            }
            return true;
        case Way::kUpsertMany: {
            void **slots[kBatch];
            for (std::size_t i = 0; i < n; i += kBatch) {
                const std::size_t m = std::min(kBatch, n - i);
                if (bucketmap_table_upsert_many(t, words.data() + i, m, slots, nullptr) != m) {
                    return false;
                }
                for (std::size_t j = 0; j < m; ++j) {
                    *slots[j] = plus_one(*slots[j]);
                }
            }
            return true;
        }
        case Way::kGetSet:
            // An absent key's get returns null: a count of 0.
            for (const void *word : words) {
                bucketmap_table_set(t, word, plus_one(bucketmap_table_get(t, word)));
            }
            return true;
    }
    return false;
}

void count_table(benchmark::State &state, std::size_t d, std::size_t n, Way way) {
    Prepared::release();
    const Words &w = zipf_words(d, n);
    bool ok = true;
    measure(
        state, n,
        [] {
            malloc_trim(0);
            return std::make_unique<TablePtr>(bucketmap_table_create(key_hash, key_compare));
        },
        [&](TablePtr &t) { ok = count_ours(t.get(), w.words, way) && ok; },
        [&](std::unique_ptr<TablePtr> &t) {
            Tally tally;
            bucketmap_table_foreach(t->get(), tally_entry, &tally);
            tally.top = w.top != nullptr ? as_count(bucketmap_table_get(t->get(), w.top)) : 0;
            ok = ok && tally.matches(w, n, bucketmap_table_size(t->get()));
        });
    finish(state, w, ok);
}

// ---------------------------------------------------------------- GHashTable

// The values are pointers to the counters, one per distinct key, handed out
// in order of first occurrence from an array made before the pass (not
// timed): a present key's count goes up in place, with no second lookup.
struct GCount {
    GHashTable *table = g_hash_table_new(key_hash, key_equal);
    std::vector<uint64_t> counters;
    std::size_t used = 0;

    explicit GCount(std::size_t d) : counters(d) {}
    ~GCount() { g_hash_table_destroy(table); }
    GCount(const GCount &) = delete;
    GCount &operator=(const GCount &) = delete;
};

void tally_counter(void *, void *value, void *user) {
    static_cast<Tally *>(user)->add(*static_cast<const uint64_t *>(value));
}

void count_ghashtable(benchmark::State &state, std::size_t d, std::size_t n) {
    Prepared::release();
    const Words &w = zipf_words(d, n);
    bool ok = true;
    measure(
        state, n,
        [&] {
            malloc_trim(0);
            return std::make_unique<GCount>(d);
        },
        [&](GCount &g) {
            for (const void *word : w.words) {
                void *stored_key;
                void *counter;
                if (g_hash_table_lookup_extended(g.table, word, &stored_key, &counter)) {
                    ++*static_cast<uint64_t *>(counter);
                } else {
                    uint64_t *fresh = &g.counters[g.used++];
                    *fresh = 1;
                    g_hash_table_insert(g.table, const_cast<void *>(word), fresh);
                }
            }
        },
        [&](std::unique_ptr<GCount> &g) {
            Tally tally;
            g_hash_table_foreach(g->table, tally_counter, &tally);
            const auto *top = static_cast<const uint64_t *>(g_hash_table_lookup(g->table, w.top));
            tally.top = top != nullptr ? *top : 0;
            ok = ok && tally.matches(w, n, g_hash_table_size(g->table));
        });
    finish(state, w, ok);
}

// ------------------------------------------------------- std::unordered_map

// As in table_bench.cpp: the hash functor is not noexcept, so libstdc++
// keeps each key's hash and compares hashes before calling the compare.
struct CallHash {
    std::size_t operator()(const void *key) const { return key_hash(key); }
};
struct CallCompare {
    bool operator()(const void *a, const void *b) const { return key_compare(a, b) == 0; }
};
using StdCount = std::unordered_map<const void *, uint64_t, CallHash, CallCompare>;

void count_std(benchmark::State &state, std::size_t d, std::size_t n) {
    Prepared::release();
    const Words &w = zipf_words(d, n);
    bool ok = true;
    measure(
        state, n,
        [] {
            malloc_trim(0);
            return std::make_unique<StdCount>();
        },
        [&](StdCount &m) {
            for (const void *word : w.words) {
                ++m.try_emplace(word, 0).first->second;
            }
        },
        [&](std::unique_ptr<StdCount> &m) {
            Tally tally;
            for (const auto &[key, count] : *m) {
                tally.add(count);
            }
            const auto top = m->find(w.top);
            tally.top = top != m->end() ? top->second : 0;
            ok = ok && tally.matches(w, n, m->size());
        });
    finish(state, w, ok);
}

// -------------------------------------------------------------- registration

template <class Fn>
void add(const std::string &name, std::size_t d, std::size_t n, Fn fn) {
    benchmark::RegisterBenchmark((name + "/" + std::to_string(d) + "/" + std::to_string(n)).c_str(),
                                 [=](benchmark::State &st) { fn(st, d, n); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

void register_count_benchmarks() {
    for (const auto &[d, n] : kCountSizes) {
        const std::pair<const char *, Way> ours[] = {{"count/upsert/bucketmap_table", Way::kUpsert},
                                                     {"count/upsert_many/bucketmap_table", Way::kUpsertMany},
                                                     {"count/get_set/bucketmap_table", Way::kGetSet}};
        for (const auto &[name, way] : ours) {
            add(name, d, n, [way = way](benchmark::State &st, std::size_t keys, std::size_t words) {
                count_table(st, keys, words, way);
            });
        }
        add("count/lookup_extended/ghashtable", d, n, count_ghashtable);
        add("count/try_emplace/std_unordered_map", d, n, count_std);
    }
}

}  // namespace bench
