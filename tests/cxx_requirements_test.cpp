// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The C++ containers against the standard's requirements for containers,
// allocator-aware containers and unordered associative containers, checked
// row by row. The typed list holds std::unordered_map and
// std::unordered_multimap themselves, so every check is shown to hold on
// std before it is asked of ours; ours runs on its own pool and on a pmr
// resource. Walk order is unspecified and our multimap keeps equal keys
// newest first, so contents are compared as multisets. A member this header
// does not have yet is reported as a skip that names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bucketmap.hpp"

namespace {

// A resource that checks every deallocate against its allocate.
class TrackedResource : public std::pmr::memory_resource {
public:
    size_t outstanding() const { return blocks_.size(); }

private:
    void *do_allocate(size_t bytes, size_t alignment) override {
        void *block = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        blocks_[block] = {bytes, alignment};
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
};
TrackedResource &case_resource() {
    static TrackedResource resource;
    return resource;
}

// ------------------------------------------------------------ the cases

// Each case names a container template and how to make one on its memory.
template <bool Multi>
struct StdDefault {
    static constexpr bool multi = Multi, ours = false, pmr = false;
    template <bool M>
    using kind = StdDefault<M>;
    template <class K, class V, class H = std::hash<K>, class E = std::equal_to<K>>
    using type = std::conditional_t<Multi, std::unordered_multimap<K, V, H, E>, std::unordered_map<K, V, H, E>>;
    template <class C>
    static C make(size_t n = 0, const typename C::hasher &h = {}, const typename C::key_equal &e = {}) {
        return C(n, h, e);
    }
};
template <bool Multi>
struct StdPmr {
    static constexpr bool multi = Multi, ours = false, pmr = true;
    template <bool M>
    using kind = StdPmr<M>;
    template <class K, class V, class H = std::hash<K>, class E = std::equal_to<K>>
    using type =
        std::conditional_t<Multi, std::pmr::unordered_multimap<K, V, H, E>, std::pmr::unordered_map<K, V, H, E>>;
    template <class C>
    static C make(size_t n = 0, const typename C::hasher &h = {}, const typename C::key_equal &e = {}) {
        return C(n, h, e, typename C::allocator_type(&case_resource()));
    }
};
template <bool Multi>
struct OursOwn {
    static constexpr bool multi = Multi, ours = true, pmr = false;
    template <bool M>
    using kind = OursOwn<M>;
    template <class K, class V, class H = std::hash<K>, class E = std::equal_to<K>>
    using type = std::conditional_t<Multi, bucketmap_cxx::unordered_multimap<K, V, H, E>,
                                    bucketmap_cxx::unordered_map<K, V, H, E>>;
    template <class C>
    static C make(size_t n = 0, const typename C::hasher &h = {}, const typename C::key_equal &e = {}) {
        return C(n, h, e);
    }
};
template <bool Multi>
struct OursResource : OursOwn<Multi> {
    static constexpr bool pmr = true;
    template <bool M>
    using kind = OursResource<M>;
    template <class C>
    static C make(size_t n = 0, const typename C::hasher &h = {}, const typename C::key_equal &e = {}) {
        return C(n, h, e, &case_resource());
    }
};

// Ours with std's fifth parameter: std::allocator, and a
// polymorphic_allocator over the case's resource. Where the header has no
// Allocator parameter, the case stands in with the default and skips.
template <template <class...> class M>
concept takes_allocator = requires {
    typename M<int, int, std::hash<int>, std::equal_to<int>, std::allocator<std::pair<const int, int>>>;
};
template <bool Multi, bool Pmr>
struct OursAllocator {
    static constexpr bool multi = Multi, ours = true, pmr = Pmr;
    static constexpr bool available =
        Multi ? takes_allocator<bucketmap_cxx::unordered_multimap> : takes_allocator<bucketmap_cxx::unordered_map>;
    template <bool M>
    using kind = OursAllocator<M, Pmr>;
    template <class K, class V>
    using allocator = std::conditional_t<Pmr, std::pmr::polymorphic_allocator<std::pair<const K, V>>,
                                         std::allocator<std::pair<const K, V>>>;
    template <template <class...> class T, class K, class V, class H, class E, bool = available>
    struct with {
        using type = T<K, V, H, E>;
    };
    template <template <class...> class T, class K, class V, class H, class E>
    struct with<T, K, V, H, E, true> {
        using type = T<K, V, H, E, allocator<K, V>>;
    };
    template <class K, class V, class H = std::hash<K>, class E = std::equal_to<K>>
    using type = typename std::conditional_t<Multi, with<bucketmap_cxx::unordered_multimap, K, V, H, E>,
                                             with<bucketmap_cxx::unordered_map, K, V, H, E>>::type;
    template <class C>
    static C make(size_t n = 0, const typename C::hasher &h = {}, const typename C::key_equal &e = {}) {
        if constexpr (available && Pmr) {
            return C(n, h, e, typename C::allocator_type(&case_resource()));
        } else {
            return C(n, h, e);
        }
    }
};

using Cases = ::testing::Types<StdDefault<false>, StdDefault<true>, StdPmr<false>, StdPmr<true>, OursOwn<false>,
                               OursOwn<true>, OursResource<false>, OursResource<true>, OursAllocator<false, false>,
                               OursAllocator<true, false>, OursAllocator<false, true>, OursAllocator<true, true>>;
template <class T>
constexpr bool available() {
    if constexpr (requires { T::available; }) {
        return T::available;
    } else {
        return true;
    }
}
struct CaseNames {
    template <class T>
    static std::string GetName(int) {
        std::string memory = T::pmr ? "_resource" : "_default";
        if constexpr (requires { T::available; }) {
            memory = T::pmr ? "_pmr_allocator" : "_std_allocator";
        }
        return std::string(T::ours ? "ours" : "std") + memory + (T::multi ? "_multimap" : "_map");
    }
};

// A Hash and a KeyEqual with an identity, and a Hash and KeyEqual that
// throw when armed (the arming is shared by every copy).
struct Arm {
    static inline int hash = 0;
    static inline int equal = 0;
    static void tick(int &n, const char *what) {
        if (n != 0 && --n == 0) {
            throw std::runtime_error(what);
        }
    }
};
struct IdHash {
    int id = 0;
    size_t operator()(int k) const {
        Arm::tick(Arm::hash, "hash");
        return std::hash<int>{}(k);
    }
};
struct IdEqual {
    int id = 0;
    bool operator()(int a, int b) const {
        Arm::tick(Arm::equal, "equal");
        return a == b;
    }
};
// A Hash whose copy may throw (not nothrow copy/move constructible).
struct CopyMayThrowHash {
    CopyMayThrowHash() = default;
    CopyMayThrowHash(const CopyMayThrowHash &) noexcept(false) {}
    CopyMayThrowHash &operator=(const CopyMayThrowHash &) noexcept(false) { return *this; }
    size_t operator()(int k) const { return static_cast<size_t>(k); }
};

// A mapped value whose construction throws when armed.
struct Fragile {
    static inline int arm = 0;
    int v;
    Fragile(int x) : v(x) { Arm::tick(arm, "element"); }  // NOLINT: converting on purpose
    Fragile(const Fragile &o) : v(o.v) { Arm::tick(arm, "element"); }
    Fragile &operator=(const Fragile &) = default;
};

// A container's allocator_type, or std::allocator where it has none.
template <class C, class = void>
struct allocator_of {
    using type = std::allocator<typename C::value_type>;
};
template <class C>
struct allocator_of<C, std::void_t<typename C::allocator_type>> {
    using type = typename C::allocator_type;
};

template <class T>
class Requirements : public ::testing::Test {
protected:
    template <class K, class V, class H = std::hash<K>, class E = std::equal_to<K>>
    using C = typename T::template type<K, V, H, E>;
    using Map = C<int, std::string>;
    static constexpr bool multi = T::multi;

    void SetUp() override {
        if (!available<T>()) {
            FAIL() << "the Allocator template parameter is missing in this header";
        }
    }
    void TearDown() override {
        Arm::hash = Arm::equal = Fragile::arm = 0;
        EXPECT_EQ(case_resource().outstanding(), 0u) << "blocks left on the case's resource";
    }

    // Keys with repeats; a unique-key container keeps the first of each.
    static std::vector<std::pair<int, std::string>> elements() {
        std::vector<std::pair<int, std::string>> out;
        for (int i = 0; i < 60; ++i) {
            out.emplace_back(i % 23, "value " + std::to_string(i) + " past the short-string buffer");
        }
        return out;
    }
    // What a container holds after inserting @p in, in order.
    static std::multiset<std::pair<int, std::string>> expected(const std::vector<std::pair<int, std::string>> &in) {
        std::multiset<std::pair<int, std::string>> out;
        std::set<int> seen;
        for (const auto &e : in) {
            if (multi || seen.insert(e.first).second) {
                out.insert(e);
            }
        }
        return out;
    }
    template <class M>
    static auto contents(const M &m) {
        std::multiset<std::pair<typename M::key_type, typename M::mapped_type>> out;
        size_t n = 0;
        for (const auto &e : m) {
            out.emplace(e.first, e.second);
            ++n;
        }
        EXPECT_EQ(n, m.size()) << "a walk meets size() elements";
        return out;
    }
    template <class M>
    static M filled(size_t n = 0) {
        M m = T::template make<M>(n);
        for (const auto &e : elements()) {
            m.insert(typename M::value_type(e.first, e.second));
        }
        return m;
    }
};
TYPED_TEST_SUITE(Requirements, Cases, CaseNames);

// ------------------------------------------------------------ types

// [container.reqmts], [unord.req]: the member types and what they must be;
// the members std declares noexcept, and noexcept on move and swap exactly
// where std's (same Hash and KeyEqual) have it.
TYPED_TEST(Requirements, MemberTypesAndNoexcept) {
    using Map = typename TestFixture::Map;
    static_assert(std::is_same_v<typename Map::key_type, int>);
    static_assert(std::is_same_v<typename Map::mapped_type, std::string>);
    static_assert(std::is_same_v<typename Map::value_type, std::pair<const int, std::string>>);
    static_assert(std::is_same_v<typename Map::hasher, std::hash<int>>);
    static_assert(std::is_same_v<typename Map::key_equal, std::equal_to<int>>);
    static_assert(std::is_same_v<typename Map::reference, typename Map::value_type &>);
    static_assert(std::is_same_v<typename Map::const_reference, const typename Map::value_type &>);
    static_assert(std::is_unsigned_v<typename Map::size_type> && std::is_signed_v<typename Map::difference_type>);
    using It = typename Map::iterator;
    using CIt = typename Map::const_iterator;
    static_assert(std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>);
    static_assert(std::is_same_v<typename std::iterator_traits<It>::value_type, typename Map::value_type>);
    static_assert(std::is_convertible_v<It, CIt> && !std::is_convertible_v<CIt, It>);
    static_assert(std::is_same_v<decltype(*std::declval<CIt>()), const typename Map::value_type &>);
    static_assert(std::is_same_v<decltype(std::declval<const Map &>().begin()), CIt>);
    static_assert(std::is_same_v<decltype(std::declval<Map &>().cbegin()), CIt>);

    Map m;
    const Map &c = m;
    EXPECT_TRUE(noexcept(c.size()) &&noexcept(c.empty()) &&noexcept(c.max_size()));
    EXPECT_TRUE(noexcept(m.begin()) &&noexcept(m.end()) &&noexcept(c.cbegin()) &&noexcept(c.cend()));
    EXPECT_TRUE(noexcept(m.clear()));

    // The standard's noexcept for move assignment and swap
    // ([unord.map.overview]); and, for ours, the default and move
    // constructors' as std's for the same Hash and allocator. A Hash whose
    // copy may throw must not make them call std::terminate.
    auto check = [](auto ours, const char *what) {
        using O = typename decltype(ours)::type;
        using A = typename allocator_of<O>::type;
        using H = typename O::hasher;
        using E = typename O::key_equal;
        constexpr bool equal_allocators = std::allocator_traits<A>::is_always_equal::value;
        EXPECT_EQ(std::is_nothrow_move_assignable_v<O>,
                  equal_allocators && std::is_nothrow_move_assignable_v<H> && std::is_nothrow_move_assignable_v<E>)
            << what << ": move assignment";
        // swap: the standard adds is_always_equal, which libstdc++ leaves
        // out (unequal allocators that do not propagate are undefined there).
        constexpr bool members = std::is_nothrow_swappable_v<H> && std::is_nothrow_swappable_v<E>;
        if (!members || equal_allocators) {
            EXPECT_EQ(std::is_nothrow_swappable_v<O>, members) << what << ": swap";
        }
        if constexpr (TypeParam::ours) {
            using S =
                std::conditional_t<TypeParam::multi,
                                   std::unordered_multimap<typename O::key_type, typename O::mapped_type, H, E, A>,
                                   std::unordered_map<typename O::key_type, typename O::mapped_type, H, E, A>>;
            EXPECT_EQ(std::is_nothrow_default_constructible_v<O>, std::is_nothrow_default_constructible_v<S>)
                << what << ": default constructor";
            EXPECT_EQ(std::is_nothrow_move_constructible_v<O>, std::is_nothrow_move_constructible_v<S>)
                << what << ": move constructor";
        }
    };
    check(std::type_identity<Map>{}, "std::hash");
    check(std::type_identity<typename TestFixture::template C<int, int, CopyMayThrowHash>>{},
          "a Hash whose copy may throw");
}

// ------------------------------------------------------------ container

// [container.reqmts]: construction, copy, move, assignment, swap, equality
// and the size members, with equal keys in the multimaps.
TYPED_TEST(Requirements, CopyMoveAssignSwapCompare) {
    using Map = typename TestFixture::Map;
    const auto want = TestFixture::expected(TestFixture::elements());

    Map empty = TypeParam::template make<Map>();
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_EQ(std::distance(empty.begin(), empty.end()), 0);

    Map a = TestFixture::template filled<Map>();
    EXPECT_EQ(TestFixture::contents(a), want);
    EXPECT_GE(a.max_size(), a.size());
    EXPECT_EQ(a.cbegin(), typename Map::const_iterator(a.begin()));

    Map copy(a);
    EXPECT_EQ(TestFixture::contents(copy), want);
    EXPECT_TRUE(copy == a);
    EXPECT_FALSE(copy != a);
    copy.erase(copy.begin());
    EXPECT_TRUE(copy != a);
    EXPECT_EQ(TestFixture::contents(a), want) << "the copy shares nothing";

    // Equality is by contents: the same elements inserted in another order.
    auto reversed_in = TestFixture::elements();
    std::reverse(reversed_in.begin(), reversed_in.end());
    Map reversed = TypeParam::template make<Map>();
    for (const auto &[k, v] : reversed_in) {
        if (TestFixture::multi || a.find(k)->second == v || reversed.count(k) != 0) {
            reversed.emplace(k, v);
        }
    }
    if constexpr (TypeParam::multi) {
        EXPECT_TRUE(reversed == a);
        // Same keys and counts, one mapped value different.
        Map changed(a);
        changed.find(3)->second = "another";
        EXPECT_FALSE(changed == a);
    }

    copy = a;
    EXPECT_TRUE(copy == a);
    const Map &same = copy;
    copy = same;  // self-assignment keeps everything
    EXPECT_TRUE(copy == a);

    Map moved(std::move(copy));
    EXPECT_EQ(TestFixture::contents(moved), want);
    copy.clear();  // a moved-from container is valid: it can be cleared and refilled
    copy.emplace(1, "again");
    EXPECT_EQ(copy.size(), 1u);

    Map target = TypeParam::template make<Map>();
    target.emplace(1000, "old");
    target = std::move(moved);
    EXPECT_EQ(TestFixture::contents(target), want);

    Map other = TypeParam::template make<Map>();
    other.emplace(-1, "minus one");
    const auto it = target.find(5);
    const auto *address = &*it;
    target.swap(other);
    EXPECT_EQ(other.size(), want.size());
    EXPECT_EQ(target.size(), 1u);
    EXPECT_EQ(&*other.find(5), address) << "swap moves no element";
    using std::swap;
    swap(target, other);
    EXPECT_EQ(TestFixture::contents(target), want);
}

// ------------------------------------------------------------ unordered

// [unord.req]: the constructors, assignment from a list, and the observers.
TYPED_TEST(Requirements, ConstructorsAndObservers) {
    using M = typename TestFixture::template C<int, int, IdHash, IdEqual>;
    M m = TypeParam::template make<M>(100, IdHash{7}, IdEqual{8});
    EXPECT_GE(m.bucket_count(), 100u);
    EXPECT_EQ(m.hash_function().id, 7);
    EXPECT_EQ(m.key_eq().id, 8);
    m.insert({{1, 1}, {2, 2}, {1, 3}});
    EXPECT_EQ(m.size(), TestFixture::multi ? 3u : 2u);

    // Assignment from a list replaces the elements only.
    m = {{5, 5}, {6, 6}, {5, 7}};
    EXPECT_EQ(m.hash_function().id, 7) << "operator=(initializer_list) replaced the Hash";
    EXPECT_EQ(m.key_eq().id, 8) << "operator=(initializer_list) replaced the KeyEqual";
    EXPECT_EQ(m.size(), TestFixture::multi ? 3u : 2u);
    EXPECT_EQ(m.count(1), 0u);
    EXPECT_EQ(m.count(5), TestFixture::multi ? 2u : 1u);

    const std::vector<std::pair<int, int>> range = {{1, 1}, {2, 2}, {2, 3}};
    M r(range.begin(), range.end(), 64, IdHash{9}, IdEqual{10});
    EXPECT_GE(r.bucket_count(), 64u);
    EXPECT_EQ(r.hash_function().id, 9);
    EXPECT_EQ(r.size(), TestFixture::multi ? 3u : 2u);
    M l({{1, 1}, {1, 2}}, 0, IdHash{11});
    EXPECT_EQ(l.hash_function().id, 11);
    EXPECT_EQ(l.size(), TestFixture::multi ? 2u : 1u);
    if constexpr (!TestFixture::multi) {
        EXPECT_EQ(l.find(1)->second, 1) << "a map keeps the first of a key";
    }
}

// [unord.req]: inserting, looking up and erasing, each member's result, on
// unique and equal keys.
TYPED_TEST(Requirements, InsertLookUpEraseResults) {
    using Map = typename TestFixture::Map;
    Map m = TypeParam::template make<Map>();
    const std::string a = "first value past the short-string buffer";
    const std::string b = "second value past the short-string buffer";

    auto first = m.insert({1, a});
    auto again = m.emplace(1, b);
    if constexpr (TestFixture::multi) {
        EXPECT_NE(first, again);
        EXPECT_EQ(again->second, b);
        EXPECT_EQ(m.count(1), 2u);
    } else {
        EXPECT_TRUE(first.second);
        EXPECT_FALSE(again.second);
        EXPECT_EQ(again.first, first.first);
        EXPECT_EQ(m.at(1), a);
        EXPECT_EQ(m[1], a);
        EXPECT_EQ(m[2], "");  // value-initialised
        EXPECT_THROW(static_cast<void>(m.at(99)), std::out_of_range);
        EXPECT_FALSE(m.try_emplace(1, b).second);
        EXPECT_FALSE(m.insert_or_assign(1, b).second);
        EXPECT_EQ(m.at(1), b);
        m.erase(2);
    }
    const auto hinted = m.emplace_hint(m.cend(), 3, a);
    EXPECT_EQ(hinted->first, 3);
    const auto hinted2 = m.insert(m.cbegin(), typename Map::value_type(4, b));
    EXPECT_EQ(hinted2->second, b);

    EXPECT_TRUE(m.contains(1));
    EXPECT_FALSE(m.contains(2));
    EXPECT_EQ(m.find(2), m.end());
    const auto [lo, hi] = m.equal_range(1);
    EXPECT_EQ(static_cast<size_t>(std::distance(lo, hi)), m.count(1));
    for (auto i = lo; i != hi; ++i) {
        EXPECT_EQ(i->first, 1);
    }
    const auto [nlo, nhi] = m.equal_range(2);
    EXPECT_EQ(nlo, nhi);
    EXPECT_EQ(nlo, m.end());

    // erase(key) returns how many went; erase(it) the element after it.
    const size_t before = m.size();
    const auto count1 = m.count(1);
    EXPECT_EQ(m.erase(1), count1);
    EXPECT_EQ(m.erase(1), 0u);
    EXPECT_EQ(m.size(), before - count1);
    auto it = m.find(3);
    auto next = std::next(it);
    EXPECT_EQ(m.erase(it), next);
    EXPECT_EQ(m.erase(m.cbegin(), m.cend()), m.end());
    EXPECT_TRUE(m.empty());

    // A range insert and a list insert: the same as a loop of insert.
    const auto in = TestFixture::elements();
    m.insert(in.begin(), in.end());
    EXPECT_EQ(TestFixture::contents(m), TestFixture::expected(in));
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.begin(), m.end());
    m.insert({{7, a}, {7, b}});
    EXPECT_EQ(m.count(7), TestFixture::multi ? 2u : 1u);
}

// The hint forms std declares besides those above: insert(hint, P&&), and
// for unique keys try_emplace and insert_or_assign with a hint.
TYPED_TEST(Requirements, HintForms) {
    using Map = typename TestFixture::Map;
    Map m = TestFixture::template filled<Map>();
    if constexpr (requires { m.insert(m.cbegin(), std::pair<int, const char *>(100, "new")); }) {
        EXPECT_EQ(m.insert(m.cbegin(), std::pair<int, const char *>(100, "new"))->second, "new");
        EXPECT_EQ(m.insert(m.cend(), std::pair<int, const char *>(100, "again"))->first, 100);
        EXPECT_EQ(m.count(100), TestFixture::multi ? 2u : 1u);
    } else {
        FAIL() << "insert(hint, P&&) missing in this header";
    }
    if constexpr (!TestFixture::multi) {
        if constexpr (requires {
                          m.try_emplace(m.cbegin(), 1, "x");
                          m.insert_or_assign(m.cbegin(), 1, std::string("x"));
                      }) {
            const auto t = m.try_emplace(m.cend(), 106, "six");
            EXPECT_EQ(t->second, "six");
            EXPECT_EQ(m.try_emplace(m.cbegin(), 106, "other"), t);
            EXPECT_EQ(t->second, "six");
            EXPECT_EQ(m.insert_or_assign(m.cbegin(), 106, std::string("assigned")), t);
            EXPECT_EQ(t->second, "assigned");
            EXPECT_EQ(m.insert_or_assign(m.cend(), 108, std::string("eight"))->second, "eight");
        } else {
            FAIL() << "the hint forms of try_emplace and insert_or_assign are missing in this header";
        }
    }
}

// [unord.req]: load_factor(), max_load_factor(), reserve(n) and, where
// present, rehash(n) and the max_load_factor(z) setter.
TYPED_TEST(Requirements, SizingMembers) {
    using Map = typename TestFixture::Map;
    Map m = TestFixture::template filled<Map>();
    ASSERT_GT(m.bucket_count(), 0u);
    EXPECT_FLOAT_EQ(m.load_factor(), static_cast<float>(m.size()) / static_cast<float>(m.bucket_count()));
    EXPECT_GT(m.max_load_factor(), 0.0F);
    EXPECT_LE(m.load_factor(), m.max_load_factor());
    for (const size_t n : {size_t{0}, size_t{10}, size_t{1000}, size_t{5000}}) {
        m.reserve(n);
        EXPECT_GE(static_cast<double>(m.bucket_count()), static_cast<double>(n) / m.max_load_factor()) << n;
        EXPECT_EQ(TestFixture::contents(m), TestFixture::expected(TestFixture::elements()));
    }
    if constexpr (requires { m.rehash(size_t{1}); }) {
        for (const size_t n : {size_t{1}, size_t{4000}, size_t{20000}}) {
            m.rehash(n);
            EXPECT_GE(m.bucket_count(), n);
            EXPECT_GE(static_cast<double>(m.bucket_count()), static_cast<double>(m.size()) / m.max_load_factor());
            EXPECT_EQ(TestFixture::contents(m), TestFixture::expected(TestFixture::elements()));
        }
    } else {
        FAIL() << "rehash(n) missing in this header";
    }
    if constexpr (requires { m.max_load_factor(2.0F); }) {
        m.max_load_factor(0.5F);
        EXPECT_GT(m.max_load_factor(), 0.0F);
        m.reserve(3000);
        EXPECT_GE(static_cast<double>(m.bucket_count()), 3000.0 / m.max_load_factor());
    } else {
        FAIL() << "max_load_factor(z) missing in this header";
    }
}

// Iterators (end() among them) taken from a new, a moved-from or a cleared
// container stay valid through inserts that rehash, and pointers to
// elements stay valid through every insert.
TYPED_TEST(Requirements, EndAndReferencesSurviveInserts) {
    using Map = typename TestFixture::Map;
    Map source = TypeParam::template make<Map>();
    source.emplace(1, "x");
    Map fresh = TypeParam::template make<Map>();
    Map moved_from = TypeParam::template make<Map>();
    moved_from.emplace(1, "x");
    Map sink(std::move(moved_from));
    Map cleared = TestFixture::template filled<Map>();
    cleared.clear();
    for (Map *m : {&fresh, &moved_from, &cleared}) {
        const auto end = m->end();
        const auto cend = m->cend();
        m->emplace(0, "zero");
        const auto *zero = &*m->find(0);
        for (int i = 1; i < 3000; ++i) {
            m->emplace(i, "element");
        }
        EXPECT_EQ(m->find(-5), end) << "end() taken while empty is no longer the end";
        EXPECT_EQ(m->find(-5), cend);
        EXPECT_TRUE(m->find(1) != end);
        EXPECT_EQ(&*m->find(0), zero);
        size_t walked = 0;
        for (auto it = m->begin(); it != end; ++it) {
            ASSERT_LE(++walked, m->size()) << "a walk to the old end runs past the elements";
        }
        EXPECT_EQ(walked, m->size());
    }
}

// ------------------------------------------------------------ deduction

// [unord.map.overview], [unord.multimap.overview]: the deduction guides,
// for std and for ours; the deduced type must be the same up to the
// template's name. Each form is a requires-expression over a dependent
// range, so that a missing guide shows as a missing form, not a build error.
#define BUCKETMAP_GUIDE(name, ...)                         \
    template <class P>                                     \
    constexpr bool name##_deduces = requires(const P &p) { \
        __VA_ARGS__;                                       \
    };                                                     \
    template <class P, bool = name##_deduces<P>>           \
    struct name {                                          \
        using type = void;                                 \
    };                                                     \
    template <class P>                                     \
    struct name<P, true> {                                 \
        static const P &p;                                 \
        using type = decltype(__VA_ARGS__);                \
    };
#define BUCKETMAP_GUIDES(NS)                                                                \
    BUCKETMAP_GUIDE(NS##_range, NS::unordered_map(p.begin(), p.end()))                      \
    BUCKETMAP_GUIDE(NS##_range_hash, NS::unordered_map(p.begin(), p.end(), 4, IdHash{}))    \
    BUCKETMAP_GUIDE(NS##_list, NS::unordered_multimap({typename P::value_type(p.front())})) \
    BUCKETMAP_GUIDE(NS##_list_hash_equal,                                                   \
                    NS::unordered_map({typename P::value_type(p.front())}, 4, IdHash{}, IdEqual{}))
BUCKETMAP_GUIDES(std)
BUCKETMAP_GUIDES(bucketmap_cxx)
#undef BUCKETMAP_GUIDES
#undef BUCKETMAP_GUIDE

TEST(RequirementsGuides, DeductionGuidesAsStds) {
    using P = std::vector<std::pair<int, long>>;
    struct Form {
        const char *what;
        bool std_right;
        bool ours_deduces;
        bool ours_right;
    };
    namespace bm = bucketmap_cxx;
    const Form forms[] = {
        {"range", std::is_same_v<std_range<P>::type, std::unordered_map<int, long>>, bucketmap_cxx_range_deduces<P>,
         std::is_same_v<bucketmap_cxx_range<P>::type, bm::unordered_map<int, long>>},
        {"range, buckets, hash", std::is_same_v<std_range_hash<P>::type, std::unordered_map<int, long, IdHash>>,
         bucketmap_cxx_range_hash_deduces<P>,
         std::is_same_v<bucketmap_cxx_range_hash<P>::type, bm::unordered_map<int, long, IdHash>>},
        {"list", std::is_same_v<std_list<P>::type, std::unordered_multimap<int, long>>, bucketmap_cxx_list_deduces<P>,
         std::is_same_v<bucketmap_cxx_list<P>::type, bm::unordered_multimap<int, long>>},
        {"list, buckets, hash, equality",
         std::is_same_v<std_list_hash_equal<P>::type, std::unordered_map<int, long, IdHash, IdEqual>>,
         bucketmap_cxx_list_hash_equal_deduces<P>,
         std::is_same_v<bucketmap_cxx_list_hash_equal<P>::type, bm::unordered_map<int, long, IdHash, IdEqual>>},
    };
    std::string missing;
    for (const Form &f : forms) {
        EXPECT_TRUE(f.std_right) << f.what << " (std)";
        if (f.ours_deduces) {
            EXPECT_TRUE(f.ours_right) << f.what;
        } else {
            missing += std::string(missing.empty() ? "" : "; ") + f.what;
        }
    }
    if (!missing.empty()) {
        FAIL() << "deduction guides missing in this header: " << missing;
    }
}

// ------------------------------------------------------------ exceptions

// [unord.req.except]: a single-element insert that fails in KeyEqual or in
// the element's constructor has no effect; a failing Hash leaves a valid
// container (ours: unchanged as well); erase and clear throw nothing of
// their own, and swap throws nothing with these Hash and KeyEqual.
TYPED_TEST(Requirements, ExceptionsLeaveTheContainerValid) {
    using M = typename TestFixture::template C<int, Fragile, IdHash, IdEqual>;
    M m = TypeParam::template make<M>();
    for (int i = 0; i < 40; ++i) {
        m.emplace(i % 30, Fragile(i));
    }
    auto snapshot = [&m] {
        std::multiset<std::pair<int, int>> out;
        for (const auto &e : m) {
            out.emplace(e.first, e.second.v);
        }
        EXPECT_EQ(out.size(), m.size());
        return out;
    };
    const auto before = snapshot();
    struct Attempt {
        const char *what;
        int *arm;
        int key;
        bool must_be_unchanged;
    };
    const Attempt attempts[] = {
        {"element constructor, new key", &Fragile::arm, 100, true},
        {"element constructor, present key", &Fragile::arm, 5, true},
        {"key equality, present key", &Arm::equal, 5, true},
        {"hash, new key", &Arm::hash, 100, TypeParam::ours},
        {"hash, present key", &Arm::hash, 5, TypeParam::ours},
    };
    const Fragile value(7);
    for (const Attempt &a : attempts) {
        SCOPED_TRACE(a.what);
        for (int form = 0; form < 3; ++form) {
            *a.arm = 1;
            bool threw = false;
            try {
                switch (form) {
                    case 0:
                        m.emplace(a.key, 7);
                        break;
                    case 1:
                        m.insert(typename M::value_type(a.key, 7));  // may throw before the insert
                        break;
                    default:
                        m.emplace(std::piecewise_construct, std::forward_as_tuple(a.key), std::forward_as_tuple(value));
                        break;
                }
            } catch (const std::runtime_error &) {
                threw = true;
            }
            Arm::hash = Arm::equal = Fragile::arm = 0;
            const auto now = snapshot();
            if (threw && a.must_be_unchanged) {
                EXPECT_EQ(now, before) << "form " << form;
            }
            // Nothing is lost, and at most the one new element is there.
            auto extra = now;
            for (const auto &e : before) {
                const auto f = extra.find(e);
                ASSERT_NE(f, extra.end()) << "an element was lost (form " << form << ")";
                extra.erase(f);
            }
            ASSERT_LE(extra.size(), 1u) << "form " << form;
            if (!extra.empty()) {
                EXPECT_FALSE(threw) << "an insert that threw left its element";
                m.erase(a.key);
                for (const auto &e : before) {
                    if (e.first == a.key) {
                        m.emplace(e.first, e.second);
                    }
                }
                ASSERT_EQ(snapshot(), before);
            }
        }
    }
    EXPECT_TRUE(noexcept(m.clear()));
    if constexpr (std::allocator_traits<typename allocator_of<M>::type>::is_always_equal::value) {
        EXPECT_TRUE(noexcept(m.swap(m)));  // the standard's noexcept; libstdc++ has it for any allocator
    }
    Arm::hash = 1;
    EXPECT_THROW(m.erase(5), std::runtime_error) << "an erase by key propagates the Hash's exception";
    Arm::hash = 0;
    EXPECT_NO_THROW(m.erase(m.begin()));
}

// ------------------------------------------------------------ node handles

// [unord.req], [container.node]: extract, insert of a node, and merge
// between both kinds; an element keeps its address when its node moves
// between containers whose allocators compare equal.
TYPED_TEST(Requirements, NodeHandles) {
    using Map = typename TestFixture::Map;
    Map m = TestFixture::template filled<Map>();
    if constexpr (requires {
                      m.extract(1);
                      typename Map::node_type;
                  }) {
        const auto want = TestFixture::expected(TestFixture::elements());
        const size_t n = m.size();
        const auto *address = &*m.find(5);
        const std::string five = m.find(5)->second;
        auto node = m.extract(5);
        ASSERT_FALSE(node.empty());
        EXPECT_EQ(node.key(), 5);
        EXPECT_EQ(node.mapped(), five);
        EXPECT_EQ(m.size(), n - 1);
        EXPECT_TRUE(m.extract(12345).empty());

        Map other = TypeParam::template make<Map>();
        // Equal allocators keep the element's address, as std requires;
        // except that two containers on their own memories (ours by
        // default, own_allocator: always equal) are two memories, and the
        // header documents that an element moving between them is moved
        // into a new block.
        constexpr bool own_memories = TypeParam::ours && !TypeParam::pmr && !requires {
            TypeParam::available;
        };
        const bool same_memory = other.get_allocator() == m.get_allocator() && !own_memories;
        if constexpr (TestFixture::multi) {
            const auto pos = other.insert(std::move(node));
            EXPECT_EQ(pos->first, 5);
            if (same_memory) {
                EXPECT_EQ(&*pos, address) << "the element moved with its node";
            }
        } else {
            auto r = other.insert(std::move(node));
            EXPECT_TRUE(r.inserted);
            EXPECT_TRUE(r.node.empty());
            EXPECT_EQ(r.position->first, 5);
            if (same_memory) {
                EXPECT_EQ(&*r.position, address) << "the element moved with its node";
            }
            // A present key: the node comes back with the element.
            auto dup = m.extract(m.find(6));
            dup.key() = 5;
            auto again = other.insert(std::move(dup));
            EXPECT_FALSE(again.inserted);
            ASSERT_FALSE(again.node.empty());
            EXPECT_EQ(again.node.key(), 5);
            EXPECT_EQ(again.position, r.position);
            dup = std::move(again.node);
            dup.key() = 6;
            EXPECT_EQ(m.insert(m.cend(), std::move(dup))->first, 6);
            typename Map::node_type none;
            const auto nothing = m.insert(std::move(none));
            EXPECT_FALSE(nothing.inserted);
            EXPECT_EQ(nothing.position, m.end());
        }
        EXPECT_EQ(other.size(), 1u);
        // Back, with a hint, and the walk is whole again.
        m.insert(m.cbegin(), other.extract(other.begin()));
        EXPECT_EQ(TestFixture::contents(m), want);
        EXPECT_TRUE(other.empty());

        // merge from both kinds: a unique map takes one element of each
        // absent key and leaves the rest in the source; a multimap takes all.
        auto merge_from = [&](auto source) {
            Map into = TypeParam::template make<Map>();
            into.emplace(0, "present");
            const auto *moved = &*source.find(1);
            const size_t total = source.size() + 1;
            const size_t ones = source.count(1);
            into.merge(source);
            EXPECT_EQ(into.size() + source.size(), total);
            EXPECT_EQ(into.count(1), TestFixture::multi ? ones : 1u);
            if constexpr (TestFixture::multi) {
                EXPECT_TRUE(source.empty());
            } else {
                EXPECT_EQ(into.find(0)->second, "present");
                EXPECT_GE(source.count(0), 1u);
            }
            if (into.get_allocator() == source.get_allocator() && !own_memories) {
                bool kept = false;
                for (auto [lo, hi] = into.equal_range(1); lo != hi; ++lo) {
                    kept = kept || &*lo == moved;
                }
                EXPECT_TRUE(kept) << "merge moved the element, not its node";
            }
        };
        merge_from(
            TestFixture::template filled<typename TypeParam::template kind<false>::template type<int, std::string>>());
        merge_from(
            TestFixture::template filled<typename TypeParam::template kind<true>::template type<int, std::string>>());
    } else {
        FAIL() << "node handles (extract, insert(node_type&&), merge) missing in this header";
    }
}

// ------------------------------------------------------------ buckets

// [unord.req]: bucket(k), bucket_size(n), the local iterators and
// max_bucket_count().
TYPED_TEST(Requirements, BucketInterface) {
    using Map = typename TestFixture::Map;
    Map m = TestFixture::template filled<Map>();
    if constexpr (requires {
                      m.bucket(1);
                      m.bucket_size(0);
                      m.begin(size_t{0});
                      typename Map::local_iterator;
                  }) {
        EXPECT_GE(m.max_bucket_count(), m.bucket_count());
        size_t total = 0;
        std::multiset<std::pair<int, std::string>> seen;
        for (size_t b = 0; b < m.bucket_count(); ++b) {
            size_t here = 0;
            for (auto it = m.begin(b); it != m.end(b); ++it) {
                EXPECT_EQ(m.bucket(it->first), b);
                seen.emplace(it->first, it->second);
                ++here;
            }
            EXPECT_EQ(here, m.bucket_size(b));
            EXPECT_EQ(static_cast<size_t>(std::distance(m.cbegin(b), m.cend(b))), here);
            total += here;
        }
        EXPECT_EQ(total, m.size());
        EXPECT_EQ(seen, TestFixture::expected(TestFixture::elements()));
        for (int k = 0; k < 30; ++k) {
            EXPECT_LT(m.bucket(k), m.bucket_count());
        }
    } else {
        FAIL() << "the bucket interface (bucket, bucket_size, begin(n), local_iterator) missing in this header";
    }
}

// ------------------------------------------------------------ allocators

// [container.alloc.reqmts]: get_allocator(), the allocator-extended
// constructors, copy construction's select_on_container_copy_construction,
// and uses-allocator construction of the elements (a pmr string key in a
// pmr container gets the container's resource).
TYPED_TEST(Requirements, AllocatorAwareness) {
    using Map = typename TestFixture::Map;
    Map m = TestFixture::template filled<Map>();
    if constexpr (requires {
                      m.get_allocator();
                      typename Map::allocator_type;
                  }) {
        using A = typename Map::allocator_type;
        using Traits = std::allocator_traits<A>;
        static_assert(std::is_same_v<typename Traits::value_type, typename Map::value_type>);
        const A a = m.get_allocator();
        Map copy(m);
        EXPECT_TRUE(copy.get_allocator() == Traits::select_on_container_copy_construction(a));
        Map extended(m, a);
        EXPECT_TRUE(extended.get_allocator() == a);
        EXPECT_TRUE(extended == m);
        Map moved(std::move(copy), a);
        EXPECT_TRUE(moved.get_allocator() == a);
        EXPECT_TRUE(moved == m);
        Map empty(a);
        EXPECT_TRUE(empty.get_allocator() == a);
        if constexpr (std::is_same_v<A, std::pmr::polymorphic_allocator<typename Map::value_type>>) {
            EXPECT_EQ(a.resource(), &case_resource());
            using P = typename TestFixture::template C<std::pmr::string, std::pmr::string>;
            P p = TypeParam::template make<P>();
            p.emplace("a key well past the short-string buffer", "a value well past the short-string buffer");
            p.emplace(std::piecewise_construct, std::forward_as_tuple("another key past the short-string buffer"),
                      std::forward_as_tuple());
            for (const auto &[k, v] : p) {
                EXPECT_EQ(k.get_allocator().resource(), &case_resource()) << "the key was not given the resource";
                EXPECT_EQ(v.get_allocator().resource(), &case_resource()) << "the value was not given the resource";
            }
            // polymorphic_allocator does not propagate: a move between
            // unequal resources moves the elements, each onto the target's
            // resource, and a copy assignment keeps the target's resource.
            TrackedResource other;
            {
                const auto want = TestFixture::contents(p);
                P target{typename P::allocator_type(&other)};
                target.emplace("old", "old");
                target = std::move(p);
                EXPECT_EQ(target.get_allocator().resource(), &other);
                EXPECT_EQ(TestFixture::contents(target), want);
                for (const auto &[k, v] : target) {
                    EXPECT_EQ(k.get_allocator().resource(), &other) << "a moved key stayed on its old resource";
                    EXPECT_EQ(v.get_allocator().resource(), &other);
                }
                P moved(std::move(target), typename P::allocator_type(&case_resource()));
                EXPECT_EQ(TestFixture::contents(moved), want);
                EXPECT_EQ(moved.begin()->first.get_allocator().resource(), &case_resource());
                P assigned{typename P::allocator_type(&other)};
                assigned = moved;
                EXPECT_EQ(assigned.get_allocator().resource(), &other);
                EXPECT_EQ(TestFixture::contents(assigned), want);
            }
            EXPECT_EQ(other.outstanding(), 0u);
        }
    } else {
        FAIL() << "the allocator interface (allocator_type, get_allocator) missing in this header";
    }
}

}  // namespace
