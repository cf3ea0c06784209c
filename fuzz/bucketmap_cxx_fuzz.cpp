// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Differential fuzzer for the C++ containers (bucketmap.hpp): an
// unordered_map and an unordered_multimap, each with a spare of its kind,
// driven by the input through their members and compared with
// std::unordered_map and std::unordered_multimap after every operation:
// the contents (equal keys as multisets: ours keeps them newest first, std
// in its own order), size(), a walk, and the lookups of every key. The Hash
// (identity, colliding or constant), the KeyEqual and the mapped value's
// constructor throw when armed, and so do the memory (malloc on the own
// pool, the resource's allocate on a resource) at the n-th allocation. A
// single-element call that throws must leave the container as it was; a
// range insert or a merge that throws must keep what was there and add only
// elements of its source. Node handles move between the four containers.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory_resource>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bucketmap.hpp"
#include "fuzz_support.h"

namespace {

// What the input arms for the next operation: the n-th call of the Hash,
// of the KeyEqual or of the mapped value's constructors throws.
struct Arms {
    static inline int hash = 0;
    static inline int equal = 0;
    static inline int value = 0;
    static void tick(int &n) {
        if (n != 0 && --n == 0) {
            throw std::runtime_error("armed");
        }
    }
    static void disarm() { hash = equal = value = 0; }
};

// Keys 0..63; the Hash folds them onto fewer values by its mode, so that
// distinct keys share a run of the map.
struct Hash {
    unsigned mode = 0;
    size_t operator()(int k) const {
        Arms::tick(Arms::hash);
        switch (mode % 3) {
            case 0:
                return static_cast<size_t>(k);
            case 1:
                return static_cast<size_t>(k % 5) * 0x10001u;
            default:
                return 7;
        }
    }
};
struct Equal {
    bool operator()(int a, int b) const {
        Arms::tick(Arms::equal);
        return a == b;
    }
};
// The mapped value: an int whose constructors throw when armed.
struct Value {
    int v = 0;
    Value() { Arms::tick(Arms::value); }
    Value(int x) : v(x) { Arms::tick(Arms::value); }  // NOLINT: converting, as the calls need
    Value(const Value &o) : v(o.v) { Arms::tick(Arms::value); }
    // A move that cannot fail, and marks its source: an element left
    // moved-from where it should be whole shows as a divergence.
    Value(Value &&o) noexcept : v(std::exchange(o.v, kMovedFrom)) {}
    static constexpr int kMovedFrom = -1000;
    Value &operator=(const Value &o) {
        Arms::tick(Arms::value);
        v = o.v;
        return *this;
    }
    friend bool operator==(const Value &a, const Value &b) { return a.v == b.v; }
};

// A resource that fails its n-th allocation when armed and counts what is
// outstanding.
class Resource : public std::pmr::memory_resource {
public:
    int fail_in = 0;
    size_t outstanding = 0;

private:
    void *do_allocate(size_t bytes, size_t alignment) override {
        if (fail_in != 0 && --fail_in == 0) {
            throw std::bad_alloc();
        }
        ++outstanding;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void *block, size_t bytes, size_t alignment) override {
        FUZZ_CHECK(outstanding > 0, "a block given back that was never handed out");
        --outstanding;
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }
};

// The containers on their default allocator (the own memory, or the
// resource given to the constructor), and on a polymorphic_allocator.
using OwnMap = bucketmap_cxx::unordered_map<int, Value, Hash, Equal>;
using OwnMulti = bucketmap_cxx::unordered_multimap<int, Value, Hash, Equal>;
using PmrMap = bucketmap_cxx::pmr::unordered_map<int, Value, Hash, Equal>;
using PmrMulti = bucketmap_cxx::pmr::unordered_multimap<int, Value, Hash, Equal>;
using Contents = std::multiset<std::pair<int, int>>;

template <class C>
Contents contents_of(const C &c) {
    Contents out;
    size_t walked = 0;
    for (const auto &e : c) {
        out.emplace(e.first, e.second.v);
        ++walked;
    }
    FUZZ_CHECK(walked == c.size(), "a walk met %zu elements, size() is %zu", walked, c.size());
    return out;
}

// One container and its model.
template <class C, class M>
struct Pair {
    C c;
    M model;
    Contents before;
    static constexpr bool multi = std::is_same_v<M, std::unordered_multimap<int, int>>;

    Contents model_contents() const { return Contents(model.begin(), model.end()); }
    void resync(const Contents &now) {
        model.clear();
        for (const auto &e : now) {
            model.emplace(e.first, e.second);
        }
    }
    // Every result of the lookups against the model, for every key.
    void check(const char *what) const {
        const Contents got = contents_of(c);
        FUZZ_CHECK(got == model_contents(), "%s: contents differ (%zu elements, model %zu)", what, got.size(),
                   model.size());
        FUZZ_CHECK(c.empty() == model.empty(), "%s: empty()", what);
        for (int k = 0; k < 64; ++k) {
            const size_t n = model.count(k);
            FUZZ_CHECK(c.count(k) == n, "%s: count(%d) is %zu, model %zu", what, k, c.count(k), n);
            FUZZ_CHECK(c.contains(k) == (n != 0), "%s: contains(%d)", what, k);
            const auto it = c.find(k);
            FUZZ_CHECK((it == c.end()) == (n == 0), "%s: find(%d)", what, k);
            if (it != c.end()) {
                FUZZ_CHECK(it->first == k, "%s: find(%d) met key %d", what, k, it->first);
            }
            const auto [lo, hi] = c.equal_range(k);
            Contents range;
            for (auto i = lo; i != hi; ++i) {
                range.emplace(i->first, i->second.v);
            }
            const auto [mlo, mhi] = model.equal_range(k);
            FUZZ_CHECK(range == Contents(mlo, mhi), "%s: equal_range(%d)", what, k);
        }
    }
};

constexpr size_t kMaxOps = 600;
// Whether armed failures reach node inserts and merges: a failed one
// between two own memories must leave the element whole where it was.
constexpr bool kArmNodeMoves = true;

// One input's run over four containers: a map and a multimap, each with a
// spare of its kind. Map and Multi are both on the default allocator or
// both on a polymorphic_allocator; node handles and swaps go only between
// containers whose allocators compare equal, as the standard requires.
template <class Map, class Multi>
class Session {
    static constexpr bool pmr = !std::is_same_v<Map, OwnMap>;

public:
    Session(fuzz::Input &in, uint8_t setup) : in_(in) {
        hash_.mode = setup % 3u;
        // Null is the own memory; a pmr container takes new_delete_resource instead.
        std::pmr::memory_resource *const other = pmr ? std::pmr::new_delete_resource() : nullptr;
        memory_[0] = (setup & 8u) != 0 ? &resource_ : other;
        memory_[1] = (setup & 16u) != 0 ? &resource_ : other;
        map_.emplace(Pair<Map, std::unordered_map<int, int>>{Map(0, hash_, Equal(), memory_[0]), {}, {}});
        multi_.emplace(Pair<Multi, std::unordered_multimap<int, int>>{Multi(0, hash_, Equal(), memory_[1]), {}, {}});
        spare_map_.emplace(Pair<Map, std::unordered_map<int, int>>{Map(0, hash_, Equal(), memory_[1]), {}, {}});
        spare_multi_.emplace(
            Pair<Multi, std::unordered_multimap<int, int>>{Multi(0, hash_, Equal(), memory_[0]), {}, {}});
    }
    ~Session() {
        map_.reset();
        multi_.reset();
        spare_map_.reset();
        spare_multi_.reset();
        FUZZ_CHECK(resource_.outstanding == 0, "%zu resource blocks not given back", resource_.outstanding);
        FUZZ_CHECK(alloc_control::live() == live0_, "%lld heap blocks leaked",
                   static_cast<long long>(alloc_control::live() - live0_));
    }

    bool done() const { return ops_ >= kMaxOps; }

    void step() {
        ++ops_;
        const uint8_t op = in_.byte();
        const bool use_multi = (op & 0x80u) != 0;
        const bool use_spare = (op & 0x40u) != 0;
        if (use_multi) {
            run(use_spare ? *spare_multi_ : *multi_, op & 0x3fu);
        } else {
            run(use_spare ? *spare_map_ : *map_, op & 0x3fu);
        }
    }

private:
    int key() { return in_.byte() % 64; }
    int value() { return static_cast<int>(in_.byte()) - 128; }

    // Arms one failure for the next operation: the hash, the equality, the
    // value, or the memory, at the n-th call.
    void arm() {
        const uint8_t b = in_.byte();
        const int n = 1 + (b >> 3) % 16;
        pending_ = {0, 0, 0, 0, 0};
        pending_[b % 5] = n;
    }

    // Runs one call of the containers with the armed failures live; true when it threw.
    template <class Fn>
    bool guarded(Fn fn) {
        Arms::hash = pending_[0];
        Arms::equal = pending_[1];
        Arms::value = pending_[2];
        resource_.fail_in = pending_[3];
        if (pending_[4] != 0) {
            alloc_control::fail_nth(pending_[4]);
        }
        pending_ = {0, 0, 0, 0, 0};
        bool threw = false;
        try {
            fn();
        } catch (const std::bad_alloc &) {
            threw = true;
        } catch (const std::runtime_error &) {
            threw = true;
        } catch (const std::out_of_range &) {
            threw = true;
        }
        alloc_control::fail_nth(0);
        resource_.fail_in = 0;
        Arms::disarm();
        return threw;
    }

    // A call that changes at most one element: when it throws, nothing changed.
    template <class P, class Fn, class Model>
    void single(P &p, const char *what, Fn fn, Model model) {
        const Contents before = p.model_contents();
        if (guarded(fn)) {
            FUZZ_CHECK(contents_of(p.c) == before, "%s threw and changed the contents", what);
        } else {
            model();
        }
        p.check(what);
    }

    // A call over many elements: when it throws, the old elements stay and
    // only elements of @p source are added.
    template <class P, class Fn, class Model>
    void many(P &p, const char *what, const Contents &source, Fn fn, Model model) {
        const Contents before = p.model_contents();
        if (guarded(fn)) {
            Contents now = contents_of(p.c);
            Contents extra = now;
            for (const auto &e : before) {
                const auto f = extra.find(e);
                FUZZ_CHECK(f != extra.end(), "%s threw and lost (%d, %d)", what, e.first, e.second);
                extra.erase(f);
            }
            for (const auto &e : extra) {
                FUZZ_CHECK(source.count(e) != 0, "%s threw and added (%d, %d), not from its source", what, e.first,
                           e.second);
            }
            p.resync(now);
        } else {
            model();
        }
        p.check(what);
    }

    template <class P>
    void run(P &p, unsigned op) {
        auto &c = p.c;
        auto &m = p.model;
        constexpr bool multi = P::multi;
        switch (op % 24u) {
            case 0: {
                const int k = key(), v = value();
                single(
                    p, "insert", [&] { c.insert(typename std::decay_t<decltype(c)>::value_type(k, v)); },
                    [&] {
                        m.insert({k, v});
                    });
                break;
            }
            case 1: {
                const int k = key(), v = value();
                single(
                    p, "emplace", [&] { c.emplace(k, v); }, [&] { m.emplace(k, v); });
                break;
            }
            case 2: {
                const int k = key(), v = value();
                single(
                    p, "emplace piecewise",
                    [&] { c.emplace(std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple(v)); },
                    [&] { m.emplace(k, v); });
                break;
            }
            case 3: {
                const int k = key(), v = value();
                single(
                    p, "emplace_hint", [&] { c.emplace_hint(c.cbegin(), k, v); }, [&] { m.emplace(k, v); });
                break;
            }
            case 4: {
                const int k = key(), v = value();
                single(
                    p, "insert with hint",
                    [&] { c.insert(c.cend(), typename std::decay_t<decltype(c)>::value_type(k, v)); },
                    [&] {
                        m.insert({k, v});
                    });
                break;
            }
            case 5:
                if constexpr (!multi) {
                    const int k = key(), v = value();
                    single(
                        p, "try_emplace", [&] { c.try_emplace(k, v); }, [&] { m.try_emplace(k, v); });
                }
                break;
            case 6:
                if constexpr (!multi) {
                    const int k = key(), v = value();
                    single(
                        p, "insert_or_assign", [&] { c.insert_or_assign(k, Value(v)); },
                        [&] { m.insert_or_assign(k, v); });
                }
                break;
            case 7:
                if constexpr (!multi) {
                    const int k = key(), v = value();
                    // The insert of a value-initialised element is the call under
                    // test; the assignment after it runs unarmed.
                    Value *slot = nullptr;
                    single(
                        p, "operator[]", [&] { slot = &c[k]; }, [&] { static_cast<void>(m[k]); });
                    if (slot != nullptr) {
                        *slot = Value(v);
                        m[k] = v;
                        p.check("operator[] assigned");
                    }
                }
                break;
            case 8:
                if constexpr (!multi) {
                    const int k = key();
                    bool found = true;
                    int got = 0;
                    const bool threw = guarded([&] {
                        try {
                            got = c.at(k).v;
                        } catch (const std::out_of_range &) {
                            found = false;
                        }
                    });
                    FUZZ_CHECK(threw || found == (m.count(k) != 0), "at(%d) found %d", k, found);
                    FUZZ_CHECK(threw || !found || got == m.at(k), "at(%d) is %d, model %d", k, got, m.at(k));
                    p.check("at");
                }
                break;
            case 9: {  // erase(key): a throw from Pred may leave some of k's elements erased
                const int k = key();
                size_t erased = 0;
                const Contents before = p.model_contents();
                if (guarded([&] { erased = c.erase(k); })) {
                    Contents now = contents_of(c);
                    Contents gone = before;
                    for (const auto &e : now) {
                        const auto f = gone.find(e);
                        FUZZ_CHECK(f != gone.end(), "erase(%d) threw and added (%d, %d)", k, e.first, e.second);
                        gone.erase(f);
                    }
                    for (const auto &e : gone) {
                        FUZZ_CHECK(e.first == k, "erase(%d) threw and erased key %d", k, e.first);
                    }
                    p.resync(now);
                } else {
                    FUZZ_CHECK(erased == m.count(k), "erase(%d) gave %zu, model %zu", k, erased, m.count(k));
                    m.erase(k);
                }
                p.check("erase(key)");
                break;
            }
            case 10: {  // erase(it): the element found, or the n-th of the walk
                const int k = key();
                const auto it = c.find(k);
                if (it == c.end()) {
                    break;
                }
                const int v = it->second.v;
                const auto next = std::next(it);
                const auto r = c.erase(it);
                FUZZ_CHECK(r == next, "erase(it) did not return the next element");
                erase_one(m, k, v);
                p.check("erase(it)");
                break;
            }
            case 11: {  // erase(first, last) over a stretch of the walk
                const size_t from = in_.byte() % (c.size() + 1);
                const size_t n = in_.byte() % (c.size() - from + 1);
                auto first = std::next(c.cbegin(), static_cast<std::ptrdiff_t>(from));
                auto last = std::next(first, static_cast<std::ptrdiff_t>(n));
                for (auto i = first; i != last; ++i) {
                    erase_one(m, i->first, i->second.v);
                }
                const auto r = c.erase(first, last);
                FUZZ_CHECK(r == last, "erase(first, last) did not return last");
                p.check("erase(first, last)");
                break;
            }
            case 12: {  // a range insert, or insert_many with its count
                const unsigned n = in_.byte() % 40u;
                std::vector<std::pair<int, Value>> range;
                Contents source;
                for (unsigned j = 0; j < n; ++j) {
                    const int k = key(), v = value();
                    range.emplace_back(k, Value(v));
                    source.emplace(k, v);
                }
                const bool counted = (in_.byte() & 1u) != 0;
                size_t added = 0;
                many(
                    p, "range insert", source,
                    [&] {
                        if (counted) {
                            added = c.insert_many(range.begin(), range.end());
                        } else {
                            c.insert(range.begin(), range.end());
                        }
                    },
                    [&] {
                        const size_t size0 = m.size();
                        for (const auto &e : range) {
                            m.emplace(e.first, e.second.v);
                        }
                        FUZZ_CHECK(!counted || added == m.size() - size0, "insert_many returned %zu, model added %zu",
                                   added, m.size() - size0);
                    });
                break;
            }
            case 13: {
                const size_t n = in_.byte() * 4u;
                const bool threw = guarded([&] { c.reserve(n); });
                FUZZ_CHECK(threw || c.bucket_count() >= n, "reserve(%zu) left %zu buckets", n, c.bucket_count());
                p.check("reserve");
                break;
            }
            case 14:
                c.clear();
                m.clear();
                p.check("clear");
                break;
            case 15:
                arm();
                break;
            case 16: {  // copy construction and copy assignment: strong
                const Contents before = p.model_contents();
                guarded([&] {
                    auto copy(c);
                    FUZZ_CHECK(copy == c, "a copy compares unequal");
                    FUZZ_CHECK(contents_of(copy) == before, "a copy differs");
                });
                auto &other = spare_of(p);
                const Contents theirs = other.model_contents();
                if (guarded([&] { other.c = c; })) {
                    FUZZ_CHECK(contents_of(other.c) == theirs, "a copy assignment threw and changed its target");
                } else {
                    other.resync(before);
                }
                other.check("copy assignment");
                p.check("copy source");
                break;
            }
            case 17: {  // move assignment, move construction and swap with the spare
                auto &other = spare_of(p);
                switch (in_.byte() % 3u) {
                    case 0:
                        other.c = std::move(c);
                        other.model = std::move(m);
                        c.clear();
                        m.clear();
                        break;
                    case 1: {
                        auto moved(std::move(c));
                        c.clear();
                        c.swap(moved);
                        break;
                    }
                    default:
                        if (c.get_allocator() == other.c.get_allocator()) {
                            c.swap(other.c);
                            m.swap(other.model);
                        }
                        break;
                }
                p.check("move or swap");
                other.check("move or swap, the other");
                break;
            }
            case 18: {  // erase_if on a residue of the value
                const int mod = 1 + in_.byte() % 5;
                const int res = in_.byte() % mod;
                auto pred = [&](const auto &e) { return ((e.second.v % mod) + mod) % mod == res; };
                const size_t erased = erase_if(c, pred);
                size_t model_erased = 0;
                for (auto it = m.begin(); it != m.end();) {
                    if (((it->second % mod) + mod) % mod == res) {
                        it = m.erase(it);
                        ++model_erased;
                    } else {
                        ++it;
                    }
                }
                FUZZ_CHECK(erased == model_erased, "erase_if erased %zu, model %zu", erased, model_erased);
                p.check("erase_if");
                break;
            }
            case 19: {  // find_many of a few keys against find
                const size_t n = in_.byte() % 80u;
                std::vector<int> keys(n);
                for (auto &k : keys) {
                    k = key();
                }
                std::vector<decltype(c.cbegin())> out(n);
                std::as_const(c).find_many(keys.data(), n, out.data());
                for (size_t j = 0; j < n; ++j) {
                    FUZZ_CHECK((out[j] == c.cend()) == (m.count(keys[j]) == 0), "find_many(%d)", keys[j]);
                    FUZZ_CHECK(out[j] == c.cend() || out[j]->first == keys[j], "find_many(%d) met another key",
                               keys[j]);
                }
                break;
            }
            case 20:
                nodes(p);
                break;
            case 21:
                buckets(p);
                break;
            case 22: {  // equality against a copy; assignment of a list; erase_many
                auto twin(c);
                FUZZ_CHECK(twin == c && !(twin != c), "a copy compares unequal");
                if (!twin.empty()) {
                    twin.erase(twin.begin());
                    FUZZ_CHECK(twin != c, "a smaller copy compares equal");
                }
                switch (in_.byte() % 3u) {
                    case 0: {
                        const int k = key(), v = value();
                        const Contents before = p.model_contents();
                        // std gives the basic guarantee here: after a throw the
                        // container holds some of the old and the new elements.
                        if (guarded([&] { c = {{k, Value(v)}, {k, Value(v + 1)}}; })) {
                            Contents allowed = before;
                            allowed.emplace(k, v);
                            allowed.emplace(k, v + 1);
                            const Contents now = contents_of(c);
                            for (const auto &e : now) {
                                FUZZ_CHECK(allowed.count(e) != 0, "a list assignment threw and made (%d, %d)", e.first,
                                           e.second);
                            }
                            p.resync(now);
                        } else {
                            m.clear();
                            m.emplace(k, v);
                            if constexpr (multi) {
                                m.emplace(k, v + 1);
                            }
                        }
                        p.check("assignment of a list");
                        break;
                    }
                    case 1: {
                        std::vector<int> keys(in_.byte() % 8u);
                        for (auto &k : keys) {
                            k = key();
                        }
                        size_t want = 0;
                        for (const int k : keys) {
                            want += m.erase(k);
                        }
                        FUZZ_CHECK(c.erase_many(keys.data(), keys.size()) == want, "erase_many's count");
                        p.check("erase_many");
                        break;
                    }
                    default:
                        if constexpr (!multi && requires { c.try_emplace(c.cbegin(), 0, 0); }) {
                            const int k = key(), v = value();
                            single(
                                p, "try_emplace with a hint", [&] { c.try_emplace(c.cbegin(), k, v); },
                                [&] { m.try_emplace(k, v); });
                            const int w = value();
                            single(
                                p, "insert_or_assign with a hint", [&] { c.insert_or_assign(c.cend(), k, Value(w)); },
                                [&] { m.insert_or_assign(k, w); });
                        }
                        break;
                }
                break;
            }
            default: {  // a batch of inserts of one key: long runs and equal keys
                const int k = key();
                const unsigned n = 1u + in_.byte() % 16u;
                for (unsigned j = 0; j < n; ++j) {
                    const int v = value();
                    single(
                        p, "run insert", [&] { c.emplace(k, v); }, [&] { m.emplace(k, v); });
                }
                break;
            }
        }
    }

    template <class M>
    static void erase_one(M &m, int k, int v) {
        for (auto [lo, hi] = m.equal_range(k); lo != hi; ++lo) {
            if (lo->second == v) {
                m.erase(lo);
                return;
            }
        }
        FUZZ_CHECK(false, "the model has no (%d, %d)", k, v);
    }

    template <class P>
    auto &spare_of(P &p) {
        if constexpr (P::multi) {
            return &p == &*multi_ ? *spare_multi_ : *multi_;
        } else {
            return &p == &*map_ ? *spare_map_ : *map_;
        }
    }
    template <class P>
    auto &other_kind(P &) {
        if constexpr (P::multi) {
            return *map_;
        } else {
            return *multi_;
        }
    }

    // Node handles: extract by key or position, insert into the same
    // container, its spare or the other kind, and merge into the spare or
    // the other kind. An armed failure hits the insert or the merge (with
    // kArmNodeMoves): a failed insert leaves the element whole in its
    // handle, a failed merge leaves every element whole in one of the two.
    template <class P>
    void nodes(P &p) {
        if constexpr (requires { p.c.extract(0); }) {
            if (!kArmNodeMoves) {
                pending_ = {0, 0, 0, 0, 0};
            }
            switch (in_.byte() % 5u) {
                case 0:
                    node_to(p, p);
                    break;
                case 1:
                    node_to(p, spare_of(p));
                    break;
                case 2:
                    node_to(p, other_kind(p));
                    break;
                case 3:
                    merge_into(p, spare_of(p));
                    break;
                default:
                    merge_into(p, other_kind(p));
                    break;
            }
        } else {
            static_cast<void>(p);
        }
    }

    // Whether an element keeps its block between the two: equal allocators
    // over one memory (two own memories are two, and the header documents
    // that an element moving between them is moved into a new block).
    template <class P, class D>
    static bool same_memory(const P &p, const D &dest) {
        return static_cast<const void *>(&p) == static_cast<const void *>(&dest) ||
               (p.c.resource() != nullptr && p.c.resource() == dest.c.resource());
    }

    template <class P, class D>
    void node_to(P &p, D &dest) {
        const int k = key();
        const uint8_t how = in_.byte();
        if (!(p.c.get_allocator() == dest.c.get_allocator())) {
            return;
        }
        // By key, or by position (the element find() gives).
        auto node = (how & 1u) != 0 || p.c.find(k) == p.c.end() ? p.c.extract(k) : p.c.extract(p.c.find(k));
        FUZZ_CHECK(node.empty() == (p.model.count(k) == 0), "extract(%d)", k);
        if (node.empty()) {
            return;
        }
        const int v = node.mapped().v;
        erase_one(p.model, k, v);
        const auto *address = &node.mapped();
        const bool room = D::multi || dest.model.count(k) == 0;
        const auto *at = address;
        const bool present = dest.c.count(k) != 0;
        using Position = decltype(dest.c.begin());
        std::optional<Position> hinted;
        std::optional<decltype(dest.c.insert(std::move(node)))> result;
        const bool threw = guarded([&] {
            if constexpr (D::multi) {
                hinted =
                    (how & 2u) != 0 ? dest.c.insert(dest.c.cbegin(), std::move(node)) : dest.c.insert(std::move(node));
            } else if ((how & 2u) != 0) {
                hinted = dest.c.insert(dest.c.cend(), std::move(node));
            } else {
                result.emplace(dest.c.insert(std::move(node)));
            }
        });
        if (threw) {
            FUZZ_CHECK(!node.empty() && node.key() == k && node.mapped().v == v,
                       "a node insert threw and did not keep its element whole");
            p.c.insert(std::move(node));  // back where it came from
            p.model.emplace(k, v);
        } else if constexpr (D::multi) {
            at = &(*hinted)->second;
        } else if ((how & 2u) != 0) {  // with a hint: the position only
            const auto it = *hinted;
            FUZZ_CHECK(it != dest.c.end() && it->first == k, "insert(hint, node) of key %d", k);
            FUZZ_CHECK(present == !node.empty(), "insert(hint, node) of key %d: the node", k);
            if (present) {
                p.c.insert(std::move(node));
                p.model.emplace(k, v);
            } else {
                at = &it->second;
            }
        } else {
            auto &r = *result;
            FUZZ_CHECK(r.inserted == room, "insert(node) of key %d", k);
            if (r.inserted) {
                at = &r.position->second;
                FUZZ_CHECK(r.node.empty(), "an inserted node is not empty");
            } else {
                FUZZ_CHECK(!r.node.empty() && r.node.key() == k && r.node.mapped().v == v,
                           "a refused node did not come back whole");
                FUZZ_CHECK(r.position != dest.c.end() && r.position->first == k, "a refused node's position");
                p.c.insert(p.c.cend(), std::move(r.node));  // back where it came from
                p.model.emplace(k, v);
            }
        }
        if (room && !threw) {
            dest.model.emplace(k, v);
            if (same_memory(p, dest)) {
                FUZZ_CHECK(at == address, "the element moved, not its node");
            }
        }
        p.check("node handles, source");
        dest.check("node handles, destination");
    }

    template <class P, class D>
    void merge_into(P &p, D &dest) {
        if constexpr (requires { dest.c.merge(p.c); }) {
            if (static_cast<void *>(&p) == static_cast<void *>(&dest) ||
                !(p.c.get_allocator() == dest.c.get_allocator())) {
                return;
            }
            Contents all = p.model_contents();
            const Contents theirs = dest.model_contents();
            all.insert(theirs.begin(), theirs.end());
            std::set<const void *> addresses;
            for (const auto &e : p.c) {
                addresses.insert(&e);
            }
            const bool keep = same_memory(p, dest);
            const bool threw = guarded([&] { dest.c.merge(p.c); });
            if (keep) {
                size_t kept = 0;
                for (const auto &e : dest.c) {
                    kept += addresses.count(&e);
                }
                FUZZ_CHECK(kept + p.c.size() == addresses.size(), "merge moved %zu elements, not their nodes",
                           addresses.size() - p.c.size() - kept);
            }
            const Contents left = contents_of(p.c);
            Contents now = contents_of(dest.c);
            for (const auto &e : left) {
                if (threw) {
                    break;  // a failed merge may stop anywhere; what counts is that no element is lost
                }
                FUZZ_CHECK(!D::multi, "merge into a multimap left (%d, %d)", e.first, e.second);
                FUZZ_CHECK(dest.c.count(e.first) != 0, "merge left (%d, %d) though its key is absent", e.first,
                           e.second);
            }
            p.resync(left);
            dest.resync(now);
            now.insert(left.begin(), left.end());
            FUZZ_CHECK(now == all, "merge lost or made elements");
            p.check("merge, source");
            dest.check("merge, destination");
        }
    }

    // The bucket interface and rehash, where the header has them.
    template <class P>
    void buckets(P &p) {
        auto &c = p.c;
        if constexpr (requires {
                          c.bucket(0);
                          c.bucket_size(0);
                          c.begin(size_t{0});
                          c.rehash(0);
                      }) {
            const size_t n = in_.byte() * 3u;
            single(
                p, "rehash", [&] { c.rehash(n); }, [] {});
            size_t total = 0;
            for (size_t b = 0; b < c.bucket_count(); ++b) {
                size_t here = 0;
                for (auto it = c.begin(b); it != c.end(b); ++it, ++here) {
                    FUZZ_CHECK(c.bucket(it->first) == b, "an element in bucket %zu says bucket %zu", b,
                               c.bucket(it->first));
                }
                FUZZ_CHECK(here == c.bucket_size(b), "bucket_size(%zu)", b);
                total += here;
            }
            FUZZ_CHECK(total == c.size(), "the buckets hold %zu elements, size() is %zu", total, c.size());
        } else {
            static_cast<void>(c);
        }
    }

    fuzz::Input &in_;
    Hash hash_;
    Resource resource_;
    std::pmr::memory_resource *memory_[2] = {nullptr, nullptr};
    // The failure armed for the next guarded call: the n-th call of the
    // Hash, the KeyEqual, the value's constructors, the resource, malloc.
    std::array<int, 5> pending_ = {0, 0, 0, 0, 0};
    int64_t live0_ = alloc_control::live();
    size_t ops_ = 0;
    std::optional<Pair<Map, std::unordered_map<int, int>>> map_;
    std::optional<Pair<Multi, std::unordered_multimap<int, int>>> multi_;
    std::optional<Pair<Map, std::unordered_map<int, int>>> spare_map_;
    std::optional<Pair<Multi, std::unordered_multimap<int, int>>> spare_multi_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    // The setup byte: the Hash's mode (% 3), which containers sit on the
    // failing resource (bits 3 and 4), and the allocator (bit 5).
    const uint8_t setup = in.byte();
    auto run = [&](auto &session) {
        while (!in.done() && !session.done()) {
            session.step();
        }
    };
    if ((setup & 32u) != 0) {
        Session<PmrMap, PmrMulti> session(in, setup);
        run(session);
    } else {
        Session<OwnMap, OwnMulti> session(in, setup);
        run(session);
    }
    return 0;
}
