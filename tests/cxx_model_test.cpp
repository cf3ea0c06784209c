// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// bucketmap_cxx::unordered_map and unordered_multimap against std's containers
// as the model. A seeded random sequence of operations runs on both; every
// few operations the two are compared in full: size, the contents as a
// multiset, find / count / contains / equal_range of probed keys, and a
// walk that must visit every element exactly once. The batched calls run
// against loops of the single calls on the model, and copies, moves and
// swaps take part in the sequence. Each case runs with the default hash and
// with one that sends every key to one of three hash values, so that equal
// hashes of unequal keys are the common case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bucketmap.hpp"

namespace {

// Three hash values for all keys: every lookup compares unequal keys.
template <class K>
struct Collide {
    std::size_t operator()(const K &key) const { return std::hash<K>{}(key) % 3; }
};

// Keys drawn from a small range, so that most operations meet keys already
// there. String keys are 16 bytes long.
template <class K>
K key_of(uint64_t i);
template <>
uint64_t key_of<uint64_t>(uint64_t i) {
    return i * 0x9E3779B97F4A7C15u;
}
template <>
std::string key_of<std::string>(uint64_t i) {
    std::string s = "key-000000000000";
    for (std::size_t pos = s.size(); i != 0 && pos > 4; i /= 10) {
        s[--pos] = static_cast<char>('0' + i % 10);
    }
    return s;
}
template <class V>
V value_of(uint64_t i);
template <>
uint64_t value_of<uint64_t>(uint64_t i) {
    return i;
}
template <>
std::string value_of<std::string>(uint64_t i) {
    // Long enough to live on the heap, so that a lost or doubled value shows
    // under the sanitizers.
    return "value-" + std::to_string(i) + "-padding-past-the-small-string-buffer";
}

template <class C>
auto sorted_contents(const C &c) {
    std::vector<std::pair<typename C::key_type, typename C::mapped_type>> v(c.begin(), c.end());
    std::sort(v.begin(), v.end());
    return v;
}

template <class C>
auto sorted_values(const C &c, const typename C::key_type &key) {
    std::vector<typename C::mapped_type> v;
    auto [first, last] = c.equal_range(key);
    for (; first != last; ++first) {
        EXPECT_EQ(first->first, key);
        v.push_back(first->second);
    }
    std::sort(v.begin(), v.end());
    return v;
}

// The full comparison: size, a walk that visits each element once, the
// contents, and the lookups of every key of the range in use.
template <class Ours, class Model>
void expect_same(const Ours &ours, const Model &model, uint64_t key_range, const char *where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(ours.size(), model.size());
    ASSERT_EQ(ours.empty(), model.empty());
    std::set<const void *> seen;
    std::size_t steps = 0;
    for (auto it = ours.begin(); it != ours.end(); ++it) {
        seen.insert(&*it);
        ASSERT_LE(++steps, model.size()) << "the walk does not end";
    }
    ASSERT_EQ(steps, model.size());
    ASSERT_EQ(seen.size(), model.size()) << "the walk visits an element twice";
    ASSERT_EQ(static_cast<std::size_t>(std::distance(ours.cbegin(), ours.cend())), model.size());
    ASSERT_EQ(sorted_contents(ours), sorted_contents(model));
    for (uint64_t i = 0; i < key_range; ++i) {
        const auto key = key_of<typename Ours::key_type>(i);
        ASSERT_EQ(ours.count(key), model.count(key)) << "key " << i;
        ASSERT_EQ(ours.contains(key), model.count(key) != 0) << "key " << i;
        const auto found = ours.find(key);
        ASSERT_EQ(found == ours.end(), model.count(key) == 0) << "key " << i;
        if (found != ours.end()) {
            ASSERT_EQ(found->first, key);
        }
        ASSERT_EQ(sorted_values(ours, key), sorted_values(model, key)) << "key " << i;
    }
}

// The parameters of one typed case: ours, the model, and whether keys are
// unique.
template <class K, class V, class H, bool Multi>
struct Case {
    using Ours =
        std::conditional_t<Multi, bucketmap_cxx::unordered_multimap<K, V, H>, bucketmap_cxx::unordered_map<K, V, H>>;
    using Model = std::conditional_t<Multi, std::unordered_multimap<K, V>, std::unordered_map<K, V>>;
    static constexpr bool kMulti = Multi;
};

template <class C>
class CxxModel : public ::testing::Test {};

using Cases = ::testing::Types<
    Case<uint64_t, uint64_t, std::hash<uint64_t>, false>, Case<uint64_t, uint64_t, Collide<uint64_t>, false>,
    Case<std::string, std::string, std::hash<std::string>, false>,
    Case<std::string, uint64_t, Collide<std::string>, false>, Case<uint64_t, uint64_t, std::hash<uint64_t>, true>,
    Case<uint64_t, std::string, Collide<uint64_t>, true>, Case<std::string, uint64_t, std::hash<std::string>, true>,
    Case<std::string, std::string, Collide<std::string>, true>>;
TYPED_TEST_SUITE(CxxModel, Cases);

// One random step on both containers. The single-element calls check their
// results against the model's; the batched calls run on ours against a
// loop of the single call on the model.
template <class C>
struct Sequence {
    using Ours = typename C::Ours;
    using Model = typename C::Model;
    using K = typename Ours::key_type;
    using V = typename Ours::mapped_type;

    std::mt19937_64 rng;
    uint64_t key_range;
    Ours ours;
    Model model;
    // A second pair, for swaps and assignments between containers.
    Ours other;
    Model other_model;

    Sequence(uint64_t seed, uint64_t range) : rng(seed), key_range(range) {}

    uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); }
    K key() { return key_of<K>(pick(key_range)); }
    V value() { return value_of<V>(pick(1000)); }

    void step() {
        switch (pick(18)) {
            case 0: {
                const std::pair<const K, V> entry(key(), value());
                const auto mine = ours.insert(entry);
                if constexpr (C::kMulti) {
                    model.insert(entry);
                    ASSERT_EQ(*mine, entry);
                } else {
                    const auto theirs = model.insert(entry);
                    ASSERT_EQ(mine.second, theirs.second);
                    ASSERT_EQ(*mine.first, *theirs.first);
                }
                break;
            }
            case 1: {
                const K k = key();
                const V v = value();
                const auto mine = ours.emplace(k, v);
                if constexpr (C::kMulti) {
                    model.emplace(k, v);
                    ASSERT_EQ(mine->first, k);
                    ASSERT_EQ(mine->second, v);
                } else {
                    const auto theirs = model.emplace(k, v);
                    ASSERT_EQ(mine.second, theirs.second);
                    ASSERT_EQ(*mine.first, *theirs.first);
                }
                break;
            }
            case 2: {
                if constexpr (!C::kMulti) {
                    const K k = key();
                    const V v = value();
                    const auto mine = ours.try_emplace(k, v);
                    const auto theirs = model.try_emplace(k, v);
                    ASSERT_EQ(mine.second, theirs.second);
                    ASSERT_EQ(*mine.first, *theirs.first);
                }
                break;
            }
            case 3: {
                if constexpr (!C::kMulti) {
                    const K k = key();
                    const V v = value();
                    const auto mine = ours.insert_or_assign(k, v);
                    const auto theirs = model.insert_or_assign(k, v);
                    ASSERT_EQ(mine.second, theirs.second);
                    ASSERT_EQ(*mine.first, *theirs.first);
                }
                break;
            }
            case 4: {
                if constexpr (!C::kMulti) {
                    const K k = key();
                    const V v = value();
                    ours[k] = v;
                    model[k] = v;
                    if (pick(2) == 0) {
                        ASSERT_EQ(ours.at(k), v);
                    }
                    const K missing = key_of<K>(key_range + pick(4));
                    EXPECT_THROW(static_cast<void>(ours.at(missing)), std::out_of_range);
                }
                break;
            }
            case 5:
            case 6: {
                const K k = key();
                ASSERT_EQ(ours.erase(k), model.erase(k));
                break;
            }
            case 7: {
                // Erase through the iterator find hands back; the iterator
                // returned is the end or an element still there.
                const K k = key();
                const auto it = ours.find(k);
                if (it == ours.end()) {
                    ASSERT_EQ(model.count(k), 0u);
                    break;
                }
                const std::pair<K, V> erased(it->first, it->second);
                const auto next = ours.erase(it);
                auto range = model.equal_range(erased.first);
                const auto victim =
                    std::find_if(range.first, range.second, [&](const auto &e) { return e.second == erased.second; });
                ASSERT_NE(victim, range.second);
                model.erase(victim);
                if (next != ours.end()) {
                    ASSERT_NE(std::find(model.begin(), model.end(), *next), model.end());
                }
                break;
            }
            case 8:
            case 9: {
                // insert_many of a batch that may repeat keys, against a loop
                // of insert on the model (for unique keys the first wins).
                std::vector<std::pair<K, V>> batch(pick(12));
                for (auto &e : batch) {
                    e = {key(), value()};
                }
                std::size_t inserted = 0;
                for (const auto &e : batch) {
                    const std::size_t before = model.size();
                    model.insert(e);
                    inserted += model.size() - before;
                }
                ASSERT_EQ(ours.insert_many(batch.begin(), batch.end()), inserted);
                break;
            }
            case 10:
            case 11: {
                // find_many: each iterator equals the one find returns.
                std::vector<K> keys(1 + pick(20));
                for (auto &k : keys) {
                    k = key();
                }
                std::vector<typename Ours::iterator> out(keys.size());
                ours.find_many(keys.data(), keys.size(), out.data());
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    ASSERT_TRUE(out[i] == ours.find(keys[i])) << "key " << i << " of the batch";
                    ASSERT_EQ(out[i] == ours.end(), model.count(keys[i]) == 0);
                }
                break;
            }
            case 12: {
                // erase_many: the count erased equals the loop's.
                std::vector<K> keys(pick(10));
                for (auto &k : keys) {
                    k = key();
                }
                std::size_t erased = 0;
                for (const auto &k : keys) {
                    erased += model.erase(k);
                }
                ASSERT_EQ(ours.erase_many(keys.data(), keys.size()), erased);
                break;
            }
            case 13: {
                const uint64_t mod = 2 + pick(5);
                auto odd = [mod](const auto &e) { return std::hash<V>{}(e.second) % mod == 0; };
                ASSERT_EQ(erase_if(ours, odd), std::erase_if(model, odd));
                break;
            }
            case 14: {
                // A copy equals the source, and assigning it back keeps that.
                Ours copy(ours);
                ASSERT_TRUE(copy == ours);
                expect_same(copy, model, key_range, "copy");
                if (!ours.empty()) {
                    copy.erase(copy.begin());
                    ASSERT_FALSE(copy == ours);
                }
                copy = ours;
                ours.clear();
                ASSERT_TRUE(ours.empty());
                ours = copy;
                break;
            }
            case 15: {
                // A move leaves the source empty and usable.
                Ours moved(std::move(ours));
                ASSERT_TRUE(ours.empty());  // NOLINT(bugprone-use-after-move)
                ASSERT_EQ(ours.begin(), ours.end());
                ours.emplace(key(), value());
                ours = std::move(moved);
                ASSERT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
                moved.emplace(key(), value());
                break;
            }
            case 16: {
                if (pick(2) == 0) {
                    ours.swap(other);
                } else {
                    using std::swap;
                    swap(ours, other);
                }
                model.swap(other_model);
                expect_same(other, other_model, key_range, "the other after a swap");
                break;
            }
            case 17: {
                if (pick(4) == 0) {
                    ours.clear();
                    model.clear();
                } else {
                    ours.reserve(pick(300));
                }
                break;
            }
        }
    }
};

TYPED_TEST(CxxModel, RandomSequencesMatchTheModel) {
    // Ranges of 8 keys (nearly every call meets a key already there) to 300
    // (the containers grow through several sizes).
    for (const uint64_t range : {8u, 60u, 300u}) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("range " + std::to_string(range) + ", seed " + std::to_string(seed));
            Sequence<TypeParam> s(seed * 7919 + range, range);
            for (int i = 0; i < 600; ++i) {
                ASSERT_NO_FATAL_FAILURE(s.step()) << "step " << i;
                if (i % 4 == 3) {
                    ASSERT_NO_FATAL_FAILURE(expect_same(s.ours, s.model, range, "after a step")) << "step " << i;
                }
            }
            ASSERT_NO_FATAL_FAILURE(expect_same(s.other, s.other_model, range, "the other at the end"));
        }
    }
}

// An erase(iterator) walk over the whole container, taking every element
// whose value matches and stepping past the others: each element is seen
// once, and what is left equals erase_if on the model.
TYPED_TEST(CxxModel, EraseWalkVisitsEachElementOnce) {
    using Ours = typename TypeParam::Ours;
    using K = typename Ours::key_type;
    using V = typename Ours::mapped_type;
    for (const uint64_t n : {1u, 7u, 100u, 1000u}) {
        Ours ours;
        typename TypeParam::Model model;
        for (uint64_t i = 0; i < n; ++i) {
            // For the multimap, two entries for every third key.
            const uint64_t k = TypeParam::kMulti && i % 3 == 0 ? i / 3 : i;
            ours.emplace(key_of<K>(k), value_of<V>(i));
            model.emplace(key_of<K>(k), value_of<V>(i));
        }
        ASSERT_EQ(ours.size(), model.size());
        auto doomed = [](const auto &e) { return std::hash<V>{}(e.second) % 2 == 0; };
        std::set<const void *> seen;
        std::size_t visited = 0;
        for (auto it = ours.begin(); it != ours.end();) {
            ASSERT_TRUE(seen.insert(&*it).second || doomed(*it)) << "an element kept was visited twice";
            ++visited;
            if (doomed(*it)) {
                it = ours.erase(it);
            } else {
                ++it;
            }
        }
        ASSERT_EQ(visited, model.size());
        std::erase_if(model, doomed);
        ASSERT_NO_FATAL_FAILURE(expect_same(ours, model, n, "after the erase walk"));
        for (auto it = ours.begin(); it != ours.end();) {
            it = ours.erase(it);
        }
        ASSERT_TRUE(ours.empty());
        ASSERT_EQ(ours.begin(), ours.end());
    }
}

// Iterators to elements that stay are still valid after other elements are
// inserted (the map growing through several sizes) and erased.
TYPED_TEST(CxxModel, IteratorsSurviveOtherInsertsAndErases) {
    using Ours = typename TypeParam::Ours;
    using K = typename Ours::key_type;
    using V = typename Ours::mapped_type;
    Ours ours;
    std::vector<std::pair<typename Ours::iterator, uint64_t>> kept;
    for (uint64_t i = 0; i < 2000; ++i) {
        auto inserted = ours.emplace(key_of<K>(i), value_of<V>(i));
        if constexpr (TypeParam::kMulti) {
            if (i % 50 == 0)
                kept.emplace_back(inserted, i);
        } else {
            if (i % 50 == 0)
                kept.emplace_back(inserted.first, i);
        }
        if (i % 7 == 6 && (i - 3) % 50 != 0) {
            ours.erase(key_of<K>(i - 3));
        }
    }
    for (const auto &[it, i] : kept) {
        ASSERT_EQ(it->first, key_of<K>(i));
        ASSERT_EQ(it->second, value_of<V>(i));
    }
}

}  // namespace
