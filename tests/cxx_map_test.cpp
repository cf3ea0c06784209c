// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The C++ containers (bucketmap.hpp): typed tests over the key and value
// types, on both kinds of memory; equal keys and colliding hashes in the
// multimap; heterogeneous lookup; allocation failures; the C owners and
// allocator_for().
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <memory_resource>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bucketmap.hpp"
#include "support/alloc_control.h"

// The containers are class templates of a real namespace: a host may
// instantiate them explicitly and use-declare them, as it does std's.
template class bucketmap_cxx::unordered_map<int, int>;
template class bucketmap_cxx::unordered_multimap<std::string, std::string>;
template class bucketmap_cxx::unordered_map<int, std::string, std::hash<int>, std::equal_to<int>,
                                            std::pmr::polymorphic_allocator<std::pair<const int, std::string>>>;
namespace host {
using bucketmap_cxx::unordered_map;
using bucketmap_cxx::unordered_multimap;
}  // namespace host
static_assert(std::is_same_v<host::unordered_map<int, int>, bucketmap::unordered_map<int, int>>);

namespace {

// ------------------------------------------------------------ resources

// A resource that checks every deallocate against its allocate (same block,
// size and alignment) and counts what is outstanding.
class CheckedResource : public std::pmr::memory_resource {
public:
    ~CheckedResource() override { EXPECT_TRUE(blocks_.empty()) << blocks_.size() << " blocks not given back"; }
    size_t outstanding() const { return blocks_.size(); }
    size_t allocations() const { return allocations_; }

private:
    void *do_allocate(size_t bytes, size_t alignment) override {
        void *block = upstream_->allocate(bytes, alignment);
        blocks_[block] = {bytes, alignment};
        ++allocations_;
        return block;
    }
    void do_deallocate(void *block, size_t bytes, size_t alignment) override {
        const auto it = blocks_.find(block);
        ASSERT_NE(it, blocks_.end()) << "a block this resource never gave";
        EXPECT_EQ(it->second, std::make_pair(bytes, alignment)) << "given back with another size or alignment";
        blocks_.erase(it);
        upstream_->deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }

    std::pmr::memory_resource *upstream_ = std::pmr::new_delete_resource();
    std::map<void *, std::pair<size_t, size_t>> blocks_;
    size_t allocations_ = 0;
};

// --------------------------------------------------------- typed cases

// How a case makes its keys and values from an int, and reads one back.
template <class T>
struct Make;
template <>
struct Make<int> {
    static int of(int i) { return i * 7 - 3000; }
    static int back(int v) { return (v + 3000) / 7; }
};
template <>
struct Make<uint64_t> {
    // Keys that differ in both halves (a 32-bit std::hash keeps the low one only).
    static uint64_t of(int i) {
        return (uint64_t{static_cast<uint32_t>(i)} << 37) | (static_cast<uint32_t>(i) * 40503u);
    }
    static int back(uint64_t v) { return static_cast<int>(v >> 37); }
};
template <>
struct Make<std::string> {
    // 16 characters and more: beyond the short-string buffer.
    static std::string of(int i) { return "element-" + std::to_string(i) + "-of-the-case"; }
    static int back(const std::string &v) { return std::stoi(v.substr(8)); }
};
template <>
struct Make<std::unique_ptr<int>> {  // move-only
    static std::unique_ptr<int> of(int i) { return std::make_unique<int>(i); }
    static int back(const std::unique_ptr<int> &v) { return *v; }
};

template <class K, class V>
struct Case {
    using key = K;
    using value = V;
    using map = bucketmap_cxx::unordered_map<K, V>;
};

using Cases = ::testing::Types<Case<int, int>, Case<uint64_t, uint64_t>, Case<std::string, std::string>,
                               Case<int, std::unique_ptr<int>>, Case<std::string, std::unique_ptr<int>>>;

template <class C>
class CxxMap : public ::testing::Test {
protected:
    using K = typename C::key;
    using V = typename C::value;
    using Map = typename C::map;
    static K key(int i) { return Make<K>::of(i); }
    static V value(int i) { return Make<V>::of(i); }
    static int value_back(const V &v) { return Make<V>::back(v); }
    static int key_back(const K &k) { return Make<K>::back(k); }

    // The key numbers a walk of @p m meets, with a check that each value matches its key.
    static std::multiset<int> walk(const Map &m) {
        std::multiset<int> seen;
        for (const auto &entry : m) {
            EXPECT_EQ(key_back(entry.first), value_back(entry.second));
            seen.insert(key_back(entry.first));
        }
        return seen;
    }
    static std::multiset<int> range(int first, int last, int step = 1) {
        std::multiset<int> out;
        for (int i = first; i < last; i += step) {
            out.insert(i);
        }
        return out;
    }
};
TYPED_TEST_SUITE(CxxMap, Cases);

// Every inserting, looking-up and erasing member against what it must
// leave, on the container's own pool and on a resource.
TYPED_TEST(CxxMap, InsertLookUpEraseOnBothMemories) {
    using Map = typename TestFixture::Map;
    CheckedResource resource;
    for (std::pmr::memory_resource *memory :
         {static_cast<std::pmr::memory_resource *>(nullptr), static_cast<std::pmr::memory_resource *>(&resource)}) {
        SCOPED_TRACE(memory == nullptr ? "own pool" : "resource");
        Map m(memory);
        EXPECT_TRUE(m.empty());
        EXPECT_EQ(m.bucket_count(), 0u);
        EXPECT_EQ(m.begin(), m.end());
        EXPECT_EQ(m.find(this->key(1)), m.end());
        constexpr int n = 3000;
        for (int i = 0; i < n; ++i) {
            switch (i % 4) {
                case 0: {
                    auto [it, inserted] = m.emplace(this->key(i), this->value(i));
                    EXPECT_TRUE(inserted);
                    EXPECT_EQ(this->value_back(it->second), i);
                    break;
                }
                case 1:
                    EXPECT_TRUE(m.try_emplace(this->key(i), this->value(i)).second);
                    break;
                case 2:
                    m[this->key(i)] = this->value(i);
                    break;
                default:
                    EXPECT_TRUE(m.insert_or_assign(this->key(i), this->value(i)).second);
            }
        }
        ASSERT_EQ(m.size(), static_cast<size_t>(n));
        EXPECT_GE(m.bucket_count(), m.size());
        EXPECT_LE(m.load_factor(), m.max_load_factor());

        Map sized(0);  // a bucket count, as std reads it, not a null resource
        EXPECT_EQ(sized.bucket_count(), 0u);
        EXPECT_EQ(sized.resource(), nullptr);
        Map reserved(100);
        EXPECT_GE(reserved.bucket_count(), 100u);

        // A present key is not inserted again, and keeps its value; insert_or_assign assigns.
        EXPECT_FALSE(m.emplace(this->key(5), this->value(6)).second);
        EXPECT_FALSE(m.try_emplace(this->key(5), this->value(7)).second);
        EXPECT_EQ(this->value_back(m.at(this->key(5))), 5);
        EXPECT_FALSE(m.insert_or_assign(this->key(8), this->value(8)).second);
        EXPECT_EQ(m.size(), static_cast<size_t>(n));

        for (int i = -5; i < n + 5; ++i) {
            const bool present = i >= 0 && i < n;
            EXPECT_EQ(m.contains(this->key(i)), present) << i;
            EXPECT_EQ(m.count(this->key(i)), present ? 1u : 0u) << i;
            const auto range = m.equal_range(this->key(i));
            EXPECT_EQ(std::distance(range.first, range.second), present ? 1 : 0) << i;
            EXPECT_EQ(range.first, m.find(this->key(i)));
            if (present) {
                EXPECT_EQ(this->value_back(m.find(this->key(i))->second), i);
            } else {
                EXPECT_THROW((void)m.at(this->key(i)), std::out_of_range);
            }
        }
        EXPECT_EQ(this->walk(m), this->range(0, n));

        // erase(key) for every third, erase(iterator) for the next, which returns the one after it.
        for (int i = 0; i < n; i += 3) {
            EXPECT_EQ(m.erase(this->key(i)), 1u);
            EXPECT_EQ(m.erase(this->key(i)), 0u);
            auto it = m.find(this->key(i + 1));
            ASSERT_NE(it, m.end());
            const auto after = std::next(it);
            EXPECT_EQ(m.erase(it), after);
        }
        EXPECT_EQ(this->walk(m), this->range(2, n, 3));
        const size_t buckets = m.bucket_count();
        EXPECT_EQ(erase_if(m, [this](const auto &entry) { return this->key_back(entry.first) % 2 == 0; }),
                  this->range(2, n, 6).size());
        EXPECT_EQ(this->walk(m), this->range(5, n, 6));
        EXPECT_EQ(m.bucket_count(), buckets) << "erasing never shrinks";

        m.clear();
        EXPECT_TRUE(m.empty());
        EXPECT_EQ(m.begin(), m.end());
        EXPECT_FALSE(m.contains(this->key(5)));
        m.emplace(this->key(9), this->value(9));  // usable after clear
        EXPECT_EQ(this->walk(m), this->range(9, 10));
    }
    EXPECT_EQ(resource.outstanding(), 0u);
}

// The batched calls give what loops of the single calls give: find_many in
// groups of every size around its 64 and the map's staged threshold.
TYPED_TEST(CxxMap, BatchedCallsEqualLoopsOfSingleCalls) {
    using Map = typename TestFixture::Map;
    using K = typename TestFixture::K;
    Map m;
    std::vector<std::pair<K, typename TestFixture::V>> fill;
    for (int i = 0; i < 20000; ++i) {
        fill.emplace_back(this->key(i), this->value(i));
    }
    fill.emplace_back(this->key(17), this->value(17));  // a repeat: not inserted
    EXPECT_EQ(m.insert_many(std::make_move_iterator(fill.begin()), std::make_move_iterator(fill.end())), 20000u);
    EXPECT_EQ(m.size(), 20000u);
    EXPECT_GE(m.bucket_count(), 20000u);
    EXPECT_EQ(this->walk(m), this->range(0, 20000));

    std::vector<K> keys;
    for (int i = 0; i < 300; ++i) {
        keys.push_back(this->key(i % 3 == 0 ? 30000 + i : (i * 61) % 20000));  // a third absent
    }
    for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{64}, size_t{65}, size_t{300}}) {
        std::vector<typename Map::iterator> out(n);
        m.find_many(keys.data(), n, out.data());
        std::vector<typename Map::const_iterator> const_out(n);
        static_cast<const Map &>(m).find_many(keys.data(), n, const_out.data());
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[i], m.find(keys[i])) << n << " keys, key " << i;
            EXPECT_EQ(const_out[i], out[i]);
        }
    }
#if defined(__cpp_lib_span)
    std::vector<typename Map::iterator> out(keys.size());
    m.find_many(std::span<const K>(keys), std::span<typename Map::iterator>(out));
    EXPECT_EQ(out[1], m.find(keys[1]));
    EXPECT_THROW(m.find_many(std::span<const K>(keys), std::span<typename Map::iterator>(out).first(3)),
                 std::length_error);
#endif

    // erase_many: repeated and absent keys count as the loop counts them.
    Map twin;
    for (int i = 0; i < 20000; i += 2) {
        twin.emplace(this->key(i), this->value(i));
    }
    std::vector<K> doomed = {this->key(4), this->key(4), this->key(5), this->key(99999)};
    size_t loop = 0;
    for (const K &k : doomed) {
        loop += twin.erase(k);
    }
    EXPECT_EQ(m.erase_many(doomed.data(), doomed.size()), 2u);
    EXPECT_EQ(loop, 1u);
    EXPECT_EQ(m.size(), 19998u);
    EXPECT_FALSE(m.contains(this->key(4)));
    EXPECT_TRUE(m.contains(this->key(6)));
}

// Move is O(1) and leaves a usable empty source; iterators follow their
// elements through moves and swaps; copies are deep and equal.
TYPED_TEST(CxxMap, CopyMoveSwapAndEquality) {
    using Map = typename TestFixture::Map;
    CheckedResource resource;
    Map a(&resource);
    for (int i = 0; i < 500; ++i) {
        a.emplace(this->key(i), this->value(i));
    }
    const auto it = a.find(this->key(42));
    const auto *element = &*it;

    Map b(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty and usable
    EXPECT_EQ(a.resource(), &resource);
    a.emplace(this->key(1), this->value(1));
    EXPECT_EQ(this->walk(a), this->range(1, 2));
    EXPECT_EQ(b.size(), 500u);
    EXPECT_EQ(&*b.find(this->key(42)), element);
    EXPECT_EQ(it, b.find(this->key(42))) << "the iterator belongs to the new owner";

    swap(a, b);
    EXPECT_EQ(a.size(), 500u);
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(&*a.find(this->key(42)), element);

    b = std::move(a);
    EXPECT_EQ(b.size(), 500u);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(&*b.find(this->key(42)), element);

    if constexpr (std::is_copy_constructible_v<typename TestFixture::V>) {
        Map c(b);
        EXPECT_EQ(c.resource(), &resource);
        EXPECT_TRUE(c == b);
        EXPECT_NE(&*c.find(this->key(42)), element);
        c.erase(this->key(3));
        EXPECT_TRUE(c != b);
        c.emplace(this->key(3), this->value(4));  // same keys, one value differs
        EXPECT_TRUE(c != b);
        Map d;
        d.emplace(this->key(700), this->value(700));
        d = b;  // copy assignment keeps d's own memory
        EXPECT_EQ(d.resource(), nullptr);
        EXPECT_TRUE(d == b);
        d = {{this->key(1), this->value(1)}};
        EXPECT_EQ(this->walk(d), this->range(1, 2));
    }
}

// --------------------------------------------------------------- the order

// Nodes never move: pointers and iterators survive growth, and erasing
// leaves the walk order of the rest as it was.
TEST(CxxMapOrder, ElementsStayPutAndEraseKeepsTheOrder) {
    bucketmap_cxx::unordered_map<int, int> m;
    m.emplace(1, 10);
    const int *value = &m.find(1)->second;
    const auto it = m.find(1);
    for (int i = 2; i < 50000; ++i) {
        m.emplace(i, i);
    }
    EXPECT_EQ(&m.find(1)->second, value);
    EXPECT_EQ(it->second, 10);

    std::vector<int> order;
    for (const auto &entry : m) {
        order.push_back(entry.first);
    }
    m.erase(order[100]);
    m.erase(m.find(order[200]));
    order.erase(order.begin() + 200);
    order.erase(order.begin() + 100);
    std::vector<int> after;
    for (const auto &entry : m) {
        after.push_back(entry.first);
    }
    EXPECT_EQ(after, order);
}

// An end() taken before any insert is the end ever after: from a new
// container, a moved-from one, and a cleared one, on both memories, for
// both kinds. A lookup of an absent key must compare equal to it.
template <class Map>
void check_end_taken_early(std::pmr::memory_resource *memory) {
    for (const char *start : {"new", "moved-from", "cleared"}) {
        SCOPED_TRACE(start);
        Map m(memory);
        Map other(memory);
        if (std::string_view(start) == "moved-from") {
            other.emplace(1, 1);
            Map taken(std::move(other));
            EXPECT_EQ(taken.size(), 1u);
        } else if (std::string_view(start) == "cleared") {
            other.emplace(1, 1);
            other.clear();
        }
        Map &target = std::string_view(start) == "new" ? m : other;
        const auto e = target.end();
        const auto ce = std::as_const(target).end();
        for (int i = 0; i < 100; ++i) {
            target.emplace(i, i);
        }
        EXPECT_EQ(target.find(1000), e);
        EXPECT_EQ(std::as_const(target).find(1000), ce);
        EXPECT_EQ(target.end(), e);
        EXPECT_EQ(target.equal_range(1000).first, e);
        EXPECT_NE(target.find(5), e);
        EXPECT_EQ(std::distance(target.begin(), e), 100);
        EXPECT_EQ(typename Map::iterator(), e);  // a value-initialized iterator is the end as well
    }
}

TEST(CxxMapIterators, AnEndTakenBeforeInsertsStaysTheEnd) {
    CheckedResource resource;
    for (std::pmr::memory_resource *memory :
         {static_cast<std::pmr::memory_resource *>(nullptr), static_cast<std::pmr::memory_resource *>(&resource)}) {
        SCOPED_TRACE(memory == nullptr ? "own pool" : "resource");
        check_end_taken_early<bucketmap_cxx::unordered_map<int, int>>(memory);
        check_end_taken_early<bucketmap_cxx::unordered_multimap<int, int>>(memory);
    }
}

// An iterator carries its bucket: one taken before the array grew (from
// begin(), from a step, and from find()) must step exactly as a fresh
// iterator at the same element does after the growth; copies step on
// independently.
TEST(CxxMapIterators, IteratorsTakenBeforeGrowthStepAsFreshOnes) {
    bucketmap_cxx::unordered_map<int, int> m;
    for (int i = 0; i < 10; ++i) {
        m.emplace(i, i);
    }
    std::vector<bucketmap_cxx::unordered_map<int, int>::const_iterator> old;
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
        old.push_back(it);  // begin() and steps: their buckets are known
    }
    old.push_back(m.find(3));  // a lookup's: unknown
    for (int i = 10; i < 5000; ++i) {
        m.emplace(i, i);  // grows several times
    }
    for (auto it : old) {
        SCOPED_TRACE(it->first);
        auto fresh = std::as_const(m).find(it->first);
        auto copy = it;
        for (; fresh != m.cend(); ++fresh, ++it) {
            ASSERT_NE(it, m.cend());
            ASSERT_EQ(&*it, &*fresh);
        }
        EXPECT_EQ(it, m.cend());
        const auto before = copy++;  // it++ gives the position before the step, and steps
        EXPECT_EQ(before, std::as_const(m).find(before->first));
        EXPECT_EQ(copy, std::next(before));
    }
    // A whole walk from a begin() taken before one more growth sees every element once.
    auto first = m.begin();
    std::vector<int> before;
    for (auto it = m.begin(); it != m.end(); ++it) {
        before.push_back(it->first);
    }
    m.reserve(m.bucket_count() * 4);
    std::set<int> seen;
    for (auto it = m.find(before.front()); it != m.end(); ++it) {
        EXPECT_TRUE(seen.insert(it->first).second);
    }
    std::set<int> from_old;
    for (auto it = first; it != m.end(); ++it) {
        EXPECT_TRUE(from_old.insert(it->first).second);
    }
    EXPECT_EQ(seen, from_old);
}

// Erasing while walking: it = erase(it) and erase(it++) visit every element
// once and leave exactly the kept ones, with elements of other chains and
// of the erased element's own chain around it.
TEST(CxxMapIterators, EraseWhileWalking) {
    for (bool returned : {true, false}) {
        SCOPED_TRACE(returned ? "it = erase(it)" : "erase(it++)");
        struct FourHashes {
            size_t operator()(int key) const { return static_cast<size_t>(key % 4); }
        };
        bucketmap_cxx::unordered_multimap<int, int, FourHashes> m;
        for (int i = 0; i < 3000; ++i) {
            m.emplace(i % 700, i);
        }
        std::multiset<int> kept;
        size_t visited = 0;
        for (auto it = m.begin(); it != m.end(); ++visited) {
            if (it->second % 3 == 0) {
                if (returned) {
                    it = m.erase(it);
                } else {
                    m.erase(it++);
                }
            } else {
                kept.insert(it->second);
                ++it;
            }
        }
        EXPECT_EQ(visited, 3000u);
        std::multiset<int> left;
        for (const auto &entry : m) {
            left.insert(entry.second);
        }
        EXPECT_EQ(left, kept);
    }
}

// The 32-bit key spreads identity hashes as it would random ones: small
// consecutive integers, multiples of 4096, and (where std::hash keeps all 64
// bits) multiples of 2^20 and 64-bit keys that differ only in their high half.
TEST(CxxMapOrder, IdentityHashesSpreadOverTheBuckets) {
    bucketmap_cxx::unordered_map<int, int> ints;
    bucketmap_cxx::unordered_map<uint32_t, int> steps;
    bucketmap_cxx::unordered_map<uint64_t, int> wide;
    bucketmap_cxx::unordered_map<uint64_t, int> high;
    for (int i = 0; i < 1 << 16; ++i) {
        ints.emplace(i, i);
        steps.emplace(static_cast<uint32_t>(i) << 12, i);
        if constexpr (sizeof(size_t) == 8) {  // a 32-bit std::hash<uint64_t> drops the high half
            wide.emplace(uint64_t{static_cast<uint32_t>(i)} << 20, i);
            high.emplace(uint64_t{static_cast<uint32_t>(i)} << 32, i);
        }
    }
    std::vector<bucketmap_stats> all = {ints.stats(), steps.stats()};
    if constexpr (sizeof(size_t) == 8) {
        all.push_back(wide.stats());
        all.push_back(high.stats());
    }
    for (const bucketmap_stats &s : all) {
        EXPECT_EQ(s.count, size_t{1} << 16);
        EXPECT_LE(s.longest_chain, 12u);                // about 8 for random keys at this load
        EXPECT_GE(s.buckets_used, s.bucket_count / 2);  // 1 - 1/e for random keys
    }
}

// ------------------------------------------------ insert_many's staging

// insert_many() of pairs into a map of 16384 buckets or more stages its
// present-key checks 64 at a time; the results must stay those of a loop
// of insert. CollidingHash puts keys k and k + 4096 under one mixed hash, so
// a run holds several keys, and it can be made to throw on one key.
struct CollidingHash {
    static inline int throw_on = -1;
    size_t operator()(int key) const {
        if (key == throw_on) {
            throw std::runtime_error("hash fails");
        }
        return static_cast<size_t>(key % 4096);
    }
};

template <class Hash>
void check_staged_insert_many() {
    bucketmap_cxx::unordered_map<int, int, Hash> ours;
    std::unordered_map<int, int> model;
    std::vector<std::pair<int, int>> batch;
    for (int i = 0; i < 20000; ++i) {
        batch.emplace_back(2 * i, i);  // the even keys below 40000
    }
    ASSERT_EQ(ours.insert_many(batch.begin(), batch.end()), batch.size());
    model.insert(batch.begin(), batch.end());
    ASSERT_GE(ours.bucket_count(), size_t{1} << 14) << "large enough to stage";
    std::mt19937 rng(21);
    for (int round = 0; round < 4; ++round) {
        // Present keys, odd new ones, and new keys from a set of 40 that
        // repeat many times within each group of 64: the first one wins.
        batch.clear();
        for (int j = 0; j < 1000; ++j) {
            const int pick = static_cast<int>(rng() % 20000);
            const int kind = static_cast<int>(rng() % 3);
            const int key = kind == 0 ? 2 * pick : kind == 1 ? 2 * pick + 1 : 40000 + 100 * round + pick % 40;
            batch.emplace_back(key, 1000000 * (round + 1) + j);
        }
        size_t inserted = 0;
        for (const auto &e : batch) {
            inserted += model.insert(e).second ? 1 : 0;
        }
        ASSERT_EQ(ours.insert_many(batch.begin(), batch.end()), inserted) << "round " << round;
        ASSERT_EQ(ours.size(), model.size());
        for (const auto &[key, value] : model) {
            const auto it = ours.find(key);
            ASSERT_NE(it, ours.end()) << key;
            ASSERT_EQ(it->second, value) << key;
        }
    }
}

TEST(CxxMapInsertMany, StagedChecksEqualALoopOfInsert) {
    check_staged_insert_many<std::hash<int>>();
    check_staged_insert_many<CollidingHash>();
}

// A Hash that throws at element i, early or late in a group of 64 and in a
// later group: the elements before i are inserted, none after it.
TEST(CxxMapInsertMany, AThrowingHashKeepsTheElementsBeforeIt) {
    for (const int at : {0, 40, 63, 64, 100}) {
        bucketmap_cxx::unordered_map<int, int, CollidingHash> m;
        for (int i = 0; i < 20000; ++i) {
            m.emplace(2 * i, i);
        }
        std::vector<std::pair<int, int>> batch;
        for (int j = 0; j < 128; ++j) {
            batch.emplace_back(j % 2 == 0 ? 2 * j : 50001 + 2 * j, j);  // present and new keys
        }
        CollidingHash::throw_on = batch[static_cast<size_t>(at)].first;
        EXPECT_THROW(m.insert_many(batch.begin(), batch.end()), std::runtime_error) << at;
        CollidingHash::throw_on = -1;
        size_t fresh = 0;
        for (int j = 0; j < 128; ++j) {
            const auto it = m.find(batch[static_cast<size_t>(j)].first);
            if (j % 2 == 0) {
                ASSERT_NE(it, m.end());
                EXPECT_EQ(it->second, j) << "a present key keeps its value";
            } else {
                EXPECT_EQ(it != m.end(), j < at) << at << " " << j;
                fresh += j < at ? 1 : 0;
            }
        }
        EXPECT_EQ(m.size(), 20000u + fresh) << at;
    }
}

// ---------------------------------------------------------- the multimap

// Keys 0..n-1 under a hash of 4 values: every key shares its run with a
// quarter of the others.
struct FewHashes {
    size_t operator()(int key) const { return static_cast<size_t>(key % 4); }
};
using Multi = bucketmap_cxx::unordered_multimap<int, int, FewHashes>;

// The values of @p key, in the order equal_range gives them, after checking
// that count, find and the walk agree with it.
std::vector<int> group(const Multi &m, int key) {
    const auto range = m.equal_range(key);
    std::vector<int> values;
    for (auto it = range.first; it != range.second; ++it) {
        EXPECT_EQ(it->first, key);
        values.push_back(it->second);
    }
    EXPECT_EQ(m.count(key), values.size());
    EXPECT_EQ(m.find(key), range.first);
    return values;
}

TEST(CxxMultimap, EqualKeysStayTogetherNewestFirstThroughCollidingHashes) {
    Multi m;
    std::vector<std::pair<const int *, int>> seen;  // an element's address, its value
    constexpr int keys = 40, rounds = 5;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < keys; ++k) {
            const auto it = m.emplace(k, r * 100 + k);
            EXPECT_EQ(it->second, r * 100 + k);
            seen.emplace_back(&it->second, r * 100 + k);
        }
    }
    ASSERT_EQ(m.size(), static_cast<size_t>(keys * rounds));
    EXPECT_GE(m.stats().longest_run, static_cast<size_t>(keys * rounds / 4)) << "the hash collides as meant";
    for (int k = 0; k < keys; ++k) {
        std::vector<int> expected;
        for (int r = rounds - 1; r >= 0; --r) {
            expected.push_back(r * 100 + k);
        }
        EXPECT_EQ(group(m, k), expected) << k;
    }
    // Placing new elements among colliding keys moved no element.
    for (const auto &[address, value] : seen) {
        EXPECT_EQ(*address, value);
    }
    // A walk meets each key's elements in one stretch.
    std::set<int> finished;
    int current = -1;
    for (const auto &entry : m) {
        if (entry.first != current) {
            EXPECT_TRUE(finished.insert(entry.first).second) << "key " << entry.first << " met twice";
            current = entry.first;
        }
    }
    EXPECT_EQ(finished.size(), static_cast<size_t>(keys));

    // A copy keeps the order; erase(key) takes a whole group, even by a reference into it.
    Multi copy(m);
    EXPECT_TRUE(copy == m);
    EXPECT_EQ(group(copy, 7), group(m, 7));
    EXPECT_EQ(m.erase(m.find(7)->first), static_cast<size_t>(rounds));
    EXPECT_TRUE(group(m, 7).empty());
    EXPECT_EQ(group(m, 11).size(), static_cast<size_t>(rounds));
    EXPECT_EQ(m.size(), static_cast<size_t>((keys - 1) * rounds));
    EXPECT_TRUE(copy != m);

    // Equality compares each key's values as a multiset.
    Multi a{{1, 1}, {1, 2}, {2, 3}};
    Multi b{{2, 3}, {1, 2}, {1, 1}};
    Multi c{{2, 3}, {1, 2}, {1, 2}};
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
    EXPECT_EQ(erase_if(a, [](const auto &entry) { return entry.second < 3; }), 2u);
    EXPECT_EQ(group(a, 2), std::vector<int>{3});
}

// ------------------------------------------------- as std has them

// A Hash with an identity, whose copies, moves and swaps may be made to
// throw, with each kind of throwing declared as std sees it.
struct Flaky {
    static inline bool fail = false;
};
template <bool NothrowCopy, bool NothrowMove>
struct IdHash {
    int id = 0;
    IdHash() = default;
    explicit IdHash(int i) : id(i) {}
    IdHash(const IdHash &other) noexcept(NothrowCopy) : id(other.id) {
        if constexpr (!NothrowCopy) {
            if (Flaky::fail) {
                throw std::runtime_error("hash copy fails");
            }
        }
    }
    IdHash(IdHash &&other) noexcept(NothrowMove) : id(other.id) {}
    IdHash &operator=(const IdHash &other) noexcept(NothrowCopy) = default;
    IdHash &operator=(IdHash &&other) noexcept(NothrowMove) {
        if constexpr (!NothrowMove) {
            if (Flaky::fail) {
                throw std::runtime_error("hash move fails");
            }
        }
        id = other.id;
        return *this;
    }
    size_t operator()(int key) const { return static_cast<size_t>(key); }
};

// noexcept of the default constructor, the move constructor, move
// assignment and swap is std's (libstdc++'s, whose move constructor copies
// the Hash and KeyEqual) for Hashes that throw in each way.
template <class Hash>
constexpr bool noexcept_as_std() {
    using Ours = bucketmap_cxx::unordered_map<int, int, Hash>;
    using OursMulti = bucketmap_cxx::unordered_multimap<int, int, Hash>;
    using Std = std::unordered_map<int, int, Hash>;
    static_assert(std::is_nothrow_default_constructible_v<Ours> == std::is_nothrow_default_constructible_v<Std>);
    static_assert(std::is_nothrow_move_constructible_v<Ours> == std::is_nothrow_move_constructible_v<Std>);
    static_assert(std::is_nothrow_move_assignable_v<Ours> == std::is_nothrow_move_assignable_v<Std>);
    static_assert(std::is_nothrow_swappable_v<Ours> == std::is_nothrow_swappable_v<Std>);
    static_assert(std::is_nothrow_move_constructible_v<OursMulti> == std::is_nothrow_move_constructible_v<Std>);
    static_assert(std::is_nothrow_swappable_v<OursMulti> == std::is_nothrow_swappable_v<Std>);
    return true;
}
static_assert(noexcept_as_std<std::hash<int>>());
static_assert(noexcept_as_std<IdHash<true, true>>());
static_assert(noexcept_as_std<IdHash<false, true>>());
static_assert(noexcept_as_std<IdHash<true, false>>());
static_assert(noexcept_as_std<IdHash<false, false>>());
static_assert(std::is_nothrow_default_constructible_v<bucketmap_cxx::unordered_map<int, int>>);
static_assert(!std::is_nothrow_move_constructible_v<bucketmap_cxx::unordered_map<int, int, IdHash<false, true>>>);

// Where they are not noexcept, a throw from the Hash propagates and leaves
// both containers valid: the source of a failed move keeps its elements.
TEST(CxxMapStd, AThrowingHashPropagatesFromMovesAndSwap) {
    using CopyThrows = bucketmap_cxx::unordered_map<int, int, IdHash<false, true>>;
    CopyThrows source(4, IdHash<false, true>(7));
    source.emplace(1, 10);
    Flaky::fail = true;
    EXPECT_THROW(CopyThrows taken(std::move(source)), std::runtime_error);
    Flaky::fail = false;
    EXPECT_EQ(source.size(), 1u);
    EXPECT_EQ(source.at(1), 10);

    using MoveThrows = bucketmap_cxx::unordered_map<int, int, IdHash<true, false>>;
    MoveThrows from(4, IdHash<true, false>(1));
    MoveThrows to(4, IdHash<true, false>(2));
    from.emplace(1, 10);
    to.emplace(2, 20);
    Flaky::fail = true;
    EXPECT_THROW(to = std::move(from), std::runtime_error);
    EXPECT_THROW(to.swap(from), std::runtime_error);
    Flaky::fail = false;
    EXPECT_EQ(from.at(1), 10);  // the source keeps its elements
    to.emplace(3, 30);          // the target is valid
    EXPECT_EQ(to.at(3), 30);
    EXPECT_EQ(to.hash_function().id, 2);  // the failed swap put the Hashes back
    to = std::move(from);
    EXPECT_EQ(to.at(1), 10);
    EXPECT_EQ(to.hash_function().id, 1);
}

// m = {...} replaces the elements only: the Hash, KeyEqual and memory stay.
TEST(CxxMapStd, AssigningAListKeepsHashAndMemory) {
    CheckedResource resource;
    bucketmap_cxx::unordered_map<int, int, IdHash<true, true>> m(8, IdHash<true, true>(5));
    bucketmap_cxx::unordered_multimap<int, int, IdHash<true, true>> mm(8, IdHash<true, true>(6));
    bucketmap_cxx::unordered_map<int, int> on_resource(&resource);
    on_resource.emplace(9, 9);
    m.emplace(9, 9);
    m = {{1, 1}, {2, 2}};
    mm = {{1, 1}, {1, 2}};
    on_resource = {{3, 3}};
    EXPECT_EQ(m.hash_function().id, 5);
    EXPECT_EQ(mm.hash_function().id, 6);
    EXPECT_EQ(on_resource.resource(), &resource);
    EXPECT_EQ(m.size(), 2u);
    EXPECT_FALSE(m.contains(9));
    EXPECT_EQ(mm.count(1), 2u);
    EXPECT_EQ(on_resource.size(), 1u);
    EXPECT_EQ(on_resource.at(3), 3);
}

// Self-checks use std::addressof: an operator& found by ADL through a
// template argument must not be called.
namespace hijack {
struct Hash {
    size_t operator()(int key) const { return static_cast<size_t>(key); }
};
inline int taken = 0;
template <class T>
const T *operator&(const T &) {  // NOLINT: the hijacking operator under test
    ++taken;
    return nullptr;
}
}  // namespace hijack

TEST(CxxMapStd, AssignmentsTakeAddressesWithAddressof) {
    bucketmap_cxx::unordered_map<int, int, hijack::Hash> a;
    bucketmap_cxx::unordered_map<int, int, hijack::Hash> b;
    a.emplace(1, 1);
    b = a;
    b = std::move(a);
    auto &self = b;
    b = self;
    EXPECT_EQ(hijack::taken, 0);
    EXPECT_EQ(b.size(), 1u);
}

// A value type may be incomplete where the container is named, as with std.
struct Tree {
    bucketmap_cxx::unordered_map<int, Tree> children;
    bucketmap_cxx::unordered_multimap<int, Tree> also;
    int depth = 0;
};

TEST(CxxMapStd, IncompleteValueTypes) {
    Tree root;
    root.children[1].children[2].depth = 2;
    root.also.emplace(1, Tree{});
    EXPECT_EQ(root.children.at(1).children.at(2).depth, 2);
    EXPECT_EQ(root.also.size(), 1u);
}

// reserve(n) and rehash(n) give at least n buckets, or throw: length_error
// past max_bucket_count(), bad_alloc when the array cannot be had (then
// nothing changed).
TEST(CxxMapStd, ReserveAndRehashGiveTheBucketsAskedForOrThrow) {
    for (size_t n : {size_t{1}, size_t{16}, size_t{17}, size_t{18}, size_t{1000}, size_t{65537}}) {
        bucketmap_cxx::unordered_map<int, int> reserved;
        bucketmap_cxx::unordered_multimap<int, int> rehashed;
        reserved.reserve(n);
        rehashed.rehash(n);
        EXPECT_GE(reserved.bucket_count(), n);
        EXPECT_GE(rehashed.bucket_count(), n);
    }
    bucketmap_cxx::unordered_map<int, int> m;
    EXPECT_EQ(m.max_bucket_count(), size_t{1} << 30);
    EXPECT_THROW(m.reserve(m.max_bucket_count() + 1), std::length_error);
    EXPECT_THROW(m.rehash(m.max_bucket_count() + 1), std::length_error);
    EXPECT_EQ(m.bucket_count(), 0u);

    // A resource that refuses every block above 1 MiB.
    class Capped : public std::pmr::memory_resource {
        void *do_allocate(size_t bytes, size_t alignment) override {
            if (bytes > (size_t{1} << 20)) {
                throw std::bad_alloc();
            }
            return std::pmr::new_delete_resource()->allocate(bytes, alignment);
        }
        void do_deallocate(void *block, size_t bytes, size_t alignment) override {
            std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
        }
        bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }
    } capped;
    bucketmap_cxx::unordered_map<int, int> small(&capped);
    small.emplace(1, 1);
    const size_t before = small.bucket_count();
    EXPECT_THROW(small.reserve(size_t{1} << 20), std::bad_alloc);
    EXPECT_EQ(small.bucket_count(), before);
    EXPECT_EQ(small.at(1), 1);
    small.max_load_factor(0.5F);  // a hint: the growth rule stays
    EXPECT_EQ(small.max_load_factor(), 1.0F);
}

// clear() keeps the bucket array, and a refill takes its memory again: on
// the own pool a refill of as many small elements calls malloc not once.
TEST(CxxMapStd, ClearKeepsTheBucketsAndTheRefillReusesTheMemory) {
    CheckedResource resource;
    for (std::pmr::memory_resource *memory :
         {static_cast<std::pmr::memory_resource *>(nullptr), static_cast<std::pmr::memory_resource *>(&resource)}) {
        SCOPED_TRACE(memory == nullptr ? "own pool" : "resource");
        bucketmap_cxx::unordered_map<uint64_t, uint64_t> ints(memory);
        bucketmap_cxx::unordered_multimap<std::string, int> strings(memory);
        constexpr int n = 20000;
        for (int round = 0; round < 3; ++round) {
            alloc_control::Scope scope;
            for (int i = 0; i < n; ++i) {
                ints.emplace(uint64_t(i) * 7, i);
                strings.emplace(std::to_string(i % 1000), i);
            }
            EXPECT_EQ(ints.size(), static_cast<size_t>(n));
            EXPECT_EQ(strings.count("5"), static_cast<size_t>(n / 1000));
            if (round > 0 && memory == nullptr) {
                EXPECT_EQ(scope.calls(), 0) << "the refill called malloc";
            }
            const size_t buckets = ints.bucket_count();
            ints.clear();
            strings.clear();
            EXPECT_TRUE(ints.empty());
            EXPECT_EQ(ints.bucket_count(), buckets);
            EXPECT_EQ(ints.begin(), ints.end());
            EXPECT_EQ(ints.find(7), ints.end());
        }
    }
}

// ------------------------------------------------------- allocators

using PmrMap = bucketmap_cxx::pmr::unordered_map<int, int>;
using StdMap = bucketmap_cxx::unordered_map<int, int, std::hash<int>, std::equal_to<int>,
                                            std::allocator<std::pair<const int, int>>>;
static_assert(std::is_same_v<bucketmap::pmr::unordered_map<int, int>, PmrMap>);
static_assert(std::is_same_v<PmrMap::allocator_type, std::pmr::polymorphic_allocator<std::pair<const int, int>>>);
static_assert(std::is_same_v<bucketmap_cxx::unordered_map<int, int>::allocator_type,
                             bucketmap_cxx::own_allocator<std::pair<const int, int>>>);

// Makes a resource the default one for a scope.
class DefaultResource {
public:
    explicit DefaultResource(std::pmr::memory_resource *r) : before_(std::pmr::set_default_resource(r)) {}
    ~DefaultResource() { std::pmr::set_default_resource(before_); }

private:
    std::pmr::memory_resource *before_;
};

// Every block of a pmr container, the C map's included, comes from its
// allocator's resource, and a default-constructed one takes the default
// resource; std::allocator's containers take operator new's.
TEST(CxxMapAllocators, EveryBlockComesFromTheAllocator) {
    CheckedResource given;
    CheckedResource fallback;
    {
        DefaultResource scope(&fallback);
        const std::pmr::polymorphic_allocator<std::pair<const int, int>> allocator(&given);
        PmrMap on_given(allocator);
        PmrMap on_default;
        PmrMap sized(100, &given);  // the allocator-extended forms take a resource as std's do
        for (int i = 0; i < 1000; ++i) {
            on_given.emplace(i, i);
            on_default.emplace(i, i);
        }
        EXPECT_EQ(on_given.get_allocator().resource(), &given);
        EXPECT_EQ(on_default.get_allocator().resource(), &fallback);
        EXPECT_GE(given.outstanding(), 1000u);
        EXPECT_GE(fallback.outstanding(), 1000u);
        EXPECT_GE(sized.bucket_count(), 100u);
        on_given.clear();
        EXPECT_EQ(given.outstanding(), 6u);  // the handles, records and bucket arrays of on_given and sized
    }
    EXPECT_EQ(given.outstanding(), 0u);
    EXPECT_EQ(fallback.outstanding(), 0u);

    StdMap standard{{1, 1}, {2, 2}};
    EXPECT_EQ(standard.at(2), 2);
    EXPECT_EQ(standard.resource(), std::pmr::new_delete_resource());
    EXPECT_TRUE((standard.get_allocator() == StdMap::allocator_type()));
}

// A pmr container neither copies nor moves its allocator on assignment: a
// copy takes the default resource, assignments keep the target's, and a
// move between unequal resources moves the elements over; a move
// construction takes the source's resource with its elements.
TEST(CxxMapAllocators, PmrPropagationAsStd) {
    CheckedResource a;
    CheckedResource b;
    CheckedResource fallback;
    DefaultResource scope(&fallback);
    PmrMap on_a({{1, 1}, {2, 2}}, 0, &a);
    PmrMap on_b({{3, 3}}, 0, &b);
    {
        PmrMap copy(on_a);
        EXPECT_EQ(copy.get_allocator().resource(), &fallback);
        PmrMap copy_on_b(on_a, &b);
        EXPECT_EQ(copy_on_b.get_allocator().resource(), &b);
        EXPECT_EQ(copy_on_b.size(), 2u);
    }
    on_b = on_a;
    EXPECT_EQ(on_b.get_allocator().resource(), &b);
    EXPECT_TRUE(on_b == on_a);

    const size_t a_before = a.outstanding();
    on_b = PmrMap({{7, 7}, {8, 8}, {9, 9}}, 0, &a);
    EXPECT_EQ(on_b.get_allocator().resource(), &b);
    EXPECT_EQ(on_b.size(), 3u);
    EXPECT_EQ(on_b.at(8), 8);
    EXPECT_EQ(a.outstanding(), a_before);  // the temporary's blocks all went back to a

    const int *element = &on_a.at(1);
    PmrMap taken(std::move(on_a));
    EXPECT_EQ(taken.get_allocator().resource(), &a);
    EXPECT_EQ(&taken.at(1), element);  // moved in O(1): the element stayed
    PmrMap moved_to_b(std::move(taken), &b);
    EXPECT_EQ(moved_to_b.get_allocator().resource(), &b);
    EXPECT_EQ(moved_to_b.at(1), 1);
    EXPECT_NE(&moved_to_b.at(1), element);
    EXPECT_TRUE(taken.empty());
}

#if defined(__cpp_lib_make_obj_using_allocator)
// Uses-allocator construction: a std::pmr::string key and value of a pmr
// container take the container's resource.
TEST(CxxMapAllocators, PmrElementsTakeTheContainersResource) {
    CheckedResource resource;
    {
        bucketmap_cxx::pmr::unordered_map<std::pmr::string, std::pmr::string> m(&resource);
        bucketmap_cxx::pmr::unordered_multimap<std::pmr::string, int> mm(&resource);
        const std::string text(100, 'x');  // too long for the small-string buffer
        m.emplace(text, text);
        m.try_emplace(std::pmr::string(text + "y"), text);
        m[std::pmr::string("z")] = std::pmr::string(text);
        mm.emplace(text, 1);
        for (const auto &[key, value] : m) {
            EXPECT_EQ(key.get_allocator().resource(), &resource);
            EXPECT_EQ(value.get_allocator().resource(), &resource);
        }
        EXPECT_EQ(mm.begin()->first.get_allocator().resource(), &resource);
    }
    EXPECT_EQ(resource.outstanding(), 0u);
}
#endif

// ------------------------------------------------ the rest of std's members

// The bucket interface: every element is in the bucket bucket(key) names,
// the buckets' sizes add up to size(), and walking every bucket meets every
// element once; on both kinds, with runs of colliding keys.
TEST(CxxMapInterface, BucketsHoldEveryElementOnce) {
    bucketmap_cxx::unordered_multimap<int, int, FewHashes> m;
    for (int i = 0; i < 500; ++i) {
        m.emplace(i % 50, i);
    }
    bucketmap_cxx::unordered_map<int, int> u;
    for (int i = 0; i < 500; ++i) {
        u.emplace(i * 3, i);
    }
    auto check = [](const auto &c) {
        ASSERT_GT(c.bucket_count(), 0u);
        std::multiset<int> seen;
        size_t total = 0;
        for (size_t n = 0; n < c.bucket_count(); ++n) {
            total += c.bucket_size(n);
            EXPECT_EQ(static_cast<size_t>(std::distance(c.begin(n), c.end(n))), c.bucket_size(n));
            for (auto it = c.cbegin(n); it != c.cend(n); ++it) {
                EXPECT_EQ(c.bucket(it->first), n);
                seen.insert(it->second);
            }
        }
        EXPECT_EQ(total, c.size());
        std::multiset<int> all;
        for (const auto &entry : c) {
            all.insert(entry.second);
        }
        EXPECT_EQ(seen, all);
    };
    check(m);
    check(u);
    auto local = u.begin(u.bucket(9));  // a mutable local iterator writes the element
    while (local->first != 9) {
        ++local;
    }
    local->second = 99;
    EXPECT_EQ(u.at(9), 99);
}

// The hint forms of try_emplace and insert_or_assign do what the plain forms
// do, and return the element's position.
TEST(CxxMapInterface, HintFormsOfTryEmplaceAndInsertOrAssign) {
    bucketmap_cxx::unordered_map<std::string, std::string> m;
    std::string key = "k";
    auto it = m.try_emplace(m.end(), std::move(key), "v");
    EXPECT_EQ(it->second, "v");
    std::string again = "k";
    EXPECT_EQ(m.try_emplace(m.begin(), std::move(again), "w"), it);
    EXPECT_EQ(again, "k");  // present: not moved from
    EXPECT_EQ(it->second, "v");
    EXPECT_EQ(m.insert_or_assign(m.end(), std::string("k"), "x"), it);
    EXPECT_EQ(it->second, "x");
    const std::string other = "o";
    EXPECT_EQ(m.insert_or_assign(m.cend(), other, "y")->second, "y");
    EXPECT_EQ(m.try_emplace(m.cend(), other, "z")->second, "y");
    EXPECT_EQ(m.insert(m.cend(), std::pair<const char *, const char *>("p", "q"))->second, "q");
    EXPECT_EQ(m.size(), 3u);
}

// Deduction guides as std declares them.
TEST(CxxMapInterface, DeductionGuides) {
    const std::vector<std::pair<std::string, int>> pairs = {{"a", 1}, {"b", 2}};
    bucketmap_cxx::unordered_map from_range(pairs.begin(), pairs.end());
    bucketmap_cxx::unordered_multimap from_list{std::pair{1, 2.0}, std::pair{1, 3.0}};
    bucketmap_cxx::unordered_map with_allocator({std::pair{1, 2}}, 4, std::allocator<std::pair<const int, int>>());
    bucketmap_cxx::unordered_map with_hash(pairs.begin(), pairs.end(), 4, std::hash<std::string>(),
                                           std::allocator<std::pair<const std::string, int>>());
    static_assert(std::is_same_v<decltype(from_range), bucketmap_cxx::unordered_map<std::string, int>>);
    static_assert(std::is_same_v<decltype(from_list), bucketmap_cxx::unordered_multimap<int, double>>);
    static_assert(std::is_same_v<decltype(with_allocator)::allocator_type, std::allocator<std::pair<const int, int>>>);
    static_assert(std::is_same_v<decltype(with_hash)::key_type, std::string>);
    const std::pmr::polymorphic_allocator<std::pair<const std::string, int>> pmr_allocator;
    bucketmap_cxx::unordered_map range_and_allocator(pairs.begin(), pairs.end(), pmr_allocator);
    static_assert(std::is_same_v<decltype(range_and_allocator), bucketmap_cxx::pmr::unordered_map<std::string, int>>);
    EXPECT_EQ(range_and_allocator.at("a"), 1);
    EXPECT_EQ(from_range.at("b"), 2);
    EXPECT_EQ(from_list.count(1), 2u);
    EXPECT_EQ(with_allocator.at(1), 2);
    EXPECT_EQ(with_hash.size(), 2u);
}

// Over-aligned keys and mapped types are stored at their alignment, on
// both kinds of memory, through node handles too.
struct alignas(64) Wide {
    int v = 0;
};
struct alignas(32) WideKey {
    int v = 0;
    bool operator==(const WideKey &other) const { return v == other.v; }
};
struct WideKeyHash {
    size_t operator()(const WideKey &k) const { return static_cast<size_t>(k.v); }
};

TEST(CxxMapInterface, OverAlignedElementsAreAligned) {
    CheckedResource resource;
    for (std::pmr::memory_resource *memory :
         {static_cast<std::pmr::memory_resource *>(nullptr), static_cast<std::pmr::memory_resource *>(&resource)}) {
        SCOPED_TRACE(memory == nullptr ? "own pool" : "resource");
        bucketmap_cxx::unordered_map<int, Wide> wide(memory);
        bucketmap_cxx::unordered_multimap<WideKey, int, WideKeyHash> keys(memory);
        for (int i = 0; i < 200; ++i) {
            wide[i].v = i;
            keys.emplace(WideKey{i % 20}, i);
        }
        for (const auto &entry : wide) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(&entry.second) % 64, 0u);
        }
        for (const auto &entry : keys) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(&entry.first) % 32, 0u);
        }
        auto node = wide.extract(5);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&node.mapped()) % 64, 0u);
        wide.insert(std::move(node));
        EXPECT_EQ(wide.at(5).v, 5);
        EXPECT_EQ(keys.count(WideKey{3}), 10u);
    }
}

// ---------------------------------------------------------- node handles

// extract() and insert(node): back into its own container an element keeps
// its address; the handle outlives its container (the own memory waits for
// it); a present key leaves the element in the handle; into another
// default container the element moves to a new block.
TEST(CxxMapNodes, ExtractAndInsertOnTheOwnMemory) {
    using Map = bucketmap_cxx::unordered_map<std::string, std::string>;
    const std::string big(80, 'v');  // an element above 64 bytes as well as small ones
    Map::node_type kept;
    {
        Map m{{"a", "1"}, {"b", big}, {"c", "3"}};
        const auto *a = &*m.find("a");
        auto node = m.extract("a");
        ASSERT_FALSE(node.empty());
        EXPECT_EQ(m.size(), 2u);
        EXPECT_FALSE(m.contains("a"));
        EXPECT_EQ(node.key(), "a");
        node.mapped() = "one";
        const auto result = m.insert(std::move(node));
        EXPECT_TRUE(result.inserted);
        EXPECT_TRUE(result.node.empty());
        EXPECT_EQ(&*result.position, a);  // the same block
        EXPECT_EQ(m.at("a"), "one");

        auto again = m.extract(m.find("a"));
        m.emplace("a", "other");
        auto blocked = m.insert(std::move(again));
        EXPECT_FALSE(blocked.inserted);
        EXPECT_EQ(blocked.position->second, "other");
        EXPECT_EQ(blocked.node.mapped(), "one");
        EXPECT_TRUE(m.extract("zz").empty());
        EXPECT_EQ(m.insert(Map::node_type()).position, m.end());

        kept = m.extract("b");
        m.clear();  // a handle holds the memory: the clear gives blocks back one by one
        m.emplace("d", "4");
    }
    EXPECT_EQ(kept.mapped(), big);  // the container is gone; the handle is not

    Map target;
    target.emplace("x", "y");
    const auto position = target.insert(target.cend(), std::move(kept));
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(position->second, big);
    EXPECT_EQ(target.size(), 2u);

    // Multimaps take every node; the types of both kinds' nodes are the same.
    bucketmap_cxx::unordered_multimap<std::string, std::string> multi{{"a", "1"}};
    static_assert(std::is_same_v<decltype(multi)::node_type, Map::node_type>);
    auto node = target.extract("x");
    EXPECT_EQ(multi.insert(std::move(node))->second, "y");
    EXPECT_EQ(multi.insert(multi.extract(multi.find("a")))->first, "a");
    EXPECT_EQ(multi.size(), 2u);
}

// Between containers on one resource (or equal resources) a node and a
// merge keep the element's block, as std's do with equal allocators.
TEST(CxxMapNodes, OneResourceKeepsTheElementsInPlace) {
    CheckedResource resource;
    {
        bucketmap_cxx::pmr::unordered_map<int, std::string> a(&resource);
        bucketmap_cxx::pmr::unordered_map<int, std::string> b(&resource);
        bucketmap_cxx::pmr::unordered_multimap<int, std::string> c(&resource);
        for (int i = 0; i < 100; ++i) {
            a.emplace(i, std::to_string(i));
        }
        b.emplace(5, "five");
        const std::string *ten = &a.at(10);
        const std::string *five = &a.at(5);
        b.insert(a.extract(10));
        EXPECT_EQ(&b.at(10), ten);
        b.merge(a);  // key 5 is in b: it stays in a
        EXPECT_EQ(a.size(), 1u);
        EXPECT_EQ(&a.at(5), five);
        EXPECT_EQ(b.size(), 100u);
        c.merge(b);
        c.merge(std::move(a));
        EXPECT_TRUE(a.empty() && b.empty());
        EXPECT_EQ(c.size(), 101u);
        EXPECT_EQ(c.count(5), 2u);
        EXPECT_EQ(&c.find(10)->second, ten);
        const size_t blocks = resource.outstanding();
        b.merge(c);  // unique keys only: one of the two fives stays in c
        EXPECT_EQ(b.size(), 100u);
        EXPECT_EQ(c.size(), 1u);
        EXPECT_EQ(resource.outstanding(), blocks);  // no element block was made or freed
    }
    EXPECT_EQ(resource.outstanding(), 0u);
}

// merge() of two default containers: their own memories differ, so the
// elements move into the target's memory; keys present in the target stay
// in the source, and the source keeps working.
TEST(CxxMapNodes, MergeOfDefaultContainersMovesTheElements) {
    bucketmap_cxx::unordered_map<int, std::unique_ptr<int>> target;
    bucketmap_cxx::unordered_map<int, std::unique_ptr<int>> source;
    for (int i = 0; i < 1000; ++i) {
        source.emplace(i, std::make_unique<int>(i));
    }
    target.emplace(7, std::make_unique<int>(-7));
    const int *pointee = source.at(3).get();
    target.merge(source);
    EXPECT_EQ(target.size(), 1000u);
    EXPECT_EQ(source.size(), 1u);
    EXPECT_EQ(*source.at(7), 7);
    EXPECT_EQ(*target.at(7), -7);
    EXPECT_EQ(target.at(3).get(), pointee);  // moved, not copied
    source.emplace(2000, std::make_unique<int>(1));
    EXPECT_EQ(source.size(), 2u);
}

// ------------------------------------------------- heterogeneous lookup

// A key type that counts its constructions, found by std::string_view.
struct Name {
    static inline int made = 0;
    std::string text;
    explicit Name(std::string_view t) : text(t) { ++made; }
    Name(const Name &other) : text(other.text) { ++made; }
};
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    size_t operator()(const Name &n) const { return (*this)(std::string_view(n.text)); }
};
struct NameEqual {
    using is_transparent = void;
    static std::string_view view(const Name &n) { return n.text; }
    static std::string_view view(std::string_view s) { return s; }
    template <class A, class B>
    bool operator()(const A &a, const B &b) const {
        return view(a) == view(b);
    }
};

TEST(CxxMapLookup, TransparentHashAndEqualityFindWithoutATemporaryKey) {
    bucketmap_cxx::unordered_map<Name, int, NameHash, NameEqual> m;
    for (int i = 0; i < 100; ++i) {
        m.emplace(Name("name number " + std::to_string(i)), i);
    }
    const int made = Name::made;
    const std::string_view probe = "name number 42";
    EXPECT_EQ(m.find(probe)->second, 42);
    EXPECT_TRUE(m.contains(std::string_view("name number 7")));
    EXPECT_FALSE(m.contains(std::string_view("name number 100")));
    EXPECT_EQ(m.count(probe), 1u);
    EXPECT_EQ(m.equal_range(probe).first, m.find(probe));
    std::string_view probes[2] = {probe, "nobody"};
    decltype(m)::iterator out[2];
    m.find_many(probes, 2, out);
    EXPECT_EQ(out[0], m.find(probe));
    EXPECT_EQ(out[1], m.end());
    EXPECT_EQ(Name::made, made) << "a lookup by string_view made a key";
}

// ------------------------------------------------------ failed allocations

// With a transparent Hash and KeyEqual, several keys of a unique map may be
// equivalent to one heterogeneous key: count() and equal_range() take them
// all, as std's do.
struct Initial {
    char c;
};
struct InitialHash {
    using is_transparent = void;
    size_t operator()(const std::string &s) const { return static_cast<size_t>(s.empty() ? 0 : s[0]); }
    size_t operator()(Initial i) const { return static_cast<size_t>(i.c); }
};
struct InitialEqual {
    using is_transparent = void;
    bool operator()(const std::string &a, const std::string &b) const { return a == b; }
    bool operator()(const std::string &a, Initial b) const { return !a.empty() && a[0] == b.c; }
    bool operator()(Initial a, const std::string &b) const { return (*this)(b, a); }
};

TEST(CxxMapLookup, TransparentCountAndEqualRangeTakeEveryEquivalentKey) {
    bucketmap_cxx::unordered_map<std::string, int, InitialHash, InitialEqual> m{
        {"apple", 1}, {"bean", 2}, {"avocado", 3}, {"apricot", 4}, {"beet", 5}, {"cress", 6}};
    for (const auto &[initial, expected] :
         {std::pair{'a', 3}, std::pair{'b', 2}, std::pair{'c', 1}, std::pair{'d', 0}}) {
        SCOPED_TRACE(initial);
        EXPECT_EQ(m.count(Initial{initial}), static_cast<size_t>(expected));
        const auto [first, last] = m.equal_range(Initial{initial});
        EXPECT_EQ(std::distance(first, last), expected);
        for (auto it = first; it != last; ++it) {
            EXPECT_EQ(it->first[0], initial);
        }
        EXPECT_EQ(std::as_const(m).count(Initial{initial}), static_cast<size_t>(expected));
    }
    EXPECT_EQ(m.count(std::string("apple")), 1u);
}

// Every malloc fails during one insert at a time, at every size of the
// container: each insert either succeeds or throws std::bad_alloc and leaves
// the container exactly as it was. The pool's slabs, its large blocks (the
// bucket arrays, and here the elements too: above 64 bytes) and the first
// insert's pool and map all meet a failure somewhere along the way.
TEST(CxxMapFailure, AFailedInsertChangesNothing) {
    using Big = std::array<char, 80>;
    alloc_control::Scope scope;
    {
        bucketmap_cxx::unordered_map<int, Big> big;
        bucketmap_cxx::unordered_multimap<int, int, FewHashes> multi;
        size_t failures = 0;
        for (int i = 0; i < 600; ++i) {
            const size_t size = big.size();
            alloc_control::fail_all();
            try {
                big.emplace(i, Big{static_cast<char>(i)});
            } catch (const std::bad_alloc &) {
                ++failures;
                EXPECT_EQ(big.size(), size);
                EXPECT_FALSE(big.contains(i));
            }
            try {
                multi.emplace(i % 50, i);
            } catch (const std::bad_alloc &) {
                ++failures;
                EXPECT_EQ(multi.size(), static_cast<size_t>(i));
            }
            alloc_control::fail_nth(0);
            if (!big.contains(i)) {
                big.emplace(i, Big{static_cast<char>(i)});
            }
            if (multi.size() == static_cast<size_t>(i)) {
                multi.emplace(i % 50, i);
            }
        }
        EXPECT_GT(failures, 600u) << "every element insert allocates above 64 bytes";
        ASSERT_EQ(big.size(), 600u);
        for (int i = 0; i < 600; ++i) {
            EXPECT_EQ(big.at(i)[0], static_cast<char>(i));
        }
        for (int k = 0; k < 50; ++k) {
            EXPECT_EQ(multi.count(k), 12u);
        }
        alloc_control::fail_all();
        EXPECT_THROW(big.reserve(100000), std::bad_alloc);
        alloc_control::fail_nth(0);
        EXPECT_EQ(big.size(), 600u);
    }
    EXPECT_EQ(scope.live(), 0) << "everything is freed";
}

// ---------------------------------------------- the C interface's helpers

uint32_t int_hash(const void *key) {
    return static_cast<uint32_t>(*static_cast<const int *>(key));
}
int int_compare(const void *stored, const void *key) {
    return *static_cast<const int *>(stored) == *static_cast<const int *>(key) ? 0 : 1;
}

// allocator_for() serves the C calls: every block comes back with its size
// and alignment; the owners free what they hold.
TEST(CxxMapC, AllocatorForAndTheOwners) {
    CheckedResource resource;
    const bucketmap_allocator allocator = bucketmap_cxx::allocator_for(&resource);
    static int values[1000];
    for (int i = 0; i < 1000; ++i) {
        values[i] = i;
    }
    {
        bucketmap_cxx::map_ptr map(bucketmap_create_with(&allocator));
        ASSERT_NE(map, nullptr);
        for (uint32_t i = 0; i < 1000; ++i) {
            ASSERT_FALSE(bucketmap_iter_is_null(bucketmap_insert(map.get(), i, &values[i])));
        }
        EXPECT_EQ(bucketmap_iter_data(bucketmap_find(map.get(), 500)), &values[500]);
        bucketmap_cxx::table_ptr table(bucketmap_table_create_with(int_hash, int_compare, &allocator));
        ASSERT_NE(table, nullptr);
        for (int &v : values) {
            bucketmap_table_set(table.get(), &v, &v);
        }
        EXPECT_EQ(bucketmap_table_size(table.get()), 1000u);
        EXPECT_GT(resource.outstanding(), 2000u);
    }
    EXPECT_EQ(resource.outstanding(), 0u);

    alloc_control::Scope scope;
    {
        bucketmap_cxx::pool_ptr pool(bucketmap_pool_create());
        ASSERT_NE(pool, nullptr);
        const bucketmap_allocator arena = bucketmap_pool_arena(pool.get());
        bucketmap_cxx::map_ptr map(bucketmap_create_with(&arena));
        for (uint32_t i = 0; i < 1000; ++i) {
            bucketmap_insert(map.get(), i, &values[i]);
        }
    }
    EXPECT_EQ(scope.live(), 0);
}

// The spellings hosts use: the handle struct carries the layer's names, and
// leaves its C layout as it was.
static_assert(sizeof(bucketmap) == sizeof(void *) && std::is_standard_layout_v<bucketmap> &&
              std::is_trivially_copyable_v<bucketmap>);
static_assert(
    std::is_same_v<bucketmap::unordered_map<std::string, int>, bucketmap_cxx::unordered_map<std::string, int>>);
static_assert(std::is_same_v<bucketmap::unordered_multimap<int, int, FewHashes>, Multi>);
static_assert(std::is_base_of_v<std::unique_ptr<bucketmap, bucketmap_cxx::map_deleter>, bucketmap::map_ptr>);

TEST(CxxMapC, TheNamesUnderTheHandle) {
    bucketmap::unordered_map<std::string, int> counts;
    for (const char *word : {"a", "b", "a", "c", "a"}) {
        ++counts[word];
    }
    EXPECT_EQ(counts.at("a"), 3);
    EXPECT_EQ(bucketmap::erase_if(counts, [](const auto &entry) { return entry.second == 1; }), 2u);
    EXPECT_EQ(erase_if(counts, [](const auto &entry) { return entry.first == "a"; }), 1u);
    EXPECT_TRUE(counts.empty());

    CheckedResource resource;
    const bucketmap_allocator allocator = bucketmap::allocator_for(&resource);
    {
        bucketmap::pool_ptr pool(bucketmap_pool_create());
        bucketmap::map_ptr map(bucketmap_create_with(&allocator));
        bucketmap::table_ptr table(bucketmap_table_create_with(int_hash, int_compare, &allocator));
        ASSERT_TRUE(pool && map && table);
        static int one = 1;
        EXPECT_FALSE(bucketmap_iter_is_null(bucketmap_insert(map.get(), 7, &one)));
        EXPECT_GT(resource.outstanding(), 0u);
    }
    EXPECT_EQ(resource.outstanding(), 0u);
}

}  // namespace
