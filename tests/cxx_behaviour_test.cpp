// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Behaviours of the C++ containers (bucketmap.hpp) that the other C++ tests
// leave alone: what an emplace of a present key leaves, convertible
// elements, the exception paths, the container's own pool (block sizes at
// its edge, reuse under churn, its large blocks, alignment), sizing, what
// move and swap carry between memory kinds, the less common calls, and the
// map key as the mix of the Hash's result. The heap is seen through the
// test support's malloc wrappers; a resource is seen through its counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory_resource>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bucketmap.hpp"
#include "support/alloc_control.h"

namespace {

// A resource that counts what is outstanding, records the sizes asked for,
// checks each deallocate against its allocate, and can fail the n-th
// allocation from an arming.
class CountingResource : public std::pmr::memory_resource {
public:
    ~CountingResource() override { EXPECT_TRUE(blocks_.empty()) << blocks_.size() << " blocks not given back"; }
    size_t outstanding() const { return blocks_.size(); }
    size_t allocations() const { return allocations_; }
    const std::vector<size_t> &sizes() const { return sizes_; }
    void fail_nth(size_t n) { fail_in_ = n; }

private:
    void *do_allocate(size_t bytes, size_t alignment) override {
        if (fail_in_ != 0 && --fail_in_ == 0) {
            throw std::bad_alloc();
        }
        void *block = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        blocks_[block] = {bytes, alignment};
        sizes_.push_back(bytes);
        ++allocations_;
        return block;
    }
    void do_deallocate(void *block, size_t bytes, size_t alignment) override {
        const auto it = blocks_.find(block);
        ASSERT_NE(it, blocks_.end()) << "a block this resource never gave";
        EXPECT_EQ(it->second, std::make_pair(bytes, alignment));
        blocks_.erase(it);
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }

    std::map<void *, std::pair<size_t, size_t>> blocks_;
    std::vector<size_t> sizes_;
    size_t allocations_ = 0;
    size_t fail_in_ = 0;
};

// A value that counts its constructions and keeps a payload past the
// short-string buffer, so that a move from it shows.
struct Counted {
    static inline int made = 0;
    std::string text;
    explicit Counted(std::string t) : text(std::move(t)) { ++made; }
    Counted(const Counted &other) : text(other.text) { ++made; }
    Counted(Counted &&other) noexcept : text(std::move(other.text)) { ++made; }
    Counted &operator=(const Counted &) = default;
    Counted &operator=(Counted &&) = default;
    ~Counted() = default;
};
const std::string kLong = "a payload well past any short-string buffer";

// A Hash and a KeyEqual that throw at the n-th call from an arming (shared
// by every copy), and carry an id so that a test can tell which one a
// container holds.
struct Trap {
    static inline int hash_in = 0;
    static inline int equal_in = 0;
    static void disarm() { hash_in = equal_in = 0; }
    static void tick(int &counter, const char *what) {
        if (counter != 0 && --counter == 0) {
            throw std::runtime_error(what);
        }
    }
};
struct TrapHash {
    int id = 0;
    size_t operator()(int k) const {
        Trap::tick(Trap::hash_in, "hash");
        return static_cast<size_t>(k);
    }
};
struct TrapEqual {
    int id = 0;
    bool operator()(int a, int b) const {
        Trap::tick(Trap::equal_in, "equal");
        return a == b;
    }
};
// One mixed hash for every key: distinct keys share the map's run.
struct ConstantHash {
    size_t operator()(int) const {
        Trap::tick(Trap::hash_in, "hash");
        return 42;
    }
};

template <class Map>
std::multiset<std::pair<int, int>> contents(const Map &m) {
    std::multiset<std::pair<int, int>> out;
    for (const auto &e : m) {
        out.emplace(e.first, e.second);
    }
    return out;
}

// ------------------------------------------------------------ emplace

// An emplace or insert that finds its key present constructs no element and
// leaves its arguments as they were (std's try_emplace promise; ours keeps
// it for emplace and insert as well).
TEST(CxxBehaviour, EmplaceOfAPresentKeyConstructsNothingAndMovesNothing) {
    bucketmap_cxx::unordered_map<std::string, Counted> m;
    m.emplace(kLong, Counted("first"));
    using Form = void (*)(decltype(m) &, std::string &, Counted &);
    const std::pair<const char *, Form> forms[] = {
        {"emplace(key, mapped)",
         [](auto &c, auto &k, auto &v) { EXPECT_FALSE(c.emplace(std::move(k), std::move(v)).second); }},
        {"try_emplace(key&&, mapped)",
         [](auto &c, auto &k, auto &v) { EXPECT_FALSE(c.try_emplace(std::move(k), std::move(v)).second); }},
    };
    for (const auto &[name, form] : forms) {
        SCOPED_TRACE(name);
        std::string key = kLong;
        Counted value("second, also long enough to leave the buffer");
        Counted::made = 0;
        form(m, key, value);
        EXPECT_EQ(Counted::made, 0);
        EXPECT_EQ(key, kLong);
        EXPECT_EQ(value.text, "second, also long enough to leave the buffer");
        EXPECT_EQ(m.at(kLong).text, "first");
        EXPECT_EQ(m.size(), 1u);
    }
    // A pair argument, moved in: neither half is taken.
    std::pair<std::string, Counted> pair(kLong, Counted("third, again longer than the buffer"));
    Counted::made = 0;
    EXPECT_FALSE(m.emplace(std::move(pair)).second);
    EXPECT_FALSE(m.insert(std::move(pair)).second);
    EXPECT_EQ(Counted::made, 0);
    EXPECT_EQ(pair.first, kLong);
    EXPECT_EQ(pair.second.text, "third, again longer than the buffer");
}

// An element of another pair type, convertible to value_type, goes in by
// insert, emplace and a range insert.
TEST(CxxBehaviour, ConvertibleElementsInsert) {
    bucketmap_cxx::unordered_map<std::string, long> m;
    EXPECT_TRUE(m.insert(std::pair<const char *, int>("one", 1)).second);
    EXPECT_TRUE(m.emplace(std::pair<const char *, int>("two", 2)).second);
    const std::vector<std::pair<const char *, int>> more = {{"three", 3}, {"one", 9}};
    m.insert(more.begin(), more.end());
    EXPECT_FALSE(m.insert(std::pair<std::string_view, short>("two", 7)).second);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.at("one"), 1);
    EXPECT_EQ(m.at("two"), 2);
    EXPECT_EQ(m.at("three"), 3);

    bucketmap_cxx::unordered_multimap<std::string, long> mm;
    mm.insert(std::pair<const char *, int>("one", 1));
    mm.insert(more.begin(), more.end());
    EXPECT_EQ(mm.count("one"), 2u);
    EXPECT_EQ(mm.size(), 3u);
}

// ------------------------------------------------------------ exceptions

// The single-element inserts that take the key from the element after it
// is made (piecewise emplace) give it back when the Hash or the KeyEqual
// throws: the exception propagates, the contents and the memory are as
// before, and the container keeps working.
TEST(CxxBehaviour, PiecewiseEmplaceWhenHashOrKeyEqualThrows) {
    for (const bool on_resource : {false, true}) {
        for (int *trap : {&Trap::hash_in, &Trap::equal_in}) {
            SCOPED_TRACE(std::string(on_resource ? "resource, " : "own pool, ") +
                         (trap == &Trap::hash_in ? "hash" : "equal"));
            CountingResource resource;
            alloc_control::Scope heap;
            {
                bucketmap_cxx::unordered_map<int, int, TrapHash, TrapEqual> m(0, TrapHash{}, TrapEqual{},
                                                                              on_resource ? &resource : nullptr);
                for (int i = 0; i < 20; ++i) {
                    m.emplace(i, i);
                }
                const auto before = contents(m);
                const size_t blocks = resource.outstanding();
                const int64_t live = heap.live();
                // Key 5 is present, so the equality is reached; 100 is absent.
                const std::vector<int> keys = trap == &Trap::hash_in ? std::vector<int>{5, 100} : std::vector<int>{5};
                for (const int key : keys) {
                    *trap = 1;
                    EXPECT_THROW(
                        m.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(7)),
                        std::runtime_error)
                        << "key " << key;
                    Trap::disarm();
                    EXPECT_EQ(contents(m), before);
                    EXPECT_EQ(resource.outstanding(), blocks);
                    if (on_resource) {
                        EXPECT_EQ(heap.live(), live);
                    } else {
                        // The own pool may keep the slab it cut the element's block
                        // from; the block itself is back on its free list.
                        EXPECT_LE(heap.live(), live + 1);
                    }
                }
                const int64_t after_throws = heap.live();
                EXPECT_TRUE(
                    m.emplace(std::piecewise_construct, std::forward_as_tuple(100), std::forward_as_tuple(7)).second);
                EXPECT_EQ(m.at(100), 7);
                if (!on_resource) {
                    EXPECT_EQ(heap.live(), after_throws) << "the given-back block is reused";
                }
            }
            EXPECT_EQ(heap.live(), 0);
        }
    }
}

// In a multimap, distinct keys of one mixed hash share a run, and a new
// element is moved to just before its equal keys: a KeyEqual that throws
// during that move leaves the multimap as it was.
TEST(CxxBehaviour, MultimapInsertWhenKeyEqualThrowsBesideItsEqualKeys) {
    alloc_control::Scope heap;
    {
        bucketmap_cxx::unordered_multimap<int, int, ConstantHash, TrapEqual> m;
        m.emplace(1, 10);
        m.emplace(2, 20);
        m.emplace(3, 30);  // run: 3 2 1; a new 1 must go before the old 1
        const auto before = contents(m);
        const int64_t live = heap.live();
        // Throw at each comparison in turn, until an insert gets through.
        int throws = 0;
        for (int n = 1; n < 10; ++n) {
            Trap::equal_in = n;
            try {
                m.emplace(1, 11);
                Trap::disarm();
                break;
            } catch (const std::runtime_error &) {
                Trap::disarm();
                ++throws;
                EXPECT_EQ(contents(m), before) << "throw at comparison " << n;
                EXPECT_EQ(heap.live(), live);
            }
        }
        EXPECT_GE(throws, 2) << "the insert compared too few keys to reach its equal ones";
        const auto [first, last] = m.equal_range(1);
        ASSERT_EQ(std::distance(first, last), 2);
        EXPECT_EQ(first->second, 11);  // newest first
    }
    EXPECT_EQ(heap.live(), 0);
}

// The first insert of a container makes its memory, its map and its element
// in a few allocations: a failure at any of them throws std::bad_alloc and
// leaves an empty, working container, and every block comes back when it
// goes (what the failed insert made before the failure is freed or kept by
// the container, never lost).
TEST(CxxBehaviour, AFailureAtEachAllocationOfTheFirstInsert) {
    // Own pool: the heap's n-th malloc fails.
    int own_points = 0;
    for (bool done = false; !done;) {
        alloc_control::Scope heap;
        {
            bucketmap_cxx::unordered_map<int, std::string> m;
            alloc_control::fail_nth(own_points + 1);
            try {
                m.emplace(1, kLong);
                done = true;
            } catch (const std::bad_alloc &) {
                ++own_points;
            }
            alloc_control::fail_nth(0);
            EXPECT_EQ(m.size(), done ? 1u : 0u);
            EXPECT_EQ(m.count(1), done ? 1u : 0u);
            m.emplace(2, kLong);
            EXPECT_EQ(m.at(2), kLong);
        }
        EXPECT_EQ(heap.live(), 0) << "failure at malloc " << own_points;
    }
    // One block: the own memory's first slab holds its header and the first
    // bucket array as well.
    EXPECT_GE(own_points, 1);
    // A resource: its n-th allocation fails.
    int resource_points = 0;
    for (bool done = false; !done;) {
        CountingResource resource;
        bucketmap_cxx::unordered_multimap<int, std::string> m(&resource);
        resource.fail_nth(static_cast<size_t>(resource_points) + 1);
        try {
            m.emplace(1, kLong);
            done = true;
        } catch (const std::bad_alloc &) {
            ++resource_points;
        }
        resource.fail_nth(0);
        EXPECT_EQ(m.count(1), done ? 1u : 0u);
        m.emplace(1, kLong);
        EXPECT_EQ(m.count(1), done ? 2u : 1u);
    }  // ~CountingResource checks that every block came back
    EXPECT_GE(resource_points, 3) << "the map, its buckets, the element and its node";
}

// A node's element moved between two own memories goes into a new block of
// the target: when an allocation of that insert fails, the element must
// stay whole where it was (in the handle, or in merge's source), not be
// left moved-from.
TEST(CxxBehaviour, NodeMovesBetweenOwnMemoriesKeepTheElementOnFailure) {
    using Map = bucketmap_cxx::unordered_map<int, std::string>;
    int insert_points = 0;
    for (bool done = false; !done;) {
        alloc_control::Scope heap;
        {
            Map from;
            Map to;
            from.emplace(1, kLong);
            auto node = from.extract(1);
            alloc_control::fail_nth(insert_points + 1);
            try {
                const auto r = to.insert(std::move(node));
                done = true;
                EXPECT_TRUE(r.inserted);
            } catch (const std::bad_alloc &) {
                ++insert_points;
            }
            alloc_control::fail_nth(0);
            if (done) {
                EXPECT_EQ(to.at(1), kLong);
            } else {
                ASSERT_FALSE(node.empty()) << "failure at malloc " << insert_points;
                EXPECT_EQ(node.mapped(), kLong) << "failure at malloc " << insert_points << " left it moved-from";
                EXPECT_TRUE(to.empty());
            }
        }
        EXPECT_EQ(heap.live(), 0);
    }
    EXPECT_GE(insert_points, 1);

    int merge_points = 0;
    for (bool done = false; !done;) {
        alloc_control::Scope heap;
        {
            Map from;
            Map to;
            for (int i = 0; i < 3; ++i) {
                from.emplace(i, kLong + std::to_string(i));
            }
            alloc_control::fail_nth(merge_points + 1);
            try {
                to.merge(from);
                done = true;
            } catch (const std::bad_alloc &) {
                ++merge_points;
            }
            alloc_control::fail_nth(0);
            EXPECT_EQ(from.size() + to.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                const Map &holder = from.count(i) != 0 ? from : to;
                ASSERT_EQ(holder.count(i), 1u) << "element " << i << " lost at malloc " << merge_points;
                EXPECT_EQ(holder.at(i), kLong + std::to_string(i))
                    << "element " << i << " left moved-from by a failure at malloc " << merge_points;
            }
        }
        EXPECT_EQ(heap.live(), 0);
    }
    EXPECT_GE(merge_points, 1);
}

// ------------------------------------------------------------ the own pool

// Elements at the pool's edge (64 bytes, its largest small block) and just
// past it (65, a malloc block on the large list): each keeps its own bytes
// through inserts and erases, and destroying frees everything.
template <size_t Payload>
void check_sized_elements() {
    using Value = std::array<unsigned char, Payload>;
    using Map = bucketmap_cxx::unordered_map<char, Value>;
    static_assert(sizeof(typename Map::value_type) == Payload + 1);
    alloc_control::Scope heap;
    {
        Map m;
        m.reserve(200);
        const int64_t calls = heap.calls();
        for (int i = 0; i < 100; ++i) {
            Value v;
            v.fill(static_cast<unsigned char>(i));
            m.emplace(static_cast<char>(i), v);
        }
        // Up to 64 bytes an element is a pool block; past that, a malloc of its own.
        if constexpr (Payload + 1 <= 64) {
            EXPECT_LT(heap.calls() - calls, 20);
        } else {
            EXPECT_GE(heap.calls() - calls, 100);
        }
        for (int i = 0; i < 100; i += 3) {
            m.erase(static_cast<char>(i));
        }
        for (int i = 100; i < 127; ++i) {
            Value v;
            v.fill(static_cast<unsigned char>(i));
            m.emplace(static_cast<char>(i), v);
        }
        size_t seen = 0;
        for (const auto &[k, v] : m) {
            ++seen;
            EXPECT_FALSE(k < 100 && k % 3 == 0) << "erased element " << static_cast<int>(k) << " still there";
            EXPECT_TRUE(std::all_of(v.begin(), v.end(),
                                    [k = k](unsigned char c) { return c == static_cast<unsigned char>(k); }))
                << "element " << static_cast<int>(k) << " overwritten";
        }
        EXPECT_EQ(seen, 100u - 34u + 27u);
    }
    EXPECT_EQ(heap.live(), 0);
}
TEST(CxxBehaviourPool, ElementsOf64And65Bytes) {
    check_sized_elements<63>();
    check_sized_elements<64>();
}

// Under insert/erase churn at a steady size the memory stays bounded: the
// erased elements' blocks (small ones in the pool, large ones freed) are
// used again.
TEST(CxxBehaviourPool, ChurnReusesErasedBlocks) {
    auto churn = [](auto &m, auto make) {
        for (int i = 0; i < 1000; ++i) {
            m.emplace(i, make(i));
        }
        int64_t after_first = 0;
        alloc_control::Scope heap;
        for (int round = 0; round < 50; ++round) {
            for (int i = 0; i < 1000; ++i) {
                m.erase(round * 1000 + i);
                m.emplace((round + 1) * 1000 + i, make(i));
            }
            if (round == 0) {
                after_first = heap.live();
            }
        }
        EXPECT_LE(heap.live(), after_first) << "memory grew under churn";
        EXPECT_EQ(m.size(), 1000u);
    };
    {
        bucketmap_cxx::unordered_map<int, int> small;
        churn(small, [](int i) { return i; });
    }
    {
        bucketmap_cxx::unordered_map<int, std::array<char, 100>> large;
        churn(large, [](int i) {
            std::array<char, 100> v{};
            v[0] = static_cast<char>(i);
            return v;
        });
    }
}

// Large elements sit on a list of the container's own: erasing the newest,
// a middle and the oldest in every order unlinks the right one, and the rest
// are freed with the container (ASan and the heap count show a wrong link).
TEST(CxxBehaviourPool, ErasingLargeElementsInEveryOrder) {
    std::array<int, 4> order = {0, 1, 2, 3};
    do {
        alloc_control::Scope heap;
        {
            bucketmap_cxx::unordered_map<int, std::array<int, 40>> m;
            for (int i = 0; i < 4; ++i) {
                std::array<int, 40> v;
                v.fill(i);
                m.emplace(i, v);
            }
            const int64_t full = heap.live();
            for (int j = 0; j < 3; ++j) {
                ASSERT_EQ(m.erase(order[static_cast<size_t>(j)]), 1u);
                EXPECT_EQ(heap.live(), full - j - 1) << "an erased large element keeps its block";
            }
            const int last = order[3];
            ASSERT_EQ(m.size(), 1u);
            std::array<int, 40> kept;
            kept.fill(last);
            EXPECT_EQ(m.begin()->second, kept);
            std::array<int, 40> v;
            v.fill(9);
            m.emplace(9, v);
        }
        EXPECT_EQ(heap.live(), 0);
    } while (std::next_permutation(order.begin(), order.end()));
}

// Small elements and their nodes are cut from the pool's slabs: a thousand
// inserts take a few slabs, not a malloc each.
TEST(CxxBehaviourPool, SmallElementsTakeNoMallocOfTheirOwn) {
    bucketmap_cxx::unordered_map<int, int> m;
    m.reserve(2000);
    m.emplace(-1, -1);
    alloc_control::Scope heap;
    for (int i = 0; i < 1000; ++i) {
        m.emplace(i, i);
    }
    EXPECT_LT(heap.calls(), 20);
    EXPECT_EQ(m.size(), 1001u);
}

// Elements aligned to 16 bytes (malloc's alignment on most targets) and
// over-aligned ones (64) are stored at such addresses, on the own memory and
// on a resource.
template <size_t Align>
void check_aligned() {
    struct alignas(Align) Wide {
        int v;
    };
    CountingResource resource;
    for (std::pmr::memory_resource *memory :
         {static_cast<std::pmr::memory_resource *>(nullptr), static_cast<std::pmr::memory_resource *>(&resource)}) {
        SCOPED_TRACE(memory == nullptr ? "own memory" : "resource");
        bucketmap_cxx::unordered_map<int, Wide> m(0, {}, {}, memory);
        bucketmap_cxx::unordered_multimap<char, Wide> mm(0, {}, {}, memory);
        for (int i = 0; i < 300; ++i) {
            m.emplace(i, Wide{i});
            mm.emplace(static_cast<char>(i % 7), Wide{i});
        }
        for (const auto &e : m) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(&e) % Align, 0u);
            EXPECT_EQ(e.second.v, e.first);
        }
        for (const auto &e : mm) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(&e) % Align, 0u);
        }
    }
}
TEST(CxxBehaviourPool, AlignedElementsAreStoredAligned) {
    check_aligned<16>();  // over-aligned where malloc's alignment is 8 (32-bit ARM, IBM Z)
    check_aligned<64>();
}

// ------------------------------------------------------------ sizing

// A new container, on either memory, allocates nothing, nor does one built
// from an empty range or list.
TEST(CxxBehaviour, NewAndEmptyRangeContainersAllocateNothing) {
    CountingResource resource;
    alloc_control::Scope heap;
    const std::vector<std::pair<int, int>> none;
    {
        bucketmap_cxx::unordered_map<int, int> a;
        bucketmap_cxx::unordered_map<int, int> b(&resource);
        bucketmap_cxx::unordered_map<int, int> c(none.begin(), none.end());
        bucketmap_cxx::unordered_multimap<int, int> d(none.begin(), none.end(), 0, {}, {}, &resource);
        bucketmap_cxx::unordered_multimap<int, int> e(std::initializer_list<std::pair<const int, int>>{});
        bucketmap_cxx::unordered_map<int, int> f(0);
        EXPECT_TRUE(a.empty() && b.empty() && c.empty() && d.empty() && e.empty() && f.empty());
        EXPECT_EQ(a.bucket_count() + d.bucket_count(), 0u);
    }
    EXPECT_EQ(heap.calls(), 0);
    EXPECT_EQ(resource.allocations(), 0u);
}

// A forward iterator that reports, at its first dereference, the bucket
// count of the container it is being inserted into.
struct Watching {
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<int, int>;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type *;
    using reference = const value_type &;
    const value_type *at;
    const std::function<void()> *first_read;
    reference operator*() const {
        (*first_read)();
        return *at;
    }
    pointer operator->() const { return &**this; }
    Watching &operator++() {
        ++at;
        return *this;
    }
    Watching operator++(int) {
        Watching before = *this;
        ++at;
        return before;
    }
    bool operator==(const Watching &o) const { return at == o.at; }
    bool operator!=(const Watching &o) const { return at != o.at; }
};

// The range constructor honours its bucket count, and a range insert makes
// room for size() plus the range's length before its first element.
TEST(CxxBehaviour, RangeConstructorAndRangeInsertSizeFirst) {
    const std::vector<std::pair<int, int>> three = {{1, 1}, {2, 2}, {3, 3}};
    const bucketmap_cxx::unordered_map<int, int> a(three.begin(), three.end(), 1000);
    EXPECT_GE(a.bucket_count(), 1000u);
    const bucketmap_cxx::unordered_multimap<int, int> b(three.begin(), three.end(), 500);
    EXPECT_GE(b.bucket_count(), 500u);

    std::vector<std::pair<int, int>> more;
    for (int i = 0; i < 3000; ++i) {
        more.emplace_back(100 + i, i);
    }
    auto check = [&](auto &m) {
        for (int i = 0; i < 1500; ++i) {
            m.emplace(-i - 1, i);
        }
        size_t buckets_at_first_read = 0;
        const std::function<void()> first_read = [&] {
            if (buckets_at_first_read == 0) {
                buckets_at_first_read = m.bucket_count();
            }
        };
        const Watching first{more.data(), &first_read};
        const Watching last{more.data() + more.size(), &first_read};
        m.insert(first, last);
        EXPECT_GE(buckets_at_first_read, 4500u);
        EXPECT_EQ(m.size(), 4500u);
    };
    bucketmap_cxx::unordered_map<int, int> m;
    check(m);
    bucketmap_cxx::unordered_multimap<int, int> mm;
    check(mm);
    // insert_many returns how many went in: all for the multimap, the new keys for the map.
    const std::vector<std::pair<int, int>> mixed = {{0, 0}, {100, 1}, {-1, 2}, {0, 3}, {7000, 4}};
    EXPECT_EQ(m.insert_many(mixed.begin(), mixed.end()), 2u);
    EXPECT_EQ(mm.insert_many(mixed.begin(), mixed.end()), 5u);
    EXPECT_EQ(m.insert_many(mixed.begin(), mixed.begin()), 0u);
}

// ------------------------------------------------------------ move and swap

// Move assignment and swap between a container on its own pool and one on
// a resource carry the elements, the stateful Hash and KeyEqual, and the
// memory: afterwards each gives its elements back to where they came from.
TEST(CxxBehaviour, MoveAndSwapCarryHashEqualityAndMemory) {
    using Map = bucketmap_cxx::unordered_map<int, std::string, TrapHash, TrapEqual>;
    CountingResource resource;
    alloc_control::Scope heap;
    {
        Map own(0, TrapHash{1}, TrapEqual{1});
        Map pmr(0, TrapHash{2}, TrapEqual{2}, &resource);
        for (int i = 0; i < 50; ++i) {
            own.emplace(i, kLong);
            pmr.emplace(-i, kLong);
        }
        const size_t blocks = resource.outstanding();
        own.swap(pmr);
        EXPECT_EQ(own.hash_function().id, 2);
        EXPECT_EQ(own.key_eq().id, 2);
        EXPECT_EQ(own.resource(), &resource);
        EXPECT_EQ(pmr.hash_function().id, 1);
        EXPECT_EQ(pmr.resource(), nullptr);
        EXPECT_EQ(own.count(-49), 1u);
        EXPECT_EQ(pmr.count(49), 1u);
        own.erase(-49);  // back to the resource
        EXPECT_LT(resource.outstanding(), blocks);
        pmr.erase(49);
        pmr.emplace(1000, kLong);  // the own pool, not the resource
        EXPECT_LT(resource.outstanding(), blocks);

        {
            Map target(0, TrapHash{3}, TrapEqual{3});
            target.emplace(7, "old");
            target = std::move(own);
            EXPECT_EQ(target.hash_function().id, 2);
            EXPECT_EQ(target.key_eq().id, 2);
            EXPECT_EQ(target.resource(), &resource);
            EXPECT_EQ(target.size(), 49u);
            EXPECT_EQ(target.count(7), 0u);
        }
        EXPECT_EQ(resource.outstanding(), 0u) << "the moved elements went back to the resource";
        Map back(0, TrapHash{4}, TrapEqual{4}, &resource);
        back = std::move(pmr);
        EXPECT_EQ(back.resource(), nullptr);
        EXPECT_EQ(back.hash_function().id, 1);
        EXPECT_EQ(back.size(), 50u);
        EXPECT_EQ(resource.outstanding(), 0u);
    }
    EXPECT_EQ(heap.live(), 0);
}

// ------------------------------------------------------------ other calls

// A single-pass input iterator: every copy reads the one shared stream, so
// a second pass or a look-ahead reads wrong values.
struct OnePass {
    using iterator_category = std::input_iterator_tag;
    using value_type = std::pair<int, int>;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type *;
    using reference = value_type;
    struct Stream {
        int next = 0;
        int end = 0;
    };
    Stream *stream;
    value_type operator*() const { return {stream->next, stream->next * 2}; }
    OnePass &operator++() {
        ++stream->next;
        return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const OnePass &o) const { return done() == o.done(); }
    bool operator!=(const OnePass &o) const { return !(*this == o); }
    bool done() const { return stream == nullptr || stream->next == stream->end; }
};

TEST(CxxBehaviour, LessCommonCalls) {
    using Map = bucketmap_cxx::unordered_map<int, int>;
    Map m;
    // A range insert from a single-pass input iterator.
    OnePass::Stream stream{0, 100};
    m.insert(OnePass{&stream}, OnePass{nullptr});
    ASSERT_EQ(m.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(m.at(i), 2 * i);
    }
    bucketmap_cxx::unordered_multimap<int, int> mm;
    OnePass::Stream again{0, 10};
    EXPECT_EQ(mm.insert_many(OnePass{&again}, OnePass{nullptr}), 10u);

    // it++ gives the position before the step.
    auto it = m.begin();
    const auto before = it++;
    EXPECT_EQ(std::next(before), it);
    EXPECT_NE(before, it);

    // Hint forms give the element's position, new or present.
    const auto h1 = m.insert(m.cbegin(), {500, 1});
    EXPECT_EQ(*h1, (std::pair<const int, int>(500, 1)));
    const auto h2 = m.insert(m.cend(), {500, 2});
    EXPECT_EQ(h2, h1);
    const auto h3 = m.emplace_hint(m.cbegin(), 501, 3);
    EXPECT_EQ(h3->first, 501);
    EXPECT_EQ(m.emplace_hint(m.cend(), 501, 4), h3);
    EXPECT_EQ(h3->second, 3);
    const auto mh = mm.emplace_hint(mm.cend(), 3, 30);
    EXPECT_EQ(mh->second, 30);
    EXPECT_EQ(mm.count(3), 2u);

    // insert(initializer_list): new keys only in the map, all in the multimap.
    m.insert({{600, 1}, {601, 2}, {600, 3}, {0, 9}});
    EXPECT_EQ(m.at(600), 1);
    EXPECT_EQ(m.at(0), 0);
    EXPECT_EQ(m.size(), 104u);
    mm.insert({{600, 1}, {600, 3}});
    EXPECT_EQ(mm.count(600), 2u);

    // erase(first, last) on a non-empty range removes exactly it and returns last.
    auto first = std::next(m.cbegin(), 10);
    auto last = std::next(first, 20);
    std::set<int> gone;
    for (auto i = first; i != last; ++i) {
        gone.insert(i->first);
    }
    const int after_last = last->first;
    const auto r = m.erase(first, last);
    EXPECT_EQ(r->first, after_last);
    EXPECT_EQ(m.size(), 84u);
    for (const int k : gone) {
        EXPECT_EQ(m.count(k), 0u);
    }
    EXPECT_EQ(m.erase(m.cbegin(), m.cbegin()), m.begin());

    // load_factor() is size() over bucket_count().
    EXPECT_FLOAT_EQ(m.load_factor(), static_cast<float>(m.size()) / static_cast<float>(m.bucket_count()));
    EXPECT_EQ(Map().load_factor(), 0.0F);

    // insert_or_assign(Key&&) on a present key assigns and keeps the key.
    bucketmap_cxx::unordered_map<std::string, std::string> s;
    s.emplace(kLong, "one");
    std::string key = kLong;
    const auto [pos, inserted] = s.insert_or_assign(std::move(key), std::string("two"));
    EXPECT_FALSE(inserted);
    EXPECT_EQ(pos->second, "two");
    EXPECT_EQ(key, kLong);
    EXPECT_EQ(s.size(), 1u);
    std::string fresh = "fresh key, long enough for the heap";
    EXPECT_TRUE(s.insert_or_assign(std::move(fresh), std::string("three")).second);
    EXPECT_EQ(s.at("fresh key, long enough for the heap"), "three");
}

// find_many on a const container: with a transparent Hash and KeyEqual
// (keys of another type) and with spans.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};
TEST(CxxBehaviour, ConstFindManyTransparentAndSpan) {
    bucketmap_cxx::unordered_map<std::string, int, TextHash, TextEqual> built;
    for (int i = 0; i < 200; ++i) {
        built.emplace("key " + std::to_string(i), i);
    }
    const auto &m = built;
    std::vector<std::string_view> views;
    std::vector<std::string> keys;
    for (int i = 190; i < 210; ++i) {
        keys.push_back("key " + std::to_string(i));
    }
    views.assign(keys.begin(), keys.end());
    std::vector<decltype(m.begin())> out(views.size());
    m.find_many(views.data(), views.size(), out.data());
    for (size_t j = 0; j < views.size(); ++j) {
        if (j < 10) {
            ASSERT_NE(out[j], m.end());
            EXPECT_EQ(out[j]->second, 190 + static_cast<int>(j));
        } else {
            EXPECT_EQ(out[j], m.end());
        }
    }
#if defined(BUCKETMAP_CXX_SPAN_)
    std::vector<decltype(m.begin())> spans(keys.size());
    m.find_many(std::span<const std::string>(keys), std::span(spans));
    EXPECT_EQ(spans, out);
    std::vector<decltype(m.begin())> short_out(keys.size() - 1);
    EXPECT_THROW(m.find_many(std::span<const std::string>(keys), std::span(short_out)), std::length_error);
#endif
}

// ------------------------------------------------------------ the map key

// The map key of an element is its Hash's result folded, multiplied by the
// golden-ratio constant and folded again, as the header documents: hashes
// that differ only in their high half, or in a few bits, get distinct keys.
TEST(CxxBehaviour, TheMapKeyIsTheMixOfTheHash) {
    struct Identity {
        size_t operator()(uint64_t k) const { return static_cast<size_t>(k); }
    };
    auto expected = [](uint64_t h) {
        uint64_t x = h;
        x ^= x >> 32;
        x *= 0x9e3779b97f4a7c15ULL;
        x ^= x >> 32;
        return static_cast<uint32_t>(x);
    };
    bucketmap_cxx::unordered_map<uint64_t, int, Identity> m;
    std::vector<uint64_t> hashes = {0, 1, 2, 3, 0x80000000u, 0xffffffffu, 1000003};
    if constexpr (sizeof(size_t) == 8) {
        hashes.insert(hashes.end(), {uint64_t{1} << 32, uint64_t{3} << 32, 0x123456789abcdef0ULL, ~uint64_t{0}});
    }
    std::set<uint32_t> keys;
    for (const uint64_t h : hashes) {
        const auto it = m.emplace(h, 0).first;
        EXPECT_EQ(it.native().node->key, expected(static_cast<size_t>(h))) << "hash " << h;
        keys.insert(it.native().node->key);
    }
    EXPECT_EQ(keys.size(), hashes.size());
}

}  // namespace
