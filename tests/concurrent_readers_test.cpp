// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Many threads make every read-only call at once on one shared map (runs of
// equal keys, large enough for the staged batched lookups) and one shared
// table (colliding hashes), with no writer, each checking every result
// against what a single thread saw before they started. Built under
// ThreadSanitizer (the tsan preset), a write in any of those calls is a
// reported race.
//
// The executable leaves the heap unwrapped: the test support's counters are
// not meant for threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bucketmap.h"
#include "bucketmap_table.h"

namespace {

constexpr unsigned kThreads = 8;
constexpr unsigned kRounds = 2;

void *val(uintptr_t n) {
    return reinterpret_cast<void *>(n);
}

bool same_stats(const bucketmap_stats &a, const bucketmap_stats &b) {
    return a.count == b.count && a.bucket_count == b.bucket_count && a.buckets_used == b.buckets_used &&
           a.longest_chain == b.longest_chain && a.longest_run == b.longest_run &&
           std::equal(std::begin(a.chain_lengths), std::end(a.chain_lengths), std::begin(b.chain_lengths));
}

// What one thread found wrong: a count and the first description.
struct Findings {
    unsigned wrong = 0;
    std::string first;
    void check(bool ok, const std::string &what) {
        if (!ok && wrong++ == 0) {
            first = what;
        }
    }
};

// ------------------------------------------------------------------ map

// 12000 nodes (16409 buckets, where find_many stages its lookups): key k
// holds 1 + k % 4 nodes, so runs of up to four; the keys are spread by a
// multiplier into even keys (so key + 1 is surely absent), and every 500th
// key gets a long run of 40.
struct SharedMap {
    bucketmap *map = bucketmap_create();
    std::vector<uint32_t> keys;                      // distinct stored keys
    std::vector<std::vector<void *>> runs;           // per key: its values, newest first
    std::vector<std::pair<uint32_t, void *>> order;  // the whole walk
    bucketmap_stats stats{};

    SharedMap() {
        uintptr_t next = 1;
        for (uint32_t k = 0; k < 4800 && static_cast<size_t>(map->data.record->count) < 12000; ++k) {
            const uint32_t key = k * 2u * 2654435761u;
            const unsigned nodes = k % 500 == 0 ? 40 : 1 + k % 4;
            std::vector<void *> run;
            for (unsigned j = 0; j < nodes; ++j) {
                void *v = val(next++);
                bucketmap_insert(map, key, v);
                run.insert(run.begin(), v);
            }
            keys.push_back(key);
            runs.push_back(run);
        }
        for (bucketmap_iter it = bucketmap_first_node(map); !bucketmap_iter_is_null(it); it = bucketmap_iter_next(it)) {
            order.emplace_back(bucketmap_iter_key(it), bucketmap_iter_data(it));
        }
        bucketmap_get_stats(map, &stats);
    }
    ~SharedMap() { bucketmap_delete(map); }
    SharedMap(const SharedMap &) = delete;
    SharedMap &operator=(const SharedMap &) = delete;
};

void read_map(const SharedMap &s, unsigned seed, Findings &f) {
    bucketmap *m = s.map;
    std::vector<size_t> idx(s.keys.size());
    for (size_t i = 0; i < idx.size(); ++i) {
        idx[i] = i;
    }
    std::shuffle(idx.begin(), idx.end(), std::mt19937(seed));
    for (unsigned round = 0; round < kRounds; ++round) {
        // find, then the run with iter_next, iter_key, iter_data, iter_is_null.
        for (size_t i : idx) {
            bucketmap_iter it = bucketmap_find(m, s.keys[i]);
            for (void *want : s.runs[i]) {
                f.check(!bucketmap_iter_is_null(it) && bucketmap_iter_key(it) == s.keys[i] &&
                            bucketmap_iter_data(it) == want,
                        "find: run of key " + std::to_string(s.keys[i]));
                it = bucketmap_iter_next(it);
            }
            f.check(bucketmap_iter_is_null(it) || bucketmap_iter_key(it) != s.keys[i], "find: run too long");
            f.check(bucketmap_iter_is_null(bucketmap_find(m, s.keys[i] + 1)), "find: absent key found");
        }
        // find_many in batches of 64, present and absent keys mixed.
        std::vector<uint32_t> batch(64);
        std::vector<bucketmap_iter> out(64);
        for (size_t first = 0; first + 64 <= idx.size(); first += 64) {
            for (size_t j = 0; j < 64; ++j) {
                batch[j] = s.keys[idx[first + j]] + (j % 8 == 7 ? 1u : 0u);
            }
            bucketmap_find_many(m, batch.data(), batch.size(), out.data());
            for (size_t j = 0; j < 64; ++j) {
                const bool absent = j % 8 == 7;
                f.check(absent ? bucketmap_iter_is_null(out[j]) == 1
                               : bucketmap_iter_data(out[j]) == s.runs[idx[first + j]].front(),
                        "find_many: key " + std::to_string(batch[j]));
            }
        }
        // first_node and the whole walk.
        size_t at = 0;
        bucketmap_iter it = bucketmap_first_node(m);
        for (; !bucketmap_iter_is_null(it) && at < s.order.size(); it = bucketmap_iter_next(it), ++at) {
            f.check(bucketmap_iter_key(it) == s.order[at].first && bucketmap_iter_data(it) == s.order[at].second,
                    "walk: position " + std::to_string(at));
        }
        f.check(at == s.order.size() && bucketmap_iter_is_null(it), "walk: length");
        bucketmap_stats st;
        bucketmap_get_stats(m, &st);
        f.check(same_stats(st, s.stats), "get_stats");
    }
}

// ---------------------------------------------------------------- table

struct Key {
    unsigned id;
};

constexpr unsigned kEntries = 10000;
constexpr unsigned kOneHashFrom = 9800;

// Hashes collide in threes (id / 3), and the stored ids from 9800 up share
// one hash: a run of 200 that every lookup of them compares along. The
// absent ids (10000 and up) hash to values no stored key has.
uint32_t key_hash(const void *key) {
    const unsigned id = static_cast<const Key *>(key)->id;
    return id >= kOneHashFrom && id < kEntries ? 0xdeadu : id / 3 + 0x10000u;
}
int key_compare(const void *stored, const void *key) {
    return static_cast<const Key *>(stored)->id != static_cast<const Key *>(key)->id;
}

struct SharedTable {
    bucketmap_table *table = bucketmap_table_create(key_hash, key_compare);
    std::vector<Key> stored = std::vector<Key>(kEntries);
    std::vector<Key> probes = std::vector<Key>(2 * kEntries);  // equal copies, then absent ids
    uintptr_t value_sum = 0;
    bucketmap_stats stats{};

    SharedTable() {
        for (unsigned i = 0; i < kEntries; ++i) {
            stored[i].id = i;
            bucketmap_table_set(table, &stored[i], val(i + 1));
            value_sum += i + 1;
        }
        for (unsigned i = 0; i < 2 * kEntries; ++i) {
            probes[i].id = i;
        }
        bucketmap_table_get_stats(table, &stats);
    }
    ~SharedTable() { bucketmap_table_destroy(table); }
    SharedTable(const SharedTable &) = delete;
    SharedTable &operator=(const SharedTable &) = delete;
};

// The foreach callback's tally; each thread has its own.
struct Tally {
    const SharedTable *s;
    size_t entries = 0;
    uintptr_t sum = 0;
    unsigned wrong = 0;
};

void visit(const void *key, void *value, void *user) {
    auto *t = static_cast<Tally *>(user);
    const unsigned id = static_cast<const Key *>(key)->id;
    ++t->entries;
    t->sum += reinterpret_cast<uintptr_t>(value);
    // A read of the table from inside the walk is a read too.
    t->wrong += key != &t->s->stored[id] || bucketmap_table_get(t->s->table, key) != value ? 1 : 0;
}

void read_table(const SharedTable &s, unsigned seed, Findings &f) {
    bucketmap_table *t = s.table;
    std::vector<unsigned> ids(2 * kEntries);
    for (unsigned i = 0; i < ids.size(); ++i) {
        ids[i] = i;
    }
    std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
    auto want = [](unsigned id) { return id < kEntries ? val(id + 1) : nullptr; };
    for (unsigned round = 0; round < kRounds; ++round) {
        for (unsigned id : ids) {
            f.check(bucketmap_table_get(t, &s.probes[id]) == want(id), "get: id " + std::to_string(id));
            const void *stored = nullptr;
            void *value = nullptr;
            const int found = bucketmap_table_lookup(t, &s.probes[id], &stored, &value);
            f.check(id < kEntries ? found == 1 && stored == &s.stored[id] && value == want(id)
                                  : found == 0 && stored == nullptr && value == nullptr,
                    "lookup: id " + std::to_string(id));
        }
        std::vector<const void *> batch(64);
        std::vector<void *> values(64);
        for (size_t first = 0; first + 64 <= ids.size(); first += 64) {
            for (size_t j = 0; j < 64; ++j) {
                batch[j] = &s.probes[ids[first + j]];
            }
            bucketmap_table_get_many(t, batch.data(), batch.size(), values.data());
            for (size_t j = 0; j < 64; ++j) {
                f.check(values[j] == want(ids[first + j]), "get_many: id " + std::to_string(ids[first + j]));
            }
        }
        Tally tally{&s};
        bucketmap_table_foreach(t, visit, &tally);
        f.check(tally.entries == kEntries && tally.sum == s.value_sum && tally.wrong == 0, "foreach");
        // The pull iterator's walk, with a read of the table at every entry.
        Tally walked{&s};
        for (bucketmap_table_iter it = bucketmap_table_first(t); !bucketmap_table_iter_done(it);
             it = bucketmap_table_next(it)) {
            visit(bucketmap_table_iter_key(it), bucketmap_table_iter_value(it), &walked);
        }
        f.check(walked.entries == kEntries && walked.sum == s.value_sum && walked.wrong == 0, "iterator");
        f.check(bucketmap_table_size(t) == kEntries, "size");
        bucketmap_stats st;
        bucketmap_table_get_stats(t, &st);
        f.check(same_stats(st, s.stats), "get_stats");
    }
}

TEST(ConcurrentReaders, EveryReadOnlyCallOnOneMapAndOneTable) {
    const SharedMap map;
    const SharedTable table;
    ASSERT_GE(map.stats.bucket_count, 16384u) << "big enough for the staged batched lookups";
    ASSERT_EQ(map.stats.longest_run, 40u);
    ASSERT_EQ(table.stats.longest_run, kEntries - kOneHashFrom);
    ASSERT_GE(table.stats.bucket_count, 16384u);

    std::vector<Findings> findings(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Half the threads start with the map, half with the table, so
            // that both are read by several threads at every moment.
            if (t % 2 == 0) {
                read_map(map, t, findings[t]);
                read_table(table, t, findings[t]);
            } else {
                read_table(table, t, findings[t]);
                read_map(map, t, findings[t]);
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    for (unsigned t = 0; t < kThreads; ++t) {
        EXPECT_EQ(findings[t].wrong, 0u) << "thread " << t << ", first: " << findings[t].first;
    }
}

}  // namespace
