/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/**
 * @file bucketmap_table.h
 * @brief bucketmap_table: a key/value table over the caller's own keys,
 * built on the bucket map.
 *
 * The caller supplies a hash callback and a comparison callback at creation.
 * Each entry is a small item {key, value} stored as the value of one bucket
 * map node, under hash_fn(key) as that node's key. Keys and values are the
 * caller's: the table never frees, copies or reads through them; only the
 * callbacks look at keys.
 *
 * The callback contract:
 *  - hash_fn is called exactly once per set, get and remove, before any
 *    comparison, and never by create, clear, foreach or destroy;
 *  - compare_fn(stored_key, key) gets the stored item's key first and
 *    returns 0 for equal keys; it is called only for stored items with the
 *    same hash as the key, newest first, so a key whose hash is absent costs
 *    no comparison at all;
 *  - keys that compare equal must hash equally, or a set may store a second
 *    item for the same key.
 *
 * Failures are silent by design: a set that runs out of memory leaves the
 * table as it was (the map may have grown). A null table given to any
 * operation but create is a breach of contract, caught by an assertion
 * (expression "ht") that stays active in every build type.
 *
 * Threads. These calls never write to the table: bucketmap_table_get(),
 * bucketmap_table_get_many() (it writes only the caller's `values` array),
 * bucketmap_table_lookup() (it writes only the caller's outputs),
 * bucketmap_table_foreach(), the iterator's bucketmap_table_first(),
 * bucketmap_table_next(), bucketmap_table_iter_done(),
 * bucketmap_table_iter_key() and bucketmap_table_iter_value(),
 * bucketmap_table_size() and bucketmap_table_get_stats(). Any number of threads may make them at once
 * on one table, as long as no thread writes it meanwhile. The callbacks run
 * inside the call, on the calling thread, so hash_fn and compare_fn must
 * then be safe to call from several threads at once (a pure function of the
 * keys is), and so must a foreach callback, which keeps the promise only if
 * it writes nothing shared without its own synchronisation (its user
 * pointer, one per thread, say) and reads the table through these calls
 * only. Every other call (set, remove, clear, destroy) needs exclusive use
 * of the table. Distinct tables share nothing.
 *
 * The header is valid C11 and C++; the functions have C linkage.
 */
#ifndef BUCKETMAP_TABLE_H
#define BUCKETMAP_TABLE_H

#include "bucketmap.h"
#include "bucketmap_version.h"

/*
 * BUCKETMAP_API (see bucketmap.h) marks this header's functions too. While
 * the shared libbucketmap_table itself is compiled (BUCKETMAP_BUILDING_TABLE),
 * it exports them, and only them: the map's declarations above stay unmarked
 * there, so the table library exports none of the map's inline operations.
 */
#if defined(BUCKETMAP_BUILDING_TABLE) && defined(__GNUC__)
#undef BUCKETMAP_API
#define BUCKETMAP_API __attribute__((__visibility__("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Hash of a key. Called once per set, get and remove. */
typedef uint32_t (*bucketmap_table_hash_fn)(const void *key);
/** 0 when the stored key equals the probe key, anything else when they differ. */
typedef int (*bucketmap_table_compare_fn)(const void *stored_key, const void *key);
/** Per-entry callback of foreach; gets the item's key and value and the user pointer. */
typedef void (*bucketmap_table_foreach_fn)(const void *key, void *value, void *user);

/** One entry: the value of exactly one map node, under hash_fn(key). Owned by the table. */
typedef struct bucketmap_table_item {
    const void *key; /**< the key as it was first stored for this entry */
    void *value;     /**< the current value */
} bucketmap_table_item;

/** A table. Owns its record, its bucket map and its items. */
typedef struct bucketmap_table {
    bucketmap *map;                        /**< the items, under their keys' hashes */
    bucketmap_table_hash_fn hash_fn;       /**< hash of a key */
    bucketmap_table_compare_fn compare_fn; /**< 0 when keys are equal */
    /** The copy of the creation's allocator, for the record and the items;
     *  all null for malloc and free. Last, so every field above keeps its
     *  offset. */
    bucketmap_allocator allocator;
} bucketmap_table;

/**
 * Make an empty table.
 * The callbacks are stored, not called, and not checked for null. O(1).
 * @param hash_fn the hash of a key.
 * @param compare_fn 0 when two keys are equal.
 * @return the table, owned by the caller until bucketmap_table_destroy(),
 * or null when memory runs out (nothing leaks).
 */
BUCKETMAP_API bucketmap_table *bucketmap_table_create(bucketmap_table_hash_fn hash_fn,
                                                      bucketmap_table_compare_fn compare_fn);

/**
 * Make an empty table whose blocks all come from @p allocator: its record,
 * its items and its map's (see bucketmap_create_with()).
 *
 * Items are taken and given back where the default path mallocs and frees
 * them; a lookup or foreach never calls the allocator. In arena mode
 * (release null) clear and destroy visit no entry: clear costs a fill of
 * the bucket array that is left, destroy O(1). The arena's owner frees the
 * blocks, after the destroy. O(1): three calls of alloc().
 *
 * @param hash_fn as for bucketmap_table_create().
 * @param compare_fn as for bucketmap_table_create().
 * @param allocator copied into the table; null gives
 *        bucketmap_table_create() exactly. Its alloc must not be null
 *        (asserted).
 * @return the table, owned by the caller until bucketmap_table_destroy(), or
 *         null when alloc() returns null (what was allocated is released, or
 *         dropped in arena mode).
 */
BUCKETMAP_API bucketmap_table *bucketmap_table_create_with(bucketmap_table_hash_fn hash_fn,
                                                           bucketmap_table_compare_fn compare_fn,
                                                           const bucketmap_allocator *allocator);

/**
 * Map @p key to @p value.
 * A key already present (by compare_fn) gets the new value; its item keeps
 * the key pointer it was first stored with, and the old value is neither
 * returned nor freed. A new key costs one item and one map node. When
 * either allocation fails, the table is left as it was (the bucket array may
 * have grown) and nothing is reported. Cost: one hash, the comparisons
 * within the key's hash run, and an insert (a growth now and then).
 * @param ht the table.
 * @param key the caller's key, stored as it is.
 * @param value the caller's value, stored as it is.
 */
BUCKETMAP_API void bucketmap_table_set(bucketmap_table *ht, const void *key, void *value);

/**
 * Look up @p key.
 * Allocates nothing. Cost: one hash, one chain walk, the comparisons within
 * the key's hash run.
 * @param ht the table.
 * @param key the key to look up.
 * @return the value stored under @p key, or null when absent (a stored null
 * value looks the same).
 */
BUCKETMAP_API void *bucketmap_table_get(bucketmap_table *ht, const void *key);

/** The number of keys that bucketmap_table_get_many() takes at a time. */
#define BUCKETMAP_TABLE_GET_GROUP 64

/**
 * Look up @p n keys in one call.
 * Either array may be null when n is 0, which does nothing.
 * For every i < n, values[i] is what bucketmap_table_get(ht, keys[i])
 * returns: the stored value, or null when the key is absent. Nothing past
 * values[n - 1] is written. Allocates nothing and changes nothing.
 * The callback contract holds key by key: hash_fn once per key, compare_fn
 * only against the stored entries of that key's hash, newest first, and not
 * at all for a key whose hash is absent. The order of the calls differs from
 * n gets: the keys are taken in groups of BUCKETMAP_TABLE_GET_GROUP (64; the
 * last group may be shorter), and for each group hash_fn is called for
 * every key of the group in order, then the comparisons of the group's first
 * key are made, then those of its second key, and so on.
 * Cost: the work of n gets, but in a table too large for the caches the
 * misses of a group overlap: the group's keys are all started loading
 * before the first is hashed (a hint: no key is read before hash_fn reads
 * it), its chain lookups go through one
 * bucketmap_find_many(), then every found item and every stored key is
 * loaded ahead of the comparisons. It pays from about 10^5 entries in
 * batches of 16 keys or more, most in batches of 64 or more (measured
 * figures: performance.md in the project's docs/ folder); a batch of one
 * key is slower than the loop.
 * @param ht the table.
 * @param keys the n keys.
 * @param n the number of keys.
 * @param values room for n values, written with the results.
 */
BUCKETMAP_API void bucketmap_table_get_many(bucketmap_table *ht, const void *const *keys, size_t n, void **values);

/** The number of pairs that bucketmap_table_set_many() takes at a time. */
#define BUCKETMAP_TABLE_SET_GROUP 64

/**
 * Makes room for @p count entries, so that filling the table up to that
 * many grows its bucket map no more.
 *
 * bucketmap_reserve() on the table's map: one resize to the smallest bucket
 * count of at least @p count (17 or more), never a shrink. It pays where
 * the table's fill would otherwise grow step by step through many resizes;
 * before a fill with bucketmap_table_set_many(), the reserved table's
 * larger array costs each set a miss of its own, which the batching hides.
 * A clear still shrinks the table as it empties.
 *
 * The entries of a reserved table are walked (foreach) in another order than
 * those of the same sets into an unreserved one, since the bucket counts
 * differ.
 *
 * Calls no callback. Cost: one allocation and a relink of the entries
 * already stored.
 *
 * @param ht    the table.
 * @param count the entries to make room for; 0, or a count within the
 *              current bucket count, does nothing.
 * @return 1 when the table now holds @p count entries without growing; 0
 *         when the bucket array could not be allocated (the table is
 *         unchanged) or @p count exceeds 2^30 (nothing is allocated).
 */
BUCKETMAP_API int bucketmap_table_reserve(bucketmap_table *ht, size_t count);

/**
 * Sets @p n pairs in one call: keys[i] to values[i], for i from 0 up.
 *
 * The table ends exactly as after bucketmap_table_set(ht, keys[i],
 * values[i]) for every i in order: a key given twice in the batch keeps the
 * key pointer of its first set and gets the later value; the growth of the
 * bucket map happens at the same sets, so the traversal order is the same
 * too. The caller keeps owning keys and values; the table stores the
 * pointers.
 *
 * The callback contract holds pair by pair: hash_fn exactly once per pair,
 * compare_fn only against stored entries of the pair's hash, newest first,
 * stored key first (and so also against an entry made earlier in the same
 * batch). The order of the calls differs from @p n sets: the pairs are taken
 * in groups of BUCKETMAP_TABLE_SET_GROUP (64; the last group may be shorter),
 * and for each group hash_fn is called for every key of the group in order,
 * then the group's pairs are set one after another with their comparisons.
 *
 * Cost: the work of @p n sets, but in a table beyond the caches the lookup
 * misses of a group overlap: its keys are loaded and hashed first, then its
 * chains, items and stored keys are loaded together before the first set.
 * Into a table reserved for the whole fill (bucketmap_table_reserve()) it is
 * the fastest way to build a large table (measured figures: bulk.md in the
 * project's docs/ folder).
 *
 * @param ht     the table.
 * @param keys   the n keys; may be null when @p n is 0.
 * @param values the n values; may be null when @p n is 0.
 * @param n      the number of pairs; 0 does nothing.
 * @return @p n when every pair is stored. When an allocation fails (the item
 *         or the map node of a new key), the index i of that pair: the pairs
 *         before i are stored exactly as i sets store them, pair i and the
 *         later ones are not applied, nothing leaks, and, as after a failed
 *         set, the bucket array may have grown. The keys after i in i's
 *         group have been hashed already; later groups have not.
 */
BUCKETMAP_API size_t bucketmap_table_set_many(bucketmap_table *ht, const void *const *keys, void *const *values,
                                              size_t n);

/**
 * Drop the entry of @p key, if any, and free its item.
 * The caller's key and value are not touched. Never shrinks the bucket
 * array. Cost: as get, plus the unlink.
 * @param ht the table.
 * @param key the key to remove.
 */
BUCKETMAP_API void bucketmap_table_remove(bucketmap_table *ht, const void *key);

/** The number of keys that bucketmap_table_remove_many() takes at a time. */
#define BUCKETMAP_TABLE_REMOVE_GROUP 64

/**
 * Removes the entries of @p n keys in one call.
 *
 * The table ends exactly as after bucketmap_table_remove(ht, keys[i]) for
 * every i in order: absent keys are ignored, and a key given twice is
 * removed once. The items of the removed entries are freed; the caller's
 * keys and values are not touched. Never shrinks the bucket array and
 * allocates nothing.
 *
 * The callback contract holds key by key, as for remove: hash_fn exactly
 * once per key, compare_fn only against stored entries of the key's hash,
 * newest first, stored key first, and not at all for a key whose hash is
 * absent. The keys are taken in groups of BUCKETMAP_TABLE_REMOVE_GROUP (64;
 * the last group may be shorter): for each group hash_fn is called for every
 * key in order, then the group's keys are removed one after another with
 * their comparisons.
 *
 * Cost: the work of @p n removes, with the lookup misses of a group
 * overlapped as in bucketmap_table_get_many(); it pays in tables beyond the
 * caches (measured figures: bulk.md in the project's docs/ folder).
 *
 * @param ht   the table.
 * @param keys the n keys; may be null when @p n is 0.
 * @param n    the number of keys; 0 does nothing.
 */
BUCKETMAP_API void bucketmap_table_remove_many(bucketmap_table *ht, const void *const *keys, size_t n);

/**
 * Looks @p key up, telling a stored null value from an absent key.
 *
 * Writes only through @p stored_key and @p value, and never to the table;
 * allocates nothing. Like get, it is one of the calls that many threads may
 * make at once (see the top of this header). Cost: as get.
 *
 * @param ht         the table.
 * @param key        the key to look up.
 * @param stored_key where non-null, receives the key as it was first stored
 *                   for the entry (the pointer given to the set that made it).
 * @param value      where non-null, receives the entry's value.
 * @return 1 when @p key is stored, the outputs then written; 0 when it is
 *         absent, the outputs untouched.
 */
BUCKETMAP_API int bucketmap_table_lookup(bucketmap_table *ht, const void *key, const void **stored_key, void **value);

/**
 * Get-or-insert: the address of the value slot of @p key's entry, made
 * first as {key, NULL} when the key is absent.
 *
 * One hash call and one search: a present key costs what a get costs; an
 * absent one also what the inserting set costs (one item, one map node, a
 * growth now and then). Storing through the returned slot sets the entry's
 * value; the table never reads it. Items never move, so the slot stays
 * valid until that entry is removed (remove, take, remove_many, remove_if,
 * iter_remove), or the table is cleared or destroyed; a growth does not move
 * it. When an allocation fails (the item or the map node), the result is
 * null and the table is unchanged, apart from a bucket array that may have
 * grown, as for set; @p inserted is not written then. The callback contract
 * is that of set.
 *
 * @param ht       the table.
 * @param key      the caller's key, stored as it is when it is new.
 * @param inserted where non-null, receives 1 when the entry was made by
 *                 this call, 0 when the key was there already.
 * @return the entry's value slot, or null when memory ran out.
 */
BUCKETMAP_API void **bucketmap_table_upsert(bucketmap_table *ht, const void *key, int *inserted);

/**
 * The batched get-or-insert: bucketmap_table_upsert() for @p n keys, in
 * order.
 *
 * The table and the results end exactly as after slots[i] =
 * bucketmap_table_upsert(ht, keys[i], &inserted[i]) for every i in order:
 * a key that occurs twice in the batch gets the same slot, inserted 1 (when
 * it was new) and then 0. The keys are staged in groups of
 * BUCKETMAP_TABLE_SET_GROUP, as bucketmap_table_set_many() stages them:
 * hash_fn is called for every key of a group in order, exactly once per
 * key, then the group's keys are upserted one after another with their
 * comparisons (compare_fn only against stored entries of the key's hash,
 * stored key first). When an allocation fails at key i, the call stops
 * there: slots[j] and inserted[j] are written for every j < i and stay
 * valid as upsert's slots do, nothing at or after index i is written, the
 * keys before i are in the table and key i and the later ones are not
 * applied; nothing leaks, and the bucket array may have grown. The keys
 * after i in i's group have been hashed already; later groups have not.
 *
 * Cost: the work of @p n upserts, with the lookup misses of a group
 * overlapped as in bucketmap_table_set_many() in a table beyond the caches.
 *
 * @param ht       the table.
 * @param keys     the n keys; may be null when @p n is 0.
 * @param n        the number of keys; 0 does nothing.
 * @param slots    room for n slots; may be null when @p n is 0.
 * @param inserted null, or room for n flags (1 where the call made the
 *                 entry, 0 where the key was there).
 * @return @p n when every key is stored, else the index of the first key
 *         that could not be stored.
 */
BUCKETMAP_API size_t bucketmap_table_upsert_many(bucketmap_table *ht, const void *const *keys, size_t n, void **slots[],
                                                 int inserted[]);

/**
 * Removes the entry of @p key and hands back its stored key and value.
 *
 * For a host that owns its keys: the stored key, which may be another
 * pointer than @p key, can be freed after the call. Frees the item as
 * remove does; the caller's key and value are not touched. Never shrinks the
 * bucket array; allocates nothing. Callback contract and cost: as remove.
 *
 * @param ht         the table.
 * @param key        the key to remove.
 * @param stored_key where non-null, receives the entry's stored key.
 * @param value      where non-null, receives the entry's value.
 * @return 1 when the entry was there and is removed, the outputs written;
 *         0 when @p key is absent, the outputs untouched.
 */
BUCKETMAP_API int bucketmap_table_take(bucketmap_table *ht, const void *key, const void **stored_key, void **value);

/** Test of bucketmap_table_remove_if(): non-zero removes the entry of @p key and @p value. */
typedef int (*bucketmap_table_predicate_fn)(const void *key, void *value, void *user);

/**
 * Removes every entry for which @p pred returns non-zero, in one walk.
 *
 * The entries are offered in foreach's order, each exactly once, as
 * pred(stored key, value, @p user); an accepted entry's item is freed and
 * its node unlinked before the walk goes on. The caller's keys and values
 * are not touched by the table: @p pred may free the key and value of an
 * entry it accepts. @p pred must not call the table, not even to read it
 * (the walk holds a position in the map). Calls no hash_fn or compare_fn.
 * Never shrinks the bucket array; allocates nothing. Cost:
 * O(bucket_count + count), a long chain included, and the calls of @p pred.
 *
 * @param ht   the table.
 * @param pred the test, called once per entry.
 * @param user passed to every call of @p pred.
 * @return the number of entries removed.
 */
BUCKETMAP_API size_t bucketmap_table_remove_if(bucketmap_table *ht, bucketmap_table_predicate_fn pred, void *user);

/**
 * A position in a table's walk, passed and returned by value: an entry, or
 * the end (bucketmap_table_iter_done() is 1 there).
 *
 * A walk from bucketmap_table_first() through bucketmap_table_next() visits
 * every entry once, in foreach's order, and may stop at any point: no state
 * is kept outside the iterator, so two tables can be walked side by side
 * and a walk resumed later, while the iterator stays valid.
 *
 * What invalidates an iterator: a set, upsert, set_many, upsert_many or
 * reserve that inserts or grows (the map may relink every entry); removing
 * the iterator's own entry other than through bucketmap_table_iter_remove()
 * (remove, take, remove_many, remove_if); clear; destroy. It stays valid
 * across a set or upsert of a key that is present, and across the removal
 * of other entries, which never shrinks the table (an entry removed before
 * the walk reaches it is then not visited).
 */
typedef struct bucketmap_table_iter {
    bucketmap_iter pos; /**< the position in the table's map: a node, or the end */
} bucketmap_table_iter;

/**
 * The first entry of the table's walk, in foreach's order.
 *
 * Reads the table only, like foreach. Cost: the scan up to the first
 * non-empty bucket.
 *
 * @param ht the table.
 * @return an iterator at the first entry, or the end when the table is
 *         empty.
 */
BUCKETMAP_API bucketmap_table_iter bucketmap_table_first(bucketmap_table *ht);

/**
 * 1 at the end of the walk, 0 at an entry. O(1); reads the table only.
 * @param it an iterator of a live table.
 * @return whether @p it is past the last entry.
 */
BUCKETMAP_API BUCKETMAP_INLINE int bucketmap_table_iter_done(bucketmap_table_iter it) {
    return bucketmap_iter_is_null(it.pos);
}

/**
 * The following entry of the walk. Reads the table only. A whole walk costs
 * count plus bucket_count, as foreach does.
 * @param it an iterator of a live table.
 * @return the next entry, or the end after the last one; at the end, @p it
 *         itself.
 */
BUCKETMAP_API BUCKETMAP_INLINE bucketmap_table_iter bucketmap_table_next(bucketmap_table_iter it) {
    if (!bucketmap_iter_is_null(it.pos)) {
        it.pos = bucketmap_iter_next(it.pos);
    }
    return it;
}

/**
 * The stored key of the entry at @p it: the key as it was first stored. O(1).
 * @param it an iterator of a live table.
 * @return the key; null at the end.
 */
BUCKETMAP_API BUCKETMAP_INLINE const void *bucketmap_table_iter_key(bucketmap_table_iter it) {
    return bucketmap_iter_is_null(it.pos) ? BUCKETMAP_NULL_
                                          : BUCKETMAP_CAST_(const bucketmap_table_item *, it.pos.node->value)->key;
}

/**
 * The value of the entry at @p it. O(1).
 * @param it an iterator of a live table.
 * @return the value; null at the end (and for a stored null value).
 */
BUCKETMAP_API BUCKETMAP_INLINE void *bucketmap_table_iter_value(bucketmap_table_iter it) {
    return bucketmap_iter_is_null(it.pos) ? BUCKETMAP_NULL_
                                          : BUCKETMAP_CAST_(const bucketmap_table_item *, it.pos.node->value)->value;
}

/**
 * Removes the entry at @p it and returns the iterator at its successor.
 *
 * Frees the item as remove does; the caller's key and value are not
 * touched (read them first to free them). A walk that removes as it goes,
 * it = bucketmap_table_iter_remove(ht, it) where it drops an entry and
 * bucketmap_table_next(it) where it keeps one, visits every entry exactly
 * once and none twice: removal never shrinks the table. Other iterators at
 * the removed entry are invalid afterwards; those at other entries stay
 * valid. Calls no callback.
 *
 * Cost: the walk of the entry's chain from its bucket head to it, plus the
 * step to the successor; in a chain of many entries that the walk keeps
 * (keys that share a bucket or a hash), bucketmap_table_remove_if() does the
 * same removals without the chain walks.
 *
 * @param ht the table that @p it walks.
 * @param it an iterator at an entry of @p ht; at the end nothing happens.
 * @return the iterator at the entry that followed the removed one, or the
 *         end; at the end, @p it itself.
 */
BUCKETMAP_API bucketmap_table_iter bucketmap_table_iter_remove(bucketmap_table *ht, bucketmap_table_iter it);

/**
 * Drop every entry and free every item; calls no callback.
 * The table stays usable; its bucket array shrinks as it empties,
 * to the size that removing the entries one by one with shrinking takes
 * leaves (never below 17 buckets once it had any). Cost: linear in entries
 * plus buckets, about as much as a destroy. In arena mode (see
 * bucketmap_table_create_with()) it visits no entry and ends at the same
 * bucket count: a fill of the bucket array that is left.
 * @param ht the table.
 */
BUCKETMAP_API void bucketmap_table_clear(bucketmap_table *ht);

/**
 * Call @p fn (key, value, @p user) for every entry, in the map's traversal
 * order (ascending bucket, chain order, newest first within one hash).
 * @p fn must not set, remove, clear or destroy on this table. Cost: entries
 * plus buckets. In a table of 2^14 buckets or more the walk goes through
 * the bucket array by index, in blocks of 64 buckets, and starts the loads
 * of the chains' first three nodes and their items up to three blocks ahead
 * of @p fn, so that in a table beyond the caches it does not wait on each
 * entry in turn; destroy, clear and remove_if walk the same way.
 * @param ht the table.
 * @param fn the per-entry callback.
 * @param user passed to every call of @p fn.
 */
BUCKETMAP_API void bucketmap_table_foreach(bucketmap_table *ht, bucketmap_table_foreach_fn fn, void *user);

/**
 * Free every item, the bucket map and the table.
 * Calls no callback; keys and values are not touched. Cost: entries plus
 * buckets; in arena mode O(1), the blocks left to the arena's owner.
 * @param ht the table.
 */
BUCKETMAP_API void bucketmap_table_destroy(bucketmap_table *ht);

/**
 * The number of entries in the table.
 *
 * Reads one field; allocates nothing and calls no callback. O(1).
 *
 * @param ht the table; null stops the process with the assertion "ht".
 * @return the number of entries (distinct keys, by compare_fn).
 */
BUCKETMAP_API size_t bucketmap_table_size(const bucketmap_table *ht);

/**
 * Counts how the table's entries spread over its map's buckets:
 * bucketmap_get_stats() of the map underneath.
 *
 * There every entry is one node under its key's hash, so longest_run is
 * the largest number of entries whose keys share one hash value, and
 * longest_chain the largest number sharing one bucket. With a hash that
 * spreads its keys, both stay near the tail of chain_lengths (a handful of
 * nodes, and a run above 2 is rare by chance); a longest_run in the
 * hundreds means keys chosen to collide, or a hash that ignores part of the
 * key, and every set, get and remove of those keys compares against all of
 * them (untrusted-keys.md in the project's docs/ folder).
 *
 * Allocates nothing, calls no callback, writes only `*out`; safe from many
 * threads at once like get. Cost: O(bucket_count + entries).
 *
 * @param ht  the table; null stops the process with the assertion "ht".
 * @param out receives the figures; the caller owns it.
 */
BUCKETMAP_API void bucketmap_table_get_stats(const bucketmap_table *ht, bucketmap_stats *out);

/*
 * Ready-made key functions: hash_fn and compare_fn pairs for the common kinds
 * of key (none of them keyed), and the keyed hash for keys from outside.
 */

/**
 * Hash of a NUL-terminated string: XXH3 (64 bits, no seed) of its bytes up
 * to the NUL, the NUL itself excluded, folded to 32 bits by XORing the two
 * halves. A bucketmap_table_hash_fn, to pair with bucketmap_str_compare().
 *
 * Reads the string once up to its NUL and nothing past it; any alignment.
 * The bytes are hashed as they are (no case folding, no locale), so strings
 * that bucketmap_str_compare() finds equal always hash equally, wherever
 * they are stored. A pure function: allocates nothing, safe from several
 * threads at once. Cost: linear in the length.
 *
 * Not keyed, so not for keys that an attacker may choose: hash those with
 * bucketmap_siphash() under a secret (untrusted-keys.md in the project's
 * docs/ folder). The values are not stable: a later version may hash the
 * same key to another value, so do not store or send them.
 *
 * @param key the string; null stops the process with the assertion "key".
 * @return the 32-bit hash.
 */
BUCKETMAP_API uint32_t bucketmap_str_hash(const void *key);

/**
 * Compares two NUL-terminated strings, as strcmp() does. A
 * bucketmap_table_compare_fn, to pair with bucketmap_str_hash().
 *
 * Reads both strings up to the first difference or their NUL.
 *
 * @param stored_key the stored string; must not be null (asserted).
 * @param key the probe string; must not be null (asserted).
 * @return 0 when the strings are equal byte for byte; otherwise strcmp()'s
 *         sign: negative when @p stored_key sorts first (bytes as unsigned
 *         char), positive when it sorts after. The table only tests for 0.
 */
BUCKETMAP_API int bucketmap_str_compare(const void *stored_key, const void *key);

/**
 * Hash of the uint64_t that @p key points at. A bucketmap_table_hash_fn, to
 * pair with bucketmap_u64_compare(): the key is the address of the caller's
 * number, and two addresses holding the same number are the same key.
 *
 * The mix is MurmurHash3's 64-bit finaliser (xorshift 33, multiply, xorshift
 * 33, multiply, xorshift 33), folded to 32 bits by XORing the two halves. It
 * is a bijection of the 64 bits in which every input bit flips each output
 * bit with a probability near one half, so counters, multiples of a large
 * power of two and numbers that differ only in their high half all spread
 * over the buckets; it costs two multiplications, and it mixes the value
 * itself, so the hash of a number is the same on every byte order.
 *
 * Reads 8 bytes at @p key, at any alignment (copied out, never read through
 * a uint64_t pointer). A pure function: allocates nothing, safe from several
 * threads at once. O(1).
 *
 * Not keyed, so not for keys that an attacker may choose: hash those with
 * bucketmap_siphash() under a secret (untrusted-keys.md in the project's
 * docs/ folder). The values are not stable: a later version may hash the
 * same key to another value, so do not store or send them.
 *
 * @param key points at the number; null stops the process with the
 *        assertion "key".
 * @return the 32-bit hash.
 */
BUCKETMAP_API uint32_t bucketmap_u64_hash(const void *key);

/**
 * Compares the uint64_t numbers that @p stored_key and @p key point at. A
 * bucketmap_table_compare_fn, to pair with bucketmap_u64_hash().
 *
 * Reads 8 bytes at each, at any alignment.
 *
 * @param stored_key points at the stored number; must not be null (asserted).
 * @param key points at the probe number; must not be null (asserted).
 * @return 0 when the numbers are equal, -1 when the stored one is smaller,
 *         1 when it is larger. The table only tests for 0.
 */
BUCKETMAP_API int bucketmap_u64_compare(const void *stored_key, const void *key);

/**
 * Hash of the pointer @p key itself, for tables keyed by identity: the
 * address is the key, and what it points at is never read (it may be any
 * value, null included, and need not point at anything).
 *
 * Objects are aligned, so the low bits of their addresses are mostly zero
 * and neighbours differ in a few middle bits, and on a 64-bit target a plain
 * cast to 32 bits would drop the high half (addresses 4 GiB apart would
 * collide). The address is therefore mixed as bucketmap_u64_hash() mixes a
 * number (MurmurHash3's 64-bit finaliser over the address widened to 64
 * bits, folded to 32): every bit of it counts, and aligned neighbours get
 * unrelated hashes. A bucketmap_table_hash_fn, to pair with
 * bucketmap_ptr_compare(). A pure function, O(1).
 *
 * Not keyed, so not for keys that an attacker may choose: hash those with
 * bucketmap_siphash() under a secret (untrusted-keys.md in the project's
 * docs/ folder). The values are not stable: a later version may hash the
 * same key to another value, so do not store or send them.
 *
 * @param key the pointer; any value.
 * @return the 32-bit hash.
 */
BUCKETMAP_API uint32_t bucketmap_ptr_hash(const void *key);

/**
 * Compares two pointers by address. A bucketmap_table_compare_fn, to pair
 * with bucketmap_ptr_hash(): two keys are equal only when they are the same
 * address, whatever they point at. Reads nothing through them; null is a
 * valid key. O(1).
 *
 * @param stored_key the stored pointer.
 * @param key the probe pointer.
 * @return 0 for the same address, -1 when @p stored_key is the lower
 *         address (as uintptr_t), 1 when it is the higher. The table only
 *         tests for 0.
 */
BUCKETMAP_API int bucketmap_ptr_compare(const void *stored_key, const void *key);

/**
 * SipHash-2-4 (Aumasson and Bernstein, "SipHash: a fast short-input PRF",
 * 2012): the keyed 64-bit hash of the @p len bytes at @p data under the
 * 128-bit @p key, with two compression rounds per 8-byte block and four
 * finalisation rounds.
 *
 * The hash for keys from outside: under a secret key drawn at random when
 * the program starts, nobody who does not know it can choose keys whose
 * hashes collide. The table's hash_fn takes no context, so the host wraps
 * it, with the secret in a variable written once before the table exists
 * (untrusted-keys.md in the project's docs/ folder shows the wrapper and the
 * drawing):
 * @code{.c}
 * static uint8_t secret[16]; // filled by getrandom() at start
 * static uint32_t hash_key(const void *key) {
 *     uint64_t h = bucketmap_siphash(key, strlen(key), secret);
 *     return (uint32_t)(h ^ (h >> 32));
 * }
 * @endcode
 * The message and the key are read as little-endian words, so the result is
 * the same on every target and byte order, and it is stable: it is the
 * published function and will not change between versions. Reads exactly
 * @p len bytes at @p data and 16 at @p key, at any alignment; allocates
 * nothing; a pure function, safe from any number of threads at once. Cost:
 * linear in @p len, about one round pair per 8 bytes plus a fixed
 * finalisation.
 *
 * @param data the message; may be null when @p len is 0.
 * @param len the message's length in bytes.
 * @param key the 16-byte secret key; must not be null (asserted).
 * @return the 64-bit hash.
 */
BUCKETMAP_API uint64_t bucketmap_siphash(const void *data, size_t len, const uint8_t key[16]);

#ifdef __cplusplus
}
#endif

#endif /* BUCKETMAP_TABLE_H */
