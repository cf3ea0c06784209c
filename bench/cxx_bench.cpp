// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// bucketmap_cxx::unordered_map, the C++ interface, against the C++ hash maps
// its users would pick instead, each used the way its own users write:
// uint64_t -> uint64_t (`cxx_u64/...`) and 16-byte std::string -> uint64_t
// (`cxx_str/...`), every container with its default hash. Lookups probe with
// equal-content copies of the stored keys (for strings, objects of their own
// with their own buffers), in a fixed shuffled order.

#include "harness.h"
#include "workload.h"

#include "bucketmap.hpp"
#if defined(BUCKETMAP_BENCH_AB)
#include "v030_bucketmap.hpp"  // release 0.3.0, renamed (bench/ab/)
#endif

#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>
#include <malloc.h>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered_map.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bench {
namespace {

// ------------------------------------------------------------------ keys

// Entry i of a structure of n: key_of(i), value i + 1. Keys [0, n) are
// stored, [n, 2n) absent; a bijective mix of the counter, so all distinct.
uint64_t mix64(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBu;
    x ^= x >> 31;
    return x;
}

// 16 bytes: the mixed counter in hexadecimal. Past the small-string buffer
// of libstdc++ (15 bytes), so each key has a heap block of its own.
std::string string_key(uint64_t i) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(kKeyBytes, '0');
    uint64_t x = mix64(i);
    for (std::size_t pos = 0; pos < kKeyBytes; ++pos, x >>= 4) {
        s[pos] = kDigits[x & 15];
    }
    return s;
}

// The keys of one size: the 2n keys in index order, the stored keys in a
// fixed shuffled order (copies, made apart from the stored ones), and the
// absent keys shuffled likewise. One set is kept at a time.
template <class K>
struct Keys {
    std::vector<K> all;
    std::vector<K> present;
    std::vector<K> absent;
};

template <class K>
const Keys<K> &keys_for(std::size_t n) {
    static std::size_t made_for = 0;
    static Keys<K> keys;
    if (made_for != n) {
        keys = Keys<K>{};
        std::vector<uint32_t> order(n);
        for (std::size_t i = 0; i < n; ++i) {
            order[i] = static_cast<uint32_t>(i);
        }
        std::vector<uint32_t> absent_order = order;
        shuffle_fixed(order, 17);
        shuffle_fixed(absent_order, 23);
        keys.all.reserve(2 * n);
        for (std::size_t i = 0; i < 2 * n; ++i) {
            if constexpr (std::is_same_v<K, std::string>) {
                keys.all.push_back(string_key(i));
            } else {
                keys.all.push_back(mix64(i));
            }
        }
        keys.present.reserve(n);
        keys.absent.reserve(n);
        for (std::size_t j = 0; j < n; ++j) {
            keys.present.push_back(K(keys.all[order[j]]));
            keys.absent.push_back(K(keys.all[n + absent_order[j]]));
        }
        made_for = n;
    }
    return keys;
}

uint64_t sum_of_values(std::size_t n) {
    return static_cast<uint64_t>(n) * (n + 1) / 2;
}

// ------------------------------------------------------------- adapters

// A byte of the key, for the walks that read the whole element.
inline uint64_t key_byte(uint64_t key) {
    return key & 0xFF;
}
inline uint64_t key_byte(const std::string &key) {
    return static_cast<unsigned char>(key[0]);
}

// Every structure behind the same calls. Ours adds the batched ones; the
// peers' "batched" rows are their loops of single calls (in report.py).
template <class M, bool Ours>
class Adapter {
public:
    using Key = typename M::key_type;
    static constexpr bool kOurs = Ours;

    void insert(const Key &key, uint64_t value) { map_.emplace(key, value); }
    void reserve(std::size_t n) { map_.reserve(n); }
    uint64_t find(const Key &key) const {
        const auto it = map_.find(key);
        return it == map_.end() ? 0 : it->second;
    }
    uint64_t erase(const Key &key) { return map_.erase(key); }
    uint64_t walk() const {
        uint64_t sum = 0;
        for (const auto &entry : map_) {
            sum += entry.second;
        }
        return sum;
    }
    // A walk that reads the whole element: a byte of the key and the value.
    uint64_t walk_entries() const {
        uint64_t sum = 0;
        for (const auto &entry : map_) {
            sum += key_byte(entry.first) + entry.second;
        }
        return sum;
    }
    // erase(find(key)) with the returned iterator unused: 1 when found.
    uint64_t erase_found(const Key &key) {
        const auto it = map_.find(key);
        if (it == map_.end()) {
            return 0;
        }
        map_.erase(it);
        return 1;
    }
    // The same with the returned iterator compared with end(), counted in @p ends.
    uint64_t erase_found_used(const Key &key, uint64_t &ends) {
        const auto it = map_.find(key);
        if (it == map_.end()) {
            return 0;
        }
        if constexpr (kEraseReturns) {
            const auto next = map_.erase(it);
            ends += next == map_.end() ? 1 : 0;
        } else {
            map_.erase(it);  // not registered: no next position to use
        }
        return 1;
    }
    // Whether erase(iterator) returns the next position (absl's and boost's open-addressing maps' return nothing).
    static constexpr bool kEraseReturns =
        !std::is_void_v<decltype(std::declval<M &>().erase(std::declval<M &>().find(std::declval<const Key &>())))>;
    void assign(const Adapter &other) { map_ = other.map_; }
    // Node handles: extract and insert, and merge (std's, boost's and absl's node maps, and ours).
    static constexpr bool kNodes = requires(M & m, const Key &k) {
        m.insert(m.extract(k));
        m.merge(m);
    };
    void move_from(Adapter &other, const Key &key) {
        if constexpr (kNodes) {
            map_.insert(other.map_.extract(key));
        }
    }
    void merge_from(Adapter &other) {
        if constexpr (kNodes) {
            map_.merge(other.map_);
        }
    }
    uint64_t &count(const Key &key) { return map_[key]; }
    void clear() { map_.clear(); }
    std::size_t size() const { return map_.size(); }
    M &map() { return map_; }

private:
    M map_;
};

template <class K>
using Ours = Adapter<bucketmap_cxx::unordered_map<K, uint64_t>, true>;
// Ours on the other memories: every block through std::allocator, or
// through the default memory resource (new and delete) as a pmr container.
template <class K>
using OursStdAllocator = Adapter<bucketmap_cxx::unordered_map<K, uint64_t, std::hash<K>, std::equal_to<K>,
                                                              std::allocator<std::pair<const K, uint64_t>>>,
                                 true>;
template <class K>
using OursPmr = Adapter<bucketmap_cxx::pmr::unordered_map<K, uint64_t>, true>;
#if defined(BUCKETMAP_BENCH_AB)
template <class K>
using Ours030 = Adapter<v030_bucketmap_cxx::unordered_map<K, uint64_t>, true>;
#endif

bool fail_unless(benchmark::State &state, bool ok, const char *what) {
    if (!ok) {
        state.SkipWithError(what);
    }
    return ok;
}

// Frees what glibc keeps in its fast bins from the structures freed before,
// which the first large allocation of a timed pass would otherwise merge
// inside the timing (seconds at 10^7; see bulk_bench.cpp). Untimed.
void clean_heap() {
    malloc_trim(0);
}

template <class S>
void fill(S &s, std::size_t n) {
    const auto &keys = keys_for<typename S::Key>(n).all;
    for (std::size_t i = 0; i < n; ++i) {
        s.insert(keys[i], i + 1);
    }
}

// reserve(n), then ours: one insert_many of the n pairs; a peer: the loop of
// insert. The pairs are made before the timing, as a host holding them
// would have them.
template <class S>
void fill_reserved(S &s, const std::vector<std::pair<typename S::Key, uint64_t>> &pairs) {
    s.reserve(pairs.size());
    if constexpr (S::kOurs) {
        s.map().insert_many(pairs.begin(), pairs.end());
    } else {
        for (const auto &[key, value] : pairs) {
            s.insert(key, value);
        }
    }
}

template <class S>
std::unique_ptr<S> fresh_filled(std::size_t n) {
    clean_heap();
    auto s = std::make_unique<S>();
    fill(*s, n);
    return s;
}

template <class S>
S &prepared(std::size_t n) {
    return Prepared::get<S>(n, [](S &s, std::size_t count) { fill(s, count); });
}

// ----------------------------------------------------------- operations

template <class S>
void insert(benchmark::State &state, std::size_t n) {
    Prepared::release();
    keys_for<typename S::Key>(n);
    bool ok = true;
    std::unique_ptr<S> last;
    measure(
        state, n,
        [] {
            clean_heap();
            return std::make_unique<S>();
        },
        [&](S &s) { fill(s, n); },
        [&](std::unique_ptr<S> &s) {
            ok = ok && s->size() == n && s->find(keys_for<typename S::Key>(n).present[0]) != 0;
            if (single_pass(state)) {
                last = std::move(s);
            }
        });
    if (fail_unless(state, ok, "the map does not hold n entries") && last) {
        Prepared::adopt(n, std::move(last));
    }
}

template <class S>
void insert_reserved(benchmark::State &state, std::size_t n) {
    Prepared::release();
    const auto &keys = keys_for<typename S::Key>(n).all;
    std::vector<std::pair<typename S::Key, uint64_t>> pairs;
    pairs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        pairs.emplace_back(keys[i], i + 1);
    }
    bool ok = true;
    measure(
        state, n,
        [] {
            clean_heap();
            return std::make_unique<S>();
        },
        [&](S &s) { fill_reserved(s, pairs); },
        [&](std::unique_ptr<S> &s) { ok = ok && s->walk() == sum_of_values(n); });
    fail_unless(state, ok, "the map does not hold the n pairs");
}

template <class S>
void find(benchmark::State &state, std::size_t n, bool present) {
    S &s = prepared<S>(n);
    const auto &keys = present ? keys_for<typename S::Key>(n).present : keys_for<typename S::Key>(n).absent;
    uint64_t sum = 0;
    measure(
        state, n, [&] { return &s; },
        [&](S &m) {
            sum = 0;
            for (const auto &key : keys) {
                sum += m.find(key);
            }
        });
    fail_unless(state, sum == (present ? sum_of_values(n) : 0),
                present ? "a present key was not found" : "an absent key was found");
}

// Ours only: find_many over the keys of find, kBatch keys a call, adding up
// the values the iterators point at.
template <class S>
void find_many(benchmark::State &state, std::size_t n, bool present) {
    S &s = prepared<S>(n);
    const auto &keys = present ? keys_for<typename S::Key>(n).present : keys_for<typename S::Key>(n).absent;
    using Iterator = typename std::remove_reference_t<decltype(s.map())>::iterator;
    std::vector<Iterator> out(kBatch);
    uint64_t sum = 0;
    measure(
        state, n, [&] { return &s; },
        [&](S &m) {
            sum = 0;
            const auto end = m.map().end();
            for (std::size_t i = 0; i < n; i += kBatch) {
                const std::size_t count = std::min(kBatch, n - i);
                m.map().find_many(keys.data() + i, count, out.data());
                for (std::size_t j = 0; j < count; ++j) {
                    sum += out[j] == end ? 0 : out[j]->second;
                }
            }
        });
    fail_unless(state, sum == (present ? sum_of_values(n) : 0),
                present ? "a present key was not found" : "an absent key was found");
}

template <class S>
void iterate(benchmark::State &state, std::size_t n) {
    S &s = prepared<S>(n);
    uint64_t sum = 0;
    measure(
        state, n, [&] { return &s; }, [&](S &m) { sum = m.walk(); });
    fail_unless(state, sum == sum_of_values(n), "the walk missed entries");
}

// erase(key) of every stored key (copies, shuffled) until empty; takes the
// prepared structure over where one is kept.
template <class S>
void erase(benchmark::State &state, std::size_t n) {
    const auto &keys = keys_for<typename S::Key>(n).present;
    bool ok = true;
    measure(
        state, n,
        [&] {
            auto s = Prepared::claim<S>(n);
            return s ? std::move(s) : fresh_filled<S>(n);
        },
        [&](S &s) {
            uint64_t erased = 0;
            for (const auto &key : keys) {
                erased += s.erase(key);
            }
            ok = ok && erased == n && s.size() == 0;
        });
    fail_unless(state, ok, "erase did not take every key");
}

// The walk of iterate that also reads a byte of each key.
template <class S>
void iterate_entries(benchmark::State &state, std::size_t n) {
    S &s = prepared<S>(n);
    const auto &all = keys_for<typename S::Key>(n).all;
    uint64_t expected = sum_of_values(n);
    for (std::size_t i = 0; i < n; ++i) {
        expected += key_byte(all[i]);
    }
    uint64_t sum = 0;
    measure(
        state, n, [&] { return &s; }, [&](S &m) { sum = m.walk_entries(); });
    fail_unless(state, sum == expected, "the walk missed entries");
}

// The walk of a map that erase has thinned out: n entries, of which all
// but every 16th are erased (untimed; no structure here shrinks on erase),
// then one walk, timed. Per entry of the full map, as the other rows.
template <class S>
void iterate_thinned(benchmark::State &state, std::size_t n) {
    const auto &k = keys_for<typename S::Key>(n);
    uint64_t sum = 0;
    uint64_t expected = 0;
    for (std::size_t i = 0; i < n; i += 16) {
        expected += i + 1;
    }
    measure(
        state, n,
        [&] {
            auto s = Prepared::claim<S>(n);
            if (!s) {
                s = fresh_filled<S>(n);
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (i % 16 != 0) {
                    s->erase(k.all[i]);
                }
            }
            return s;
        },
        [&](S &m) { sum = m.walk(); });
    fail_unless(state, sum == expected, "the walk missed entries");
}

// erase of every stored key through the iterator find returns (shuffled
// copies), until empty; the returned iterator unused, or compared with end().
template <class S>
void erase_found(benchmark::State &state, std::size_t n, bool used) {
    const auto &keys = keys_for<typename S::Key>(n).present;
    bool ok = true;
    uint64_t ends = 0;
    measure(
        state, n,
        [&] {
            auto s = Prepared::claim<S>(n);
            return s ? std::move(s) : fresh_filled<S>(n);
        },
        [&](S &s) {
            uint64_t erased = 0;
            ends = 0;
            if (used) {
                for (const auto &key : keys) {
                    erased += s.erase_found_used(key, ends);
                }
            } else {
                for (const auto &key : keys) {
                    erased += s.erase_found(key);
                }
            }
            // The last erase leaves the map empty, so its next position is end().
            ok = ok && erased == n && s.size() == 0 && (!used || (ends >= 1 && ends <= n));
        });
    fail_unless(state, ok, "erase through found iterators did not take every key");
}

// n lives of a container holding one entry: construct, insert one, destroy.
template <class S>
void single_life(benchmark::State &state, std::size_t n) {
    Prepared::release();
    const auto &keys = keys_for<typename S::Key>(n).all;
    uint64_t sum = 0;
    measure(
        state, n, [&] { return &keys; },
        [&](const std::vector<typename S::Key> &ks) {
            sum = 0;
            for (std::size_t i = 0; i < n; ++i) {
                S s;
                s.insert(ks[i], i + 1);
                sum += s.size();
                benchmark::DoNotOptimize(s);
            }
        });
    fail_unless(state, sum == n, "a single-entry container did not hold its entry");
}

// Copy assignment of a map of n entries onto one holding n other entries
// (the absent keys), whose nodes the assignment may reuse. Per element of the source.
template <class S>
void copy_assign(benchmark::State &state, std::size_t n) {
    Prepared::release();
    const auto &k = keys_for<typename S::Key>(n);
    struct Pair {
        S source;
        S target;
    };
    bool ok = true;
    measure(
        state, n,
        [&] {
            clean_heap();
            auto p = std::make_unique<Pair>();
            fill(p->source, n);
            for (std::size_t i = 0; i < n; ++i) {
                p->target.insert(k.absent[i], 1);
            }
            return p;
        },
        [](Pair &p) { p.target.assign(p.source); },
        [&](std::unique_ptr<Pair> &p) {
            ok = ok && p->target.size() == n && p->target.walk() == sum_of_values(n) &&
                 p->target.find(k.present[0]) != 0;
        });
    fail_unless(state, ok, "the copy does not hold the source's entries");
}

// The n entries of a filled map moved into an empty one of the same type:
// `target.insert(source.extract(key))` for every key (shuffled copies), or
// one `target.merge(source)`. Per entry. Ours: each container has its own
// memory, so each element moves into a block of the target's.
template <class S>
void move_nodes(benchmark::State &state, std::size_t n, bool merge) {
    Prepared::release();
    const auto &k = keys_for<typename S::Key>(n);
    struct Pair {
        S source;
        S target;
    };
    bool ok = true;
    measure(
        state, n,
        [&] {
            clean_heap();
            auto p = std::make_unique<Pair>();
            fill(p->source, n);
            return p;
        },
        [&](Pair &p) {
            if (merge) {
                p.target.merge_from(p.source);
            } else {
                for (const auto &key : k.present) {
                    p.target.move_from(p.source, key);
                }
            }
        },
        [&](std::unique_ptr<Pair> &p) {
            ok = ok && p->source.size() == 0 && p->target.size() == n && p->target.walk() == sum_of_values(n);
        });
    fail_unless(state, ok, "the entries did not all move");
}

// Counting in small maps, as k-nucleotide does: kCountWords words drawn
// from d distinct keys (fixed pseudo-random order, equal-content copies),
// each counted with ++map[word] in a map made for the pass and destroyed
// at its end (both timed). Per word.
constexpr std::size_t kCountWords = 100000;
constexpr std::size_t kSmallMapSizes[] = {64, 512, 4096};

template <class S>
void count_small(benchmark::State &state, std::size_t d) {
    Prepared::release();
    using Key = typename S::Key;
    const auto &all = keys_for<Key>(d).all;
    std::vector<Key> words;
    words.reserve(kCountWords);
    uint64_t x = 0x2545F4914F6CDD1Du;
    for (std::size_t j = 0; j < kCountWords; ++j) {
        x = mix64(x + j);
        words.push_back(Key(all[x % d]));
    }
    bool ok = true;
    measure(
        state, kCountWords, [&] { return &words; },
        [&](const std::vector<Key> &ws) {
            S s;
            for (const auto &w : ws) {
                ++s.count(w);
            }
            ok = ok && s.size() <= d && s.walk() == kCountWords;
        });
    fail_unless(state, ok, "the counts do not add up to the words");
}

template <class S>
void clear(benchmark::State &state, std::size_t n) {
    Prepared::release();
    bool ok = true;
    measure(
        state, n, [&] { return fresh_filled<S>(n); },
        [&](S &s) {
            s.clear();
            ok = ok && s.size() == 0;
        },
        [&](std::unique_ptr<S> &s) { ok = ok && s->walk() == 0; });
    fail_unless(state, ok, "clear left entries");
}

template <class S>
void destroy(benchmark::State &state, std::size_t n) {
    Prepared::release();
    using Holder = std::unique_ptr<S>;
    bool ok = true;
    measure(
        state, n,
        [&] {
            auto held = std::make_unique<Holder>(fresh_filled<S>(n));
            ok = ok && (*held)->size() == n;
            return held;
        },
        [](Holder &s) { s.reset(); }, [&](std::unique_ptr<Holder> &s) { ok = ok && !*s; });
    fail_unless(state, ok, "the map was not filled or not destroyed");
}

// Bytes the allocator holds per entry (mallinfo2, as the other memory rows):
// nodes, pools, bucket or slot arrays, malloc's headers, and for string keys
// the key's own heap block, the same for every structure. Not a timing.
template <class S>
void memory(benchmark::State &state, std::size_t n) {
    Prepared::release();
    keys_for<typename S::Key>(n);
    double per_entry = 0;
    bool ok = true;
    for (auto _ : state) {
        clean_heap();
        const std::size_t before = allocated_bytes();
        auto s = std::make_unique<S>();
        fill(*s, n);
        per_entry = static_cast<double>(allocated_bytes() - before) / static_cast<double>(n);
        ok = ok && s->size() == n;
    }
    state.counters["bytes_per_entry"] = per_entry;
    state.counters["n"] = static_cast<double>(n);
    fail_unless(state, ok, "the map does not hold n entries");
}

// --------------------------------------------------------- registration

// Clear and destroy each need an untimed fill per pass: a fixed number of
// passes (one from 10^6 up, like every benchmark there) instead of a
// minimum time, which would fill thousands of times at 10^3.
int64_t fill_passes(std::size_t n) {
    return std::max<int64_t>(1, static_cast<int64_t>(1000000 / n));
}

// The operations of the allocator rows: where the memory shows.
bool allocator_op(const std::string &op) {
    return op == "insert" || op == "find_present" || op == "erase" || op == "iterate" || op == "clear" ||
           op == "destroy" || op == "single_life" || op == "copy_assign" || op == "extract_insert" || op == "merge";
}

// Every operation, or (memory_rows) only those of allocator_op().
template <class S>
void register_structure(const char *suite, const char *name, bool memory_rows = false) {
    using Fn = void (*)(benchmark::State &, std::size_t);
    std::vector<std::pair<std::string, Fn>> ops = {
        {"insert", insert<S>},
        {"find_present", [](benchmark::State &st, std::size_t n) { find<S>(st, n, true); }},
        {"find_absent", [](benchmark::State &st, std::size_t n) { find<S>(st, n, false); }},
    };
    if constexpr (S::kOurs) {
        ops.emplace_back("find_many_present", [](benchmark::State &st, std::size_t n) { find_many<S>(st, n, true); });
        ops.emplace_back("find_many_absent", [](benchmark::State &st, std::size_t n) { find_many<S>(st, n, false); });
    }
    ops.emplace_back("iterate", iterate<S>);
    ops.emplace_back("iterate_entries", iterate_entries<S>);
    ops.emplace_back("iterate_thinned", iterate_thinned<S>);
    ops.emplace_back("erase", erase<S>);
    ops.emplace_back("erase_found", [](benchmark::State &st, std::size_t n) { erase_found<S>(st, n, false); });
    if constexpr (S::kEraseReturns) {
        ops.emplace_back("erase_found_used", [](benchmark::State &st, std::size_t n) { erase_found<S>(st, n, true); });
    }
    ops.emplace_back("single_life", single_life<S>);
    if constexpr (S::kNodes) {
        ops.emplace_back("extract_insert", [](benchmark::State &st, std::size_t n) { move_nodes<S>(st, n, false); });
        ops.emplace_back("merge", [](benchmark::State &st, std::size_t n) { move_nodes<S>(st, n, true); });
    }
    ops.emplace_back("copy_assign", copy_assign<S>);
    ops.emplace_back("insert_reserved", insert_reserved<S>);
    ops.emplace_back("clear", clear<S>);
    ops.emplace_back("destroy", destroy<S>);
    for (const std::size_t n : kSizes) {
        const std::string tail = std::string("/") + name + "/" + std::to_string(n);
        if (n <= kMemorySizeLimit && !memory_rows) {
            benchmark::RegisterBenchmark((std::string(suite) + "/memory" + tail).c_str(),
                                         [n = n](benchmark::State &st) { memory<S>(st, n); })
                ->Iterations(1)
                ->Repetitions(1);
        }
        for (const auto &[op, fn] : ops) {
            if (memory_rows && !allocator_op(op)) {
                continue;
            }
            auto *b = benchmark::RegisterBenchmark((std::string(suite) + "/" + op + tail).c_str(),
                                                   [fn = fn, n = n](benchmark::State &st) { fn(st, n); })
                          ->UseManualTime()
                          ->Unit(benchmark::kMicrosecond);
            if (op == "clear" || op == "destroy" || op == "copy_assign" || op == "iterate_thinned" ||
                op == "extract_insert" || op == "merge") {
                b->Iterations(fill_passes(n));
            }
        }
    }
}

template <class S>
void register_small_counts(const char *suite, const char *name) {
    for (const std::size_t d : kSmallMapSizes) {
        // Named by the words counted, as the other rows by their n; d in the operation.
        const std::string row =
            std::string(suite) + "/count_d" + std::to_string(d) + "/" + name + "/" + std::to_string(kCountWords);
        benchmark::RegisterBenchmark(row.c_str(), [d = d](benchmark::State &st) { count_small<S>(st, d); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

template <class S>
void register_all(const char *suite, const char *name) {
    register_structure<S>(suite, name);
    register_small_counts<S>(suite, name);
}

template <class K>
void register_key_type(const char *suite) {
    register_all<Ours<K>>(suite, "bucketmap_cxx");
#if defined(BUCKETMAP_BENCH_AB)
    register_all<Ours030<K>>(suite, "bucketmap_cxx_030");
#endif
    register_all<Adapter<std::unordered_map<K, uint64_t>, false>>(suite, "std_unordered_map");
    register_all<Adapter<absl::flat_hash_map<K, uint64_t>, false>>(suite, "absl_flat_hash_map");
    register_all<Adapter<absl::node_hash_map<K, uint64_t>, false>>(suite, "absl_node_hash_map");
    register_all<Adapter<boost::unordered_map<K, uint64_t>, false>>(suite, "boost_unordered_map");
    register_all<Adapter<boost::unordered_flat_map<K, uint64_t>, false>>(suite, "boost_unordered_flat_map");
    register_structure<OursStdAllocator<K>>(suite, "bucketmap_cxx_std_allocator", true);
    register_structure<OursPmr<K>>(suite, "bucketmap_cxx_pmr", true);
    register_structure<Adapter<std::pmr::unordered_map<K, uint64_t>, false>>(suite, "std_pmr_unordered_map", true);
}

}  // namespace

void register_cxx_benchmarks() {
    register_key_type<uint64_t>("cxx_u64");
    register_key_type<std::string>("cxx_str");
}

}  // namespace bench
