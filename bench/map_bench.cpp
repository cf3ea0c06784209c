// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The bucket map against the containers its users would pick instead, on
// uint32_t keys and void * values.
//
// Each structure sits behind one small adapter with the same six
// operations, written the way a user of that container would write them;
// every benchmark is one template over the adapters.

#include "harness.h"
#include "workload.h"

#include "bucketmap.h"
#include "bucketmap_pool.h"

#include <absl/container/flat_hash_map.h>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered_map.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace bench {
namespace {

// On the pool or in its arena, the map owns its pool and destroys it after
// the map: a pass that ends the map pays for both.
template <Heap H>
class BucketMapOn {
public:
    static constexpr const char *kName = H == Heap::kMalloc ? "bucketmap"
                                         : H == Heap::kPool ? "bucketmap_pool"
                                                            : "bucketmap_arena";
    BucketMapOn() : pool_(H == Heap::kMalloc ? nullptr : bucketmap_pool_create()) {
        if constexpr (H == Heap::kMalloc) {
            map_ = bucketmap_create();
        } else {
            const bucketmap_allocator allocator =
                H == Heap::kPool ? bucketmap_pool_allocator(pool_) : bucketmap_pool_arena(pool_);
            map_ = bucketmap_create_with(&allocator);
        }
    }
    ~BucketMapOn() {
        bucketmap_delete(map_);
        bucketmap_pool_destroy(pool_);
    }
    BucketMapOn(const BucketMapOn &) = delete;
    BucketMapOn &operator=(const BucketMapOn &) = delete;

    void insert(uint32_t key, void *value) { bucketmap_insert(map_, key, value); }
    void *find(uint32_t key) { return bucketmap_iter_data(bucketmap_find(map_, key)); }
    // One batched lookup of keys[0, count); out has room for count iterators.
    uintptr_t find_many(const uint32_t *keys, std::size_t count, bucketmap_iter *out) {
        bucketmap_find_many(map_, keys, count, out);
        uintptr_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            sum += reinterpret_cast<uintptr_t>(bucketmap_iter_data(out[i]));
        }
        return sum;
    }
    void *take(uint32_t key) { return bucketmap_take(map_, key); }
    uintptr_t walk() {
        uintptr_t sum = 0;
        for (bucketmap_iter it = bucketmap_first_node(map_); !bucketmap_iter_is_null(it);
             it = bucketmap_iter_next(it)) {
            sum += reinterpret_cast<uintptr_t>(bucketmap_iter_data(it));
        }
        return sum;
    }
    void erase_all() {
        bucketmap_iter it = bucketmap_first_node(map_);
        while (!bucketmap_iter_is_null(it)) {
            it = bucketmap_erase(map_, it);
        }
    }
    std::size_t size() const { return static_cast<std::size_t>(map_->data.record->count); }
    std::size_t bucket_count() const { return static_cast<std::size_t>(map_->data.record->bucket_count); }

private:
    bucketmap_pool *pool_;
    bucketmap *map_ = nullptr;
};
using BucketMap = BucketMapOn<Heap::kMalloc>;
template <class S>
constexpr bool kIsOurs = std::is_same_v<S, BucketMap> || std::is_same_v<S, BucketMapOn<Heap::kPool>> ||
                         std::is_same_v<S, BucketMapOn<Heap::kArena>>;

// Any container with the std interface. Take finds one entry of the key and
// erases it; the erase walk keeps the iterator that erase hands back, or
// steps past the entry first where erase returns nothing (the flat maps).
template <class M, const char *Name>
class StdLike {
public:
    static constexpr const char *kName = Name;
    void insert(uint32_t key, void *value) { map_.emplace(key, value); }
    void *find(uint32_t key) {
        const auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }
    void *take(uint32_t key) {
        const auto it = map_.find(key);
        if (it == map_.end()) {
            return nullptr;
        }
        void *const value = it->second;
        map_.erase(it);
        return value;
    }
    uintptr_t walk() {
        uintptr_t sum = 0;
        for (const auto &entry : map_) {
            sum += reinterpret_cast<uintptr_t>(entry.second);
        }
        return sum;
    }
    void erase_all() {
        auto it = map_.begin();
        while (it != map_.end()) {
            if constexpr (std::is_void_v<decltype(map_.erase(it))>) {
                map_.erase(it++);
            } else {
                it = map_.erase(it);
            }
        }
    }
    std::size_t size() const { return map_.size(); }

private:
    M map_;
};

constexpr char kStdMulti[] = "std_unordered_multimap";
constexpr char kBoostMulti[] = "boost_unordered_multimap";
constexpr char kBoostMap[] = "boost_unordered_map";
constexpr char kAbslFlat[] = "absl_flat_hash_map";
constexpr char kBoostFlat[] = "boost_unordered_flat_map";

using StdMultimap = StdLike<std::unordered_multimap<uint32_t, void *>, kStdMulti>;
using BoostMultimap = StdLike<boost::unordered_multimap<uint32_t, void *>, kBoostMulti>;
using BoostMap = StdLike<boost::unordered_map<uint32_t, void *>, kBoostMap>;
using AbslFlat = StdLike<absl::flat_hash_map<uint32_t, void *>, kAbslFlat>;
using BoostFlat = StdLike<boost::unordered_flat_map<uint32_t, void *>, kBoostFlat>;

template <class S>
void fill(S &s, const std::vector<uint32_t> &keys, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        s.insert(keys[i], value_of(i));
    }
}

template <class S>
void fill_random(S &s, std::size_t n) {
    fill(s, map_keys(n), n);
}

template <class S>
std::unique_ptr<S> fresh_filled(std::size_t n) {
    auto s = std::make_unique<S>();
    fill_random(*s, n);
    return s;
}

// A full map for a destructive pass: the kept one if there is one, else new.
template <class S>
std::unique_ptr<S> claim_or_fill(std::size_t n) {
    auto s = Prepared::claim<S>(n);
    return s ? std::move(s) : fresh_filled<S>(n);
}

bool fail_unless(benchmark::State &state, bool ok, const char *what) {
    if (!ok) {
        state.SkipWithError(what);
    }
    return ok;
}

// ---------------------------------------------------------------- operations

template <class S>
void insert(benchmark::State &state, std::size_t n) {
    Prepared::release();
    const auto &keys = map_keys(n);
    bool ok = true;
    std::unique_ptr<S> last;
    measure(
        state, n, [] { return std::make_unique<S>(); }, [&](S &s) { fill(s, keys, n); },
        [&](std::unique_ptr<S> &s) {
            ok = ok && s->size() == n;
            if (single_pass(state)) {
                last = std::move(s);
            }
        });
    if (fail_unless(state, ok, "the map does not hold n entries") && last) {
        Prepared::adopt(n, std::move(last));
    }
}

// The allocator's bytes for a map of n entries, divided by n: nodes, bucket
// or slot arrays, and the malloc headers of each block. Not a timing; kept
// apart from insert because reading the allocator's statistics is not free.
template <class S>
void memory(benchmark::State &state, std::size_t n) {
    Prepared::release();
    const auto &keys = map_keys(n);
    double per_entry = 0;
    for (auto _ : state) {
        const std::size_t before = allocated_bytes();
        auto s = std::make_unique<S>();
        fill(*s, keys, n);
        per_entry = static_cast<double>(allocated_bytes() - before) / static_cast<double>(n);
    }
    state.counters["bytes_per_entry"] = per_entry;
    state.counters["n"] = static_cast<double>(n);
}

template <class S>
void find_present(benchmark::State &state, std::size_t n) {
    S &s = Prepared::get<S>(n, fill_random<S>);
    const auto &order = shuffled_map_keys(n);
    uintptr_t sum = 0;
    measure(
        state, n, [&] { return &s; },
        [&](S &m) {
            sum = 0;
            for (const uint32_t key : order) {
                sum += reinterpret_cast<uintptr_t>(m.find(key));
            }
        });
    fail_unless(state, sum == value_sum(n), "a present key was not found");
}

template <class S>
void find_absent(benchmark::State &state, std::size_t n) {
    S &s = Prepared::get<S>(n, fill_random<S>);
    const auto &keys = map_keys(n);
    uintptr_t sum = 0;
    measure(
        state, n, [&] { return &s; },
        [&](S &m) {
            sum = 0;
            for (std::size_t i = n; i < 2 * n; ++i) {
                sum += reinterpret_cast<uintptr_t>(m.find(keys[i]));
            }
        });
    fail_unless(state, sum == 0, "an absent key was found");
}

// The keys of find_present (stored, shuffled) or find_absent, handed to
// bucketmap_find_many in batches of `batch`; the time per key is set against
// the loop of single finds above, ours and the peers'.
template <class S>
void find_many(benchmark::State &state, std::size_t n, std::size_t batch, bool present) {
    S &s = Prepared::get<S>(n, fill_random<S>);
    const uint32_t *const keys = present ? shuffled_map_keys(n).data() : map_keys(n).data() + n;
    std::vector<bucketmap_iter> out(batch);
    uintptr_t sum = 0;
    measure(
        state, n, [&] { return &s; },
        [&](S &m) {
            sum = 0;
            for (std::size_t i = 0; i < n; i += batch) {
                sum += m.find_many(keys + i, std::min(batch, n - i), out.data());
            }
        });
    fail_unless(state, sum == (present ? value_sum(n) : 0),
                present ? "a present key was not found" : "an absent key was found");
}

template <class S>
void walk(benchmark::State &state, std::size_t n) {
    S &s = Prepared::get<S>(n, fill_random<S>);
    uintptr_t sum = 0;
    measure(
        state, n, [&] { return &s; }, [&](S &m) { sum = m.walk(); });
    fail_unless(state, sum == value_sum(n), "the walk missed entries");
}

template <class S>
void take(benchmark::State &state, std::size_t n) {
    const auto &order = shuffled_map_keys(n);
    uintptr_t sum = 0;
    bool ok = true;
    measure(
        state, n, [&] { return claim_or_fill<S>(n); },
        [&](S &s) {
            sum = 0;
            for (const uint32_t key : order) {
                sum += reinterpret_cast<uintptr_t>(s.take(key));
            }
            ok = ok && s.size() == 0;
        });
    fail_unless(state, ok && sum == value_sum(n), "take did not return every value");
}

template <class S>
void erase_walk(benchmark::State &state, std::size_t n) {
    Prepared::release();
    bool ok = true;
    measure(
        state, n, [&] { return fresh_filled<S>(n); },
        [&](S &s) {
            s.erase_all();
            ok = ok && s.size() == 0;
        });
    fail_unless(state, ok, "the erase walk left entries");
}

// ------------------------------------------------------------ costly shapes

// A walk of a map that held n entries and was emptied by an erase walk: the
// bucket map keeps its array (erase never shrinks), so the walk still scans
// every bucket. Timed per walk; the counter n gives the former entry count.
template <class S>
void emptied_walk(benchmark::State &state, std::size_t n) {
    Prepared::release();
    auto s = fresh_filled<S>(n);
    s->erase_all();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s->walk());
    }
    state.counters["n"] = static_cast<double>(n);
    fail_unless(state, s->size() == 0, "the map is not empty");
}

// Keys that all fall in one bucket of the map that n entries grow to: the
// multiples of that bucket count (stored [0, n), absent [n, 2n)).
std::vector<uint32_t> one_bucket_keys(std::size_t n) {
    BucketMap probe;
    fill_random(probe, n);
    const auto step = static_cast<uint32_t>(probe.bucket_count());
    std::vector<uint32_t> keys(2 * n);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = static_cast<uint32_t>(i) * step;
    }
    return keys;
}

// Insert, find (present and absent) and take on the bucket map with either
// the random keys or the one-bucket keys, at the same n.
enum class Keys { spread, one_bucket };
enum class Op { insert, find_present, find_absent, take };

void shape_op(benchmark::State &state, std::size_t n, Keys which, Op op) {
    Prepared::release();
    const std::vector<uint32_t> keys = which == Keys::spread ? map_keys(n) : one_bucket_keys(n);
    std::vector<uint32_t> order(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
    shuffle_fixed(order, 7);
    uintptr_t sum = 0;
    auto filled = [&] {
        auto s = std::make_unique<BucketMap>();
        if (op != Op::insert) {
            fill(*s, keys, n);
        }
        return s;
    };
    measure(state, n, filled, [&](BucketMap &s) {
        sum = 0;
        switch (op) {
            case Op::insert:
                fill(s, keys, n);
                sum = value_sum(n) * (s.size() == n);
                break;
            case Op::find_present:
                for (const uint32_t key : order)
                    sum += reinterpret_cast<uintptr_t>(s.find(key));
                break;
            case Op::find_absent:
                for (std::size_t i = n; i < 2 * n; ++i)
                    sum += reinterpret_cast<uintptr_t>(s.find(keys[i]));
                sum = value_sum(n) * (sum == 0);
                break;
            case Op::take:
                for (const uint32_t key : order)
                    sum += reinterpret_cast<uintptr_t>(s.take(key));
                break;
        }
    });
    fail_unless(state, sum == value_sum(n), "wrong result");
}

// -------------------------------------------------------------- registration

template <class S>
void register_structure() {
    using Fn = void (*)(benchmark::State &, std::size_t);
    const std::pair<const char *, Fn> ops[] = {
        {"insert", insert<S>}, {"find_present", find_present<S>}, {"find_absent", find_absent<S>}, {"walk", walk<S>},
        {"take", take<S>},     {"erase_walk", erase_walk<S>},
    };
    for (const std::size_t n : kSizes) {
        const std::string tail = std::string("/") + S::kName + "/" + std::to_string(n);
        auto add = [&](const std::string &op, auto fn) {
            benchmark::RegisterBenchmark(("map/" + op + tail).c_str(), [fn, n = n](benchmark::State &st) { fn(st, n); })
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        };
        if (n <= kMemorySizeLimit) {
            const std::string name = std::string("map/memory/") + S::kName + "/" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), [n = n](benchmark::State &st) { memory<S>(st, n); })
                ->Iterations(1)
                ->Repetitions(1);
        }
        for (const auto &[op, fn] : ops) {
            add(op, fn);
            // The batched lookups read the map the finds read, before take
            // empties it: batches of kBatch, and from 10^6 up a sweep of sizes.
            if constexpr (kIsOurs<S>) {
                if (std::string(op) == "find_absent") {
                    for (const bool present : {true, false}) {
                        const std::string name = present ? "find_many_present" : "find_many_absent";
                        add(name, [present](benchmark::State &st, std::size_t count) {
                            find_many<S>(st, count, kBatch, present);
                        });
                    }
                    for (const std::size_t batch : kBatchSweep) {
                        if (n >= kBatchSweepFrom && batch != kBatch && std::is_same_v<S, BucketMap>) {
                            add("find_many_present_b" + std::to_string(batch),
                                [batch](benchmark::State &st, std::size_t count) {
                                    find_many<S>(st, count, batch, true);
                                });
                        }
                    }
                }
            }
        }
    }
}

template <class S>
void register_emptied_walk() {
    for (const std::size_t n : {std::size_t{1000}, std::size_t{100000}}) {
        const std::string name = std::string("shape/emptied/walk/") + S::kName + "/" + std::to_string(n);
        benchmark::RegisterBenchmark(name.c_str(), [n](benchmark::State &st) {
            emptied_walk<S>(st, n);
        })->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

void register_map_benchmarks() {
    register_structure<BucketMap>();
    register_structure<BucketMapOn<Heap::kPool>>();
    register_structure<BucketMapOn<Heap::kArena>>();
    register_structure<StdMultimap>();
    register_structure<BoostMultimap>();
    register_structure<BoostMap>();
    register_structure<AbslFlat>();
    register_structure<BoostFlat>();

    register_emptied_walk<BucketMap>();
    register_emptied_walk<StdMultimap>();
    register_emptied_walk<BoostMultimap>();
    register_emptied_walk<BoostMap>();
    register_emptied_walk<AbslFlat>();
    register_emptied_walk<BoostFlat>();

    const std::pair<const char *, Op> ops[] = {{"insert", Op::insert},
                                               {"find_present", Op::find_present},
                                               {"find_absent", Op::find_absent},
                                               {"take", Op::take}};
    for (const auto &[keys_name, keys] :
         {std::pair{"spread", Keys::spread}, std::pair{"one_bucket", Keys::one_bucket}}) {
        for (const std::size_t n : {std::size_t{1000}, std::size_t{10000}}) {
            for (const auto &[op_name, op] : ops) {
                const std::string name =
                    std::string("shape/") + keys_name + "/" + op_name + "/bucketmap/" + std::to_string(n);
                benchmark::RegisterBenchmark(
                    name.c_str(), [n = n, keys = keys, op = op](benchmark::State &st) { shape_op(st, n, keys, op); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

}  // namespace bench
