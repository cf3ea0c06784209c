// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Element lifetimes in the C++ containers: a counting key and value type
// proves that every object constructed is destroyed exactly once, through
// every member that creates, replaces or drops elements, with constructions
// that throw halfway through an insert, a copy and a range insert.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "bucketmap.hpp"

namespace {

class Counted {
public:
    static inline int live = 0;
    static inline int made = 0;
    static inline int destroyed = 0;
    // When positive, counts copies down; the copy that reaches 0 throws.
    static inline int throw_at = 0;

    explicit Counted(int v) : v_(v) { born(); }
    Counted(const Counted &other) : v_(other.v_) {
        if (throw_at > 0 && --throw_at == 0) {
            throw std::runtime_error("copy fails");
        }
        born();
    }
    Counted(Counted &&other) noexcept : v_(other.v_) { born(); }
    Counted &operator=(const Counted &other) = default;
    Counted &operator=(Counted &&other) noexcept = default;
    ~Counted() {
        --live;
        ++destroyed;
    }
    int value() const { return v_; }
    friend bool operator==(const Counted &a, const Counted &b) { return a.v_ == b.v_; }

private:
    static void born() {
        ++live;
        ++made;
    }
    int v_;
};

struct CountedHash {
    size_t operator()(const Counted &c) const { return std::hash<int>{}(c.value() % 97); }  // colliding runs too
};

template <class Map>
constexpr bool is_multi =
    std::is_same_v<decltype(std::declval<Map &>().insert(std::declval<const typename Map::value_type &>())),
                   typename Map::iterator>;

template <class Map>
void build(Map &m, int first, int last) {
    for (int i = first; i < last; ++i) {
        m.emplace(std::piecewise_construct, std::forward_as_tuple(i), std::forward_as_tuple(i * 10));
    }
}

// Every path that makes, replaces or drops elements, on one kind of memory.
template <class Map>
void exercise(std::pmr::memory_resource *memory) {
    using value_type = typename Map::value_type;
    {
        Map m(memory);
        build(m, 0, 300);
        const value_type copied(Counted(300), Counted(3000));
        m.insert(copied);
        m.insert(value_type(Counted(301), Counted(3010)));
        if constexpr (!is_multi<Map>) {
            EXPECT_FALSE(m.emplace(Counted(5), Counted(0)).second);  // found first: nothing made
            EXPECT_FALSE(m.emplace(std::piecewise_construct, std::forward_as_tuple(5), std::forward_as_tuple(0))
                             .second);                          // made, then dropped again
            EXPECT_FALSE(m.try_emplace(Counted(6), 0).second);  // nothing made
            m.try_emplace(Counted(302), 3020);
            m.insert_or_assign(Counted(7), Counted(70));  // assigns
            m.try_emplace(Counted(303), 3030).first->second = Counted(3031);
        } else {
            build(m, 0, 40);  // equal keys
        }

        // A copy that throws halfway through an insert: nothing changes.
        const size_t size = m.size();
        const value_type extra(Counted(400), Counted(4000));
        Counted::throw_at = 2;  // the key's copy passes, the value's throws
        EXPECT_THROW(m.insert(extra), std::runtime_error);
        Counted::throw_at = 0;
        EXPECT_EQ(m.size(), size);
        EXPECT_FALSE(m.contains(Counted(400)));

        // A range insert that throws midway keeps what it inserted before.
        std::vector<value_type> more;
        for (int i = 500; i < 520; ++i) {
            more.emplace_back(Counted(i), Counted(i));
        }
        Counted::throw_at = 15;
        EXPECT_THROW(m.insert(more.begin(), more.end()), std::runtime_error);
        Counted::throw_at = 0;
        EXPECT_EQ(m.size(), size + 7);

        // A copy that throws midway leaves nothing behind.
        Counted::throw_at = 101;
        EXPECT_THROW(Map failed(m), std::runtime_error);
        Counted::throw_at = 0;

        EXPECT_EQ(m.erase(Counted(10)), is_multi<Map> ? 2u : 1u);
        m.erase(m.find(Counted(11)));
        EXPECT_GT(erase_if(m, [](const value_type &v) { return v.first.value() % 5 == 0; }), 0u);

        Map copy(m);
        EXPECT_TRUE(copy == m);
        Map moved(std::move(copy));
        Map other(memory);
        build(other, 1000, 1100);
        swap(moved, other);
        other = m;             // copy assignment drops other's old elements
        moved = std::move(m);  // move assignment drops moved's old elements
        m.clear();
        build(m, 0, 50);
        m = {value_type(Counted(1), Counted(1))};
        EXPECT_EQ(m.size(), 1u);
        moved.clear();
        build(moved, 0, 10);  // refilled after a clear, then destroyed
    }
    EXPECT_EQ(Counted::live, 0) << "objects constructed minus destroyed";
    EXPECT_EQ(Counted::made, Counted::destroyed);
}

using Map = bucketmap_cxx::unordered_map<Counted, Counted, CountedHash>;
using Multi = bucketmap_cxx::unordered_multimap<Counted, Counted, CountedHash>;

TEST(CxxLifetime, EveryObjectIsDestroyedOnceOnTheOwnPool) {
    exercise<Map>(nullptr);
    exercise<Multi>(nullptr);
    EXPECT_GT(Counted::made, 1000);
}

TEST(CxxLifetime, EveryObjectIsDestroyedOnceOnAResource) {
    std::pmr::unsynchronized_pool_resource resource;
    exercise<Map>(&resource);
    exercise<Multi>(&resource);
}

}  // namespace
