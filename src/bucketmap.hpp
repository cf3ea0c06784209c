// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

/**
 * @file bucketmap.hpp
 * @brief The C++ layer: typed, owning hash containers over the map, with
 * std::unordered_map's and std::unordered_multimap's interface, and the
 * fast path (inline lookups, a memory of their own, the batched calls) by
 * default.
 *
 * Header-only, C++17 and later (C++20 adds std::span overloads and
 * uses-allocator construction of pmr elements); below C++17 it stops with
 * an `#error`. Link the CMake target bucketmap::bucketmap_cxx, which brings
 * bucketmap (and bucketmap_pool and bucketmap_table, for pool_ptr and
 * table_ptr). Without CMake: -lbucketmap; table_ptr also needs
 * -lbucketmap_table, pool_ptr -lbucketmap_pool.
 *
 * Names. The layer lives in namespace bucketmap_cxx, a real namespace: a
 * host may write `using bucketmap_cxx::unordered_map;`, `namespace bm =
 * bucketmap_cxx;` or instantiate `template class
 * bucketmap_cxx::unordered_map<K, T>;`. It cannot be named `bucketmap`,
 * since the C header declares the handle type `bucketmap` at global scope
 * and a namespace cannot share its name; the handle struct carries the names
 * as members instead (types and static functions, which leave its layout
 * alone), so that bucketmap::unordered_map<K, T>, bucketmap::pmr::unordered_map
 * and so on name the same types. Naming them with only bucketmap.h included
 * stops with a message to include bucketmap.hpp. Everything sits in an
 * inline namespace named after the release (v0_4), so that two releases
 * linked into one program cannot be mixed up silently.
 *
 * Design. Each element is one block holding a std::pair<const Key, T>,
 * constructed in place; a node of a bucketmap holds a pointer to it, under a
 * 32-bit key that is the Hash's result mixed (xor-fold, multiply, fold
 * again) so that an identity hash such as std::hash<int> spreads. Keys
 * whose mixed hashes are equal share one run of the map; lookups compare the
 * keys along the run with KeyEqual. Lookups are the map's inline ones: hash
 * and equality are inlined, with no callbacks.
 *
 * Memory. The fifth parameter, Allocator, says where the blocks come from:
 *  - own_allocator (the default): a memory of the container's own, made
 *    with its first insert: slabs of small blocks, where an element and its
 *    node are cut next to each other at their exact sizes, and malloc for
 *    blocks above 64 bytes (bucket arrays, large elements). clear() and the
 *    destructor drop the slabs at once, with no walk at all when Key and T
 *    are trivially destructible; clear() keeps the slabs and the bucket
 *    array for the refill. Given a std::pmr::memory_resource * at
 *    construction, such a container takes every block from it instead.
 *  - std::allocator and std::pmr::polymorphic_allocator: every block (the
 *    map's handle, record, bucket arrays and nodes too) comes from
 *    operator new (std::pmr::new_delete_resource()) or the allocator's
 *    resource, as with std; bucketmap_cxx::pmr::unordered_map names the pmr
 *    form. Their propagation is std's: a pmr container's copy takes the
 *    default resource, assignments keep the target's resource, and a move
 *    between unequal resources moves the elements one by one.
 *  Other allocator types are refused at compile time; pass a
 *  std::pmr::memory_resource for another memory.
 *
 * Failures. A failed allocation throws std::bad_alloc (single-element
 * inserts then leave the container as it was, as when the Hash, KeyEqual or
 * an element's constructor throws); reserve() past max_bucket_count()
 * throws std::length_error; at() of an absent key std::out_of_range. Built
 * without exceptions (-fno-exceptions), each of these calls
 * BUCKETMAP_CXX_FAILURE(kind, what) instead (see below), which by default
 * prints the reason and aborts.
 *
 * Where these containers differ from std::unordered_map and
 * std::unordered_multimap (everything else has the standard's meaning):
 *  - Walk order. Iterators are forward iterators over the map's traversal
 *    order. They stay valid (dereferenceable, and pointing at the same
 *    element) through every call except the erase or extract of their own
 *    element, clear, destroy, and assignment to the container, because
 *    nodes and elements never move; every end() compares equal, also one
 *    taken before the first insert. But a reserve() or an inserting call
 *    that grows the bucket array relinks the nodes, and so changes the order
 *    in which a walk visits the elements: a walk that straddles such a call
 *    may visit an element twice or miss one. An inserting call grows when
 *    size() has reached bucket_count(); a failed insert may also have grown
 *    the array before its allocation failed (the contents are unchanged, but
 *    the order may not be). An insert that does not grow leaves the order of
 *    the elements already there as it was, and erasing never reorders.
 *  - Equal keys (unordered_multimap) are kept newest first, as the map keeps
 *    them: equal_range(), find() and a walk meet the most recently inserted
 *    element of a key first. A copy keeps that order. Where distinct keys
 *    share a mixed hash (one run of the map), a new element is linked just
 *    before its equal keys, wherever they are in the run, so that they stay
 *    one stretch of the walk; no other element moves.
 *  - The growth rule is fixed: the map grows when size() reaches
 *    bucket_count(); max_load_factor() is 1 and max_load_factor(z) is taken
 *    as a hint and changes nothing. rehash(n) and reserve(n) never shrink.
 *    Hints are accepted and ignored.
 *  - size() is at most INT32_MAX (max_size()), the map's count;
 *    max_bucket_count() is 2^30.
 *  - The own memories of two default containers are different memories:
 *    an element that moves between them (insert of a node handle, merge) is
 *    moved into a new block, so pointers to it do not carry over, although
 *    own_allocator compares equal (it is stateless, so that moves and swaps
 *    stay O(1)). Between containers on one resource, or on std::allocator,
 *    elements keep their blocks as std's do. A node handle holds the own
 *    memory its element is in, which stays allocated until the last handle
 *    goes. Move construction, move assignment and swap of default containers
 *    carry the memory with the contents; a copy takes the source's resource,
 *    and copy assignment keeps the target's.
 *  - A node handle's key() returns the key of the stored pair<const Key, T>
 *    cast to non-const, as the standard libraries' handles do.
 *
 * Threads: as the map's. Const members (lookups, iteration, find_many,
 * stats) may run on one container from many threads at once while none
 * writes it; every other call needs the container to itself.
 */
#ifndef BUCKETMAP_HPP
#define BUCKETMAP_HPP

#if defined(__cplusplus) && __cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#error "bucketmap.hpp needs C++17 or later (-std=c++17); the C interface, bucketmap.h, also serves C++11 and C"
// A missing header is a fatal error: compilation stops here, with the message above as its first error.
#include <bucketmap.hpp needs C++17>
#endif

#include "bucketmap.h"
#include "bucketmap_pool.h"
#include "bucketmap_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>
#if defined(__has_include)
#if __has_include(<version>)
#include <version>
#endif
#endif
#if defined(__cpp_lib_span) && __cpp_lib_span >= 202002L
#include <span>
#define BUCKETMAP_CXX_SPAN_ 1
#endif

namespace bucketmap_cxx {
inline namespace v0_4 {

/** Deletes a map with bucketmap_delete(); for map_ptr. */
struct map_deleter {
    /** @param map the map to delete (never null: unique_ptr skips null). */
    void operator()(bucketmap *map) const noexcept { bucketmap_delete(map); }
};
/** Deletes a table with bucketmap_table_destroy(); for table_ptr (link bucketmap::bucketmap_table). */
struct table_deleter {
    /** @param table the table to destroy. */
    void operator()(bucketmap_table *table) const noexcept { bucketmap_table_destroy(table); }
};
/** Frees a pool with bucketmap_pool_destroy(); for pool_ptr. */
struct pool_deleter {
    /** @param pool the pool to free; every map and table on it must be gone. */
    void operator()(bucketmap_pool *pool) const noexcept { bucketmap_pool_destroy(pool); }
};

/** Owns a C map: `bucketmap::map_ptr m(bucketmap_create());` deletes it on
 *  every path out. A std::unique_ptr with map_deleter (a class of its own
 *  only so that the handle can name it ahead). */
class map_ptr : public std::unique_ptr<bucketmap, map_deleter> {
public:
    using std::unique_ptr<bucketmap, map_deleter>::unique_ptr;
};
/** Owns a C table, as a std::unique_ptr with table_deleter (the host links
 *  bucketmap_table; the deleter is compiled only where used). */
class table_ptr : public std::unique_ptr<bucketmap_table, table_deleter> {
public:
    using std::unique_ptr<bucketmap_table, table_deleter>::unique_ptr;
};
/** Owns a pool, as a std::unique_ptr with pool_deleter. Declare it before the
 *  maps and tables on it, so that they go first. */
class pool_ptr : public std::unique_ptr<bucketmap_pool, pool_deleter> {
public:
    using std::unique_ptr<bucketmap_pool, pool_deleter>::unique_ptr;
};

/**
 * What went wrong where a container call cannot go on: the exception it
 * throws, or with exceptions off, the kind passed to BUCKETMAP_CXX_FAILURE.
 */
enum class failure {
    bad_alloc,     ///< memory ran out (std::bad_alloc)
    length_error,  ///< a size past the containers' limits (std::length_error)
    out_of_range,  ///< at() of an absent key (std::out_of_range)
};

namespace detail {

/**
 * The default failure handler of builds without exceptions: prints
 * "bucketmap_cxx: <what>" to stderr and aborts.
 * @param kind what went wrong. @param what the reason.
 */
[[noreturn]] inline void default_failure(failure kind, const char *what) noexcept {
    static const char *const names[] = {"out of memory", "length error", "out of range"};
    std::fprintf(stderr, "bucketmap_cxx: %s: %s\n", names[static_cast<int>(kind)], what);
    std::abort();
}

}  // namespace detail

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#define BUCKETMAP_CXX_EXCEPTIONS_ 1
#define BUCKETMAP_CXX_TRY_ try
#define BUCKETMAP_CXX_CATCH_ALL_ catch (...)
#define BUCKETMAP_CXX_RETHROW_ throw
#else
#define BUCKETMAP_CXX_EXCEPTIONS_ 0
#define BUCKETMAP_CXX_TRY_ if (true)
#define BUCKETMAP_CXX_CATCH_ALL_ else
#define BUCKETMAP_CXX_RETHROW_ ((void)0)
#endif

#if !BUCKETMAP_CXX_EXCEPTIONS_ && !defined(BUCKETMAP_CXX_FAILURE)
/**
 * The failure handler of builds without exceptions (-fno-exceptions):
 * called with a bucketmap_cxx::failure and a reason (a static string)
 * where a container call would throw. A host replaces it by defining
 * the macro before it includes bucketmap.hpp, the same in every
 * translation unit; the handler must not return (if it does, the process
 * aborts). The default prints the reason to stderr and aborts. With
 * exceptions on, the calls throw and the macro is not used.
 */
#define BUCKETMAP_CXX_FAILURE(kind, what) ::bucketmap_cxx::detail::default_failure(kind, what)
#endif

namespace detail {

// Where a container call fails: throws, or calls the host's handler.
[[noreturn]] inline void fail(failure kind, const char *what) {
#if BUCKETMAP_CXX_EXCEPTIONS_
    switch (kind) {
        case failure::bad_alloc:
            throw std::bad_alloc();
        case failure::length_error:
            throw std::length_error(what);
        case failure::out_of_range:
            break;
    }
    throw std::out_of_range(what);
#else
    BUCKETMAP_CXX_FAILURE(kind, what);
    std::abort();
#endif
}

[[noreturn]] inline void fail_alloc() {
    fail(failure::bad_alloc, "out of memory");
}

}  // namespace detail

namespace detail {

// Every block of a resource is asked for at this alignment, and given back
// with it: the C calls pass sizes but no alignment.
constexpr std::size_t resource_alignment = alignof(std::max_align_t);

inline void *resource_alloc(void *context, std::size_t size) noexcept {
    // The C library cannot pass an exception on: any failure is a null block.
    BUCKETMAP_CXX_TRY_ {
        return static_cast<std::pmr::memory_resource *>(context)->allocate(size, resource_alignment);
    }
    BUCKETMAP_CXX_CATCH_ALL_ {
        return nullptr;
    }
}

inline void resource_release(void *context, void *block, std::size_t size) noexcept {
    static_cast<std::pmr::memory_resource *>(context)->deallocate(block, size, resource_alignment);
}

}  // namespace detail

/**
 * A bucketmap_allocator over a std::pmr::memory_resource, for the C calls
 * (bucketmap_create_with(), bucketmap_table_create_with()) as well as for
 * the containers here.
 *
 * Every block is allocated and deallocated with its size and with alignment
 * alignof(std::max_align_t). An exception from the resource's allocate
 * becomes a null block (a failed allocation to the C library; the
 * containers turn it into std::bad_alloc). O(1), allocates nothing.
 *
 * @param resource the resource; not null, and it must outlive every map and
 *        table made with the result.
 * @return {alloc, release, resource}.
 */
inline bucketmap_allocator allocator_for(std::pmr::memory_resource *resource) noexcept {
    return {&detail::resource_alloc, &detail::resource_release, resource};
}

/**
 * The default Allocator of the containers: it means "the container's own
 * memory", a pool of slabs that each container makes with its first insert
 * (or, where the container was given a std::pmr::memory_resource *, that
 * resource). It is also a plain allocator (operator new and delete) for
 * anyone who calls it. Stateless and always equal, so that the containers'
 * moves and swaps stay O(1) and noexcept; but the own memories of two
 * containers are different memories, and an element that moves between
 * them (merge, a node handle's insert) is moved into a new block.
 *
 * @tparam T the value type.
 */
template <class T>
class own_allocator {
public:
    using value_type = T;                                           ///< what it allocates
    using propagate_on_container_move_assignment = std::true_type;  ///< as std::allocator
    using is_always_equal = std::true_type;                         ///< stateless

    own_allocator() noexcept = default;
    /** Rebinding copy. */
    template <class U>
    own_allocator(const own_allocator<U> & /*other*/) noexcept {}  // NOLINT(google-explicit-constructor)
    /** @param n how many. @return room for @p n objects, from operator new; throws std::bad_alloc. */
    [[nodiscard]] T *allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    /** @param p what allocate() gave. @param n its count. */
    void deallocate(T *p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
};
/** @return true: every own_allocator serves every other's blocks. */
template <class T, class U>
constexpr bool operator==(const own_allocator<T> & /*a*/, const own_allocator<U> & /*b*/) noexcept {
    return true;
}
/** @return false. */
template <class T, class U>
constexpr bool operator!=(const own_allocator<T> & /*a*/, const own_allocator<U> & /*b*/) noexcept {
    return false;
}

namespace detail {

// The kinds of memory an Allocator stands for.
enum class memory_kind { own, pmr, standard };

template <class Allocator>
struct kind_of {
    static_assert(sizeof(Allocator) == 0,
                  "bucketmap_cxx containers take own_allocator (the default), std::allocator or "
                  "std::pmr::polymorphic_allocator; for another memory, pass a std::pmr::memory_resource");
    static constexpr memory_kind value = memory_kind::standard;
};
template <class T>
struct kind_of<own_allocator<T>> {
    static constexpr memory_kind value = memory_kind::own;
};
template <class T>
struct kind_of<std::pmr::polymorphic_allocator<T>> {
    static constexpr memory_kind value = memory_kind::pmr;
};
template <class T>
struct kind_of<std::allocator<T>> {
    static constexpr memory_kind value = memory_kind::standard;
};

// The memory argument of a constructor: an allocator_type, or (for the own
// and pmr kinds) a std::pmr::memory_resource *. Reduced to the resource that
// serves the container, null for the own memory.
template <class Allocator>
class memory_of {
    static constexpr memory_kind kind = kind_of<Allocator>::value;

public:
    /** @param allocator the container's allocator. */
    memory_of(const Allocator &allocator) noexcept  // NOLINT(google-explicit-constructor)
        : resource_(resource_of(allocator)) {}
    /** @param resource the resource; null: the own memory (own kind), the default resource (pmr). */
    template <class R,
              std::enable_if_t<std::is_convertible_v<R *, std::pmr::memory_resource *> && kind != memory_kind::standard,
                               int> = 0>
    memory_of(R *resource) noexcept  // NOLINT(google-explicit-constructor)
        : resource_(kind == memory_kind::pmr && resource == nullptr
                        ? std::pmr::get_default_resource()
                        : static_cast<std::pmr::memory_resource *>(resource)) {}
    /** @param resource a resource of this kind of memory (null: the own memory). @return it as an argument. */
    static memory_of of(std::pmr::memory_resource *resource) noexcept { return memory_of(resource, 0); }
    /** @return the resource, or null for the own memory. */
    std::pmr::memory_resource *resource() const noexcept { return resource_; }

    /** @return the resource of a default-constructed container. */
    static std::pmr::memory_resource *fallback() noexcept {
        if constexpr (kind == memory_kind::own) {
            return nullptr;
        } else if constexpr (kind == memory_kind::pmr) {
            return std::pmr::get_default_resource();
        } else {
            return std::pmr::new_delete_resource();
        }
    }

private:
    memory_of(std::pmr::memory_resource *resource, int /*raw*/) noexcept : resource_(resource) {}

    static std::pmr::memory_resource *resource_of(const Allocator &allocator) noexcept {
        if constexpr (kind == memory_kind::pmr) {
            return allocator.resource();
        } else {
            return fallback();
        }
    }

    std::pmr::memory_resource *resource_;
};

// The type itself, in a context that deduces nothing from it.
template <class T>
struct identity {
    using type = T;
};
template <class T>
using identity_t = typename identity<T>::type;

// Enables the range constructors for iterators only (std's "qualifies as an input iterator").
template <class It>
using iterator_t = typename std::iterator_traits<It>::iterator_category;

/// From this many buckets on, insert_many() stages its present-key checks
/// with bucketmap_find_many(); below it the map fits the caches and
/// bucketmap_find_many() itself falls back to plain finds.
constexpr std::int32_t stage_from_buckets = std::int32_t{1} << 14;

/// The 32-bit map key of a Hash result: fold the high half in, multiply by
/// an odd constant, fold the product's high half down. One multiplication;
/// consecutive hashes, and hashes that differ only in a few high or low
/// bits (an identity hash of multiples of a power of two), spread as
/// random ones would.
constexpr std::uint32_t mix(std::size_t hash) noexcept {
    std::uint64_t x = hash;
    x ^= x >> 32;
    x *= 0x9e3779b97f4a7c15ULL;
    x ^= x >> 32;
    return static_cast<std::uint32_t>(x);
}

/// The map's end: its record, seen as a node. Compared by address only.
inline bucketmap_node *end_of(const bucketmap *map) noexcept {
    return static_cast<bucketmap_node *>(static_cast<void *>(map->data.record));
}

// The map of every container before its first insert: no buckets, never
// written (inserts create the container's own map first), so lookups and
// walks need no test for a missing map.
inline bucketmap_data empty_record = {nullptr, nullptr, 0, static_cast<std::int32_t>(sizeof(bucketmap_node)),
                                      4,       0,       0, {nullptr, nullptr, nullptr}};
inline bucketmap empty_map = {{&empty_record}};

// Whether @p map is a placeholder rather than a container's own map. Told
// by the allocator, which every own map has, rather than by address: a
// program may hold a copy of empty_map per shared object (hidden
// visibility), and containers pass between them.
inline bool is_placeholder(const bucketmap *map) noexcept {
    return map->data.record->allocator.alloc == nullptr;
}

// Blocks up to this size are cut from the container's slabs; larger ones
// come from malloc, one each.
constexpr std::size_t pool_small_max = 64;

constexpr std::size_t round_up(std::size_t n, std::size_t to) noexcept {
    return (n + to - 1) / to * to;
}

// A large block of a container's own memory, kept on a list so that the
// whole memory can be freed at once. The header is padded to malloc's
// alignment, so the block after it is aligned as malloc's are.
struct large_block {
    large_block *prev;
    large_block *next;
};
constexpr std::size_t large_header = round_up(sizeof(large_block), alignof(std::max_align_t));

// A slab of small blocks: this header, then the blocks, cut at multiples of
// a pointer's size.
struct own_slab {
    own_slab *next;     // the next newer slab, kept for reuse after a reset
    std::size_t bytes;  // the slab's size, header included
};
constexpr std::size_t slab_header = round_up(sizeof(own_slab), alignof(std::max_align_t));

struct own_free {
    own_free *next;
};

constexpr std::size_t own_grain = sizeof(void *);
constexpr std::size_t own_classes = pool_small_max / own_grain;
constexpr std::size_t own_first_block = std::size_t{1} << 10;
constexpr std::size_t own_max_slab = std::size_t{256} << 10;
// The map's handle and record, which must outlive a reset of the slabs.
constexpr std::size_t own_fixed_bytes = round_up(sizeof(bucketmap), alignof(std::max_align_t)) +
                                        round_up(sizeof(bucketmap_data), alignof(std::max_align_t));

// The map's first bucket array (the 17 buckets of its first growth) sits in
// the own memory's header as well, so that a container's first insert takes
// a single malloc block.
constexpr std::size_t own_first_array_bytes = 17 * sizeof(bucketmap_node *);

// A container's own memory, in one malloc block with its first slab after
// it: small blocks (nodes, small elements) are cut from slabs with a free
// list per size, as bucketmap_pool does, so that an element lands beside its
// node; large blocks (bucket arrays, large elements) come from malloc. A
// reset gives every small block back at once and keeps the slabs for the
// refill; only the handle and the record, in `fixed`, survive it.
struct own_memory {
    unsigned char *cursor;  // the unused part of the current slab
    unsigned char *limit;
    own_slab *current;
    own_slab *first;
    own_free *free[own_classes + 1];  // by size / own_grain
    large_block *large;               // newest first
    std::size_t fixed_used;           // of `fixed`, while the map is created; then fixed_closed
    std::size_t holders;              // the container, and each node handle with an element in it
    alignas(std::max_align_t) unsigned char fixed[own_fixed_bytes];
    bool first_array_used;  // whether first_array is the map's bucket array
    alignas(std::max_align_t) unsigned char first_array[own_first_array_bytes];
};
constexpr std::size_t fixed_closed = ~std::size_t{0};
constexpr std::size_t own_head = round_up(sizeof(own_memory), alignof(std::max_align_t));
static_assert(own_first_block >= own_head + slab_header + pool_small_max, "the first slab holds a block");

inline void own_use_slab(own_memory *own, own_slab *slab) noexcept {
    own->current = slab;
    own->cursor = reinterpret_cast<unsigned char *>(slab) + slab_header;
    own->limit = reinterpret_cast<unsigned char *>(slab) + slab->bytes;
}

// A new own memory with its first slab, or null when malloc fails.
inline own_memory *own_create() noexcept {
    void *const raw = std::malloc(own_first_block);
    if (raw == nullptr) {
        return nullptr;
    }
    auto *const own = ::new (raw) own_memory{};
    auto *const slab =
        ::new (static_cast<unsigned char *>(raw) + own_head) own_slab{nullptr, own_first_block - own_head};
    own->first = slab;
    own_use_slab(own, slab);
    own->fixed_used = 0;
    own->holders = 1;
    return own;
}

// A small block of @p size bytes at @p align (a power of two up to
// max_align_t's; slabs start at that alignment). A block wider-aligned than
// a pointer is an element's: its size is a multiple of its alignment, so its
// class is never the node's (3 pointers) and holds that container's
// elements only, every one of them cut aligned.
inline void *own_small(own_memory *own, std::size_t size, std::size_t align = own_grain) noexcept {
    const std::size_t c = (std::max(size, std::size_t{1}) + own_grain - 1) / own_grain;
    if (own_free *const block = own->free[c]) {
        own->free[c] = block->next;
        return block;
    }
    const std::size_t bytes = c * own_grain;
    const auto pad = [&] { return (align - reinterpret_cast<std::uintptr_t>(own->cursor) % align) % align; };
    if (static_cast<std::size_t>(own->limit - own->cursor) < bytes + pad()) {
        // The rest of the slab (under 64 bytes) is given up; a slab kept by a reset is reused first.
        own_slab *slab = own->current->next;
        if (slab == nullptr) {
            const std::size_t next = std::min(own->current->bytes * 2, own_max_slab);
            void *const raw = std::malloc(next);
            if (raw == nullptr) {
                return nullptr;
            }
            slab = ::new (raw) own_slab{nullptr, next};
            own->current->next = slab;
        }
        own_use_slab(own, slab);
    }
    own->cursor += pad();
    void *const block = own->cursor;
    own->cursor += bytes;
    return block;
}

inline void *own_large(own_memory *own, std::size_t size) noexcept {
    if (size > SIZE_MAX - large_header) {
        return nullptr;
    }
    void *const raw = std::malloc(large_header + size);
    if (raw == nullptr) {
        return nullptr;
    }
    auto *const block = static_cast<large_block *>(raw);
    block->prev = nullptr;
    block->next = own->large;
    if (own->large != nullptr) {
        own->large->prev = block;
    }
    own->large = block;
    return static_cast<unsigned char *>(raw) + large_header;
}

inline void *own_alloc(void *context, std::size_t size) noexcept {
    auto *const own = static_cast<own_memory *>(context);
    if (BUCKETMAP_UNLIKELY_(own->fixed_used != fixed_closed)) {
        // The map's handle and record, while bucketmap_create_with() runs.
        const std::size_t bytes = round_up(size, alignof(std::max_align_t));
        if (bytes > own_fixed_bytes - own->fixed_used) {
            return nullptr;  // a handle or record larger than this header was built for: the create fails
        }
        void *const block = own->fixed + own->fixed_used;
        own->fixed_used += bytes;
        return block;
    }
    if (size <= pool_small_max) {
        return own_small(own, size);
    }
    if (size == own_first_array_bytes && !own->first_array_used) {
        own->first_array_used = true;
        return own->first_array;
    }
    return own_large(own, size);
}

inline void own_release(void *context, void *block, std::size_t size) noexcept {
    // Never the handle or the record: the containers drop an own memory whole, never through bucketmap_delete().
    auto *const own = static_cast<own_memory *>(context);
    if (size <= pool_small_max) {
        const std::size_t c = (std::max(size, std::size_t{1}) + own_grain - 1) / own_grain;
        own->free[c] = ::new (block) own_free{own->free[c]};
        return;
    }
    if (block == own->first_array) {
        own->first_array_used = false;
        return;
    }
    auto *const large =
        static_cast<large_block *>(static_cast<void *>(static_cast<unsigned char *>(block) - large_header));
    (large->prev != nullptr ? large->prev->next : own->large) = large->next;
    if (large->next != nullptr) {
        large->next->prev = large->prev;
    }
    std::free(large);
}

// Gives back every block at once but the handle, the record and the large
// block at @p keep (the bucket array; null for none): the slabs stay for
// reuse. O(slabs + large blocks).
inline void own_reset(own_memory *own, void *keep) noexcept {
    large_block *kept = nullptr;
    for (large_block *block = own->large; block != nullptr;) {
        large_block *const next = block->next;
        if (keep != nullptr && static_cast<void *>(reinterpret_cast<unsigned char *>(block) + large_header) == keep) {
            kept = block;
        } else {
            std::free(block);
        }
        block = next;
    }
    if (kept != nullptr) {
        kept->prev = nullptr;
        kept->next = nullptr;
    }
    own->large = kept;
    own->first_array_used = keep != nullptr && keep == own->first_array;
    for (own_free *&head : own->free) {
        head = nullptr;
    }
    own_use_slab(own, own->first);
}

// Frees a container's own memory, every block at once.
inline void own_drop(own_memory *own) noexcept {
    for (large_block *block = own->large; block != nullptr;) {
        large_block *const next = block->next;
        std::free(block);
        block = next;
    }
    for (own_slab *slab = own->first->next; slab != nullptr;) {
        own_slab *const next = slab->next;
        std::free(slab);
        slab = next;
    }
    own->~own_memory();
    std::free(own);
}

// ------------------------------------------------------------ elements

// An element's block: its size and alignment, wherever it lives. Elements
// up to 64 bytes are the own memory's small blocks, cut at their alignment;
// larger ones are large blocks (malloc's alignment), and those aligned
// beyond max_align_t take room to align themselves in a block, with the
// block's address in the word before them.
template <class V>
struct entry_layout {
    static constexpr bool over_aligned = alignof(V) > alignof(std::max_align_t);
    // The block asked of the own memory: small ones are cut at the element's alignment.
    static constexpr std::size_t own_bytes = over_aligned ? sizeof(V) + alignof(V) + sizeof(void *) : sizeof(V);
    static constexpr bool own_small_aligned = !over_aligned && alignof(V) > own_grain && sizeof(V) <= pool_small_max;
    // The block asked of a resource, and its alignment.
    static constexpr std::size_t resource_bytes = sizeof(V);
    static constexpr std::size_t resource_align = over_aligned ? alignof(V) : alignof(std::max_align_t);
};

// A block for an element of type V from @p own (when not null) or @p resource; null when memory runs out.
template <class V>
void *entry_alloc(own_memory *own, std::pmr::memory_resource *resource) noexcept {
    using layout = entry_layout<V>;
    if (own == nullptr) {
        BUCKETMAP_CXX_TRY_ {
            return resource->allocate(layout::resource_bytes, layout::resource_align);
        }
        BUCKETMAP_CXX_CATCH_ALL_ {
            return nullptr;
        }
    }
    if constexpr (layout::own_small_aligned) {
        return own_small(own, layout::own_bytes, alignof(V));
    }
    void *const raw = own_alloc(own, layout::own_bytes);
    if constexpr (layout::over_aligned) {
        if (raw == nullptr) {
            return nullptr;
        }
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *);
        auto *const aligned = reinterpret_cast<unsigned char *>((at + alignof(V) - 1) / alignof(V) * alignof(V));
        std::memcpy(aligned - sizeof(void *), &raw, sizeof(void *));
        return aligned;
    } else {
        return raw;
    }
}

// Gives back an element's block that entry_alloc<V>() gave for the same memory.
template <class V>
void entry_release(own_memory *own, std::pmr::memory_resource *resource, void *block) noexcept {
    using layout = entry_layout<V>;
    if (own == nullptr) {
        resource->deallocate(block, layout::resource_bytes, layout::resource_align);
        return;
    }
    if constexpr (layout::over_aligned) {
        void *raw = nullptr;
        std::memcpy(&raw, static_cast<unsigned char *>(block) - sizeof(void *), sizeof(void *));
        own_release(own, raw, layout::own_bytes);
    } else {
        own_release(own, block, layout::own_bytes);
    }
}

// An own memory in use by one more holder (a node handle); a holder that lets go of the last use frees it.
inline void own_hold(own_memory *own) noexcept {
    ++own->holders;
}
inline void own_let_go(own_memory *own) noexcept {
    if (--own->holders == 0) {
        own_drop(own);
    }
}

// The insertion core's probe when the element is made before its key is looked up.
struct made_first {};

// How emplace() can read the key off its arguments: 1 for (key, mapped)
// with a key of the key type, 2 for one pair, 0 otherwise.
template <class Key, class T, class... Args>
constexpr int emplace_kind() {
    if constexpr (sizeof...(Args) == 2) {
        using First = std::decay_t<std::tuple_element_t<0, std::tuple<Args...>>>;
        return std::is_same_v<First, Key> ? 1 : 0;
    } else if constexpr (sizeof...(Args) == 1) {
        using Only = std::decay_t<std::tuple_element_t<0, std::tuple<Args...>>>;
        return std::is_same_v<Only, std::pair<const Key, T>> || std::is_same_v<Only, std::pair<Key, T>> ? 2 : 0;
    } else {
        return 0;
    }
}

template <class Hash, class KeyEqual, class = void>
struct is_transparent : std::false_type {};
template <class Hash, class KeyEqual>
struct is_transparent<Hash, KeyEqual, std::void_t<typename Hash::is_transparent, typename KeyEqual::is_transparent>>
    : std::true_type {};

// How many buckets ahead a walk of the containers starts loading a chain's
// head node: about as many nodes as a core keeps misses in flight.
constexpr std::uint32_t walk_ahead = 64;

// The first bucket from @p i on (of @p buckets) that holds a chain, or
// @p buckets. At every bucket it passes it starts the load of the chain head
// walk_ahead buckets further on, so that every head of a walk gets one. It
// reads the bucket array only: unlike the C map's walk it does not also load
// a nearer head to start the node behind it, a load that a walk would wait
// for (measured: 18.3 to 13.6 ns per element at 10^6 without it). Without
// Ahead (a single step, such as the one after an erase) it starts nothing:
// that load of the array 64 buckets on would be a miss of its own.
template <bool Ahead = true>
inline std::uint32_t next_used(const bucketmap_data *record, const bucketmap_node *end, std::uint32_t i,
                               std::uint32_t buckets) noexcept {
    bucketmap_node *const *const heads = record->buckets;
    for (; i < buckets; ++i) {
        if (Ahead && i + walk_ahead < buckets) {
            BUCKETMAP_PREFETCH_(heads[i + walk_ahead]);
        }
        if (heads[i] != end) {
            return i;
        }
    }
    return i;
}

/**
 * A forward iterator of the containers: a node of the map, or the end.
 *
 * It carries the node (null at the end, so that every end of a container
 * compares equal, whatever the container held when it was taken), the map
 * the node is in, and the node's bucket index with the bucket count it was
 * computed for. A step along a chain reads the node's link only; a step
 * out of a chain scans on from the carried index, so that it does not wait
 * for the node's key. An index taken for another bucket count (the array
 * grew since, or the iterator came from a lookup, which leaves it unknown)
 * is computed again from the key. Dereferencing reads the element the node
 * holds.
 *
 * erase() returns its iterator pending when the erased node ended its
 * chain: it then carries only the erased node's bucket, and the scan for the
 * next used bucket runs when the iterator is first used (compared,
 * dereferenced, stepped), not in erase(). So `m.erase(it);` costs what
 * erase(key) does, and `it = m.erase(it)` still gives the next position. A
 * pending iterator's position is the first element of the walk after that
 * bucket at the time of use (an insert into the buckets between may come
 * first, as an insert may during any walk); after the array grew it
 * restarts from the first bucket, as a walk straddling growth may revisit.
 */
template <class Value, bool Const>
class map_iterator {
public:
    using iterator_category = std::forward_iterator_tag;                  ///< forward only
    using value_type = Value;                                             ///< the element type
    using difference_type = std::ptrdiff_t;                               ///< distances
    using reference = std::conditional_t<Const, const Value &, Value &>;  ///< what * gives
    using pointer = std::conditional_t<Const, const Value *, Value *>;    ///< what -> gives

    /** The end position (also what a value-initialized iterator is); compares equal to every container's end(). */
    map_iterator() noexcept = default;
    /**
     * @param it a position of a map: a node, its end, or the null iterator
     *        (the last two give the end position). Its bucket is left unknown.
     */
    explicit map_iterator(bucketmap_iter it) noexcept
        : map_(it.map), node_(it.node == nullptr || it.node == end_of_(it.map) ? nullptr : it.node) {}
    /**
     * @param map the node's map. @param node a node of it, or null for the end.
     * @param bucket the node's bucket index for @p buckets buckets.
     * @param buckets the bucket count @p bucket is for; 0 when unknown.
     */
    map_iterator(bucketmap *map, bucketmap_node *node, std::uint32_t bucket, std::int32_t buckets) noexcept
        : map_(map), node_(node), bucket_(bucket), buckets_(buckets) {}
    /** The const iterator at the same position. @param other the iterator. */
    template <bool C = Const, std::enable_if_t<C, int> = 0>
    map_iterator(const map_iterator<Value, false> &other) noexcept
        : map_(other.map_), node_(other.node_), bucket_(other.bucket_), buckets_(other.buckets_) {}

    /**
     * A pending position (what erase() returns when the erased node ended its chain).
     * @param map the map. @param bucket the erased node's bucket, for @p buckets buckets.
     * @param buckets the bucket count @p bucket is for.
     * @return the position of the first element after @p bucket, found when first used.
     */
    static map_iterator pending(bucketmap *map, std::uint32_t bucket, std::int32_t buckets) noexcept {
        return map_iterator(map, pending_mark(), bucket, buckets);
    }

    /** @return the element; undefined at the end. O(1) (a pending one: the scan to it). */
    reference operator*() const noexcept { return *static_cast<pointer>(node()->value); }
    /** @return the element's address; undefined at the end. O(1) (a pending one: the scan to it). */
    pointer operator->() const noexcept { return static_cast<pointer>(node()->value); }
    /**
     * Steps to the next element in walk order; undefined at the end. O(1)
     * along a chain; out of a chain, the scan to the next used bucket.
     * @return *this.
     */
    map_iterator &operator++() noexcept {
        settle();
        bucketmap_data *const record = map_->data.record;
        bucketmap_node *const end = end_of_(map_);
        bucketmap_node *const next = node_->next;
        if (next != end) {
            node_ = next;
            return *this;
        }
        const auto buckets = static_cast<std::uint32_t>(record->bucket_count);
        const std::uint32_t here =
            buckets_ == record->bucket_count ? bucket_ : BUCKETMAP_BUCKET_INDEX_(record, node_->key);
        const std::uint32_t i = next_used(record, end, here + 1, buckets);
        if (i < buckets) {
            node_ = record->buckets[i];
            bucket_ = i;
            buckets_ = record->bucket_count;
            return *this;
        }
        node_ = nullptr;
        return *this;
    }
    /** Steps on. @return the position before the step. */
    map_iterator operator++(int) noexcept {
        map_iterator before = *this;
        ++*this;
        return before;
    }
    /** @return the C position, for the map's own calls (the map's end at the end); undefined for an end
     *  position that no container gave. */
    bucketmap_iter native() const noexcept {
        bucketmap_node *const node = this->node();
        return {map_, node != nullptr ? node : end_of_(map_)};
    }
    /** @return the node, or null at the end (of a pending iterator: found by the scan, each call). */
    bucketmap_node *node() const noexcept {
        if (BUCKETMAP_UNLIKELY_(node_ == pending_mark())) {
            return peek().node_;
        }
        return node_;
    }
    /** @return the node as held, for the containers' own iterators that no erase() made (never pending). */
    bucketmap_node *held() const noexcept { return node_; }
    /** Turns a pending iterator into the position it stands for (once; later uses are O(1)). O(1) otherwise. */
    void settle() noexcept {
        if (BUCKETMAP_UNLIKELY_(node_ == pending_mark())) {
            *this = peek();
        }
    }
    /** @return the carried bucket index (meaningful for bucket_count_seen() buckets only). */
    std::uint32_t bucket_seen() const noexcept { return bucket_; }
    /** @return the bucket count the carried index is for; 0 when unknown. */
    std::int32_t bucket_count_seen() const noexcept { return buckets_; }

    /** @param a an iterator @param b another @return whether both are at the same position. */
    friend bool operator==(const map_iterator &a, const map_iterator &b) noexcept { return same(a, b); }
    /** @param a an iterator @param b another @return whether they are at different positions. */
    friend bool operator!=(const map_iterator &a, const map_iterator &b) noexcept { return !same(a, b); }

private:
    friend class map_iterator<Value, !Const>;

    // The node of a pending iterator: an address no node has (nodes are
    // pointer-aligned), never dereferenced.
    static bucketmap_node *pending_mark() noexcept { return reinterpret_cast<bucketmap_node *>(std::uintptr_t{1}); }

    // A pending side is resolved; otherwise the nodes tell.
    static bool same(const map_iterator &a, const map_iterator &b) noexcept {
        if (BUCKETMAP_UNLIKELY_(a.node_ == pending_mark() || b.node_ == pending_mark())) {
            return a.node() == b.node();
        }
        return a.node_ == b.node_;
    }

    // The position a pending iterator stands for, with its bucket.
    map_iterator peek() const noexcept {
        bucketmap_data *const record = map_->data.record;
        const auto buckets = static_cast<std::uint32_t>(record->bucket_count);
        const std::uint32_t from = buckets_ == record->bucket_count ? bucket_ + 1 : 0;
        const std::uint32_t i = next_used<false>(record, end_of_(map_), from, buckets);
        if (i < buckets) {
            return map_iterator(map_, record->buckets[i], i, record->bucket_count);
        }
        return map_iterator(map_, nullptr, 0, 0);
    }

    static bucketmap_node *end_of_(const bucketmap *map) noexcept {
        return static_cast<bucketmap_node *>(static_cast<void *>(map->data.record));
    }

    bucketmap *map_ = nullptr;
    bucketmap_node *node_ = nullptr;
    std::uint32_t bucket_ = 0;
    std::int32_t buckets_ = 0;
};

/**
 * The iterator of one bucket: the nodes of its chain, in chain order. O(1)
 * per step; the end of every bucket is the same (null) position.
 */
template <class Value, bool Const>
class local_iterator {
public:
    using iterator_category = std::forward_iterator_tag;                  ///< forward only
    using value_type = Value;                                             ///< the element type
    using difference_type = std::ptrdiff_t;                               ///< distances
    using reference = std::conditional_t<Const, const Value &, Value &>;  ///< what * gives
    using pointer = std::conditional_t<Const, const Value *, Value *>;    ///< what -> gives

    /** The end of a bucket. */
    local_iterator() noexcept = default;
    /** @param map the map. @param node a chain head of it (its end for an empty bucket). */
    local_iterator(const bucketmap *map, bucketmap_node *node) noexcept
        : end_(static_cast<bucketmap_node *>(static_cast<void *>(map->data.record))),
          node_(node == end_ ? nullptr : node) {}
    /** The const iterator at the same position. @param other the iterator. */
    template <bool C = Const, std::enable_if_t<C, int> = 0>
    local_iterator(const local_iterator<Value, false> &other) noexcept : end_(other.end_), node_(other.node_) {}

    /** @return the element. */
    reference operator*() const noexcept { return *static_cast<pointer>(node_->value); }
    /** @return the element's address. */
    pointer operator->() const noexcept { return static_cast<pointer>(node_->value); }
    /** Steps along the chain. @return *this. */
    local_iterator &operator++() noexcept {
        node_ = node_->next == end_ ? nullptr : node_->next;
        return *this;
    }
    /** Steps on. @return the position before the step. */
    local_iterator operator++(int) noexcept {
        local_iterator before = *this;
        ++*this;
        return before;
    }
    /** @param a an iterator @param b another @return whether both are at the same position. */
    friend bool operator==(const local_iterator &a, const local_iterator &b) noexcept { return a.node_ == b.node_; }
    /** @param a an iterator @param b another @return whether they are at different positions. */
    friend bool operator!=(const local_iterator &a, const local_iterator &b) noexcept { return a.node_ != b.node_; }

private:
    friend class local_iterator<Value, !Const>;
    bucketmap_node *end_ = nullptr;
    bucketmap_node *node_ = nullptr;
};

}  // namespace detail

namespace detail {

/**
 * A node handle of the containers (std's node_type): owns one element
 * taken out of a container with extract(), with a hold on the memory its
 * block is in, so that it stays valid after its container is gone (an own
 * memory stays until its last handle goes). unordered_map and
 * unordered_multimap of the same Key, T and Allocator share the type.
 */
template <class Key, class T, class Allocator>
class node_handle {
public:
    using key_type = Key;              ///< the key
    using mapped_type = T;             ///< the mapped value
    using allocator_type = Allocator;  ///< the containers' Allocator

    /** An empty handle. */
    constexpr node_handle() noexcept = default;
    /** Takes @p other's element; @p other is left empty. @param other the handle. */
    node_handle(node_handle &&other) noexcept
        : element_(std::exchange(other.element_, nullptr)), own_(other.own_), resource_(other.resource_) {}
    /** Destroys this handle's element, then takes @p other's. @param other the handle. @return *this. */
    node_handle &operator=(node_handle &&other) noexcept {
        if (this != std::addressof(other)) {
            reset();
            element_ = std::exchange(other.element_, nullptr);
            own_ = other.own_;
            resource_ = other.resource_;
        }
        return *this;
    }
    node_handle(const node_handle &) = delete;
    node_handle &operator=(const node_handle &) = delete;
    /** Destroys the element and gives its block back. */
    ~node_handle() { reset(); }

    /** @return whether the handle holds no element. */
    [[nodiscard]] bool empty() const noexcept { return element_ == nullptr; }
    /** @return whether the handle holds an element. */
    explicit operator bool() const noexcept { return element_ != nullptr; }
    /**
     * @return the element's key, which may be changed before the element is
     * inserted again (as std's; the element's pair holds it const).
     * Undefined when empty().
     */
    key_type &key() const noexcept { return const_cast<key_type &>(element_->first); }
    /** @return the element's mapped value; undefined when empty(). */
    mapped_type &mapped() const noexcept { return element_->second; }
    /** @return the allocator of the container it came from; undefined when empty(). */
    allocator_type get_allocator() const noexcept {
        if constexpr (kind_of<Allocator>::value == memory_kind::pmr) {
            return allocator_type(resource_);
        } else {
            return allocator_type();
        }
    }
    /** Exchanges the elements. @param other another handle. */
    void swap(node_handle &other) noexcept {
        std::swap(element_, other.element_);
        std::swap(own_, other.own_);
        std::swap(resource_, other.resource_);
    }
    /** @param a a handle. @param b another. */
    friend void swap(node_handle &a, node_handle &b) noexcept { a.swap(b); }

    /// @cond internal
    using value_type = std::pair<const Key, T>;
    node_handle(value_type *element, own_memory *own, std::pmr::memory_resource *resource) noexcept
        : element_(element), own_(own), resource_(resource) {
        if (own_ != nullptr) {
            own_hold(own_);
        }
    }
    value_type *element() const noexcept { return element_; }
    own_memory *own() const noexcept { return own_; }
    std::pmr::memory_resource *resource() const noexcept { return resource_; }
    // Gives up the element (now a container's), and the hold on its memory.
    value_type *release() noexcept {
        if (own_ != nullptr) {
            own_let_go(own_);
        }
        return std::exchange(element_, nullptr);
    }
    /// @endcond

private:
    void reset() noexcept {
        if (element_ != nullptr) {
            element_->~value_type();
            entry_release<value_type>(own_, resource_, element_);
            element_ = nullptr;
            if (own_ != nullptr) {
                own_let_go(own_);
            }
        }
    }

    value_type *element_ = nullptr;
    own_memory *own_ = nullptr;                      // the own memory its block is in, or null
    std::pmr::memory_resource *resource_ = nullptr;  // else the resource
};

/** What insert(node_type&&) of an unordered_map returns, as std's insert_return_type. */
template <class Iterator, class NodeType>
struct node_insert_return {
    Iterator position;  ///< the element inserted, or the one whose key blocked it
    bool inserted;      ///< whether the node's element was inserted
    NodeType node;      ///< empty when inserted; else the node given
};

}  // namespace detail

template <class Key, class T, class Hash, class KeyEqual, class Allocator, bool Multi>
class basic_unordered_map;

/**
 * What unordered_map and unordered_multimap share; use those two. Members
 * have std::unordered_map's meaning unless said otherwise here or in the
 * file's notes.
 */
template <class Key, class T, class Hash, class KeyEqual, class Allocator, bool Multi>
class basic_unordered_map {
    static constexpr detail::memory_kind kind_ = detail::kind_of<Allocator>::value;

protected:
    /// What the constructors take for memory: an allocator_type, or a resource (see own_allocator).
    using memory_arg = detail::memory_of<Allocator>;

public:
    using allocator_type = Allocator;                          ///< the Allocator (see own_allocator for the default)
    using key_type = Key;                                      ///< the key
    using mapped_type = T;                                     ///< the mapped value
    using value_type = std::pair<const Key, T>;                ///< an element
    using size_type = std::size_t;                             ///< sizes
    using difference_type = std::ptrdiff_t;                    ///< distances
    using hasher = Hash;                                       ///< the key's hash
    using key_equal = KeyEqual;                                ///< the key's equality
    using reference = value_type &;                            ///< an element
    using const_reference = const value_type &;                ///< an element, read-only
    using pointer = value_type *;                              ///< an element's address
    using const_pointer = const value_type *;                  ///< an element's address, read-only
    using iterator = detail::map_iterator<value_type, false>;  ///< forward, walk order
    using const_iterator = detail::map_iterator<value_type, true>;  ///< forward, read-only
    using node_type = detail::node_handle<Key, T, Allocator>;       ///< what extract() gives and insert() takes
    /// What insert(node_type&&) of an unordered_map returns (an unordered_multimap's returns the position).
    using insert_return_type = detail::node_insert_return<iterator, node_type>;
    using local_iterator = detail::local_iterator<value_type, false>;       ///< one bucket's elements
    using const_local_iterator = detail::local_iterator<value_type, true>;  ///< one bucket's, read-only

private:
    /// What insert and emplace return: (position, inserted) for unique keys, the position for equal keys.
    using emplace_result = std::conditional_t<Multi, iterator, std::pair<iterator, bool>>;

    // Functions rather than constants, so that the class can be named while value_type is incomplete.
    static constexpr bool trivial_elements() noexcept { return std::is_trivially_destructible_v<value_type>; }
    template <class K>
    using transparent_t = std::enable_if_t<detail::is_transparent<Hash, KeyEqual>::value, K>;

public:
    /**
     * An empty container on the memory its Allocator stands for (the own
     * memory by default; the default resource for a pmr allocator).
     * Allocates nothing until the first insert; throws only what Hash's and
     * KeyEqual's default constructors throw.
     */
    basic_unordered_map() noexcept(
        std::is_nothrow_default_constructible_v<Hash> &&std::is_nothrow_default_constructible_v<KeyEqual>)
        : resource_(memory_arg::fallback()) {}

    /**
     * An empty container on @p memory: an allocator_type, or (by default
     * and for pmr allocators) a std::pmr::memory_resource * whose resource
     * then serves every block (null: the own memory). The resource must
     * outlive the container. Allocates nothing.
     * @param memory the allocator or resource.
     */
    explicit basic_unordered_map(memory_arg memory) noexcept(
        std::is_nothrow_default_constructible_v<Hash> &&std::is_nothrow_default_constructible_v<KeyEqual>)
        : resource_(memory.resource()) {}

    /**
     * An empty container with room for @p bucket_count elements before it grows.
     * Throws std::bad_alloc when the bucket array cannot be allocated, and
     * std::length_error past max_bucket_count().
     * @param bucket_count elements to make room for (reserve()); 0 allocates nothing.
     * @param hash the hash. @param equal the equality.
     * @param memory the allocator, or a resource (see above).
     */
    explicit basic_unordered_map(size_type bucket_count, const Hash &hash = Hash(), const KeyEqual &equal = KeyEqual(),
                                 memory_arg memory = Allocator())
        : hash_(hash), equal_(equal), resource_(memory.resource()) {
        guarded([&] { reserve(bucket_count); });
    }
    /** @param bucket_count as above. @param memory the allocator or resource. */
    basic_unordered_map(size_type bucket_count, memory_arg memory)
        : basic_unordered_map(bucket_count, Hash(), KeyEqual(), memory) {}
    /** @param bucket_count as above. @param hash the hash. @param memory the allocator or resource. */
    basic_unordered_map(size_type bucket_count, const Hash &hash, memory_arg memory)
        : basic_unordered_map(bucket_count, hash, KeyEqual(), memory) {}

    /**
     * The elements of [first, last), inserted as insert_many() does.
     * Throws what the inserts throw; then nothing is left allocated.
     * @param first the range's start. @param last its end.
     * @param bucket_count elements to make room for first.
     * @param hash the hash. @param equal the equality. @param memory the allocator or resource.
     */
    template <class InputIt, class = detail::iterator_t<InputIt>>
    basic_unordered_map(InputIt first, InputIt last, size_type bucket_count = 0, const Hash &hash = Hash(),
                        const KeyEqual &equal = KeyEqual(), memory_arg memory = Allocator())
        : hash_(hash), equal_(equal), resource_(memory.resource()) {
        guarded([&] {
            reserve(bucket_count);
            insert_many(first, last);
        });
    }
    /** @param first start. @param last end. @param memory the allocator or resource. */
    template <class InputIt, class = detail::iterator_t<InputIt>>
    basic_unordered_map(InputIt first, InputIt last, memory_arg memory)
        : basic_unordered_map(first, last, 0, Hash(), KeyEqual(), memory) {}
    /** @param first start. @param last end. @param bucket_count room. @param memory the allocator or resource. */
    template <class InputIt, class = detail::iterator_t<InputIt>>
    basic_unordered_map(InputIt first, InputIt last, size_type bucket_count, memory_arg memory)
        : basic_unordered_map(first, last, bucket_count, Hash(), KeyEqual(), memory) {}
    /** @param first start. @param last end. @param bucket_count room. @param hash the hash. @param memory the allocator
     * or resource. */
    template <class InputIt, class = detail::iterator_t<InputIt>>
    basic_unordered_map(InputIt first, InputIt last, size_type bucket_count, const Hash &hash, memory_arg memory)
        : basic_unordered_map(first, last, bucket_count, hash, KeyEqual(), memory) {}

    /**
     * The elements of @p list, inserted in order.
     * @param list the elements. @param bucket_count elements to make room for first.
     * @param hash the hash. @param equal the equality. @param memory the allocator or resource.
     */
    basic_unordered_map(std::initializer_list<value_type> list, size_type bucket_count = 0, const Hash &hash = Hash(),
                        const KeyEqual &equal = KeyEqual(), memory_arg memory = Allocator())
        : basic_unordered_map(list.begin(), list.end(), bucket_count, hash, equal, memory) {}
    /** @param list the elements. @param memory the allocator or resource. */
    basic_unordered_map(std::initializer_list<value_type> list, memory_arg memory)
        : basic_unordered_map(list.begin(), list.end(), 0, Hash(), KeyEqual(), memory) {}
    /** @param list the elements. @param bucket_count room. @param memory the allocator or resource. */
    basic_unordered_map(std::initializer_list<value_type> list, size_type bucket_count, memory_arg memory)
        : basic_unordered_map(list.begin(), list.end(), bucket_count, Hash(), KeyEqual(), memory) {}
    /** @param list the elements. @param bucket_count room. @param hash the hash. @param memory the allocator or
     * resource. */
    basic_unordered_map(std::initializer_list<value_type> list, size_type bucket_count, const Hash &hash,
                        memory_arg memory)
        : basic_unordered_map(list.begin(), list.end(), bucket_count, hash, KeyEqual(), memory) {}

    /**
     * A copy of @p other's elements (equal keys in their order). The memory
     * is what the Allocator's select_on_container_copy_construction() gives:
     * for the default allocator, a pool of its own or @p other's resource;
     * for a pmr allocator, the default resource. O(size()); throws what
     * copying an element throws, or std::bad_alloc.
     * @param other the container to copy.
     */
    basic_unordered_map(const basic_unordered_map &other)
        : basic_unordered_map(
              other, memory_arg::of(kind_ == detail::memory_kind::pmr ? memory_arg::fallback() : other.resource_)) {}

    /**
     * A copy of @p other's elements on @p memory.
     * @param other the container to copy. @param memory the allocator or resource.
     */
    basic_unordered_map(const basic_unordered_map &other, const detail::identity_t<memory_arg> &memory)
        : hash_(other.hash_), equal_(other.equal_), resource_(memory.resource()) {
        guarded([&] { copy_from(other); });
    }

    /**
     * Takes @p other's elements and memory in O(1); @p other is left empty
     * and usable, on its kind of memory, with its Hash and KeyEqual. Every
     * iterator of @p other now belongs to this container. noexcept when
     * copying Hash and KeyEqual cannot throw (as libstdc++'s); a throw from
     * those copies leaves @p other as it was.
     * @param other the container to move from.
     */
    basic_unordered_map(basic_unordered_map &&other) noexcept(
        std::is_nothrow_copy_constructible_v<Hash> &&std::is_nothrow_copy_constructible_v<KeyEqual>)
        : map_(other.map_), hash_(other.hash_), equal_(other.equal_), resource_(other.resource_) {
        other.map_ = &detail::empty_map;
    }

    /**
     * Takes @p other's elements onto @p memory: in O(1) when it is
     * @p other's memory (the same resource, or an equal one), else by moving
     * each element into a new block (O(size())). @p other is left empty.
     * @param other the container to move from. @param memory the allocator or resource.
     */
    basic_unordered_map(basic_unordered_map &&other, const detail::identity_t<memory_arg> &memory)
        : hash_(other.hash_), equal_(other.equal_), resource_(memory.resource()) {
        if (same_memory(resource_, other.resource_)) {
            map_ = std::exchange(other.map_, &detail::empty_map);
            resource_ = other.resource_;
        } else {
            guarded([&] { move_elements_from(other); });
        }
    }

    /** Destroys every element and frees every block (see the file's notes on memory). */
    ~basic_unordered_map() { release_all(); }

    /**
     * Replaces the elements with copies of @p other's, keeping this
     * container's memory: the elements are destroyed as clear() does, and
     * the copies take the blocks they had (and the bucket array, when it is
     * large enough), as std's assignment reuses its nodes. Basic guarantee,
     * as std's: when an allocation or an element's copy throws, the
     * container holds the copies made before it. O(size() + other.size()).
     * @param other the source. @return *this.
     */
    basic_unordered_map &operator=(const basic_unordered_map &other) {
        if (this != std::addressof(other)) {
            clear();
            hash_ = other.hash_;
            equal_ = other.equal_;
            copy_from(other);
        }
        return *this;
    }

    /**
     * Move-assigns @p other's Hash and KeyEqual, destroys the elements, then
     * takes @p other's elements and memory in O(1); @p other is left empty.
     * noexcept when those assignments cannot throw, as std's; when one
     * throws, this container is left empty (and valid) and @p other keeps
     * its elements. @param other the source. @return *this.
     */
    basic_unordered_map &operator=(basic_unordered_map &&other) noexcept(
        std::allocator_traits<Allocator>::is_always_equal::value &&std::is_nothrow_move_assignable_v<Hash>
            &&std::is_nothrow_move_assignable_v<KeyEqual>) {
        if (this != std::addressof(other)) {
            release_all();  // first: empty, this container is valid whatever a throwing assignment leaves
            hash_ = std::move(other.hash_);
            equal_ = std::move(other.equal_);
            if (kind_ != detail::memory_kind::pmr || same_memory(resource_, other.resource_)) {
                map_ = std::exchange(other.map_, &detail::empty_map);
                resource_ = other.resource_;
            } else {
                move_elements_from(other);  // a pmr allocator does not propagate: the elements move over
            }
        }
        return *this;
    }

    /**
     * Replaces the elements with those of @p list, as clear() and then
     * insert(list): Hash, KeyEqual and memory stay. @param list the elements. @return *this.
     */
    basic_unordered_map &operator=(std::initializer_list<value_type> list) {
        clear();
        insert_many(list.begin(), list.end());
        return *this;
    }

    /**
     * Exchanges contents, Hash, KeyEqual and memory in O(1); iterators
     * follow their elements. noexcept when swapping Hash and KeyEqual cannot
     * throw, as std's; when the KeyEqual's swap throws, the Hashes are
     * swapped back and the contents stay. @param other the other container.
     */
    void swap(basic_unordered_map &other) noexcept(
        std::allocator_traits<Allocator>::is_always_equal::value &&std::is_nothrow_swappable_v<Hash>
            &&std::is_nothrow_swappable_v<KeyEqual>) {
        using std::swap;
        swap(hash_, other.hash_);
        if constexpr (std::is_nothrow_swappable_v<KeyEqual>) {
            swap(equal_, other.equal_);
        } else {
            BUCKETMAP_CXX_TRY_ {
                swap(equal_, other.equal_);
            }
            BUCKETMAP_CXX_CATCH_ALL_ {
                swap(hash_, other.hash_);
                BUCKETMAP_CXX_RETHROW_;
            }
        }
        swap(map_, other.map_);
        swap(resource_, other.resource_);
    }
    /** swap(), found by ADL. @param a a container. @param b another. */
    friend void swap(basic_unordered_map &a, basic_unordered_map &b) noexcept(noexcept(a.swap(b))) { a.swap(b); }

    /** @return the first element in walk order, or end(). Scans to the first used bucket. */
    iterator begin() noexcept { return first<iterator>(); }
    /** @return the first element in walk order, or end(). */
    const_iterator begin() const noexcept { return first<const_iterator>(); }
    /** @return the first element in walk order, or end(). */
    const_iterator cbegin() const noexcept { return begin(); }
    /** @return the end position. O(1). */
    iterator end() noexcept { return iterator(); }
    /** @return the end position. O(1). */
    const_iterator end() const noexcept { return const_iterator(); }
    /** @return the end position. O(1). */
    const_iterator cend() const noexcept { return end(); }

    /** @return whether there is no element. O(1). */
    bool empty() const noexcept { return map_->data.record->count == 0; }
    /** @return the number of elements. O(1). */
    size_type size() const noexcept { return static_cast<size_type>(map_->data.record->count); }
    /** @return INT32_MAX, the map's largest count. */
    size_type max_size() const noexcept { return static_cast<size_type>(INT32_MAX); }
    /** @return the map's bucket count; 0 before the first insert and after clear(). */
    size_type bucket_count() const noexcept { return static_cast<size_type>(map_->data.record->bucket_count); }
    /** @return size() / bucket_count(), or 0 without buckets. */
    float load_factor() const noexcept {
        return bucket_count() == 0 ? 0.0F : static_cast<float>(size()) / static_cast<float>(bucket_count());
    }
    /** @return 1: the map grows when size() reaches bucket_count(). */
    float max_load_factor() const noexcept { return 1.0F; }
    /** Taken as the hint the standard allows: the growth rule stays, and max_load_factor() stays 1. */
    void max_load_factor(float /*hint*/) noexcept {}
    /** @return a copy of the hash. */
    hasher hash_function() const { return hash_; }
    /** @return a copy of the equality. */
    key_equal key_eq() const { return equal_; }
    /**
     * @return the resource that serves every block: the one given at
     * construction, the pmr allocator's, operator new's
     * (std::pmr::new_delete_resource()) for std::allocator; null for the
     * container's own memory.
     */
    std::pmr::memory_resource *resource() const noexcept { return resource_; }
    /** @return the allocator: for a pmr container, one over resource(). */
    allocator_type get_allocator() const noexcept {
        if constexpr (kind_ == detail::memory_kind::pmr) {
            return allocator_type(resource_);
        } else {
            return allocator_type();
        }
    }

    /**
     * How the elements spread over the map's buckets (bucketmap_get_stats()):
     * a longest_run far above longest_chain's neighbours means many keys
     * share one mixed hash. O(bucket_count() + size()).
     * @return the figures.
     */
    bucketmap_stats stats() const noexcept {
        bucketmap_stats out;
        bucketmap_get_stats(map_, &out);
        return out;
    }

    /** @return 2^30, the map's largest bucket count. */
    size_type max_bucket_count() const noexcept { return size_type{1} << 30; }

    /**
     * Makes room for @p count elements with at most one growth of the
     * bucket array (bucketmap_reserve()): bucket_count() is then at least
     * @p count. Never shrinks. Changes the walk order when it grows. Throws
     * std::length_error when @p count is above max_bucket_count(), and
     * std::bad_alloc when the array cannot be allocated; the container is
     * unchanged then. O(size() + count) when it grows.
     * @param count the number of elements to make room for.
     */
    void reserve(size_type count) {
        if (count <= bucket_count()) {
            return;
        }
        if (count > max_bucket_count()) {
            fail_length("reserve or rehash past max_bucket_count()");
        }
        ensure_map();
        if (bucketmap_reserve(map_, count) == 0) {
            detail::fail_alloc();
        }
    }
    /**
     * reserve(@p count): with the load factor fixed at 1, std's rehash(count)
     * asks the same. At least @p count buckets afterwards; never shrinks.
     * Throws as reserve(). @param count the bucket count wanted.
     */
    void rehash(size_type count) { reserve(count); }

    /**
     * Destroys every element and keeps the bucket array: bucket_count() is
     * as before, and a refill of as many elements allocates nothing new
     * (but elements above 64 bytes). On its own pool the nodes and the
     * elements' small blocks (64 bytes and under) are given back at once
     * and their slabs kept for the refill: no walk of the elements when Key
     * and T are trivially destructible (O(bucket_count()), the emptying of
     * the array, plus a free per element above 64 bytes), else one walk
     * that destroys them. On a resource: one walk that also gives every
     * element's and node's block back.
     */
    void clear() noexcept {
        if (detail::is_placeholder(map_)) {
            return;
        }
        bucketmap_data *const record = map_->data.record;
        if (resource_ == nullptr && own()->holders == 1) {
            if constexpr (!trivial_elements()) {
                each_node([](const bucketmap_node *node) { entry(node)->~value_type(); });
            }
            // The nodes go with the slabs: the array is emptied in place, as a map without nodes has it.
            std::fill_n(record->buckets, record->bucket_count, end_of_map());
            record->count = 0;
            detail::own_reset(static_cast<detail::own_memory *>(record->allocator.context), record->buckets);
            return;
        }
        bucketmap_erase_if(
            map_,
            [](std::uint32_t, void *value, void *user) -> int {
                static_cast<basic_unordered_map *>(user)->free_entry(static_cast<value_type *>(value));
                return 1;
            },
            this);
    }

    // ------------------------------------------------------------------
    // Buckets
    // ------------------------------------------------------------------

    /**
     * The bucket of @p key: where its element is, or would be. Requires
     * bucket_count() > 0 (0 is returned without buckets). O(1): a hash.
     * @param key the key. @return its bucket index, below bucket_count().
     */
    size_type bucket(const Key &key) const {
        const bucketmap_data *const record = map_->data.record;
        return record->bucket_count == 0 ? 0 : static_cast<size_type>(BUCKETMAP_BUCKET_INDEX_(record, key_of(key)));
    }
    /** @param n a bucket index below bucket_count(). @return its number of elements. O(bucket_size(n)). */
    size_type bucket_size(size_type n) const noexcept {
        return static_cast<size_type>(std::distance(begin(n), end(n)));
    }
    /** @param n a bucket index below bucket_count(). @return the first element of bucket @p n, in chain order. */
    local_iterator begin(size_type n) noexcept { return local_iterator(map_, map_->data.record->buckets[n]); }
    /** @param n a bucket index below bucket_count(). @return the first element of bucket @p n. */
    const_local_iterator begin(size_type n) const noexcept {
        return const_local_iterator(map_, map_->data.record->buckets[n]);
    }
    /** @param n a bucket index below bucket_count(). @return the first element of bucket @p n. */
    const_local_iterator cbegin(size_type n) const noexcept { return begin(n); }
    /** @return the end of the bucket whose index is passed (every bucket's end is the same position). */
    local_iterator end(size_type /*bucket*/) noexcept { return local_iterator(); }
    /** @return the end of the bucket whose index is passed. */
    const_local_iterator end(size_type /*bucket*/) const noexcept { return const_local_iterator(); }
    /** @return the end of the bucket whose index is passed. */
    const_local_iterator cend(size_type /*bucket*/) const noexcept { return const_local_iterator(); }

    // ------------------------------------------------------------------
    // Lookup
    // ------------------------------------------------------------------

    /**
     * The element of @p key (unordered_multimap: its newest), or end().
     * Cost: one hash, one chain walk, KeyEqual along the key's run.
     * @param key the key.
     * @return an iterator at the element, or end().
     */
    iterator find(const Key &key) { return found<iterator>(key); }
    /** @param key the key. @return an iterator at its element, or end(). */
    const_iterator find(const Key &key) const { return found<const_iterator>(key); }
    /**
     * find() by another key type, when Hash and KeyEqual are transparent
     * (both have is_transparent): e.g. a std::string key found by
     * std::string_view, with no temporary key. Hash(key) must equal the hash
     * of the equal Key.
     * @param key the key. @return an iterator at its element, or end().
     */
    template <class K, class = transparent_t<K>>
    iterator find(const K &key) {
        return found<iterator>(key);
    }
    /** @param key the key, of a type the transparent Hash and KeyEqual take. @return its element or end(). */
    template <class K, class = transparent_t<K>>
    const_iterator find(const K &key) const {
        return found<const_iterator>(key);
    }
    /** @param key the key. @return whether an element has it. */
    bool contains(const Key &key) const { return find_node_of(key) != end_of_map(); }
    /** @param key the key, of a type the transparent Hash and KeyEqual take. @return whether an element has it. */
    template <class K, class = transparent_t<K>>
    bool contains(const K &key) const {
        return find_node_of(key) != end_of_map();
    }
    /**
     * @param key the key.
     * @return the number of elements with @p key (0 or 1 in an unordered_map). Cost: find, plus the equal group.
     */
    size_type count(const Key &key) const { return count_of(key); }
    /** @param key the key, of a type the transparent Hash and KeyEqual take. @return its number of elements. */
    template <class K, class = transparent_t<K>>
    size_type count(const K &key) const {
        return count_of(key);
    }
    /**
     * The elements with @p key, newest first, as [first, second): one
     * element at most in an unordered_map. Cost: count(), plus a step on.
     * @param key the key.
     * @return the range; both end() when the key is absent.
     */
    std::pair<iterator, iterator> equal_range(const Key &key) { return range_of<iterator>(key); }
    /** @param key the key. @return the range of its elements. */
    std::pair<const_iterator, const_iterator> equal_range(const Key &key) const {
        return range_of<const_iterator>(key);
    }
    /** @param key the key, of a type the transparent Hash and KeyEqual take. @return the range of its elements. */
    template <class K, class = transparent_t<K>>
    std::pair<iterator, iterator> equal_range(const K &key) {
        return range_of<iterator>(key);
    }
    /** @param key the key, of a type the transparent Hash and KeyEqual take. @return the range of its elements. */
    template <class K, class = transparent_t<K>>
    std::pair<const_iterator, const_iterator> equal_range(const K &key) const {
        return range_of<const_iterator>(key);
    }

    /**
     * Looks up @p n keys at once: out[i] is what find(keys[i]) returns.
     * The keys are hashed in groups of 64, each group looked up with
     * bucketmap_find_many(), which overlaps the cache misses of a large
     * map, and the elements then compared. Changes nothing.
     * @param keys the n keys (null when n is 0).
     * @param n the number of keys.
     * @param out room for n iterators.
     */
    void find_many(const Key *keys, size_type n, iterator *out) { find_many_into(keys, n, out); }
    /** @param keys the keys. @param n how many. @param out room for n iterators. */
    void find_many(const Key *keys, size_type n, const_iterator *out) const { find_many_into(keys, n, out); }
    /** @param keys keys of a type the transparent Hash and KeyEqual take. @param n how many. @param out room for n. */
    template <class K, class = transparent_t<K>>
    void find_many(const K *keys, size_type n, iterator *out) {
        find_many_into(keys, n, out);
    }
    /** @param keys keys of a type the transparent Hash and KeyEqual take. @param n how many. @param out room for n. */
    template <class K, class = transparent_t<K>>
    void find_many(const K *keys, size_type n, const_iterator *out) const {
        find_many_into(keys, n, out);
    }
#if defined(BUCKETMAP_CXX_SPAN_)
    /**
     * find_many() over spans. Throws std::length_error when @p out is
     * shorter than @p keys (then nothing is written).
     * @param keys the keys. @param out room for an iterator per key.
     */
    void find_many(std::span<const Key> keys, std::span<iterator> out) {
        check_room(keys.size(), out.size());
        find_many_into(keys.data(), keys.size(), out.data());
    }
    /** @param keys the keys. @param out room for an iterator per key. */
    void find_many(std::span<const Key> keys, std::span<const_iterator> out) const {
        check_room(keys.size(), out.size());
        find_many_into(keys.data(), keys.size(), out.data());
    }
#endif

    // ------------------------------------------------------------------
    // Insertion
    // ------------------------------------------------------------------

    /**
     * Inserts a copy of @p value (unordered_map: unless its key is present).
     * Strong guarantee; std::bad_alloc when memory runs out. May grow.
     * @param value the element.
     * @return as std: (position, inserted), or the position in a multimap.
     */
    emplace_result insert(const value_type &value) {
        return emplace(value);
    }
    /** @param value the element, moved from when inserted. @return as insert(const value_type &). */
    emplace_result insert(value_type &&value) {
        return emplace(std::move(value));
    }
    /** @param value anything value_type can be made from. @return as insert(const value_type &). */
    template <class P, std::enable_if_t<std::is_constructible_v<value_type, P &&>, int> = 0>
    emplace_result insert(P &&value) {
        return emplace(std::forward<P>(value));
    }
    /** The hint is ignored. @param value the element. @return the element's position. */
    iterator insert(const_iterator /*hint*/, const value_type &value) {
        return position_of(emplace(value));
    }
    /** The hint is ignored. @param value the element. @return the element's position. */
    iterator insert(const_iterator /*hint*/, value_type &&value) {
        return position_of(emplace(std::move(value)));
    }
    /** The hint is ignored. @param value anything value_type can be made from. @return the element's position. */
    template <class P, std::enable_if_t<std::is_constructible_v<value_type, P &&>, int> = 0>
    iterator insert(const_iterator /*hint*/, P &&value) {
        return position_of(emplace(std::forward<P>(value)));
    }
    /** The elements of [first, last), as insert_many(). @param first start. @param last end. */
    template <class InputIt>
    void insert(InputIt first, InputIt last) {
        insert_many(first, last);
    }
    /** @param list the elements, inserted as insert_many(). */
    void insert(std::initializer_list<value_type> list) {
        insert_many(list.begin(), list.end());
    }

    /**
     * Constructs an element from @p args in place and inserts it. In an
     * unordered_map, arguments (key, mapped) with a Key-typed key, or one
     * pair, are looked up first and nothing is made when the key is
     * present; other arguments make the element first, which is destroyed
     * again when its key is present. Strong guarantee. Cost: a hash, a
     * lookup, and for a new element an allocation and the map's insert.
     * @param args value_type's constructor arguments.
     * @return as insert().
     */
    template <class... Args>
    emplace_result emplace(Args &&...args) {
        // Where the key can be read off the arguments, a present key costs a lookup only.
        constexpr int kind = detail::emplace_kind<Key, T, Args...>();
        if constexpr (!Multi && kind != 0) {
            return insert_core(probe_of(args...), std::forward<Args>(args)...);
        } else {
            return result_of(insert_core(detail::made_first{}, std::forward<Args>(args)...));
        }
    }

private:
    // The key of emplace()'s arguments where emplace_kind() reads it: (key, mapped) or one pair.
    template <class First, class... Rest>
    static const Key &probe_of(const First &first, const Rest &.../*rest*/) noexcept {
        if constexpr (sizeof...(Rest) == 1) {
            return first;
        } else {
            return first.first;
        }
    }

    static emplace_result result_of(const std::pair<iterator, bool> &result) noexcept {
        if constexpr (Multi) {
            return result.first;
        } else {
            return result;
        }
    }

    // The insertion core, which every inserting member reaches: emplace()
    // and so insert(value), the hint forms and insert_many()'s loop;
    // try_emplace(), insert_or_assign() and operator[] with their key; a
    // node handle's or merge's element moved into a new block. @p probe is
    // the key to look up before anything is made, or detail::made_first when
    // the element must be made first to know its key: then an element whose
    // key is present (unique keys) is destroyed again. The last step, link(),
    // is shared with the inserts of an element that exists already (a kept
    // node, insert_many()'s staged checks).
    // @return (position, inserted).
    template <class Probe, class... Args>
    std::pair<iterator, bool> insert_core(const Probe &probe, Args &&...args) {
        if constexpr (std::is_same_v<Probe, detail::made_first>) {
            value_type *const e = make_entry(std::forward<Args>(args)...);
            std::uint32_t k = 0;
            bucketmap_node *node = nullptr;
            BUCKETMAP_CXX_TRY_ {
                k = key_of(e->first);
                if constexpr (!Multi) {
                    node = find_node(e->first, k);
                }
            }
            BUCKETMAP_CXX_CATCH_ALL_ {
                free_entry(e);
                BUCKETMAP_CXX_RETHROW_;
            }
            if (!Multi && node != end_of_map()) {
                free_entry(e);
                return {iterator({map_, node}), false};
            }
            return {link(k, e), true};
        } else {
            const std::uint32_t k = key_of(probe);
            if constexpr (!Multi) {
                bucketmap_node *const node = find_node(probe, k);
                if (node != end_of_map()) {
                    return {iterator({map_, node}), false};
                }
            }
            return {link(k, make_entry(std::forward<Args>(args)...)), true};
        }
    }

public:
    /** The hint is ignored. @param args the element's constructor arguments. @return its position. */
    template <class... Args>
    iterator emplace_hint(const_iterator /*hint*/, Args &&...args) {
        return position_of(emplace(std::forward<Args>(args)...));
    }

    /**
     * Inserts the elements of [first, last), as a loop of insert() would;
     * a forward range is counted first and reserve(size() + its length)
     * made ahead, so the fill grows at most once. Each insert has the
     * strong guarantee; a throw keeps the elements inserted before it.
     * In an unordered_map, a forward range of pairs (std::pair<const Key, T>
     * or std::pair<Key, T>) is checked for present keys 64 at a time: in a
     * map of 16384 buckets or more the group's lookups go through
     * bucketmap_find_many(), whose cache misses overlap, before its
     * elements are inserted in order (a key repeated in the group still
     * finds its first occurrence). Each element is read twice, once for its
     * key and once to insert it.
     * @param first the range's start. @param last its end.
     * @return the number of elements inserted.
     */
    template <class InputIt>
    size_type insert_many(InputIt first, InputIt last) {
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<InputIt>::iterator_category>) {
            const auto more = std::distance(first, last);
            if (more > 0) {
                reserve(size() + static_cast<size_type>(more));
            }
            if constexpr (!Multi && detail::emplace_kind<Key, T, decltype(*first)>() == 2) {
                return insert_many_staged(first, last);
            }
        }
        size_type added = 0;
        for (; first != last; ++first) {
            if constexpr (Multi) {
                emplace(*first);
                ++added;
            } else {
                added += emplace(*first).second ? size_type{1} : size_type{0};
            }
        }
        return added;
    }

private:
    // insert_many() of a forward range of pairs into an unordered_map: the
    // present-key checks of 64 elements are staged with one find_many of
    // their mixed hashes. A staged result stays exact while the group has
    // inserted nothing under its hash: an insert elsewhere, even one that
    // grows the array, moves no node and keeps every run's order. `grown`
    // has bit k % 64 for every hash inserted under in the group; a key with
    // its bit set is looked up afresh. A throw from the Hash at element i
    // is rethrown once elements before i are inserted, as the loop does.
    template <class FwdIt>
    size_type insert_many_staged(FwdIt first, FwdIt last) {
        constexpr size_type group = 64;
        std::uint32_t ks[group];
        bucketmap_iter found[group];
        size_type added = 0;
        while (first != last) {
            size_type m = 0;
            std::exception_ptr failed;
            for (FwdIt it = first; m < group && it != last; ++it, ++m) {
                BUCKETMAP_CXX_TRY_ {
                    ks[m] = key_of((*it).first);
                }
                BUCKETMAP_CXX_CATCH_ALL_ {
                    failed = std::current_exception();
                    break;
                }
            }
            const bool staged = map_->data.record->bucket_count >= detail::stage_from_buckets;
            if (staged) {
                bucketmap_find_many(map_, ks, m, found);
                bucketmap_node *const end = end_of_map();
                for (size_type j = 0; j < m; ++j) {
                    if (found[j].node != end) {
                        BUCKETMAP_PREFETCH_(found[j].node->value);
                    }
                }
            }
            std::uint64_t grown = 0;
            for (size_type j = 0; j < m; ++j, ++first) {
                const std::uint32_t k = ks[j];
                const std::uint64_t bit = std::uint64_t{1} << (k % 64);
                const Key &key = (*first).first;
                bucketmap_node *node = nullptr;
                if (staged && (grown & bit) == 0) {
                    node = scan_run(found[j].node, key, k);
                } else {
                    node = find_node(key, k);
                }
                if (node == end_of_map()) {
                    link(k, make_entry(*first));
                    grown |= bit;
                    ++added;
                }
            }
            if (failed) {
                std::rethrow_exception(failed);
            }
        }
        return added;
    }

public:
    // ------------------------------------------------------------------
    // Node handles
    // ------------------------------------------------------------------

    /**
     * Takes the element at @p pos (not end()) out of the container, into a
     * node handle: the element neither moves nor is copied, and the handle
     * stays valid after this container is gone. Only @p pos's iterators
     * become invalid. Cost: erase(pos) without the step to the next element.
     * @param pos the element. @return the handle.
     */
    node_type extract(const_iterator pos) {
        value_type *const e = entry(pos.node());
        node_type node(e, own(), resource_);
        bucketmap_erase_only(map_, pos.native());
        return node;
    }
    /**
     * extract() of @p key's element (unordered_multimap: its newest).
     * @param key the key. @return the handle; empty when the key is absent.
     */
    node_type extract(const Key &key) {
        const const_iterator it = std::as_const(*this).find(key);
        return it == cend() ? node_type() : extract(it);
    }

    /**
     * Inserts the element of @p node (unordered_map: unless its key is
     * present). An element on this container's memory keeps its block and
     * address: a handle from this container, or from one on the same or an
     * equal resource. Otherwise (two own memories are different, see
     * own_allocator) the element is moved into a new block of this
     * container and the handle's destroyed. When the key is present, or an
     * allocation fails (std::bad_alloc), @p node keeps its element.
     * @param node the handle; empty afterwards when inserted.
     * @return unordered_map: {position, inserted, node left}; unordered_multimap: the position (end() for an empty
     *         handle).
     */
    auto insert(node_type &&node) {
        const auto [position, inserted] = insert_node(node);
        if constexpr (Multi) {
            static_cast<void>(inserted);
            return position;
        } else {
            return insert_return_type{position, inserted, inserted ? node_type() : std::move(node)};
        }
    }
    /** The hint is ignored. @param node the handle, as insert(node_type&&). @return the element's position. */
    iterator insert(const_iterator /*hint*/, node_type &&node) {
        return insert_node(node).first;
    }

    /**
     * Moves every element of @p source whose key is absent here (all of
     * them into an unordered_multimap) into this container; the others stay
     * in @p source. Elements on a memory this container shares (the same
     * or an equal resource) keep their blocks and addresses, as std's;
     * between own memories (two default containers) each is moved into a
     * new block of this container. Cost: a lookup and an insert per element.
     * @param source an unordered_map or unordered_multimap of the same Key, T and Allocator.
     */
    template <class H2, class P2, bool M2>
    void merge(basic_unordered_map<Key, T, H2, P2, Allocator, M2> &source) {
        merge_from(source);
    }
    /** @param source an unordered_map or unordered_multimap, as merge(&). */
    template <class H2, class P2, bool M2>
    void merge(basic_unordered_map<Key, T, H2, P2, Allocator, M2> &&source) {
        merge_from(source);
    }

private:
    template <class, class, class, class, class, bool>
    friend class basic_unordered_map;

    // Whether an element held by @p node's memory may stay in its block here.
    bool keeps_block_of(detail::own_memory *node_own, std::pmr::memory_resource *node_resource) const noexcept {
        return node_own != nullptr ? node_own == own() : resource_ != nullptr && same_memory(node_resource, resource_);
    }

    std::pair<iterator, bool> insert_node(node_type &node) {
        if (node.empty()) {
            return {end(), false};
        }
        value_type *const e = node.element();
        const std::uint32_t k = key_of(e->first);
        if constexpr (!Multi) {
            bucketmap_node *const found = find_node(e->first, k);
            if (found != end_of_map()) {
                return {iterator({map_, found}), false};
            }
        }
        ensure_map();
        if (keeps_block_of(node.own(), node.resource())) {
            const iterator it = link<false>(k, e);
            node.release();
            return {it, true};
        }
        const iterator it = relocate(k, e);
        node = node_type();  // the moved-from element goes
        return {it, true};
    }

    // Moves @p e (another memory's element, whose hash is @p k) into a new
    // block of this container and links it there (a copy where moving could
    // throw). When the link fails, the value is moved back into @p e, so that
    // its owner (a node handle, merge's source) keeps it whole, and the
    // exception propagates.
    iterator relocate(std::uint32_t k, value_type *e) {
        value_type *const fresh = make_entry(std::move_if_noexcept(*e));  // a throw here has moved nothing
        BUCKETMAP_CXX_TRY_ {
            return link<false>(k, fresh);
        }
        BUCKETMAP_CXX_CATCH_ALL_ {
            if constexpr (std::is_nothrow_move_constructible_v<value_type>) {
                // The key was copied (it is const); the mapped value was moved, and comes back.
                if constexpr (std::is_nothrow_move_assignable_v<T>) {
                    e->second = std::move(fresh->second);
                } else {
                    e->second.~T();
                    ::new (static_cast<void *>(std::addressof(e->second))) T(std::move(fresh->second));
                }
            }
            free_entry(fresh);
            BUCKETMAP_CXX_RETHROW_;
        }
    }

    template <class Source>
    void merge_from(Source &source) {
        if (static_cast<const void *>(std::addressof(source)) == static_cast<const void *>(this)) {
            return;
        }
        for (auto it = source.begin(); it != source.end();) {
            value_type *const e = Source::entry(it.node());
            auto next = it;
            ++next;
            const std::uint32_t k = key_of(e->first);
            if constexpr (!Multi) {
                if (find_node(e->first, k) != end_of_map()) {
                    it = next;
                    continue;
                }
            }
            ensure_map();
            if (keeps_block_of(source.own(), source.resource_)) {
                link<false>(k, e);  // first here, so that a failure leaves the element where it was
                bucketmap_erase_only(source.map_, it.native());
            } else {
                relocate(k, e);
                bucketmap_erase_only(source.map_, it.native());
                source.free_entry(e);
            }
            it = next;
        }
    }

public:
    // ------------------------------------------------------------------
    // Erasure
    // ------------------------------------------------------------------

    /**
     * Erases the element at @p pos (not end()). Only @p pos's iterators
     * become invalid. Cost: a walk of the node's chain from its head, as
     * erase(key) after its lookup. Where the erased node ended its chain the
     * result is pending (see the iterator): the scan to the next used bucket
     * runs when the result is first used, so an unused result costs nothing.
     * @param pos the element.
     * @return the position that followed it in walk order.
     */
    iterator erase(const_iterator pos) {
        const_iterator at = pos;
        at.settle();
        bucketmap_node *const node = at.node();
        value_type *const e = entry(node);
        // The next position: the chain's next node, or a pending one whose scan runs when it is used.
        bucketmap_data *const record = map_->data.record;
        iterator next;
        if (node->next != end_of_map()) {
            next = iterator(map_, node->next, at.bucket_seen(), at.bucket_count_seen());
        } else {
            const std::uint32_t bucket = at.bucket_count_seen() == record->bucket_count
                                             ? at.bucket_seen()
                                             : BUCKETMAP_BUCKET_INDEX_(record, node->key);
            next = iterator::pending(map_, bucket, record->bucket_count);
        }
        bucketmap_erase_only(map_, at.native());
        free_entry(e);
        return next;
    }
    /** @param pos the element (not end()). @return the position that followed it. */
    iterator erase(iterator pos) {
        return erase(const_iterator(pos));
    }
    /** Erases [first, last). @param first start. @param last end. @return @p last as an iterator. */
    iterator erase(const_iterator first, const_iterator last) {
        while (first != last) {
            first = erase(first);
        }
        return mutable_of(last);
    }
    /**
     * Erases every element with @p key (one at most in an unordered_map).
     * @p key may refer to an element being erased. Cost: a lookup, and a
     * walk of the chain's start per erased element.
     * @param key the key.
     * @return the number erased.
     */
    size_type erase(const Key &key) {
        const std::uint32_t k = key_of(key);
        bucketmap_node *const end = end_of_map();
        bucketmap_node *node = find_node(key, k);
        size_type erased = 0;
        while (node != end) {
            bucketmap_node *next = node->next;
            value_type *const e = entry(node);
            // The next one is compared with the element still alive: key may be that element's own key.
            if (!Multi || next == end || next->key != k || !equal_(entry(next)->first, e->first)) {
                next = end;
            }
            bucketmap_erase_only(map_, {map_, node});
            free_entry(e);
            ++erased;
            node = next;
        }
        return erased;
    }
    /**
     * Erases the elements of @p n keys, as a loop of erase(key) does.
     * @param keys the keys (null when n is 0). @param n how many.
     * @return the number of elements erased.
     */
    size_type erase_many(const Key *keys, size_type n) {
        size_type erased = 0;
        for (size_type i = 0; i < n; ++i) {
            erased += erase(keys[i]);
        }
        return erased;
    }
#if defined(BUCKETMAP_CXX_SPAN_)
    /** @param keys the keys. @return the number of elements erased. */
    size_type erase_many(std::span<const Key> keys) {
        return erase_many(keys.data(), keys.size());
    }
#endif

    /**
     * Erases every element for which @p pred is true, in one walk.
     * @param c the container. @param pred called with each element.
     * @return the number erased.
     */
    template <class Pred>
    friend size_type erase_if(basic_unordered_map &c, Pred pred) {
        size_type erased = 0;
        for (auto it = c.begin(); it != c.end();) {
            if (pred(*it)) {
                it = c.erase(it);
                it.settle();  // one scan for the compare and the call that follow
                ++erased;
            } else {
                ++it;
            }
        }
        return erased;
    }

    /**
     * Equal contents: the same keys with equal mapped values (equal keys as
     * multisets of mapped values), by Key's KeyEqual and T's ==. Cost: a
     * lookup per element of @p a; in a multimap, a permutation test per key.
     * @param a a container. @param b another.
     * @return whether they hold the same elements.
     */
    friend bool operator==(const basic_unordered_map &a, const basic_unordered_map &b) {
        if (a.size() != b.size()) {
            return false;
        }
        if constexpr (!Multi) {
            return std::all_of(a.begin(), a.end(), [&b](const value_type &v) {
                const auto it = b.find(v.first);
                return it != b.end() && it->second == v.second;
            });
        } else {
            for (auto it = a.begin(); it != a.end();) {
                const auto mine = a.equal_range(it->first);
                const auto theirs = b.equal_range(it->first);
                if (std::distance(mine.first, mine.second) != std::distance(theirs.first, theirs.second) ||
                    !std::is_permutation(
                        mine.first, mine.second, theirs.first,
                        [](const value_type &x, const value_type &y) { return x.second == y.second; })) {
                    return false;
                }
                it = mine.second;
            }
            return true;
        }
    }
    /** @param a a container. @param b another. @return !(a == b). */
    friend bool operator!=(const basic_unordered_map &a, const basic_unordered_map &b) {
        return !(a == b);
    }

protected:
    /// Unique keys only: the element of @p key, made from @p key and @p args when absent.
    /// @param key the key. @param args the mapped value's arguments. @return (position, inserted).
    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace_impl(K &&key, Args &&...args) {
        const Key &probe = key;
        return insert_core(probe, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                           std::forward_as_tuple(std::forward<Args>(args)...));
    }

    /// The node of @p key's (newest) element.
    /// @param key the key. @return the node, or the map's end.
    template <class K>
    bucketmap_node *find_node_of(const K &key) const {
        return find_node(key, key_of(key));
    }
    /// The map's end: its record seen as a node, compared by address only.
    /// @return the end node.
    bucketmap_node *end_of_map() const noexcept {
        return detail::end_of(map_);
    }
    /// The element a node holds.
    /// @param node a node of the map. @return the element.
    static value_type *entry(const bucketmap_node *node) noexcept {
        return static_cast<value_type *>(node->value);
    }

private:
    bucketmap *map_ = &detail::empty_map;
    Hash hash_;
    KeyEqual equal_;
    std::pmr::memory_resource *resource_ = nullptr;

    template <class K>
    std::uint32_t key_of(const K &key) const {
        const std::size_t hash = hash_(key);
        return detail::mix(hash);
    }

    template <class K>
    size_type count_of(const K &key) const {
        const std::uint32_t k = key_of(key);
        bucketmap_node *const end = end_of_map();
        bucketmap_node *node = find_node(key, k);
        size_type n = 0;
        if constexpr (!Multi && std::is_same_v<K, Key>) {
            n = node != end ? size_type{1} : size_type{0};
        } else if constexpr (!Multi) {
            // Several distinct keys may be equivalent to a heterogeneous one: every match along the run counts.
            for (; node != end && node->key == k; node = node->next) {
                n += equal_(entry(node)->first, key) ? size_type{1} : size_type{0};
            }
        } else {
            for (; node != end && node->key == k && equal_(entry(node)->first, key); node = node->next) {
                ++n;
            }
        }
        return n;
    }

    // The first element in walk order, with its bucket index, or the end.
    template <class It>
    It first() const noexcept {
        bucketmap_data *const record = map_->data.record;
        bucketmap_node *const end = end_of_map();
        const auto count = static_cast<std::uint32_t>(record->bucket_count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (record->buckets[i] != end) {
                return It(map_, record->buckets[i], i, record->bucket_count);
            }
        }
        return It();
    }

    iterator mutable_of(const_iterator it) const noexcept {
        return iterator(map_, it.node(), it.bucket_seen(), it.bucket_count_seen());
    }

    // The node of the newest element equal to @p key in the run of @p k, or the end.
    template <class K>
    bucketmap_node *find_node(const K &key, std::uint32_t k) const {
        return scan_run(bucketmap_find(map_, k).node, key, k);
    }

    // find(): the iterator made straight from the scan, null for a miss, so
    // that neither its construction nor the caller's compare with end()
    // compares with the map's end again. Its bucket is left unknown.
    template <class It, class K>
    It found(const K &key) const {
        const std::uint32_t k = key_of(key);
        bucketmap_node *const end = end_of_map();
        for (bucketmap_node *node = bucketmap_find(map_, k).node; node != end && node->key == k; node = node->next) {
            if (equal_(entry(node)->first, key)) {
                return It(map_, node, 0, 0);
            }
        }
        return It();
    }

    // From @p node (bucketmap_find()'s result for @p k), the first node of
    // the run of @p k whose element equals @p key, or the end.
    template <class K>
    bucketmap_node *scan_run(bucketmap_node *node, const K &key, std::uint32_t k) const {
        bucketmap_node *const end = end_of_map();
        for (; node != end && node->key == k; node = node->next) {
            if (equal_(entry(node)->first, key)) {
                return node;
            }
        }
        return end;
    }

    template <class It, class K>
    std::pair<It, It> range_of(const K &key) const {
        const std::uint32_t k = key_of(key);
        bucketmap_node *const end = end_of_map();
        bucketmap_node *const first = find_node(key, k);
        if (first == end) {
            return {It(), It()};
        }
        bucketmap_node *last = first;
        if constexpr (Multi || !std::is_same_v<K, Key>) {
            while (last->next != end && last->next->key == k && equal_(entry(last->next)->first, key)) {
                last = last->next;
            }
        }
        return {It({map_, first}), It(bucketmap_iter_next({map_, last}))};
    }

    template <class K, class It>
    void find_many_into(const K *keys, size_type n, It *out) const {
        constexpr size_type group = 64;
        std::uint32_t ks[group];
        bucketmap_iter found[group];
        bucketmap_node *const end = end_of_map();
        for (size_type first = 0; first < n; first += group) {
            const size_type m = std::min(group, n - first);
            for (size_type j = 0; j < m; ++j) {
                ks[j] = key_of(keys[first + j]);
            }
            bucketmap_find_many(map_, ks, m, found);
            for (size_type j = 0; j < m; ++j) {
                if (found[j].node != end) {
                    BUCKETMAP_PREFETCH_(found[j].node->value);
                }
            }
            for (size_type j = 0; j < m; ++j) {
                bucketmap_node *node = found[j].node;
                while (node != end && (node->key != ks[j] || !equal_(entry(node)->first, keys[first + j]))) {
                    node = node->key == ks[j] ? node->next : end;
                }
                out[first + j] = node == end ? It() : It(map_, node, 0, 0);
            }
        }
    }

    [[noreturn]] static void fail_length(const char *what) {
        detail::fail(failure::length_error, what);
    }

#if defined(BUCKETMAP_CXX_SPAN_)
    static void check_room(size_type keys, size_type room) {
        if (room < keys) {
            detail::fail(failure::length_error, "find_many's out is shorter than its keys");
        }
    }
#endif

    static iterator position_of(const emplace_result &result) noexcept {
        if constexpr (Multi) {
            return result;
        } else {
            return result.first;
        }
    }

    // Runs @p body in a constructor: on a throw, frees what it made.
    template <class Body>
    void guarded(Body body) {
        BUCKETMAP_CXX_TRY_ {
            body();
        }
        BUCKETMAP_CXX_CATCH_ALL_ {
            release_all();
            BUCKETMAP_CXX_RETHROW_;
        }
    }

    // Creates the container's map (and its pool) before its first insert.
    // Throws std::bad_alloc, leaving the container as it was.
    void ensure_map() {
        if (!detail::is_placeholder(map_)) {
            return;
        }
        if (resource_ != nullptr) {
            const bucketmap_allocator allocator = allocator_for(resource_);
            map_ = checked(bucketmap_create_with(&allocator));
            return;
        }
        detail::own_memory *const own = checked(detail::own_create());
        const bucketmap_allocator allocator = {&detail::own_alloc, &detail::own_release, own};
        bucketmap *const map = bucketmap_create_with(&allocator);
        own->fixed_used = detail::fixed_closed;
        if (map == nullptr) {
            detail::own_drop(own);
            detail::fail_alloc();
        }
        map_ = map;
    }

    template <class P>
    static P *checked(P *p) {
        if (p == nullptr) {
            detail::fail_alloc();
        }
        return p;
    }

    // A new element, constructed from @p args in a block of the container's
    // memory; nothing is left allocated when that throws.
    template <class... Args>
    value_type *make_entry(Args &&...args) {
        ensure_map();
        void *const block = checked(detail::entry_alloc<value_type>(own(), resource_));
        BUCKETMAP_CXX_TRY_ {
#if defined(__cpp_lib_make_obj_using_allocator)
            if constexpr (kind_ == detail::memory_kind::pmr) {
                // Uses-allocator construction: a pmr key or value takes the container's resource.
                return std::uninitialized_construct_using_allocator(
                    static_cast<value_type *>(block), std::pmr::polymorphic_allocator<value_type>(resource_),
                    std::forward<Args>(args)...);
            }
#endif
            return ::new (block) value_type(std::forward<Args>(args)...);
        }
        BUCKETMAP_CXX_CATCH_ALL_ {
            detail::entry_release<value_type>(own(), resource_, block);
            BUCKETMAP_CXX_RETHROW_;
        }
    }

    void free_entry(value_type *e) noexcept {
        e->~value_type();
        detail::entry_release<value_type>(own(), resource_, e);
    }

    // The container's own memory; null on a resource (or before the first insert).
    detail::own_memory *own() const noexcept {
        return resource_ == nullptr && !detail::is_placeholder(map_)
                   ? static_cast<detail::own_memory *>(map_->data.record->allocator.context)
                   : nullptr;
    }

    // Links element @p e under @p k; in a multimap, next to its equal keys.
    // On a failure frees @p e and throws, the elements unchanged.
    // With Owned false the element is a node handle's or another container's: a failure leaves it to them.
    template <bool Owned = true>
    iterator link(std::uint32_t k, value_type *e) {
        const bucketmap_iter it = bucketmap_insert(map_, k, e);
        if (it.node == nullptr) {
            if constexpr (Owned) {
                free_entry(e);
            }
            detail::fail_alloc();
        }
        if constexpr (Multi) {
            BUCKETMAP_CXX_TRY_ {
                keep_group(it.node, k);
            }
            BUCKETMAP_CXX_CATCH_ALL_ {
                bucketmap_erase_only(map_, it);
                if constexpr (Owned) {
                    free_entry(e);
                }
                BUCKETMAP_CXX_RETHROW_;
            }
        }
        return iterator(it);
    }

    // The map put @p fresh at the front of its run; distinct keys of one
    // mixed hash share that run, so when the run ahead holds other keys
    // before @p fresh's equal ones, @p fresh moves to just before them. Only
    // the new node moves: every other element keeps its place in the walk.
    void keep_group(bucketmap_node *fresh, std::uint32_t k) {
        bucketmap_node *const end = end_of_map();
        const Key &key = entry(fresh)->first;
        bucketmap_node *prev = fresh->next;
        if (prev == end || prev->key != k || equal_(entry(prev)->first, key)) {
            return;  // a new key, or its group follows right away: the usual case
        }
        for (bucketmap_node *node = prev->next; node != end && node->key == k; prev = node, node = node->next) {
            if (equal_(entry(node)->first, key)) {
                bucketmap_data *const record = map_->data.record;
                bucketmap_node **link = &record->buckets[BUCKETMAP_BUCKET_INDEX_(record, k)];
                while (*link != fresh) {
                    link = &(*link)->next;
                }
                *link = fresh->next;
                fresh->next = node;
                prev->next = fresh;
                return;
            }
        }
    }

    // Calls @p f with every node, bucket by bucket (next_used() between the
    // chains); @p f may free the node it is given.
    template <class F>
    void each_node(F f) const {
        each_node_of(map_, f);
    }
    template <class F>
    static void each_node_of(const bucketmap *map, F f) {
        bucketmap_data *const record = map->data.record;
        bucketmap_node *const end = detail::end_of(map);
        const auto buckets = static_cast<std::uint32_t>(record->bucket_count);
        for (std::uint32_t i = detail::next_used(record, end, 0, buckets); i < buckets;
             i = detail::next_used(record, end, i + 1, buckets)) {
            for (bucketmap_node *node = record->buckets[i]; node != end;) {
                bucketmap_node *const next = node->next;
                f(node);
                node = next;
            }
        }
    }

    // Whether blocks of @p b's memory may be kept by a container on @p a's: the same resource, or an equal one.
    // Two own memories (null) are different memories.
    static bool same_memory(std::pmr::memory_resource *a, std::pmr::memory_resource *b) noexcept {
        return a != nullptr && b != nullptr && (a == b || a->is_equal(*b));
    }

    // Moves every element of @p other into new blocks of this (empty) container's memory; @p other is then empty.
    void move_elements_from(basic_unordered_map &other) {
        reserve(other.size());
        for (auto it = other.begin(); it != other.end(); ++it) {
            emplace(std::move(*it));
        }
        other.clear();
    }

    void copy_from(const basic_unordered_map &other) {
        reserve(other.size());
        if constexpr (!Multi) {
            // Keys of other are distinct already: no lookups, and each node's mixed hash is the copy's.
            other.each_node([this](const bucketmap_node *node) { link(node->key, make_entry(*entry(node))); });
        } else {
            // Groups are newest first: each is inserted oldest first, so the copy keeps its order.
            std::vector<const value_type *> group;
            for (auto it = other.begin(); it != other.end();) {
                group.clear();
                const std::uint32_t k = it.native().node->key;
                const Key &key = it->first;
                do {
                    group.push_back(&*it);
                    ++it;
                } while (it != other.end() && it.native().node->key == k && equal_(it->first, key));
                for (auto g = group.rbegin(); g != group.rend(); ++g) {
                    link(k, make_entry(**g));
                }
            }
        }
    }

    void release_all() noexcept {
        if (detail::is_placeholder(map_)) {
            return;
        }
        bucketmap *const map = std::exchange(map_, &detail::empty_map);
        const bucketmap_allocator a = map->data.record->allocator;
        if (resource_ == nullptr) {
            if constexpr (!trivial_elements()) {
                each_node_of(map, [](const bucketmap_node *node) { entry(node)->~value_type(); });
            }
            detail::own_let_go(static_cast<detail::own_memory *>(a.context));  // node handles may still hold it
            return;
        }
        each_node_of(map, [this](const bucketmap_node *node) {
            value_type *const e = entry(node);
            e->~value_type();
            detail::entry_release<value_type>(nullptr, resource_, e);
        });
        bucketmap_delete(map);
    }
};

/**
 * A hash map with unique keys that owns its elements:
 * std::unordered_map's interface and meanings, with the differences listed
 * in the file's notes. Elements never move; lookups are the map's inline
 * ones. Plus the batched calls: find_many(), insert_many(), erase_many().
 *
 * @tparam Key the key type. @tparam T the mapped type.
 * @tparam Hash the hash (std::size_t result). @tparam KeyEqual the equality.
 * @tparam Allocator own_allocator (the container's own memory), std::allocator
 *         or std::pmr::polymorphic_allocator, of value_type.
 */
template <class Key, class T, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>,
          class Allocator = own_allocator<std::pair<const Key, T>>>
class unordered_map : public basic_unordered_map<Key, T, Hash, KeyEqual, Allocator, false> {
    using base = basic_unordered_map<Key, T, Hash, KeyEqual, Allocator, false>;

public:
    using base::base;
    using typename base::const_iterator;
    using typename base::iterator;
    using typename base::size_type;
    using typename base::value_type;

    /**
     * The elements of @p list (declared here, not only inherited, so that
     * class template argument deduction sees a list constructor).
     * @param list the elements. @param bucket_count elements to make room for first.
     * @param hash the hash. @param equal the equality. @param memory the allocator or resource.
     */
    unordered_map(std::initializer_list<value_type> list, size_type bucket_count = 0, const Hash &hash = Hash(),
                  const KeyEqual &equal = KeyEqual(), typename base::memory_arg memory = Allocator())
        : base(list, bucket_count, hash, equal, memory) {}

    /** Replaces the elements only (as clear() then insert()). @param list the elements. @return *this. */
    unordered_map &operator=(std::initializer_list<value_type> list) {
        base::operator=(list);
        return *this;
    }
    /**
     * swap(), found by ADL ahead of std::swap (which std, an associated
     * namespace through KeyEqual, would offer for this exact type).
     * @param a a container. @param b another.
     */
    friend void swap(unordered_map &a, unordered_map &b) noexcept(noexcept(a.swap(b))) { a.swap(b); }

    /**
     * The element of @p key, inserted from @p args when absent (then @p key
     * is moved from); nothing is constructed when present. Strong guarantee.
     * @param key the key. @param args the mapped value's constructor arguments.
     * @return (position, inserted).
     */
    template <class... Args>
    std::pair<iterator, bool> try_emplace(const Key &key, Args &&...args) {
        return this->try_emplace_impl(key, std::forward<Args>(args)...);
    }
    /** @param key the key, moved from when inserted. @param args the mapped value's arguments. @return (position,
     * inserted). */
    template <class... Args>
    std::pair<iterator, bool> try_emplace(Key &&key, Args &&...args) {
        return this->try_emplace_impl(std::move(key), std::forward<Args>(args)...);
    }
    /**
     * Assigns @p value to the element of @p key, or inserts it.
     * @param key the key. @param value the mapped value.
     * @return (position, inserted).
     */
    template <class M>
    std::pair<iterator, bool> insert_or_assign(const Key &key, M &&value) {
        auto result = this->try_emplace_impl(key, std::forward<M>(value));
        if (!result.second) {
            result.first->second = std::forward<M>(value);
        }
        return result;
    }
    /** @param key the key, moved from when inserted. @param value the mapped value. @return (position, inserted). */
    template <class M>
    std::pair<iterator, bool> insert_or_assign(Key &&key, M &&value) {
        auto result = this->try_emplace_impl(std::move(key), std::forward<M>(value));
        if (!result.second) {
            result.first->second = std::forward<M>(value);
        }
        return result;
    }
    /** The hint is ignored. @param key the key. @param args the mapped value's arguments. @return the position. */
    template <class... Args>
    iterator try_emplace(const_iterator /*hint*/, const Key &key, Args &&...args) {
        return try_emplace(key, std::forward<Args>(args)...).first;
    }
    /** The hint is ignored. @param key the key, moved from when inserted. @param args the mapped value's arguments.
     *  @return the position. */
    template <class... Args>
    iterator try_emplace(const_iterator /*hint*/, Key &&key, Args &&...args) {
        return try_emplace(std::move(key), std::forward<Args>(args)...).first;
    }
    /** The hint is ignored. @param key the key. @param value the mapped value. @return the position. */
    template <class M>
    iterator insert_or_assign(const_iterator /*hint*/, const Key &key, M &&value) {
        return insert_or_assign(key, std::forward<M>(value)).first;
    }
    /** The hint is ignored. @param key the key, moved from when inserted. @param value the mapped value.
     *  @return the position. */
    template <class M>
    iterator insert_or_assign(const_iterator /*hint*/, Key &&key, M &&value) {
        return insert_or_assign(std::move(key), std::forward<M>(value)).first;
    }
    /** @param key the key. @return its mapped value, value-initialized and inserted when absent. */
    T &operator[](const Key &key) { return base::entry(try_emplace(key).first.held())->second; }
    /** @param key the key, moved from when inserted. @return its mapped value. */
    T &operator[](Key &&key) { return base::entry(try_emplace(std::move(key)).first.held())->second; }
    /** @param key the key. @return its mapped value; throws std::out_of_range when absent. */
    T &at(const Key &key) { return at_node(key)->second; }
    /** @param key the key. @return its mapped value; throws std::out_of_range when absent. */
    const T &at(const Key &key) const { return at_node(key)->second; }

private:
    value_type *at_node(const Key &key) const {
        bucketmap_node *const node = this->find_node_of(key);
        if (node == this->end_of_map()) {
            detail::fail(failure::out_of_range, "unordered_map::at: no such key");
        }
        return base::entry(node);
    }
};

/**
 * A hash multimap that owns its elements: std::unordered_multimap's
 * interface and meanings; equal keys are kept newest first, and other
 * differences are listed in the file's notes.
 *
 * @tparam Key the key type. @tparam T the mapped type.
 * @tparam Hash the hash (std::size_t result). @tparam KeyEqual the equality.
 * @tparam Allocator own_allocator (the container's own memory), std::allocator
 *         or std::pmr::polymorphic_allocator, of value_type.
 */
template <class Key, class T, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>,
          class Allocator = own_allocator<std::pair<const Key, T>>>
class unordered_multimap : public basic_unordered_map<Key, T, Hash, KeyEqual, Allocator, true> {
    using base = basic_unordered_map<Key, T, Hash, KeyEqual, Allocator, true>;

public:
    using base::base;
    using typename base::size_type;
    using typename base::value_type;

    /**
     * The elements of @p list (declared here, not only inherited, so that
     * class template argument deduction sees a list constructor).
     * @param list the elements. @param bucket_count elements to make room for first.
     * @param hash the hash. @param equal the equality. @param memory the allocator or resource.
     */
    unordered_multimap(std::initializer_list<value_type> list, size_type bucket_count = 0, const Hash &hash = Hash(),
                       const KeyEqual &equal = KeyEqual(), typename base::memory_arg memory = Allocator())
        : base(list, bucket_count, hash, equal, memory) {}

    /** Replaces the elements only (as clear() then insert()). @param list the elements. @return *this. */
    unordered_multimap &operator=(std::initializer_list<value_type> list) {
        base::operator=(list);
        return *this;
    }
    /**
     * swap(), found by ADL ahead of std::swap (which std, an associated
     * namespace through KeyEqual, would offer for this exact type).
     * @param a a container. @param b another.
     */
    friend void swap(unordered_multimap &a, unordered_multimap &b) noexcept(noexcept(a.swap(b))) { a.swap(b); }
};

namespace detail {

// The deduction guides' names for a range of pairs, as std's.
template <class It>
using iter_key_t = std::remove_const_t<typename std::iterator_traits<It>::value_type::first_type>;
template <class It>
using iter_val_t = typename std::iterator_traits<It>::value_type::second_type;
template <class It>
using iter_to_alloc_t = std::pair<std::add_const_t<iter_key_t<It>>, iter_val_t<It>>;

// Whether a type qualifies as an allocator (has allocate()) or as a hash (neither integral nor an allocator).
template <class A, class = void>
struct is_allocator : std::false_type {};
template <class A>
struct is_allocator<A, std::void_t<typename A::value_type, decltype(std::declval<A &>().allocate(std::size_t{}))>>
    : std::true_type {};
template <class A>
using allocator_t = std::enable_if_t<is_allocator<A>::value, A>;
template <class H>
using hash_t = std::enable_if_t<!std::is_integral_v<H> && !is_allocator<H>::value, H>;

}  // namespace detail

/// Deduction from a range of pairs, as std's.
template <class InputIt, class Hash = std::hash<detail::iter_key_t<InputIt>>,
          class Pred = std::equal_to<detail::iter_key_t<InputIt>>,
          class Allocator = own_allocator<detail::iter_to_alloc_t<InputIt>>, class = detail::iterator_t<InputIt>,
          class = detail::hash_t<Hash>, class = detail::hash_t<Pred>, class = detail::allocator_t<Allocator>>
unordered_map(InputIt, InputIt, std::size_t = 0, Hash = Hash(), Pred = Pred(), Allocator = Allocator())
    -> unordered_map<detail::iter_key_t<InputIt>, detail::iter_val_t<InputIt>, Hash, Pred, Allocator>;
/// Deduction from a list of pairs, as std's.
template <class Key, class T, class Hash = std::hash<Key>, class Pred = std::equal_to<Key>,
          class Allocator = own_allocator<std::pair<const Key, T>>, class = detail::hash_t<Hash>,
          class = detail::hash_t<Pred>, class = detail::allocator_t<Allocator>>
unordered_map(std::initializer_list<std::pair<Key, T>>, std::size_t = 0, Hash = Hash(), Pred = Pred(),
              Allocator = Allocator()) -> unordered_map<Key, T, Hash, Pred, Allocator>;
/// Deduction from a range and an allocator.
template <class InputIt, class Allocator, class = detail::iterator_t<InputIt>, class = detail::allocator_t<Allocator>>
unordered_map(InputIt, InputIt, Allocator)
    -> unordered_map<detail::iter_key_t<InputIt>, detail::iter_val_t<InputIt>, std::hash<detail::iter_key_t<InputIt>>,
                     std::equal_to<detail::iter_key_t<InputIt>>, Allocator>;
/// Deduction from a range, a bucket count and an allocator.
template <class InputIt, class Allocator, class = detail::iterator_t<InputIt>, class = detail::allocator_t<Allocator>>
unordered_map(InputIt, InputIt, std::size_t, Allocator)
    -> unordered_map<detail::iter_key_t<InputIt>, detail::iter_val_t<InputIt>, std::hash<detail::iter_key_t<InputIt>>,
                     std::equal_to<detail::iter_key_t<InputIt>>, Allocator>;
/// Deduction from a range, a hash and an allocator.
template <class InputIt, class Hash, class Allocator, class = detail::iterator_t<InputIt>, class = detail::hash_t<Hash>,
          class = detail::allocator_t<Allocator>>
unordered_map(InputIt, InputIt, std::size_t, Hash, Allocator)
    -> unordered_map<detail::iter_key_t<InputIt>, detail::iter_val_t<InputIt>, Hash,
                     std::equal_to<detail::iter_key_t<InputIt>>, Allocator>;
/// Deduction from a list and an allocator.
template <class Key, class T, class Allocator, class = detail::allocator_t<Allocator>>
unordered_map(std::initializer_list<std::pair<Key, T>>, Allocator)
    -> unordered_map<Key, T, std::hash<Key>, std::equal_to<Key>, Allocator>;
/// Deduction from a list, a bucket count and an allocator.
template <class Key, class T, class Allocator, class = detail::allocator_t<Allocator>>
unordered_map(std::initializer_list<std::pair<Key, T>>, std::size_t, Allocator)
    -> unordered_map<Key, T, std::hash<Key>, std::equal_to<Key>, Allocator>;
/// Deduction from a list, a hash and an allocator.
template <class Key, class T, class Hash, class Allocator, class = detail::hash_t<Hash>,
          class = detail::allocator_t<Allocator>>
unordered_map(std::initializer_list<std::pair<Key, T>>, std::size_t, Hash, Allocator)
    -> unordered_map<Key, T, Hash, std::equal_to<Key>, Allocator>;

/// Deduction from a range of pairs, as std's.
template <class InputIt, class Hash = std::hash<detail::iter_key_t<InputIt>>,
          class Pred = std::equal_to<detail::iter_key_t<InputIt>>,
          class Allocator = own_allocator<detail::iter_to_alloc_t<InputIt>>, class = detail::iterator_t<InputIt>,
          class = detail::hash_t<Hash>, class = detail::hash_t<Pred>, class = detail::allocator_t<Allocator>>
unordered_multimap(InputIt, InputIt, std::size_t = 0, Hash = Hash(), Pred = Pred(), Allocator = Allocator())
    -> unordered_multimap<detail::iter_key_t<InputIt>, detail::iter_val_t<InputIt>, Hash, Pred, Allocator>;
/// Deduction from a list of pairs, as std's.
template <class Key, class T, class Hash = std::hash<Key>, class Pred = std::equal_to<Key>,
          class Allocator = own_allocator<std::pair<const Key, T>>, class = detail::hash_t<Hash>,
          class = detail::hash_t<Pred>, class = detail::allocator_t<Allocator>>
unordered_multimap(std::initializer_list<std::pair<Key, T>>, std::size_t = 0, Hash = Hash(), Pred = Pred(),
                   Allocator = Allocator()) -> unordered_multimap<Key, T, Hash, Pred, Allocator>;
/// Deduction from a range and an allocator.
template <class InputIt, class Allocator, class = detail::iterator_t<InputIt>, class = detail::allocator_t<Allocator>>
unordered_multimap(InputIt, InputIt, Allocator)
    -> unordered_multimap<detail::iter_key_t<InputIt>, detail::iter_val_t<InputIt>,
                          std::hash<detail::iter_key_t<InputIt>>, std::equal_to<detail::iter_key_t<InputIt>>,
                          Allocator>;
/// Deduction from a range, a bucket count and an allocator.
template <class InputIt, class Allocator, class = detail::iterator_t<InputIt>, class = detail::allocator_t<Allocator>>
unordered_multimap(InputIt, InputIt, std::size_t, Allocator)
    -> unordered_multimap<detail::iter_key_t<InputIt>, detail::iter_val_t<InputIt>,
                          std::hash<detail::iter_key_t<InputIt>>, std::equal_to<detail::iter_key_t<InputIt>>,
                          Allocator>;
/// Deduction from a range, a hash and an allocator.
template <class InputIt, class Hash, class Allocator, class = detail::iterator_t<InputIt>, class = detail::hash_t<Hash>,
          class = detail::allocator_t<Allocator>>
unordered_multimap(InputIt, InputIt, std::size_t, Hash, Allocator)
    -> unordered_multimap<detail::iter_key_t<InputIt>, detail::iter_val_t<InputIt>, Hash,
                          std::equal_to<detail::iter_key_t<InputIt>>, Allocator>;
/// Deduction from a list and an allocator.
template <class Key, class T, class Allocator, class = detail::allocator_t<Allocator>>
unordered_multimap(std::initializer_list<std::pair<Key, T>>, Allocator)
    -> unordered_multimap<Key, T, std::hash<Key>, std::equal_to<Key>, Allocator>;
/// Deduction from a list, a bucket count and an allocator.
template <class Key, class T, class Allocator, class = detail::allocator_t<Allocator>>
unordered_multimap(std::initializer_list<std::pair<Key, T>>, std::size_t, Allocator)
    -> unordered_multimap<Key, T, std::hash<Key>, std::equal_to<Key>, Allocator>;
/// Deduction from a list, a hash and an allocator.
template <class Key, class T, class Hash, class Allocator, class = detail::hash_t<Hash>,
          class = detail::allocator_t<Allocator>>
unordered_multimap(std::initializer_list<std::pair<Key, T>>, std::size_t, Hash, Allocator)
    -> unordered_multimap<Key, T, Hash, std::equal_to<Key>, Allocator>;

namespace pmr {
/** unordered_map on a std::pmr::polymorphic_allocator, as std::pmr::unordered_map. */
template <class Key, class T, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>>
using unordered_map =
    ::bucketmap_cxx::unordered_map<Key, T, Hash, KeyEqual, std::pmr::polymorphic_allocator<std::pair<const Key, T>>>;
/** unordered_multimap on a std::pmr::polymorphic_allocator, as std::pmr::unordered_multimap. */
template <class Key, class T, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>>
using unordered_multimap =
    ::bucketmap_cxx::unordered_multimap<Key, T, Hash, KeyEqual,
                                        std::pmr::polymorphic_allocator<std::pair<const Key, T>>>;
}  // namespace pmr

namespace detail {

// What bucketmap::unordered_map<Args...> and bucketmap::unordered_multimap<Args...> name (bucketmap.h).
template <class Key, class T, class... Rest>
struct unordered_map_of<Key, T, Rest...> {
    using type = ::bucketmap_cxx::unordered_map<Key, T, Rest...>;
};
template <class Key, class T, class... Rest>
struct unordered_multimap_of<Key, T, Rest...> {
    using type = ::bucketmap_cxx::unordered_multimap<Key, T, Rest...>;
};
// (An alias template takes no pack for its fixed parameters: one specialization per count.)
template <class Key, class T>
struct pmr_unordered_map_of<Key, T> {
    using type = ::bucketmap_cxx::pmr::unordered_map<Key, T>;
};
template <class Key, class T, class Hash>
struct pmr_unordered_map_of<Key, T, Hash> {
    using type = ::bucketmap_cxx::pmr::unordered_map<Key, T, Hash>;
};
template <class Key, class T, class Hash, class KeyEqual>
struct pmr_unordered_map_of<Key, T, Hash, KeyEqual> {
    using type = ::bucketmap_cxx::pmr::unordered_map<Key, T, Hash, KeyEqual>;
};
// (An alias template takes no pack for its fixed parameters: one specialization per count.)
template <class Key, class T>
struct pmr_unordered_multimap_of<Key, T> {
    using type = ::bucketmap_cxx::pmr::unordered_multimap<Key, T>;
};
template <class Key, class T, class Hash>
struct pmr_unordered_multimap_of<Key, T, Hash> {
    using type = ::bucketmap_cxx::pmr::unordered_multimap<Key, T, Hash>;
};
template <class Key, class T, class Hash, class KeyEqual>
struct pmr_unordered_multimap_of<Key, T, Hash, KeyEqual> {
    using type = ::bucketmap_cxx::pmr::unordered_multimap<Key, T, Hash, KeyEqual>;
};

// What the handle's members bucketmap::allocator_for() and
// bucketmap::erase_if() call (declared ahead in bucketmap.h).
template <class Resource>
bucketmap_allocator allocator_for_(Resource *resource) noexcept {
    return ::bucketmap_cxx::allocator_for(resource);
}

template <class Container, class Predicate>
typename Container::size_type erase_if_(Container &container, Predicate pred) {
    return erase_if(container, pred);
}

}  // namespace detail

}  // namespace v0_4
}  // namespace bucketmap_cxx

#endif  // BUCKETMAP_HPP
