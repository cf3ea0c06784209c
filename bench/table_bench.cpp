// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The keyed table against GHashTable and std::unordered_map, all three with
// the same hash and compare functions over keys that point at 16-byte
// strings.

#include "harness.h"
#include "workload.h"

#include "bucketmap_pool.h"
#include "bucketmap_table.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace bench {
namespace {

// On the pool or in its arena, the table owns its pool and destroys it
// after the table: a destroy pays for both.
template <Heap H>
class TableOn {
public:
    static constexpr const char *kName = H == Heap::kMalloc ? "bucketmap_table"
                                         : H == Heap::kPool ? "bucketmap_table_pool"
                                                            : "bucketmap_table_arena";
    explicit TableOn(bucketmap_table_hash_fn hash = key_hash)
        : pool_(H == Heap::kMalloc ? nullptr : bucketmap_pool_create()) {
        if constexpr (H == Heap::kMalloc) {
            table_ = bucketmap_table_create(hash, key_compare);
        } else {
            const bucketmap_allocator allocator =
                H == Heap::kPool ? bucketmap_pool_allocator(pool_) : bucketmap_pool_arena(pool_);
            table_ = bucketmap_table_create_with(hash, key_compare, &allocator);
        }
    }
    ~TableOn() {
        bucketmap_table_destroy(table_);
        bucketmap_pool_destroy(pool_);
    }
    TableOn(const TableOn &) = delete;
    TableOn &operator=(const TableOn &) = delete;

    void set(const void *key, void *value) { bucketmap_table_set(table_, key, value); }
    void *get(const void *key) { return bucketmap_table_get(table_, key); }
    // One batched lookup of keys[0, count); values has room for count.
    uintptr_t get_many(const void *const *keys, std::size_t count, void **values) {
        bucketmap_table_get_many(table_, keys, count, values);
        uintptr_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            sum += reinterpret_cast<uintptr_t>(values[i]);
        }
        return sum;
    }
    void remove(const void *key) { bucketmap_table_remove(table_, key); }
    uintptr_t foreach () {
        uintptr_t sum = 0;
        bucketmap_table_foreach(table_, visit_entry, &sum);
        return sum;
    }
    // The pull iterator's walk, with the per-entry work of foreach.
    uintptr_t iter_walk() {
        uintptr_t sum = 0;
        for (bucketmap_table_iter it = bucketmap_table_first(table_); !bucketmap_table_iter_done(it);
             it = bucketmap_table_next(it)) {
            visit_entry(bucketmap_table_iter_key(it), bucketmap_table_iter_value(it), &sum);
        }
        return sum;
    }
    std::size_t remove_if() { return bucketmap_table_remove_if(table_, odd_value, nullptr); }
    // The same removal without remove_if: a walk that collects the keys to
    // drop, then a remove of each.
    std::size_t remove_collected() {
        std::vector<const void *> doomed;
        doomed.reserve(size());
        bucketmap_table_foreach(
            table_,
            [](const void *key, void *value, void *user) {
                if (odd_value(key, value, nullptr)) {
                    static_cast<std::vector<const void *> *>(user)->push_back(key);
                }
            },
            &doomed);
        for (const void *key : doomed) {
            bucketmap_table_remove(table_, key);
        }
        return doomed.size();
    }
    std::size_t iter_remove() {
        std::size_t removed = 0;
        bucketmap_table_iter it = bucketmap_table_first(table_);
        while (!bucketmap_table_iter_done(it)) {
            if (odd_value(bucketmap_table_iter_key(it), bucketmap_table_iter_value(it), nullptr)) {
                it = bucketmap_table_iter_remove(table_, it);
                ++removed;
            } else {
                it = bucketmap_table_next(it);
            }
        }
        return removed;
    }
    void clear() { bucketmap_table_clear(table_); }
    std::size_t size() const { return static_cast<std::size_t>(table_->map->data.record->count); }

private:
    bucketmap_pool *pool_;
    bucketmap_table *table_ = nullptr;
};
using Table = TableOn<Heap::kMalloc>;
template <class T>
constexpr bool kIsOurs =
    std::is_same_v<T, Table> || std::is_same_v<T, TableOn<Heap::kPool>> || std::is_same_v<T, TableOn<Heap::kArena>>;

// GHashTable's insert keeps the stored key and replaces the value, as set does.
class GTable {
public:
    static constexpr const char *kName = "ghashtable";
    explicit GTable(bucketmap_table_hash_fn hash = key_hash) : table_(g_hash_table_new(hash, key_equal)) {}
    ~GTable() { g_hash_table_destroy(table_); }
    GTable(const GTable &) = delete;
    GTable &operator=(const GTable &) = delete;

    void set(const void *key, void *value) { g_hash_table_insert(table_, const_cast<void *>(key), value); }
    void *get(const void *key) { return g_hash_table_lookup(table_, key); }
    void remove(const void *key) { g_hash_table_remove(table_, key); }
    uintptr_t foreach () {
        uintptr_t sum = 0;
        g_hash_table_foreach(table_, visit_entry_mutable, &sum);
        return sum;
    }
    // GLib's pull iterator.
    uintptr_t iter_walk() {
        uintptr_t sum = 0;
        GHashTableIter it;
        void *key;
        void *value;
        g_hash_table_iter_init(&it, table_);
        while (g_hash_table_iter_next(&it, &key, &value)) {
            visit_entry(key, value, &sum);
        }
        return sum;
    }
    std::size_t remove_if() { return g_hash_table_foreach_remove(table_, odd_value_mutable, nullptr); }
    std::size_t iter_remove() {
        std::size_t removed = 0;
        GHashTableIter it;
        void *key;
        void *value;
        g_hash_table_iter_init(&it, table_);
        while (g_hash_table_iter_next(&it, &key, &value)) {
            if (odd_value(key, value, nullptr)) {
                g_hash_table_iter_remove(&it);
                ++removed;
            }
        }
        return removed;
    }
    void clear() { g_hash_table_remove_all(table_); }
    std::size_t size() const { return g_hash_table_size(table_); }

private:
    GHashTable *table_;
};

// The hash functor is not noexcept, so libstdc++ keeps each key's hash in its
// node and compares hashes before calling the compare function, as the
// other two do.
struct CallHash {
    bucketmap_table_hash_fn fn;
    std::size_t operator()(const void *key) const { return fn(key); }
};
struct CallCompare {
    bool operator()(const void *a, const void *b) const { return key_compare(a, b) == 0; }
};

class StdTable {
public:
    static constexpr const char *kName = "std_unordered_map";
    explicit StdTable(bucketmap_table_hash_fn hash = key_hash) : map_(0, CallHash{hash}, CallCompare{}) {}

    void set(const void *key, void *value) { map_.insert_or_assign(key, value); }
    void *get(const void *key) {
        const auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }
    void remove(const void *key) { map_.erase(key); }
    uintptr_t foreach () {
        uintptr_t sum = 0;
        for (const auto &[key, value] : map_) {
            visit_entry(key, value, &sum);
        }
        return sum;
    }
    // The walk with explicit iterators (foreach is a range-for: the same).
    uintptr_t iter_walk() {
        uintptr_t sum = 0;
        for (auto it = map_.begin(); it != map_.end(); ++it) {
            visit_entry(it->first, it->second, &sum);
        }
        return sum;
    }
    std::size_t remove_if() {
        return std::erase_if(map_, [](const auto &entry) { return odd_value(entry.first, entry.second, nullptr); });
    }
    std::size_t iter_remove() {
        std::size_t removed = 0;
        for (auto it = map_.begin(); it != map_.end();) {
            if (odd_value(it->first, it->second, nullptr)) {
                it = map_.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        return removed;
    }
    void clear() { map_.clear(); }
    std::size_t size() const { return map_.size(); }

private:
    std::unordered_map<const void *, void *, CallHash, CallCompare> map_;
};

const void *key_at(std::size_t n, std::size_t i) {
    return string_keys(n) + i * kKeyBytes;
}

template <class T>
void fill(T &t, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        t.set(key_at(n, i), value_of(i));
    }
}

template <class T>
std::unique_ptr<T> fresh_filled(std::size_t n, bucketmap_table_hash_fn hash = key_hash) {
    auto t = std::make_unique<T>(hash);
    fill(*t, n);
    return t;
}

bool fail_unless(benchmark::State &state, bool ok, const char *what) {
    if (!ok) {
        state.SkipWithError(what);
    }
    return ok;
}

// ---------------------------------------------------------------- operations

template <class T>
void set_new(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn hash) {
    Prepared::release();
    string_keys(n);
    bool ok = true;
    std::unique_ptr<T> last;
    measure(
        state, n, [&] { return std::make_unique<T>(hash); }, [&](T &t) { fill(t, n); },
        [&](std::unique_ptr<T> &t) {
            ok = ok && t->size() == n;
            if (single_pass(state) && hash == key_hash) {
                last = std::move(t);
            }
        });
    if (fail_unless(state, ok, "the table does not hold n entries") && last) {
        Prepared::adopt(n, std::move(last));
    }
}

// The allocator's bytes for a table of n entries, divided by n (the key
// strings are the caller's and not counted). Not a timing.
template <class T>
void memory(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn hash) {
    Prepared::release();
    string_keys(n);
    double per_entry = 0;
    for (auto _ : state) {
        const std::size_t before = allocated_bytes();
        auto t = fresh_filled<T>(n, hash);
        per_entry = static_cast<double>(allocated_bytes() - before) / static_cast<double>(n);
    }
    state.counters["bytes_per_entry"] = per_entry;
    state.counters["n"] = static_cast<double>(n);
}

template <class T>
T &prepared(std::size_t n) {
    return Prepared::get<T>(n, [](T &t, std::size_t count) { fill(t, count); });
}

template <class T>
void get_present(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn) {
    T &t = prepared<T>(n);
    const auto &order = probe_keys(n).present;
    uintptr_t sum = 0;
    measure(
        state, n, [&] { return &t; },
        [&](T &table) {
            sum = 0;
            for (const void *key : order) {
                sum += reinterpret_cast<uintptr_t>(table.get(key));
            }
        });
    fail_unless(state, sum == value_sum(n), "a present key was not found");
}

template <class T>
void get_absent(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn) {
    T &t = prepared<T>(n);
    const auto &order = probe_keys(n).absent;
    uintptr_t sum = 0;
    measure(
        state, n, [&] { return &t; },
        [&](T &table) {
            sum = 0;
            for (const void *key : order) {
                sum += reinterpret_cast<uintptr_t>(table.get(key));
            }
        });
    fail_unless(state, sum == 0, "an absent key was found");
}

// The keys of get_present (stored, shuffled) or get_absent, handed to
// bucketmap_table_get_many in batches of `batch`; the time per key is set
// against the loops of single gets above, ours and the peers'.
template <class T>
void get_many(benchmark::State &state, std::size_t n, std::size_t batch, bool present) {
    T &t = prepared<T>(n);
    const std::vector<const void *> &keys = present ? probe_keys(n).present : probe_keys(n).absent;
    std::vector<void *> values(batch);
    uintptr_t sum = 0;
    measure(
        state, n, [&] { return &t; },
        [&](T &table) {
            sum = 0;
            for (std::size_t i = 0; i < n; i += batch) {
                sum += table.get_many(keys.data() + i, std::min(batch, n - i), values.data());
            }
        });
    fail_unless(state, sum == (present ? value_sum(n) : 0),
                present ? "a present key was not found" : "an absent key was found");
}

template <class T>
void foreach (benchmark::State &state, std::size_t n, bucketmap_table_hash_fn) {
    T &t = prepared<T>(n);
    uintptr_t sum = 0;
    measure(
        state, n, [&] { return &t; }, [&](T &table) { sum = table.foreach (); });
    fail_unless(state, sum == value_sum(n), "foreach missed entries");
}

// The pull iterator's walk of the prepared table (GLib's GHashTableIter,
// std's iterators), with foreach's per-entry work.
template <class T>
void iter_walk(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn) {
    T &t = prepared<T>(n);
    uintptr_t sum = 0;
    measure(
        state, n, [&] { return &t; }, [&](T &table) { sum = table.iter_walk(); });
    fail_unless(state, sum == value_sum(n), "the iterator missed entries");
}

// Removal of the entries with an odd value (half of them, spread over the
// table) from a table filled for each pass, not timed: remove_if (GLib's
// foreach_remove, std::erase_if), a walk of the pull iterator that removes
// as it goes (GLib's iter_remove, std's erase(it)), or, ours only, a walk
// collecting the keys and a remove of each.
enum class Removal { kRemoveIf, kIterRemove, kCollected };

template <class T>
void remove_half(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn hash, Removal how) {
    Prepared::release();
    bool ok = true;
    measure(
        state, n, [&] { return fresh_filled<T>(n, hash); },
        [&](T &t) {
            std::size_t removed = 0;
            if (how == Removal::kRemoveIf) {
                removed = t.remove_if();
            } else if (how == Removal::kIterRemove) {
                removed = t.iter_remove();
            } else if constexpr (kIsOurs<T>) {
                removed = t.remove_collected();
            }
            ok = ok && removed == (n + 1) / 2;
        },
        [&](std::unique_ptr<T> &t) { ok = ok && t->size() == n / 2 && t->foreach () == even_value_sum(n); });
    fail_unless(state, ok, "the wrong entries were removed");
}

// Runs last on the prepared table: it changes the values the checks above
// expect. Every pass stores the same new values, so the table keeps its shape.
template <class T>
void set_replace(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn) {
    T &t = prepared<T>(n);
    const Probes &probes = probe_keys(n);
    measure(
        state, n, [&] { return &t; },
        [&](T &table) {
            for (std::size_t j = 0; j < n; ++j) {
                table.set(probes.present[j], value_of(n + probes.index[j]));
            }
        });
    fail_unless(state, t.size() == n && t.foreach () == value_sum(2 * n) - value_sum(n), "replace did not replace");
}

// Remove takes over the prepared table (its values are replaced by now, which
// remove does not look at) when one of the good hash is kept.
template <class T>
void remove(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn hash) {
    if (hash != key_hash) {
        Prepared::release();
    }
    const auto &order = probe_keys(n).present;
    bool ok = true;
    auto claim_or_fill = [&] {
        auto t = hash == key_hash ? Prepared::claim<T>(n) : nullptr;
        return t ? std::move(t) : fresh_filled<T>(n, hash);
    };
    measure(state, n, claim_or_fill, [&](T &t) {
        for (const void *key : order) {
            t.remove(key);
        }
        ok = ok && t.size() == 0;
    });
    fail_unless(state, ok, "remove left entries");
}

template <class T>
void clear(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn hash) {
    Prepared::release();
    bool ok = true;
    measure(
        state, n, [&] { return fresh_filled<T>(n, hash); },
        [&](T &t) {
            t.clear();
            ok = ok && t.size() == 0;
        });
    fail_unless(state, ok, "clear left entries");
}

// The probes of end_to_end: equal-content copies of the n stored keys, in a
// fixed shuffled order, so that no lookup is handed the stored pointer.
const std::vector<const void *> &probe_copies(std::size_t n) {
    static std::size_t cached_n = 0;
    static std::vector<unsigned char> copies;
    static std::vector<const void *> order;
    if (cached_n != n) {
        copies.assign(string_keys(n), string_keys(n) + n * kKeyBytes);
        const auto &stored = shuffled_string_keys(n);
        const auto *base = static_cast<const unsigned char *>(key_at(n, 0));
        order.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            order[i] = copies.data() + (static_cast<const unsigned char *>(stored[i]) - base);
        }
        cached_n = n;
    }
    return order;
}

// A table's whole life in one timed pass: create, set n new keys, get every
// key (copies, shuffled), remove half of them, destroy. Batched, ours get
// the keys in get_many calls of kBatch keys.
template <class T, bool Batched = false>
void end_to_end(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn hash) {
    Prepared::release();
    string_keys(n);
    const auto &probes = probe_copies(n);
    uintptr_t sum = 0;
    bool ok = true;
    std::vector<void *> values(kBatch);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            T t(hash);
            fill(t, n);
            sum = 0;
            if constexpr (Batched) {
                for (std::size_t i = 0; i < n; i += kBatch) {
                    sum += t.get_many(probes.data() + i, std::min(kBatch, n - i), values.data());
                }
            } else {
                for (const void *key : probes) {
                    sum += reinterpret_cast<uintptr_t>(t.get(key));
                }
            }
            for (std::size_t i = 0; i < n; i += 2) {
                t.remove(probes[i]);
            }
            ok = ok && t.size() == n - (n + 1) / 2;
        }
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    state.counters["n"] = static_cast<double>(n);
    fail_unless(state, ok && sum == value_sum(n), "end to end: wrong lookups or removes");
}

template <class T>
void destroy(benchmark::State &state, std::size_t n, bucketmap_table_hash_fn hash) {
    Prepared::release();
    using Holder = std::unique_ptr<T>;
    measure(
        state, n, [&] { return std::make_unique<Holder>(fresh_filled<T>(n, hash)); }, [](Holder &t) { t.reset(); });
}

// With the constant hash every key shares one hash run (bucketmap_table),
// one chain (std::unordered_map) or one probe sequence (GHashTable), so a
// lookup compares against all stored keys: the prepared table cannot be
// shared with the good-hash benchmarks, so each pass fills its own.
template <class T>
void constant_get(benchmark::State &state, std::size_t n, bool present) {
    Prepared::release();
    const Probes &probes = probe_keys(n);
    uintptr_t sum = 0;
    auto t = fresh_filled<T>(n, constant_hash);
    measure(
        state, n, [&] { return t.get(); },
        [&](T &table) {
            sum = 0;
            for (std::size_t i = 0; i < n; ++i) {
                sum += reinterpret_cast<uintptr_t>(table.get(present ? probes.present[i] : probes.absent[i]));
            }
        });
    fail_unless(state, sum == (present ? value_sum(n) : 0), "wrong lookup result");
}

// -------------------------------------------------------------- registration

using Op = void (*)(benchmark::State &, std::size_t, bucketmap_table_hash_fn);

template <class Fn>
benchmark::internal::Benchmark *add(const std::string &name, Fn fn, std::size_t n, bucketmap_table_hash_fn hash) {
    return benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &st) { fn(st, n, hash); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

// The pool's and the arena's clear and destroy take microseconds after an
// untimed fill of n entries: a minimum time would run thousands of fills.
// A fixed number of passes keeps them to a few hundred thousand entries (one
// pass from 10^6 on, as every benchmark there).
int64_t fixed_passes(std::size_t n) {
    return std::max<int64_t>(1, static_cast<int64_t>(200000 / n));
}

// The removals' passes: 1000 of 10^3 entries, 10 of 10^5, one from 10^6 on.
int64_t removal_passes(std::size_t n) {
    return std::max<int64_t>(1, static_cast<int64_t>(1000000 / n));
}

template <class T>
void register_structure() {
    const std::pair<const char *, Op> ops[] = {
        {"set_new", set_new<T>},       {"get_present", get_present<T>},
        {"get_absent", get_absent<T>}, {"foreach", foreach<T>},
        {"iter_walk", iter_walk<T>},   {"set_replace", set_replace<T>},
        {"remove", remove<T>},         {"clear", clear<T>},
        {"destroy", destroy<T>},       {"end_to_end", end_to_end<T>},
    };
    std::vector<std::pair<const char *, Removal>> removals = {{"remove_if", Removal::kRemoveIf},
                                                              {"iter_remove", Removal::kIterRemove}};
    if constexpr (kIsOurs<T>) {
        removals.emplace_back("remove_collected", Removal::kCollected);
    }
    for (const std::size_t n : kSizes) {
        if (n <= kMemorySizeLimit) {
            const std::string name = std::string("table/memory/") + T::kName + "/" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), [n = n](benchmark::State &st) { memory<T>(st, n, key_hash); })
                ->Iterations(1)
                ->Repetitions(1);
        }
        const std::string tail = std::string("/") + T::kName + "/" + std::to_string(n);
        for (const auto &[op, fn] : ops) {
            auto *registered = add(std::string("table/") + op + tail, fn, n, key_hash);
            const std::string name = op;
            if (!std::is_same_v<T, Table> && kIsOurs<T> && (name == "clear" || name == "destroy")) {
                registered->Iterations(fixed_passes(n));
            }
            // Each pass of the removals fills a table of its own: a fixed
            // number of passes bounds the fills, as for the pool's clear.
            if (name == "remove") {
                for (const auto &[removal, how] : removals) {
                    add(
                        std::string("table/") + removal + tail,
                        [how = how](benchmark::State &st, std::size_t count, bucketmap_table_hash_fn h) {
                            remove_half<T>(st, count, h, how);
                        },
                        n, key_hash)
                        ->Iterations(removal_passes(n));
                }
            }
            // The batched lookups read the table the gets read, before
            // set_replace changes its values: batches of kBatch, and from
            // 10^6 up a sweep of sizes.
            if constexpr (kIsOurs<T>) {
                if (std::string(op) == "get_absent") {
                    for (const bool present : {true, false}) {
                        add(
                            std::string(present ? "table/get_many_present" : "table/get_many_absent") + tail,
                            [present](benchmark::State &st, std::size_t count, bucketmap_table_hash_fn) {
                                get_many<T>(st, count, kBatch, present);
                            },
                            n, key_hash);
                    }
                    add("table/end_to_end_batched" + tail, end_to_end<T, true>, n, key_hash);
                    for (const std::size_t batch : kBatchSweep) {
                        if (n >= kBatchSweepFrom && batch != kBatch && std::is_same_v<T, Table>) {
                            add(
                                "table/get_many_present_b" + std::to_string(batch) + tail,
                                [batch](benchmark::State &st, std::size_t count, bucketmap_table_hash_fn) {
                                    get_many<T>(st, count, batch, true);
                                },
                                n, key_hash);
                        }
                    }
                }
            }
        }
    }
}

template <class T>
void register_constant_hash() {
    for (const std::size_t n : {std::size_t{1000}, std::size_t{10000}}) {
        const std::string tail = std::string("/") + T::kName + "/" + std::to_string(n);
        add("shape/constant_hash/set_new" + tail, set_new<T>, n, constant_hash);
        add(
            "shape/constant_hash/get_present" + tail,
            [](benchmark::State &st, std::size_t count, bucketmap_table_hash_fn) { constant_get<T>(st, count, true); },
            n, constant_hash);
        add(
            "shape/constant_hash/get_absent" + tail,
            [](benchmark::State &st, std::size_t count, bucketmap_table_hash_fn) { constant_get<T>(st, count, false); },
            n, constant_hash);
        add("shape/constant_hash/remove" + tail, remove<T>, n, constant_hash);
    }
}

}  // namespace

void register_table_benchmarks() {
    register_structure<Table>();
    register_structure<TableOn<Heap::kPool>>();
    register_structure<TableOn<Heap::kArena>>();
    register_structure<GTable>();
    register_structure<StdTable>();
    register_constant_hash<Table>();
    register_constant_hash<GTable>();
    register_constant_hash<StdTable>();
}

}  // namespace bench
