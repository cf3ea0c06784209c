// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The keyed table: items {key, value} stored in a bucket map under the
// key's hash. Only the map's exported operations are used.

// Assertions stay active in every build type, Release included.
#undef NDEBUG

#include "bucketmap_table.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <span>

namespace {

// The position of the stored item whose key equals `key`, or a null
// iterator, scanning from `it`: the newest node of hash `h`, or the end. The
// scan covers only the run of nodes under `h` (newest first): a node with
// another key ends it, since a key's nodes are contiguous. A node without an
// item stops the scan too, so that remove can report it. The first node
// needs no key test: find returns the newest node of `h` itself. Inlined
// into each caller: the lookup is a few loads and two callbacks, and a call
// of its own costs a good part of a get.
[[gnu::always_inline]] inline bucketmap_iter scan_run(bucketmap_table *ht, bucketmap_iter it, const void *key,
                                                      uint32_t h) {
    if (bucketmap_iter_is_null(it)) {
        return {ht->map, nullptr};
    }
    do {
        auto *item = static_cast<bucketmap_table_item *>(bucketmap_iter_data(it));
        if (item == nullptr || ht->compare_fn(item->key, key) == 0) {
            return it;
        }
        it = bucketmap_iter_next(it);
    } while (!bucketmap_iter_is_null(it) && bucketmap_iter_key(it) == h);
    return {ht->map, nullptr};
}

[[gnu::always_inline]] inline bucketmap_iter find_position(bucketmap_table *ht, const void *key, uint32_t h) {
    return scan_run(ht, bucketmap_find(ht->map, h), key, h);
}

[[gnu::always_inline]] inline bucketmap_table_item *bucketmap_table_find_item(bucketmap_table *ht, const void *key,
                                                                              uint32_t h) {
    return static_cast<bucketmap_table_item *>(bucketmap_iter_data(find_position(ht, key, h)));
}

// The batched calls take their keys in groups of this many: start loading
// every caller's key, hash the group, look the hashes up in one
// bucketmap_find_many(), then start loading every found item, then every
// stored key, and only then compare, so that the misses of a whole group
// overlap at each step.
constexpr size_t kGetGroup = BUCKETMAP_TABLE_GET_GROUP;
static_assert(BUCKETMAP_TABLE_SET_GROUP == kGetGroup && BUCKETMAP_TABLE_REMOVE_GROUP == kGetGroup,
              "the batched calls share their staging");

// Below this many buckets (the staged lookups' own threshold) a table's
// chains and items stay in the caches: a set or remove that searches again
// after the staging pays for the staging's lookups twice and gains nothing.
constexpr int32_t kStageFromBuckets = int32_t{1} << 14;

// hashes[j] = hash_fn(keys[j]) for a group of `m` keys. A hash waits on its
// key; where the caller's keys are scattered, the group's loads overlap only
// when they are all started first.
void hash_group(bucketmap_table *ht, const void *const *keys, size_t m, uint32_t *hashes) {
    for (size_t j = 0; j < m; ++j) {
        BUCKETMAP_PREFETCH_(keys[j]);
    }
    for (size_t j = 0; j < m; ++j) {
        hashes[j] = ht->hash_fn(keys[j]);
    }
}

// The staging of a group of `m` keys, up to the comparisons: hashes[j] is
// hash_fn(keys[j]), and found[j] is the newest node of that hash, whose item
// and stored key are on their way into the cache.
void stage_group(bucketmap_table *ht, const void *const *keys, size_t m, uint32_t *hashes, bucketmap_iter *found) {
    hash_group(ht, keys, m, hashes);
    bucketmap_find_many(ht->map, hashes, m, found);
    // The data of an absent hash is null: a prefetch of it is a no-op.
    for (size_t j = 0; j < m; ++j) {
        BUCKETMAP_PREFETCH_(bucketmap_iter_data(found[j]));
    }
    for (size_t j = 0; j < m; ++j) {
        if (const auto *item = static_cast<const bucketmap_table_item *>(bucketmap_iter_data(found[j]))) {
            BUCKETMAP_PREFETCH_(item->key);
        }
    }
}

// The table's blocks (its record and the items) go through these two, as
// the map's do through its own: malloc() and free() without an allocator,
// the hooks with one; an arena drops what it would free.
void *block_alloc(const bucketmap_allocator &allocator, size_t size) {
    return allocator.alloc == nullptr ? std::malloc(size) : allocator.alloc(allocator.context, size);
}

void block_release(const bucketmap_allocator &allocator, void *block, size_t size) {
    if (allocator.alloc == nullptr) {
        std::free(block);
    } else if (allocator.release != nullptr && block != nullptr) {
        allocator.release(allocator.context, block, size);
    }
}

bool is_arena(const bucketmap_allocator &allocator) {
    return allocator.alloc != nullptr && allocator.release == nullptr;
}

void release_item(bucketmap_table *ht, void *item) {
    block_release(ht->allocator, item, sizeof(bucketmap_table_item));
}

// bucketmap_table_set() with the hash already made. Returns false when an
// allocation failed; the table is then as it was (but for a growth).
bool set_hashed(bucketmap_table *ht, const void *key, void *value, uint32_t h) {
    if (bucketmap_table_item *found = bucketmap_table_find_item(ht, key, h)) {
        found->value = value;
        return true;
    }
    auto *item = static_cast<bucketmap_table_item *>(block_alloc(ht->allocator, sizeof(bucketmap_table_item)));
    if (item == nullptr) {
        return false;
    }
    item->key = key;
    item->value = value;
    if (bucketmap_iter_is_null(bucketmap_insert(ht->map, h, item))) {
        release_item(ht, item);
        return false;
    }
    return true;
}

// bucketmap_table_remove() with the hash already made. Erase's successor
// is not needed here, and its look-ahead is a miss of its own.
void remove_hashed(bucketmap_table *ht, const void *key, uint32_t h) {
    const bucketmap_iter it = find_position(ht, key, h);
    if (bucketmap_iter_is_null(it)) {
        return;
    }
    void *item = bucketmap_iter_data(it);
    assert(item);
    release_item(ht, item);
    bucketmap_erase_only(ht->map, it);
}

// The new entry {key, null} under h, for a key that is not stored.
void **insert_absent(bucketmap_table *ht, const void *key, uint32_t h, int *inserted) {
    auto *item = static_cast<bucketmap_table_item *>(block_alloc(ht->allocator, sizeof(bucketmap_table_item)));
    if (item == nullptr) {
        return nullptr;
    }
    item->key = key;
    item->value = nullptr;
    if (bucketmap_iter_is_null(bucketmap_insert(ht->map, h, item))) {
        release_item(ht, item);
        return nullptr;
    }
    if (inserted != nullptr) {
        *inserted = 1;
    }
    return &item->value;
}

// bucketmap_table_upsert() with the hash already made: the entry's value
// slot, made as {key, null} when the key is absent; null when an allocation
// failed, the table then as it was (but for a growth). A present key costs
// exactly what a get costs.
void **upsert_hashed(bucketmap_table *ht, const void *key, uint32_t h, int *inserted) {
    if (bucketmap_table_item *found = bucketmap_table_find_item(ht, key, h)) {
        if (inserted != nullptr) {
            *inserted = 0;
        }
        return &found->value;
    }
    return insert_absent(ht, key, h, inserted);
}

// One key of an upsert_many group: `staged` is where the staging found
// its hash (null when the group was not staged), `grown` the mask of the
// hashes the group has inserted under (see bucketmap_table_upsert_many()).
void **upsert_in_group(bucketmap_table *ht, const void *key, uint32_t h, const bucketmap_iter *staged, uint64_t &grown,
                       int *made) {
    const uint64_t bit = uint64_t{1} << (h % 64);
    void **slot = nullptr;
    if (staged != nullptr && (grown & bit) == 0) {
        auto *item = static_cast<bucketmap_table_item *>(bucketmap_iter_data(scan_run(ht, *staged, key, h)));
        slot = item != nullptr ? &item->value : insert_absent(ht, key, h, made);
    } else {
        slot = upsert_hashed(ht, key, h, made);
    }
    if (*made != 0) {
        grown |= bit;
    }
    return slot;
}

// remove_if's test, run by the map's walk on every node: the host's
// predicate on the node's item, and the item freed before the map unlinks
// a node that it accepts.
struct removal_test {
    bucketmap_table *ht;
    bucketmap_table_predicate_fn pred;
    void *user;
};

int remove_if_item(uint32_t /*hash*/, void *value, void *context) {
    const auto *test = static_cast<const removal_test *>(context);
    auto *item = static_cast<bucketmap_table_item *>(value);
    assert(item);
    if (test->pred(item->key, item->value, test->user) == 0) {
        return 0;
    }
    release_item(test->ht, item);
    return 1;
}

// The hashes of a group that set_many or remove_many then searches key by
// key: in a table beyond the caches the group's lookups are staged first, a
// warm-up whose results are not kept; below kStageFromBuckets the staging
// would only be paid twice.
void hash_and_warm_group(bucketmap_table *ht, const void *const *keys, size_t m, uint32_t *hashes) {
    if (ht->map->data.record->bucket_count >= kStageFromBuckets) {
        bucketmap_iter found[kGetGroup];
        stage_group(ht, keys, m, hashes, found);
    } else {
        hash_group(ht, keys, m, hashes);
    }
}

// The table's walks (foreach, destroy) go through the bucket array by index,
// never from a node's key, in blocks of kWalkBlock buckets, with four blocks
// in flight: the indices of a block's non-empty buckets are gathered (a pass
// over the array alone, whose branch does not wait on a node) and their
// chain heads started; a block later, with the heads in, the heads' items
// and the second nodes are started; a block later, the second nodes' items
// and the third nodes; a block later still, the block's chains are visited.
// So no step waits on the load of the node before it. A chain's fourth and
// later nodes are loaded when the visit reaches them. Measured at 10^6
// entries, the fourth block gained 5 to 8% over three; blocks of 32 or 128
// buckets measured as 64 do.
constexpr uint32_t kWalkBlock = 64;
// Below this many buckets a plain walk is faster (see the map's walks).
constexpr int32_t kStagedWalkFromBuckets = int32_t{1} << 14;

// The staged walk's state: the indices of the non-empty buckets of the
// four blocks in flight, and the stages that start their loads.
class WalkBlocks {
public:
    static constexpr uint32_t kStages = 4;

    explicit WalkBlocks(bucketmap *map)
        : buckets_(map->data.record->buckets),
          end_(reinterpret_cast<bucketmap_node *>(map->data.record)),
          count_(static_cast<uint32_t>(map->data.record->bucket_count)) {}

    [[nodiscard, gnu::always_inline]] uint32_t blocks() const { return (count_ + kWalkBlock - 1) / kWalkBlock; }

    // Gathers the non-empty buckets of `block` and starts their heads.
    [[gnu::always_inline]] void gather(uint32_t block) {
        uint32_t *const out = used_[block % kStages];
        const uint32_t last = std::min(count_, (block + 1) * kWalkBlock);
        uint32_t k = 0;
        for (uint32_t i = block * kWalkBlock; i < last; ++i) {
            bucketmap_node *const head = buckets_[i];
            BUCKETMAP_PREFETCH_(head);
            out[k] = i;
            k += head != end_ ? 1 : 0;
        }
        used_count_[block % kStages] = k;
    }

    // With the heads of `block` in: starts their items and second nodes.
    [[gnu::always_inline]] void start_second(uint32_t block) const {
        for (const uint32_t i : used(block)) {
            const bucketmap_node *const head = buckets_[i];
            BUCKETMAP_PREFETCH_(head->value);
            BUCKETMAP_PREFETCH_(head->next);
        }
    }

    // With the second nodes of `block` in: starts their items and the third.
    [[gnu::always_inline]] void start_third(uint32_t block) const {
        for (const uint32_t i : used(block)) {
            if (const bucketmap_node *const second = buckets_[i]->next; second != end_) {
                BUCKETMAP_PREFETCH_(second->value);
                BUCKETMAP_PREFETCH_(second->next);
            }
        }
    }

    // The non-empty buckets of `block`, as gathered.
    [[nodiscard, gnu::always_inline]] std::span<const uint32_t> used(uint32_t block) const {
        return {used_[block % kStages], used_count_[block % kStages]};
    }

    // Calls visit on the nodes of bucket i while it returns true; false
    // when one returned false.
    template <class Visit>
    [[nodiscard, gnu::always_inline]] bool visit_chain(uint32_t i, const Visit &visit) const {
        for (bucketmap_node *node = buckets_[i]; node != end_;) {
            bucketmap_node *const next = node->next;
            if (!visit(node)) {
                return false;
            }
            node = next;
        }
        return true;
    }

private:
    bucketmap_node *const *buckets_;
    bucketmap_node *end_;
    uint32_t count_;
    uint32_t used_[kStages][kWalkBlock];
    uint32_t used_count_[kStages] = {};
};

// Calls visit(node) for every node of `map` in traversal order (ascending
// bucket, chain order) while visit returns true. visit may free the node it
// is given (its `next` is read before the call), and nothing else of the
// map; one that changes the bucket array must return false, which ends the
// walk at once.
// The same walk bucket by bucket, for arrays too small for the staging to pay.
template <class Visit>
[[gnu::always_inline]] inline void walk_items_plain(bucketmap_data *record, const Visit &visit) {
    bucketmap_node *const end = reinterpret_cast<bucketmap_node *>(record);
    bucketmap_node *const *const buckets = record->buckets;
    for (int32_t i = 0; i < record->bucket_count; ++i) {
        for (bucketmap_node *node = buckets[i]; node != end;) {
            bucketmap_node *const next = node->next;
            if (!visit(node)) {
                return;
            }
            node = next;
        }
    }
}

template <class Visit>
void walk_items(bucketmap *map, const Visit &visit) {
    bucketmap_data *const record = map->data.record;
    if (record->bucket_count < kStagedWalkFromBuckets) {
        walk_items_plain(record, visit);
        return;
    }
    WalkBlocks walk(map);
    const uint32_t blocks = walk.blocks();
    for (uint32_t block = 0; block < blocks + 3; ++block) {
        if (block < blocks) {
            walk.gather(block);
        }
        if (block >= 1 && block <= blocks) {
            walk.start_second(block - 1);
        }
        if (block >= 2 && block <= blocks + 1) {
            walk.start_third(block - 2);
        }
        if (block >= 3) {
            for (const uint32_t i : walk.used(block - 3)) {
                if (!walk.visit_chain(i, visit)) {
                    return;
                }
            }
        }
    }
}

}  // namespace

extern "C" {

bucketmap_table *bucketmap_table_create(bucketmap_table_hash_fn hash_fn, bucketmap_table_compare_fn compare_fn) {
    return bucketmap_table_create_with(hash_fn, compare_fn, nullptr);
}

bucketmap_table *bucketmap_table_create_with(bucketmap_table_hash_fn hash_fn, bucketmap_table_compare_fn compare_fn,
                                             const bucketmap_allocator *allocator) {
    assert(allocator == nullptr || allocator->alloc);
    const bucketmap_allocator copy = allocator != nullptr ? *allocator : bucketmap_allocator{};
    auto *ht = static_cast<bucketmap_table *>(block_alloc(copy, sizeof(bucketmap_table)));
    if (ht == nullptr) {
        return nullptr;
    }
    ht->map = allocator != nullptr ? bucketmap_create_with(&copy) : bucketmap_create();
    if (ht->map == nullptr) {
        block_release(copy, ht, sizeof(bucketmap_table));
        return nullptr;
    }
    ht->hash_fn = hash_fn;
    ht->compare_fn = compare_fn;
    ht->allocator = copy;
    return ht;
}

void bucketmap_table_set(bucketmap_table *ht, const void *key, void *value) {
    assert(ht);
    set_hashed(ht, key, value, ht->hash_fn(key));
}

int bucketmap_table_reserve(bucketmap_table *ht, size_t count) {
    assert(ht);
    return bucketmap_reserve(ht->map, count);
}

// The sets of a group go one by one after the staging: each may insert or
// grow, so each searches again, now in the cache. The staging's results are
// only a warm-up.
size_t bucketmap_table_set_many(bucketmap_table *ht, const void *const *keys, void *const *values, size_t n) {
    assert(ht);
    for (size_t first = 0; first < n; first += kGetGroup) {
        const size_t m = std::min(kGetGroup, n - first);
        uint32_t hashes[kGetGroup];
        hash_and_warm_group(ht, keys + first, m, hashes);
        for (size_t j = 0; j < m; ++j) {
            if (!set_hashed(ht, keys[first + j], values[first + j], hashes[j])) {
                return first + j;
            }
        }
    }
    return n;
}

void *bucketmap_table_get(bucketmap_table *ht, const void *key) {
    assert(ht);
    const bucketmap_table_item *item = bucketmap_table_find_item(ht, key, ht->hash_fn(key));
    return item != nullptr ? item->value : nullptr;
}

void bucketmap_table_get_many(bucketmap_table *ht, const void *const *keys, size_t n, void **values) {
    assert(ht);
    for (size_t first = 0; first < n; first += kGetGroup) {
        const size_t m = std::min(kGetGroup, n - first);
        const void *const *const group = keys + first;
        uint32_t hashes[kGetGroup];
        bucketmap_iter found[kGetGroup];
        stage_group(ht, group, m, hashes, found);
        for (size_t j = 0; j < m; ++j) {
            const auto *item = static_cast<const bucketmap_table_item *>(
                bucketmap_iter_data(scan_run(ht, found[j], group[j], hashes[j])));
            values[first + j] = item != nullptr ? item->value : nullptr;
        }
    }
}

void bucketmap_table_remove(bucketmap_table *ht, const void *key) {
    assert(ht);
    remove_hashed(ht, key, ht->hash_fn(key));
}

// As in set_many, the removes of a group search again after the staging: an
// earlier remove of the group may have freed a node the staging found.
void bucketmap_table_remove_many(bucketmap_table *ht, const void *const *keys, size_t n) {
    assert(ht);
    for (size_t first = 0; first < n; first += kGetGroup) {
        const size_t m = std::min(kGetGroup, n - first);
        uint32_t hashes[kGetGroup];
        hash_and_warm_group(ht, keys + first, m, hashes);
        for (size_t j = 0; j < m; ++j) {
            remove_hashed(ht, keys[first + j], hashes[j]);
        }
    }
}

int bucketmap_table_lookup(bucketmap_table *ht, const void *key, const void **stored_key, void **value) {
    assert(ht);
    const bucketmap_table_item *item = bucketmap_table_find_item(ht, key, ht->hash_fn(key));
    if (item == nullptr) {
        return 0;
    }
    if (stored_key != nullptr) {
        *stored_key = item->key;
    }
    if (value != nullptr) {
        *value = item->value;
    }
    return 1;
}

void **bucketmap_table_upsert(bucketmap_table *ht, const void *key, int *inserted) {
    assert(ht);
    return upsert_hashed(ht, key, ht->hash_fn(key), inserted);
}

// Staged as get_many is, in a table beyond the caches, and the staging's
// lookups are kept where they still hold: the upserts of a group only add
// nodes, and neither an insert nor a growth moves or frees one, so a hash
// under which the group has inserted nothing yet has the very run the
// staging found. Its key is then looked for in that run and, when absent,
// inserted with no second search: the same comparisons, in the same order,
// as an upsert makes. A key whose hash may have gained a node in the group
// (a 64-bit mask of the hashes inserted so far, which can only err towards
// this side) takes the full upsert.
size_t bucketmap_table_upsert_many(bucketmap_table *ht, const void *const *keys, size_t n, void **slots[],
                                   int inserted[]) {
    assert(ht);
    for (size_t first = 0; first < n; first += kGetGroup) {
        const size_t m = std::min(kGetGroup, n - first);
        uint32_t hashes[kGetGroup];
        bucketmap_iter found[kGetGroup];
        const bool staged = ht->map->data.record->bucket_count >= kStageFromBuckets;
        if (staged) {
            stage_group(ht, keys + first, m, hashes, found);
        } else {
            hash_group(ht, keys + first, m, hashes);
        }
        uint64_t grown = 0;  // bit h % 64 for every hash inserted under in this group
        for (size_t j = 0; j < m; ++j) {
            const size_t i = first + j;
            int made = 0;
            void **const slot = upsert_in_group(ht, keys[i], hashes[j], staged ? &found[j] : nullptr, grown, &made);
            if (slot != nullptr && inserted != nullptr) {
                inserted[i] = made;
            }
            if (slot == nullptr) {
                return i;
            }
            slots[i] = slot;
        }
    }
    return n;
}

int bucketmap_table_take(bucketmap_table *ht, const void *key, const void **stored_key, void **value) {
    assert(ht);
    const bucketmap_iter it = find_position(ht, key, ht->hash_fn(key));
    if (bucketmap_iter_is_null(it)) {
        return 0;
    }
    auto *item = static_cast<bucketmap_table_item *>(bucketmap_iter_data(it));
    assert(item);
    if (stored_key != nullptr) {
        *stored_key = item->key;
    }
    if (value != nullptr) {
        *value = item->value;
    }
    release_item(ht, item);
    bucketmap_erase_only(ht->map, it);
    return 1;
}

size_t bucketmap_table_remove_if(bucketmap_table *ht, bucketmap_table_predicate_fn pred, void *user) {
    assert(ht);
    removal_test test{ht, pred, user};
    return bucketmap_erase_if(ht->map, remove_if_item, &test);
}

bucketmap_table_iter bucketmap_table_first(bucketmap_table *ht) {
    assert(ht);
    return {bucketmap_first_node(ht->map)};
}

bucketmap_table_iter bucketmap_table_iter_remove(bucketmap_table *ht, bucketmap_table_iter it) {
    assert(ht);
    if (bucketmap_iter_is_null(it.pos)) {
        return it;
    }
    void *item = bucketmap_iter_data(it.pos);
    assert(item);
    release_item(ht, item);
    return {bucketmap_erase(ht->map, it.pos)};
}

// The header's inline iterator calls are exported functions of this library
// too: this keeps one external definition of each here, for C callers that
// do not inline them (C99 inline definitions provide none).
namespace {
[[gnu::used]] const struct {
    decltype(&bucketmap_table_iter_done) iter_done;
    decltype(&bucketmap_table_next) next;
    decltype(&bucketmap_table_iter_key) iter_key;
    decltype(&bucketmap_table_iter_value) iter_value;
} exported_table_inlines = {&bucketmap_table_iter_done, &bucketmap_table_next, &bucketmap_table_iter_key,
                            &bucketmap_table_iter_value};
}  // namespace

// Equivalent to taking the first node of the traversal until none is left,
// without rescanning the emptied buckets before every take: in a table of
// kStagedWalkFromBuckets buckets or more, the staged walk of foreach and
// destroy visits the nodes in that order, and each visited
// node is the head of its chain (everything before it is gone), the newest
// of its hash, so the take of its key removes exactly it. A take may shrink
// the map and relink the rest into a new array: the walk then stops and
// starts over on the new one. The shrinks, and so the final bucket count,
// depend only on the count at each take.
// An arena's table drops its items with the nodes and needs no walk.
void bucketmap_table_clear(bucketmap_table *ht) {
    assert(ht);
    if (is_arena(ht->allocator)) {
        bucketmap_arena_clear(ht->map);
        return;
    }
    bucketmap_data *const record = ht->map->data.record;
    while (record->count != 0 && record->bucket_count >= kStagedWalkFromBuckets) {
        bucketmap_node *const *const array = record->buckets;
        walk_items(ht->map, [&](const bucketmap_node *node) {
            release_item(ht, bucketmap_take(ht->map, node->key));
            return record->buckets == array;
        });
    }
    // A small table: the node-by-node walk, which continues on its
    // successor after a shrink and starts over when a pass leaves entries.
    while (record->count != 0) {
        for (bucketmap_iter it = bucketmap_first_node(ht->map); !bucketmap_iter_is_null(it);) {
            const bucketmap_iter next = bucketmap_iter_next(it);
            release_item(ht, bucketmap_take(ht->map, bucketmap_iter_key(it)));
            it = next;
        }
    }
}

// foreach steps through the bucket array by index, so that no step waits on
// the node before it, and starts its loads in stages ahead of the visit:
// see walk_items().
void bucketmap_table_foreach(bucketmap_table *ht, bucketmap_table_foreach_fn fn, void *user) {
    assert(ht);
    walk_items(ht->map, [&](bucketmap_node *node) {
        const auto *item = static_cast<const bucketmap_table_item *>(node->value);
        fn(item->key, item->value, user);
        return true;
    });
}

size_t bucketmap_table_size(const bucketmap_table *ht) {
    assert(ht);
    return static_cast<size_t>(ht->map->data.record->count);
}

void bucketmap_table_get_stats(const bucketmap_table *ht, bucketmap_stats *out) {
    assert(ht);
    bucketmap_get_stats(ht->map, out);
}

void bucketmap_table_destroy(bucketmap_table *ht) {
    assert(ht);
    const bucketmap_allocator allocator = ht->allocator;
    if (is_arena(allocator)) {
        bucketmap_delete(ht->map);
        return;
    }
    walk_items(ht->map, [&](const bucketmap_node *node) {
        release_item(ht, node->value);
        return true;
    });
    bucketmap_delete(ht->map);
    block_release(allocator, ht, sizeof(bucketmap_table));
}

}  // extern "C"

// The ready-made key functions and SipHash-2-4.
//
// XXH3 comes from the xxHash header in its inline mode: every function of it
// is compiled into this file as a static one, so the library neither links
// libxxhash nor exports any of its symbols, and the public header does not
// include it.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

#if !defined(XXH_VERSION_NUMBER) || XXH_VERSION_NUMBER < 800
#error "bucketmap_str_hash needs XXH3 from xxHash 0.8.0 or later"
#endif

namespace {

// 64 bits to 32: both halves count.
constexpr uint32_t fold64(uint64_t h) {
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// MurmurHash3's 64-bit finaliser: a bijection with full avalanche.
constexpr uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdU;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53U;
    x ^= x >> 33;
    return x;
}

uint64_t load_u64(const void *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
int three_way(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// SipHash reads its message and key as little-endian words on every target.
uint64_t load_le64(const unsigned char *p) {
    uint64_t w = load_u64(p);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#elif !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "unknown byte order"
#endif
    return w;
}

// The last 0 to 7 bytes of the message, as the low bytes of a little-endian word.
uint64_t load_le_tail(const unsigned char *p, size_t n) {
    uint64_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        w |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return w;
}

constexpr uint64_t rotl(uint64_t x, unsigned b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    uint64_t v0, v1, v2, v3;
};

void sip_round(SipState &s) {
    s.v0 += s.v1;
    s.v1 = rotl(s.v1, 13);
    s.v1 ^= s.v0;
    s.v0 = rotl(s.v0, 32);
    s.v2 += s.v3;
    s.v3 = rotl(s.v3, 16);
    s.v3 ^= s.v2;
    s.v0 += s.v3;
    s.v3 = rotl(s.v3, 21);
    s.v3 ^= s.v0;
    s.v2 += s.v1;
    s.v1 = rotl(s.v1, 17);
    s.v1 ^= s.v2;
    s.v2 = rotl(s.v2, 32);
}

// One message word: two compression rounds.
void sip_compress(SipState &s, uint64_t m) {
    s.v3 ^= m;
    sip_round(s);
    sip_round(s);
    s.v0 ^= m;
}

}  // namespace

extern "C" {

uint32_t bucketmap_str_hash(const void *key) {
    assert(key);
    return fold64(XXH3_64bits(key, std::strlen(static_cast<const char *>(key))));
}

int bucketmap_str_compare(const void *stored_key, const void *key) {
    assert(stored_key && key);
    return std::strcmp(static_cast<const char *>(stored_key), static_cast<const char *>(key));
}

uint32_t bucketmap_u64_hash(const void *key) {
    assert(key);
    return fold64(mix64(load_u64(key)));
}

int bucketmap_u64_compare(const void *stored_key, const void *key) {
    assert(stored_key && key);
    return three_way(load_u64(stored_key), load_u64(key));
}

uint32_t bucketmap_ptr_hash(const void *key) {
    return fold64(mix64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key))));
}

int bucketmap_ptr_compare(const void *stored_key, const void *key) {
    return three_way(reinterpret_cast<uintptr_t>(stored_key), reinterpret_cast<uintptr_t>(key));
}

uint64_t bucketmap_siphash(const void *data, size_t len, const uint8_t key[16]) {
    assert(key);
    const uint64_t k0 = load_le64(key);
    const uint64_t k1 = load_le64(key + 8);
    // The initial state: the key against "somepseudorandomlygeneratedbytes".
    SipState s = {k0 ^ 0x736f6d6570736575U, k1 ^ 0x646f72616e646f6dU, k0 ^ 0x6c7967656e657261U,
                  k1 ^ 0x7465646279746573U};
    const auto *p = static_cast<const unsigned char *>(data);
    const size_t whole = len - len % 8;
    for (size_t i = 0; i < whole; i += 8) {
        sip_compress(s, load_le64(p + i));
    }
    // The last block: the remaining bytes, and the length's low byte on top.
    // A null message of length 0 reads nothing.
    sip_compress(s, (len % 8 != 0 ? load_le_tail(p + whole, len % 8) : 0) | static_cast<uint64_t>(len & 0xff) << 56);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) {
        sip_round(s);
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // extern "C"
