/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/**
 * @file bucketmap.h
 * @brief bucketmap: a chained hash multimap of opaque values under
 * caller-hashed 32-bit keys.
 *
 * The caller hashes; the map only takes the key modulo its bucket count.
 * Bucket counts come from a fixed table: (1 << bits) + a small delta that
 * makes most of them prime or near-prime (17, 37, 67, 131, ...).
 *
 * Layout. Every chain ends at one sentinel, and an empty bucket holds it.
 * The sentinel is the map's own data record: its first field, sentinel_next,
 * sits where a node keeps `next` and is always null, so the record can stand
 * at the end of every chain. Its address is the handle's `data` slot, seen
 * either as the record (`data.record`) or as the end node (`data.e`).
 *
 *     handle --data--> record == sentinel
 *                        buckets[0] --> node --> node --> sentinel
 *                        buckets[1] --> sentinel
 *                        ...
 *
 * Invariants, kept by every operation:
 *  - every node lies in the chain of bucket `key % bucket_count`;
 *  - the nodes of one key form one contiguous run in their chain, newest
 *    first; a key new to a chain goes to the chain's end;
 *  - `count` is the number of nodes; no real node has a null `next`.
 *
 * Sizing. An insert grows the map by one exponent when `count` has reached
 * `bucket_count` (the first insert gives 17 buckets); growth stops at
 * exponent 30 (2^30 buckets) and inserts then go on without growing. A take
 * shrinks it by two exponents, never below exponent 4, once `count` is at
 * most `bucket_count >> 3`. Erase never shrinks. A resize relinks nodes and
 * never moves them, so node addresses are stable for a node's whole life.
 *
 * Memory comes from malloc and free, or from the allocator that
 * bucketmap_create_with() was given. A failed allocation never breaks
 * the map: a failed resize leaves the old bucket array in place, a failed
 * node allocation makes insert return the null iterator.
 *
 * Threads. These calls never write to the map: bucketmap_find(),
 * bucketmap_find_many() (it writes only the caller's `out` array),
 * bucketmap_first_node(), bucketmap_iter_next(), bucketmap_iter_key(),
 * bucketmap_iter_data(), bucketmap_iter_is_null() and bucketmap_get_stats().
 * Any number of threads may make them at once on one map, as long as no
 * thread writes it meanwhile. Every other call (insert, take, erase, delete)
 * needs exclusive use of the map: the caller makes sure that no other call
 * on it, reading or writing, runs at the same time. Distinct maps share
 * nothing. The library has no locks and no global mutable state.
 *
 * The header is valid C11 and C++; the functions have C linkage.
 */
#ifndef BUCKETMAP_H
#define BUCKETMAP_H

#include <stddef.h>
#include <stdint.h>

#include "bucketmap_version.h"

/*
 * BUCKETMAP_API marks the interface: every function (and the one table)
 * that a shared libbucketmap exports. A shared build compiles the library
 * with hidden visibility, so nothing else leaves it. The macro expands to
 * the visibility attribute only while the shared library itself is compiled
 * (its build defines BUCKETMAP_BUILDING_MAP); everywhere else, in static
 * builds and in every host, it is empty: an ELF host needs no import mark.
 */
#if defined(BUCKETMAP_BUILDING_MAP) && defined(__GNUC__)
#define BUCKETMAP_API __attribute__((__visibility__("default")))
#else
#define BUCKETMAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** A node of a chain (struct bucketmap_node below). */
typedef struct bucketmap_node bucketmap_node;

/**
 * A per-instance allocator: every block of a map or table made with it (the
 * handle, the records, the bucket arrays, the nodes, the items) is taken
 * from alloc() and given back through release(), in the same order and with
 * the same sizes as the default path's malloc() and free() calls.
 *
 * With a null release the instance is in arena mode: it never gives a block
 * back. Where it would free a block it drops it, and clearing or destroying
 * it walks no entries. The blocks stay with whoever owns the context (an
 * arena such as bucketmap_pool_arena()), which frees them all at once, after
 * the instance is destroyed.
 */
typedef struct bucketmap_allocator {
    /** Returns a block of @p size bytes aligned for a pointer (and for the
     *  block's records: pointers and 32-bit integers), or null when it cannot;
     *  a null result is a failed allocation, handled as a null from malloc. */
    void *(*alloc)(void *context, size_t size);
    /** Gives back @p block, which alloc() returned for exactly @p size bytes;
     *  never called with a null block. Null: arena mode. */
    void (*release)(void *context, void *block, size_t size);
    void *context; /**< passed unchanged to both; the caller's */
} bucketmap_allocator;

/** One entry. Allocated by insert, freed by take, erase or delete. */
struct bucketmap_node {
    bucketmap_node *next; /**< next node of the chain, or the sentinel; never null */
    uint32_t key;         /**< the key it was inserted under */
    void *value;          /**< the caller's value; never read or freed */
};

/** The map's record; read as a node, it is the sentinel that ends every chain. */
typedef struct bucketmap_data {
    bucketmap_node *sentinel_next; /**< always null: the sentinel's `next` */
    bucketmap_node **buckets;      /**< bucket_count chain heads; null until the first insert */
    int32_t count;                 /**< number of nodes */
    int32_t node_size;             /**< bytes allocated per node */
    int16_t min_bits;              /**< smallest exponent a shrink goes to: 4 */
    int16_t bits;                  /**< current exponent; 0 while there are no buckets */
    int32_t bucket_count;          /**< (1 << bits) + delta[bits]; 0 while there are no buckets */
    /** The copy of the creation's allocator; all null for malloc and free.
     *  Last, so that every field above keeps its offset. */
    bucketmap_allocator allocator;
} bucketmap_data;

#ifdef __cplusplus
} /* extern "C": the handle's C++ members below need C++ linkage */
#endif

#if defined(__cplusplus) && __cplusplus >= 201703L
/* The C++ layer (bucketmap.hpp) lives in namespace bucketmap_cxx, since no
 * namespace can share the name of the handle type below. The handle carries
 * the layer's names as members instead, so that C++ hosts spell them
 * bucketmap::unordered_map, bucketmap::allocator_for and so on; these
 * declarations ahead of it are what those members name. Members add nothing
 * to the handle's layout. */
namespace bucketmap_cxx {
inline namespace v0_4 {
template <class Key, class T, class Hash, class KeyEqual, class Allocator>
class unordered_map;
template <class Key, class T, class Hash, class KeyEqual, class Allocator>
class unordered_multimap;
class map_ptr;
class table_ptr;
class pool_ptr;
namespace detail {
/* What bucketmap::unordered_map<Args...> names: bucketmap.hpp gives the
 * partial specializations that name the containers; without it the primary
 * template says what is missing. */
template <class... Args>
struct unordered_map_of {
    static_assert(sizeof...(Args) == 0 && sizeof...(Args) != 0,
                  "bucketmap::unordered_map needs the C++ layer: #include <bucketmap.hpp>");
};
template <class... Args>
struct unordered_multimap_of {
    static_assert(sizeof...(Args) == 0 && sizeof...(Args) != 0,
                  "bucketmap::unordered_multimap needs the C++ layer: #include <bucketmap.hpp>");
};
template <class... Args>
struct pmr_unordered_map_of {
    static_assert(sizeof...(Args) == 0 && sizeof...(Args) != 0,
                  "bucketmap::pmr::unordered_map needs the C++ layer: #include <bucketmap.hpp>");
};
template <class... Args>
struct pmr_unordered_multimap_of {
    static_assert(sizeof...(Args) == 0 && sizeof...(Args) != 0,
                  "bucketmap::pmr::unordered_multimap needs the C++ layer: #include <bucketmap.hpp>");
};
template <class Resource>
bucketmap_allocator allocator_for_(Resource *resource) noexcept;
template <class Container, class Predicate>
typename Container::size_type erase_if_(Container &container, Predicate pred);
}  // namespace detail
}  // namespace v0_4
}  // namespace bucketmap_cxx
#endif

/**
 * The handle. Its address is fixed for the map's life.
 *
 * Compiled as C++17 or later, the struct also carries the C++ layer's names
 * (types and static functions only, so its layout is the C one): with
 * bucketmap.hpp included, bucketmap::unordered_map<Key, T>,
 * bucketmap::unordered_multimap, bucketmap::map_ptr, bucketmap::table_ptr,
 * bucketmap::pool_ptr, bucketmap::allocator_for() and bucketmap::erase_if()
 * are those of namespace bucketmap_cxx.
 */
typedef struct bucketmap {
    /** One pointer-sized slot with two views of the same address. */
    union {
        bucketmap_data *record; /**< the data record */
        bucketmap_node *e;      /**< the same address: the end sentinel */
    } data;                     /**< the record, which is also the end sentinel */
#if defined(__cplusplus) && __cplusplus >= 201703L
    /** bucketmap_cxx::unordered_map (bucketmap.hpp; without it, naming this says to include it). */
    template <class... Args>
    using unordered_map = typename ::bucketmap_cxx::detail::unordered_map_of<Args...>::type;
    /** bucketmap_cxx::unordered_multimap (bucketmap.hpp; without it, naming this says to include it). */
    template <class... Args>
    using unordered_multimap = typename ::bucketmap_cxx::detail::unordered_multimap_of<Args...>::type;
    /** The containers on a std::pmr::polymorphic_allocator: bucketmap::pmr::unordered_map<Key, T>. */
    struct pmr {
        /** bucketmap_cxx::pmr::unordered_map (bucketmap.hpp). */
        template <class... Args>
        using unordered_map = typename ::bucketmap_cxx::detail::pmr_unordered_map_of<Args...>::type;
        /** bucketmap_cxx::pmr::unordered_multimap (bucketmap.hpp). */
        template <class... Args>
        using unordered_multimap = typename ::bucketmap_cxx::detail::pmr_unordered_multimap_of<Args...>::type;
    };
    using map_ptr = ::bucketmap_cxx::map_ptr;     /**< bucketmap_cxx::map_ptr (bucketmap.hpp) */
    using table_ptr = ::bucketmap_cxx::table_ptr; /**< bucketmap_cxx::table_ptr (bucketmap.hpp) */
    using pool_ptr = ::bucketmap_cxx::pool_ptr;   /**< bucketmap_cxx::pool_ptr (bucketmap.hpp) */
    /**
     * bucketmap_cxx::allocator_for() (bucketmap.hpp).
     * @param resource a std::pmr::memory_resource.
     * @return the allocator over it.
     */
    template <class Resource>
    static bucketmap_allocator allocator_for(Resource *resource) noexcept {
        return ::bucketmap_cxx::detail::allocator_for_(resource);
    }
    /**
     * The containers' erase_if() (bucketmap.hpp), also found unqualified by ADL.
     * @param container an unordered_map or unordered_multimap.
     * @param pred called with each element; true erases it.
     * @return the number of elements erased.
     */
    template <class Container, class Predicate>
    static typename Container::size_type erase_if(Container &container, Predicate pred) {
        return ::bucketmap_cxx::detail::erase_if_(container, pred);
    }
#endif
} bucketmap;

#ifdef __cplusplus
extern "C" {
#endif

/**
 * A position, passed and returned by value. `node` is a real node, the
 * sentinel (the end position), or null (the null iterator).
 * bucketmap_iter_is_null() is 1 for both of the last two.
 */
typedef struct bucketmap_iter {
    bucketmap *map;       /**< the map the position belongs to */
    bucketmap_node *node; /**< a node, the sentinel, or null */
} bucketmap_iter;

/**
 * Make an empty map.
 * Allocates the handle and the record only; the bucket array comes with the
 * first insert. O(1).
 * @return the new handle, owned by the caller until bucketmap_delete(), or
 * null when memory runs out (nothing leaks).
 */
BUCKETMAP_API bucketmap *bucketmap_create(void);

/**
 * Make an empty map whose blocks all come from @p allocator.
 *
 * The map calls alloc() and release() wherever the default path calls
 * malloc() and free(): never for a lookup or an iteration. The context must
 * stay valid, and serve these calls, until the map is deleted. In arena
 * mode (release null) bucketmap_delete() and bucketmap_arena_clear() visit
 * no node, and the arena's owner releases the blocks after the delete.
 * O(1): two calls of alloc().
 *
 * @param allocator copied into the map, so it need not outlive the call;
 *        null gives bucketmap_create() exactly. Its alloc must not be null
 *        (asserted).
 * @return the new handle, owned by the caller until bucketmap_delete(), or
 *         null when alloc() returns null (what was allocated is released;
 *         in arena mode it is dropped).
 */
BUCKETMAP_API bucketmap *bucketmap_create_with(const bucketmap_allocator *allocator);

/**
 * Free the map: its nodes, bucket array, record and handle.
 * The values are the caller's and are not touched. Every iterator of the map
 * is invalid afterwards. O(bucket_count + count); in arena mode (see
 * bucketmap_create_with()) it visits and releases nothing: O(1).
 * @param hash the map, or null (then nothing happens).
 */
BUCKETMAP_API void bucketmap_delete(bucketmap *hash);

/**
 * Empty an arena-mode map without visiting its nodes.
 * Drops every node and leaves the map at exactly the bucket count that
 * taking its nodes one by one would leave: that follows from the count and
 * the exponent alone, and is never larger than the current one, so the
 * current bucket array is reused and nothing is allocated or released.
 * Every iterator of the map is invalid afterwards. The dropped nodes stay
 * in the arena until its owner frees it. Cost: O(bucket count left), a fill
 * of the array.
 * @param hash a map made with an allocator whose release is null (asserted).
 */
BUCKETMAP_API void bucketmap_arena_clear(bucketmap *hash);

/**
 * Add a node for @p value under @p key.
 * Duplicates are allowed: the new node goes in front of the key's run, so
 * find returns it first; a key new to its chain goes to the chain's end.
 * Before linking, grows by one exponent when count has reached bucket_count.
 * When memory runs out, no node is linked and count is unchanged, although
 * the bucket array may have grown. If only the growth fails, the node is
 * still linked into the old array and the next insert tries to grow again;
 * on a map without buckets a failed first growth returns the null iterator
 * and changes nothing. Cost: one chain walk; a growth adds
 * O(bucket_count + count).
 * @param hash the map.
 * @param key the caller-hashed key.
 * @param value the caller's value, stored as it is; never read or freed.
 * @return an iterator at the new node, or the null iterator (node null) when
 * memory runs out. Also returns the null iterator when count is INT32_MAX.
 */
BUCKETMAP_API bucketmap_iter bucketmap_insert(bucketmap *hash, uint32_t key, void *value);

/**
 * Remove the newest node of @p key and return its value.
 * After the removal, shrinks by two exponents (not below 4) when count is at
 * most bucket_count >> 3; if that shrink cannot allocate, the map keeps its
 * array and the value is still returned. Cost: one chain walk; a shrink
 * adds O(bucket_count + count).
 * @param hash the map.
 * @param key the key whose newest node goes.
 * @return the value; null when the key is absent (a stored null value looks the same).
 */
BUCKETMAP_API void *bucketmap_take(bucketmap *hash, uint32_t key);

/**
 * Remove the node at @p iter.
 * Never shrinks the map. Cost: a walk of the node's chain plus the
 * scan to the next non-empty bucket.
 * @param hash the map that holds the node.
 * @param iter a node of it or its sentinel.
 * @return an iterator at the node that followed it in traversal order (the
 * sentinel after the last). At the sentinel, returns @p iter and changes
 * nothing.
 */
BUCKETMAP_API bucketmap_iter bucketmap_erase(bucketmap *hash, bucketmap_iter iter);

/**
 * Removes the node at @p iter without computing its successor.
 *
 * The same removal as bucketmap_erase(), for a caller that does not walk on:
 * it skips the look-ahead that erase makes to find the following node, a
 * cache miss of its own in a large map. Never shrinks the map; allocates
 * nothing.
 *
 * Cost: a walk of the node's chain from its bucket head.
 *
 * @param hash the map that holds the node.
 * @param iter a node of @p hash, or its sentinel (then nothing happens);
 *             never the null iterator. The node's iterators are invalid
 *             afterwards.
 */
BUCKETMAP_API void bucketmap_erase_only(bucketmap *hash, bucketmap_iter iter);

/** Test of bucketmap_erase_if(): non-zero removes the node holding @p key and @p value. */
typedef int (*bucketmap_predicate_fn)(uint32_t key, void *value, void *user);

/**
 * Removes every node for which @p pred returns non-zero, in one walk.
 *
 * The nodes are offered in traversal order (that of bucketmap_first_node()
 * and bucketmap_iter_next()), each exactly once, and a node is unlinked and
 * freed right after @p pred accepts it: the walk keeps the link that leads
 * to the current node, so a removal costs no walk of its chain, however
 * long. Never shrinks the map; allocates nothing. @p pred must not call the
 * map (the walk goes on from the link it holds); what it does with the
 * values is the caller's affair (it may free a value it is removing).
 *
 * @param hash the map.
 * @param pred the test; called once per node.
 * @param user passed to every call of @p pred.
 * @return the number of nodes removed.
 * Cost: O(bucket_count + count), and the calls of @p pred.
 */
BUCKETMAP_API size_t bucketmap_erase_if(bucketmap *hash, bucketmap_predicate_fn pred, void *user);

/**
 * Grows the map once so that @p count nodes fit without another growth.
 *
 * Takes the map to the smallest exponent (at least 4) whose bucket count is
 * at least @p count, with one resize: a fill of @p count nodes then relinks
 * nothing, where growing step by step relinks about twice as many nodes as
 * it inserts. Never shrinks. The growth and shrink rules apply afterwards as
 * before: a take may shrink a reserved map, and inserts beyond the bucket
 * count grow it.
 *
 * The traversal order follows the bucket count, so the same inserts into a
 * reserved map and into an unreserved one are walked in different orders.
 *
 * Cost: one allocation of the new array and O(bucket_count + count) for the
 * relink of the nodes already stored.
 *
 * @param hash  the map.
 * @param count the number of nodes to make room for; 0, or a count within
 *              the current bucket count, does nothing.
 * @return 1 when the map now holds @p count nodes without growing; 0 when
 *         the new bucket array could not be allocated (the map is unchanged)
 *         or when @p count exceeds the largest bucket count, 2^30 (nothing is
 *         allocated).
 */
BUCKETMAP_API int bucketmap_reserve(bucketmap *hash, size_t count);

/**
 * Position at the first node in traversal order:
 * ascending bucket index, chain order within a bucket.
 * Cost: the scan up to the first non-empty bucket.
 * @param hash the map.
 * @return an iterator at it, or at the sentinel when the map is empty.
 */
BUCKETMAP_API bucketmap_iter bucketmap_first_node(bucketmap *hash);

/**
 * Look up @p n keys in one call.
 * Either array may be null when n is 0, which does nothing.
 * For every i < n, out[i] is exactly what bucketmap_find(hash, keys[i])
 * returns at that moment: an iterator at the newest node of keys[i], or at
 * the sentinel. Nothing past out[n - 1] is written. Changes nothing and
 * allocates nothing; repeated and absent keys are fine.
 * Cost: the chain walks of n finds, but in a map too large for the caches
 * the misses of 64 keys at a time overlap: every key's bucket slot is
 * loaded first, then every chain head (in maps of 2^19 buckets and more
 * also the second node of chains whose head is another key), then the
 * chains are walked. Batches of fewer than 8 keys, and maps of fewer than
 * 16384 buckets, where there is little to overlap, get plain finds, out of
 * line: there a loop of the inline bucketmap_find() is as fast or faster.
 * It pays from about 10^5 entries in batches of 64 keys or more (measured
 * figures: docs/performance.md, rows find_many_* in bench/results.md); batches
 * of 4 or fewer are slower than a loop of finds.
 * A chain head with a null link stops the process with find's assertion.
 * @param hash the map.
 * @param keys the n keys.
 * @param n the number of keys.
 * @param out room for n iterators, written with the results.
 */
BUCKETMAP_API void bucketmap_find_many(bucketmap *hash, const uint32_t *keys, size_t n, bucketmap_iter *out);

/**
 * The version of the library the program runs with.
 *
 * Compare it with BUCKETMAP_VERSION, the version of the headers the program
 * was compiled with: a shared library of the same SONAME may be newer than
 * those (never older, by the packages' dependencies). O(1); allocates
 * nothing and may be called from any thread at any time, before any map
 * exists.
 *
 * @return the version as "MAJOR.MINOR.PATCH", a static string that the
 *         caller must not free or write.
 */
BUCKETMAP_API const char *bucketmap_version(void);

/* ------------------------------------------------------------------------
 * Inline operations
 *
 * Lookup and iteration are defined here so that hosts, and the keyed table,
 * compile them into their own loops. Each is still an exported function of
 * the library (BUCKETMAP_API marks them, so a shared build exports them
 * although it hides inline functions): a C caller that does not inline gets
 * the library's external definition (C99 inline semantics: these are inline
 * definitions only), a C++ caller gets the one merged inline function.
 *
 * Compiled as C++ in the host, this code keeps the library's rules for the
 * record-as-sentinel: the sentinel is compared by address and never read as
 * a node, and the handle's union is only read through `record`.
 * ------------------------------------------------------------------------ */

/*
 * The casts and the null pointer of the inline code, spelled for the
 * language that compiles it: a C++ host may build with -Wold-style-cast and
 * -Wzero-as-null-pointer-constant, a C host has neither static_cast nor
 * nullptr.
 */
#if defined(__cplusplus)
#define BUCKETMAP_CAST_(type, value) (static_cast<type>(value))
#if __cplusplus >= 201103L
#define BUCKETMAP_NULL_ nullptr
#else
#define BUCKETMAP_NULL_ NULL
#endif
#else
#define BUCKETMAP_CAST_(type, value) ((type)(value))
#define BUCKETMAP_NULL_ NULL
#endif

/*
 * BUCKETMAP_INLINE: how the header's inline operations are declared (not
 * for hosts to use): `inline` in C++ and in C99 or later (an inline
 * definition; the library holds the external one), and the same meaning
 * spelled for GCC's GNU inline semantics, which -fgnu89-inline selects in a
 * C99 or later mode. The header itself needs C99 or later (declarations in
 * `for`, among others): -std=gnu89 and -std=c89 cannot compile it.
 */
#if defined(__cplusplus)
#define BUCKETMAP_INLINE inline
#elif defined(__GNUC_GNU_INLINE__)
/* GNU inline semantics (-fgnu89-inline) reverse the meaning of `inline`; this spelling keeps it an inline
 * definition. */
#define BUCKETMAP_INLINE extern __inline__ __attribute__((__gnu_inline__))
#else
#define BUCKETMAP_INLINE inline
#endif

/**
 * Not part of the documented interface, but exported: the inline operations
 * below read it in the host. bucketmap_reciprocals[bits] is
 * ceil(2^64 / bucket count of that exponent), so that BUCKETMAP_REMAINDER_
 * computes key % bucket_count with two multiplications instead of a
 * division (exact for every 32-bit key). Targets without a 128-bit product
 * take the remainder directly.
 */
BUCKETMAP_API extern const uint64_t bucketmap_reciprocals[32];

#if defined(__SIZEOF_INT128__)
/* reciprocal * key mod 2^64: the fraction of key / bucket_count, in 64 bits. */
#define BUCKETMAP_FRACTION_(key, bits) (bucketmap_reciprocals[bits] * BUCKETMAP_CAST_(uint64_t, key))
#define BUCKETMAP_REMAINDER_(key, bits, bucket_count)                                                            \
    BUCKETMAP_CAST_(uint32_t, __extension__(BUCKETMAP_CAST_(unsigned __int128, BUCKETMAP_FRACTION_(key, bits)) * \
                                                BUCKETMAP_CAST_(uint32_t, bucket_count) >>                       \
                                            64))
#else
/* key is a uint32_t already: a cast of it would be a useless one to C++. */
#define BUCKETMAP_REMAINDER_(key, bits, bucket_count) ((void)(bits), (key) % BUCKETMAP_CAST_(uint32_t, bucket_count))
#endif
#define BUCKETMAP_BUCKET_INDEX_(record, key) BUCKETMAP_REMAINDER_(key, (record)->bits, (record)->bucket_count)

/* How many buckets ahead a walk starts loading chain heads (about sixty
 * nodes at full load: as many misses as a core keeps in flight, while the
 * scan passes the buckets at a few nanoseconds each), and how many ahead it
 * starts the second node of a chain, whose head was started 48 buckets
 * earlier. */
#define BUCKETMAP_WALK_AHEAD_ 64U
#define BUCKETMAP_WALK_SECOND_AHEAD_ 16U

#if defined(__GNUC__)
#define BUCKETMAP_PREFETCH_(address) __builtin_prefetch(address)
#else
#define BUCKETMAP_PREFETCH_(address) ((void)0)
#endif

/* A walk's prefetch at bucket @i of @buckets: the chain head
 * BUCKETMAP_WALK_AHEAD_ buckets ahead, and the second node of the chain
 * BUCKETMAP_WALK_SECOND_AHEAD_ ahead, whose head was started earlier. Every
 * walk over the buckets (iteration, the map's delete) runs it at every
 * bucket it passes, so every chain gets both. */
#define BUCKETMAP_WALK_PREFETCH_(record, end, i, buckets)                                                    \
    do {                                                                                                     \
        if ((i) + BUCKETMAP_WALK_AHEAD_ < (buckets)) {                                                       \
            BUCKETMAP_PREFETCH_((record)->buckets[(i) + BUCKETMAP_WALK_AHEAD_]);                             \
            bucketmap_node *const bucketmap_nearer_ = (record)->buckets[(i) + BUCKETMAP_WALK_SECOND_AHEAD_]; \
            if (bucketmap_nearer_ != (end)) {                                                                \
                BUCKETMAP_PREFETCH_(bucketmap_nearer_->next);                                                \
            }                                                                                                \
        }                                                                                                    \
    } while (0)

#if defined(__GNUC__)
#define BUCKETMAP_NORETURN_COLD_ __attribute__((__noreturn__, __cold__))
#define BUCKETMAP_UNLIKELY_(cond) __builtin_expect(!!(cond), 0)
#elif defined(__cplusplus)
#define BUCKETMAP_NORETURN_COLD_ [[noreturn]]
#define BUCKETMAP_UNLIKELY_(cond) (cond)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define BUCKETMAP_NORETURN_COLD_ _Noreturn
#define BUCKETMAP_UNLIKELY_(cond) (cond)
#else
#define BUCKETMAP_NORETURN_COLD_
#define BUCKETMAP_UNLIKELY_(cond) (cond)
#endif

/**
 * Not part of the documented interface, but exported: the inline lookup in
 * the host calls it. Reports a chain head whose link is null (a corrupted
 * map) through the library's assertion and stops the process;
 * never returns. The inline lookup calls it for such a head only. Declared
 * noreturn and cold so that a host's loop of finds keeps the map's fields in
 * registers across the check instead of reloading them after a call that
 * could have written memory.
 * @param hash the map whose chain head is broken.
 * @param key the key whose lookup met it.
 */
BUCKETMAP_API BUCKETMAP_NORETURN_COLD_ void bucketmap_broken_head(bucketmap *hash, uint32_t key);

/**
 * Tell a position without a node. O(1).
 * @param iter an iterator of a live map.
 * @return 1 when @p iter is the null iterator or the sentinel, else 0.
 */
BUCKETMAP_API BUCKETMAP_INLINE int bucketmap_iter_is_null(bucketmap_iter iter) {
    return iter.node == BUCKETMAP_NULL_ ||
           iter.node == BUCKETMAP_CAST_(bucketmap_node *, BUCKETMAP_CAST_(void *, iter.map->data.record));
}

/**
 * The key of the node at @p iter. O(1).
 * @param iter an iterator of a live map.
 * @return the node's key; 0 at the sentinel or null iterator.
 */
BUCKETMAP_API BUCKETMAP_INLINE uint32_t bucketmap_iter_key(bucketmap_iter iter) {
    return bucketmap_iter_is_null(iter) ? 0 : iter.node->key;
}

/**
 * The value of the node at @p iter. O(1).
 * @param iter an iterator of a live map.
 * @return the node's value; null at the sentinel or null iterator.
 */
BUCKETMAP_API BUCKETMAP_INLINE void *bucketmap_iter_data(bucketmap_iter iter) {
    return bucketmap_iter_is_null(iter) ? BUCKETMAP_NULL_ : iter.node->value;
}

/**
 * Position at the newest node of @p key.
 * Iterating on from a hit yields the
 * older nodes of the key, then the rest of the map. Allocates nothing.
 * Cost: one remainder and one chain walk.
 * @param hash the map.
 * @param key the key to look up.
 * @return an iterator at that node, or at the sentinel when the key is
 * absent (bucketmap_iter_is_null() is 1).
 */
BUCKETMAP_API BUCKETMAP_INLINE bucketmap_iter bucketmap_find(bucketmap *hash, uint32_t key) {
    bucketmap_data *const record = hash->data.record;
    bucketmap_node *const end = BUCKETMAP_CAST_(bucketmap_node *, BUCKETMAP_CAST_(void *, record));
    bucketmap_iter found;
    found.map = hash;
    found.node = end;
    if (record->bucket_count == 0) {
        return found;
    }
    bucketmap_node *n = record->buckets[BUCKETMAP_BUCKET_INDEX_(record, key)];
    if (n == end) {
        return found;
    }
    if (BUCKETMAP_UNLIKELY_(n->next == BUCKETMAP_NULL_)) {
        bucketmap_broken_head(hash, key);
    }
    while (n->key != key) {
        n = n->next;
        if (n == end) {
            return found;
        }
    }
    found.node = n;
    return found;
}

/**
 * Step to the following position.
 * A walk from
 * bucketmap_first_node() visits every node once; it costs count plus
 * bucket_count, since empty buckets are scanned.
 * @param iter a node of its map, or its sentinel; never the null iterator.
 * @return the next node, the sentinel after the last node, or the null
 * iterator when @p iter was already the sentinel.
 */
BUCKETMAP_API BUCKETMAP_INLINE bucketmap_iter bucketmap_iter_next(bucketmap_iter iter) {
    bucketmap_data *const record = iter.map->data.record;
    bucketmap_node *const end = BUCKETMAP_CAST_(bucketmap_node *, BUCKETMAP_CAST_(void *, record));
    bucketmap_iter next;
    next.map = iter.map;
    if (iter.node == end) {
        next.node = record->sentinel_next; /* past the end: the null iterator */
        return next;
    }
    next.node = iter.node->next;
    if (next.node != end) {
        return next;
    }
    /* A walk of a large map waits on cache misses, one per node: the scan
     * starts chains ahead of it. */
    const uint32_t buckets = BUCKETMAP_CAST_(uint32_t, record->bucket_count);
    for (uint32_t i = BUCKETMAP_BUCKET_INDEX_(record, iter.node->key) + 1; i < buckets; ++i) {
        BUCKETMAP_WALK_PREFETCH_(record, end, i, buckets);
        if (record->buckets[i] != end) {
            next.node = record->buckets[i];
            return next;
        }
    }
    return next; /* at the sentinel */
}

/**
 * Figures that describe how a map's nodes spread over its buckets, as
 * bucketmap_get_stats() counts them. A hash that spreads its keys well keeps
 * longest_chain and longest_run near the tail of chain_lengths; a
 * longest_run far above it means many nodes share one key (for a keyed
 * table: many keys share one hash, the mark of a poor or attacked hash).
 */
typedef struct bucketmap_stats {
    size_t count;            /**< nodes */
    size_t bucket_count;     /**< buckets; 0 while the map has no buckets */
    size_t buckets_used;     /**< buckets whose chain holds a node */
    size_t longest_chain;    /**< nodes in the longest chain */
    size_t longest_run;      /**< nodes in the longest run of one key */
    size_t chain_lengths[9]; /**< buckets holding 0, 1, ..., 7 nodes; [8]: 8 or more */
} bucketmap_stats;

/**
 * Counts how the map's nodes spread over its buckets.
 *
 * Reads the map and writes only `*out`; allocates nothing. It is one of the
 * calls that may run on one map from many threads at once (see the
 * concurrency paragraph at the top of this header). The chain_lengths
 * entries add up to bucket_count; in a map without buckets every figure is
 * 0.
 *
 * Cost: one walk of every bucket and every node, O(bucket_count + count).
 *
 * @param hash the map; null stops the process with the assertion "hash".
 * @param out  receives the figures; the caller owns it.
 */
BUCKETMAP_API void bucketmap_get_stats(const bucketmap *hash, bucketmap_stats *out);

#ifdef __cplusplus
}
#endif

#endif /* BUCKETMAP_H */
