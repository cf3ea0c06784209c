// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The C++ containers' iterator state where it is not a plain node: the
// result of erase(iterator) when the erased node ended its chain, which
// finds the next element only when used. Each test runs over hashes that
// give short chains, long chains and a run of one shared mixed hash, so
// that both kinds of result (the chain's next node, and a pending one) and
// a scan over empty buckets come up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bucketmap.hpp"

namespace {

struct Spread {
    size_t operator()(int key) const { return std::hash<int>()(key); }
};
// 61 distinct hashes: chains of about n / 61 nodes in a few buckets of many.
struct Chains {
    size_t operator()(int key) const { return static_cast<size_t>(key % 61); }
};
// One hash for every key: a single run, every other bucket empty.
struct OneRun {
    size_t operator()(int) const { return 7; }
};

template <class Hash>
using Map = bucketmap_cxx::unordered_map<int, int, Hash>;

template <class M>
M make(int n) {
    M m;
    for (int i = 0; i < n; ++i) {
        m.emplace(i * 7 + 3, i);
    }
    return m;
}

template <class M>
std::vector<int> walk_keys(const M &m) {
    std::vector<int> keys;
    for (const auto &entry : m) {
        keys.push_back(entry.first);
    }
    return keys;
}

// The iterator at the j-th element of the walk, reached by steps (its bucket
// known) or by find() (unknown).
template <class M>
typename M::iterator at(M &m, const std::vector<int> &order, size_t j, bool by_find) {
    if (by_find) {
        return m.find(order[j]);
    }
    auto it = m.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(j));
    return it;
}

template <class Hash>
class CxxIterator : public ::testing::Test {};
using Hashes = ::testing::Types<Spread, Chains, OneRun>;
// Names the cases by their hash (and gives the macro its third argument, which -Wpedantic wants under clang).
struct HashName {
    template <class Hash>
    static std::string GetName(int) {
        return std::is_same_v<Hash, Spread> ? "Spread" : std::is_same_v<Hash, Chains> ? "Chains" : "OneRun";
    }
};
TYPED_TEST_SUITE(CxxIterator, Hashes, HashName);

// erase(it) at every position of a walk: the result is the element that
// followed (end() after the last), compared both ways with an iterator from
// find(), dereferenced, stepped, copied and converted to a const_iterator;
// a copy keeps its position while the other steps on.
TYPED_TEST(CxxIterator, EraseResultIsTheNextPositionHoweverUsed) {
    using M = Map<TypeParam>;
    constexpr int n = 150;
    const std::vector<int> order = walk_keys(make<M>(n));
    ASSERT_EQ(order.size(), static_cast<size_t>(n));
    for (bool by_find : {false, true}) {
        for (size_t j = 0; j < order.size(); ++j) {
            SCOPED_TRACE(testing::Message() << "position " << j << (by_find ? " from find" : " from steps"));
            M m = make<M>(n);
            ASSERT_EQ(walk_keys(m), order);  // the same inserts give the same walk
            auto next = m.erase(at(m, order, j, by_find));
            const auto copy = next;
            const typename M::const_iterator as_const = next;
            if (j + 1 == order.size()) {
                EXPECT_TRUE(next == m.end());
                EXPECT_TRUE(m.end() == copy);
                EXPECT_FALSE(as_const != m.cend());
                continue;
            }
            const auto expected = m.find(order[j + 1]);
            EXPECT_TRUE(next == expected);
            EXPECT_TRUE(expected == next);
            EXPECT_TRUE(next != m.end());
            EXPECT_TRUE(as_const == std::as_const(m).find(order[j + 1]));
            EXPECT_EQ(next->first, order[j + 1]);
            EXPECT_EQ(&*next, &*expected);
            ++next;
            if (j + 2 == order.size()) {
                EXPECT_TRUE(next == m.end());
            } else {
                EXPECT_EQ(next->first, order[j + 2]);
            }
            EXPECT_EQ(copy->first, order[j + 1]);  // the copy did not move
            EXPECT_TRUE(std::next(copy) == next);
            // The rest of the walk from the result is the rest of the order.
            std::vector<int> rest;
            for (auto it = copy; it != m.end(); ++it) {
                rest.push_back(it->first);
            }
            EXPECT_TRUE(
                std::equal(rest.begin(), rest.end(), order.begin() + static_cast<std::ptrdiff_t>(j) + 1, order.end()));
        }
    }
}

// The result of erase(it) kept while the container changes: inserts that do
// not grow leave it in front of every element that followed the erased one;
// it erases a range as its end; after the array grew it stands for the
// first element of the walk, as the iterator's notes say.
TYPED_TEST(CxxIterator, EraseResultThroughInsertsRangesAndGrowth) {
    using M = Map<TypeParam>;
    constexpr int n = 400;
    M m = make<M>(n);
    m.reserve(1000);  // room for the inserts below without growth
    const size_t buckets = m.bucket_count();
    const std::vector<int> order = walk_keys(m);
    const size_t j = order.size() / 3;
    auto next = m.erase(m.find(order[j]));
    for (int i = 0; i < 300; ++i) {
        m.emplace(100000 + i, -i);
    }
    ASSERT_EQ(m.bucket_count(), buckets);
    std::set<int> from_next;
    for (auto it = next; it != m.end(); ++it) {
        EXPECT_TRUE(from_next.insert(it->first).second) << it->first << " twice";
    }
    for (size_t i = j + 1; i < order.size(); ++i) {
        EXPECT_EQ(from_next.count(order[i]), 1u) << order[i] << " was after the erased element";
    }
    // The walk from the result is the tail of a walk from begin().
    const std::vector<int> now = walk_keys(m);
    ASSERT_GE(now.size(), from_next.size());
    const std::set<int> tail(now.end() - static_cast<std::ptrdiff_t>(from_next.size()), now.end());
    EXPECT_EQ(tail, from_next);

    // As the end of a range: erase(begin(), result) leaves the result's tail.
    const auto last = m.erase(m.find(now[now.size() / 2]));
    const std::vector<int> kept(now.begin() + static_cast<std::ptrdiff_t>(now.size() / 2) + 1, now.end());
    const auto returned = m.erase(m.cbegin(), last);
    EXPECT_TRUE(returned == m.begin());
    EXPECT_EQ(walk_keys(m), kept);

    // Through growth: a result that was the chain's next node stays at it;
    // a pending one then stands for the first element.
    ASSERT_GE(kept.size(), 2u);
    const auto *const follower = &*m.find(kept[1]);
    auto result = m.erase(m.find(kept.front()));
    for (int i = 0; i < 4000; ++i) {
        m.emplace(200000 + i, i);
    }
    ASSERT_GT(m.bucket_count(), buckets);
    EXPECT_TRUE(&*result == follower || result == m.begin());
    EXPECT_EQ(&*result, &*m.find(result->first));
}

// A map that erase has thinned out: walks, erase loops and erase_if still
// see every element left exactly once, across long empty stretches.
TYPED_TEST(CxxIterator, WalksOfAThinnedMap) {
    using M = Map<TypeParam>;
    constexpr int n = 5000;
    M m = make<M>(n);
    const size_t buckets = m.bucket_count();
    // Keep every 500th element, erasing the others through found iterators, results unused.
    std::set<int> kept;
    for (int i = 0; i < n; ++i) {
        const int key = i * 7 + 3;
        if (i % 500 == 0) {
            kept.insert(key);
        } else {
            m.erase(m.find(key));
        }
    }
    EXPECT_EQ(m.bucket_count(), buckets);
    const std::vector<int> left = walk_keys(m);
    EXPECT_EQ(std::set<int>(left.begin(), left.end()), kept);
    EXPECT_EQ(left.size(), kept.size());
    // it = erase(it) through the stretches, then erase_if of the rest but one.
    size_t visited = 0;
    for (auto it = m.begin(); it != m.end(); ++visited) {
        it = it->first % 2 == 0 ? m.erase(it) : std::next(it);
    }
    EXPECT_EQ(visited, kept.size());
    std::set<int> odd;
    for (int key : kept) {
        if (key % 2 != 0) {
            odd.insert(key);
        }
    }
    EXPECT_EQ(walk_keys(m).size(), odd.size());
    const int spared = odd.empty() ? 0 : *odd.rbegin();
    EXPECT_EQ(erase_if(m, [&](const auto &entry) { return entry.first != spared; }), odd.empty() ? 0 : odd.size() - 1);
    EXPECT_EQ(walk_keys(m), odd.empty() ? std::vector<int>{} : std::vector<int>{spared});
}

// The multimap: erasing an element of a group of equal keys gives the next
// of the group, or past the group when it was the last.
TEST(CxxIteratorMulti, EraseResultInGroupsOfEqualKeys) {
    bucketmap_cxx::unordered_multimap<std::string, int, std::hash<std::string>> m;
    for (int i = 0; i < 600; ++i) {
        m.emplace("key" + std::to_string(i % 40), i);
    }
    std::vector<const std::pair<const std::string, int> *> order;
    for (const auto &entry : m) {
        order.push_back(&entry);
    }
    for (size_t j = 0; j + 1 < order.size(); j += 37) {
        SCOPED_TRACE(j);
        // order[j] and order[j + 1] are still there: the picks are 37 apart.
        auto it = m.begin();
        while (&*it != order[j]) {
            ++it;
        }
        const auto next = m.erase(it);
        ASSERT_TRUE(next != m.end());
        EXPECT_EQ(&*next, order[j + 1]);
    }
}

}  // namespace
