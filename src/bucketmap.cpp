// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The bucket map: chains of allocated nodes hanging off a bucket array whose
// size comes from a fixed table, all ending at the map's record.
//
// The record as sentinel, in well-defined C++: the sentinel is only ever
// compared by address and never accessed as a node. Where a walk needs the
// sentinel's `next`, it reads the record's own sentinel_next instead (always
// null), and the handle's union is only ever read through `record`, the
// member that bucketmap_create() writes; the node view is formed with a cast
// and never dereferenced. C callers may use `data.e` freely.

// Assertions stay active in every build type, Release included.
#undef NDEBUG

#include "bucketmap.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <span>
#include <type_traits>

static_assert(offsetof(bucketmap_node, next) == 0, "a link is the first field of a node");
static_assert(offsetof(bucketmap_data, sentinel_next) == offsetof(bucketmap_node, next),
              "the record's null link stands where a node keeps its next");
static_assert(alignof(bucketmap_data) >= alignof(bucketmap_node),
              "the record's address is a properly aligned node address");
static_assert(sizeof(bucketmap) == sizeof(bucketmap_data *), "the handle is one pointer-sized slot");
static_assert(sizeof(bucketmap_data *) == sizeof(bucketmap_node *),
              "both views of the handle's slot have the same size");
static_assert(std::is_standard_layout_v<bucketmap_node> && std::is_standard_layout_v<bucketmap_data> &&
                  std::is_standard_layout_v<bucketmap> && std::is_standard_layout_v<bucketmap_iter>,
              "the records are plain C layouts");
static_assert(std::is_trivially_copyable_v<bucketmap_iter>, "iterators are passed by value");

namespace {

constexpr int kMinBits = 4;
// 2^30 buckets is the largest count that fits bucket_count's int32_t.
constexpr int kMaxBits = 30;

// (1 << bits) + prime_deltas[bits] is the bucket count for exponent bits.
constexpr uint8_t prime_deltas[32] = {0, 0,  1, 3,  1, 5,  3, 3, 1, 9,  7,  5, 3, 9, 25, 3,
                                      1, 21, 3, 21, 7, 15, 9, 5, 3, 29, 15, 0, 0, 0, 0,  0};

constexpr int32_t bucket_count_for(int bits) {
    return static_cast<int32_t>((uint32_t{1} << bits) + prime_deltas[bits]);
}
static_assert(bucket_count_for(kMinBits) == 17 && bucket_count_for(kMaxBits) == (int32_t{1} << 30));

// ceil(2^64 / d) for the bucket count d of exponent bits. With it,
// (M * key mod 2^64) * d / 2^64 is exactly key % d for every 32-bit key and
// every d below 2^32. Exponent 0 (d = 1, no buckets) wraps to 0 and is
// never used to index.
constexpr uint64_t reciprocal_for(int bits) {
    return UINT64_MAX / ((uint64_t{1} << bits) + prime_deltas[bits]) + 1;
}

}  // namespace

extern "C" constexpr uint64_t bucketmap_reciprocals[32] = {
    reciprocal_for(0),  reciprocal_for(1),  reciprocal_for(2),  reciprocal_for(3),  reciprocal_for(4),
    reciprocal_for(5),  reciprocal_for(6),  reciprocal_for(7),  reciprocal_for(8),  reciprocal_for(9),
    reciprocal_for(10), reciprocal_for(11), reciprocal_for(12), reciprocal_for(13), reciprocal_for(14),
    reciprocal_for(15), reciprocal_for(16), reciprocal_for(17), reciprocal_for(18), reciprocal_for(19),
    reciprocal_for(20), reciprocal_for(21), reciprocal_for(22), reciprocal_for(23), reciprocal_for(24),
    reciprocal_for(25), reciprocal_for(26), reciprocal_for(27), reciprocal_for(28), reciprocal_for(29),
    reciprocal_for(30), reciprocal_for(31)};

namespace {

// Reports like the C library's assert() and aborts. The text is passed in
// because the check is written with the well-defined sentinel test, while
// the report names it in terms of the public records.
[[noreturn]] void assertion_failed(const char *expr, const char *file, unsigned line, const char *func) {
#if defined(__GLIBC__)
    __assert_fail(expr, file, line, func);
#else
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, func, expr);
    std::abort();
#endif
}

#define BUCKETMAP_ASSERT(cond, text) \
    ((cond) ? static_cast<void>(0) : assertion_failed(text, __FILE__, __LINE__, __func__))

// Every block of a map is taken and given back through these two: malloc()
// and free() where the map has no allocator (the same calls the map has
// always made, a free of a null array included), the instance's hooks where
// it has one. An arena (no release) drops its blocks; hooks never see null.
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

size_t array_bytes(int32_t bucket_count) {
    return static_cast<size_t>(bucket_count) * sizeof(bucketmap_node *);
}

bucketmap_node *sentinel_of(bucketmap_data *record) {
    return reinterpret_cast<bucketmap_node *>(record);
}

// key % bucket_count, through the header's reciprocal where the target has a
// 128-bit product: the same code the inline lookup runs in the host.
constexpr uint32_t bucket_index(int bits, int32_t bucket_count, uint32_t key) {
    return BUCKETMAP_REMAINDER_(key, bits, bucket_count);
}

uint32_t bucket_index(const bucketmap_data *record, uint32_t key) {
    return bucket_index(record->bits, record->bucket_count, key);
}

// The keys on which a wrong reciprocal would show first.
constexpr bool remainder_is_exact(int bits) {
    const auto d = static_cast<uint32_t>(bucket_count_for(bits));
    const uint32_t keys[] = {0,
                             1,
                             d - 1,
                             d,
                             d + 1,
                             2 * d - 1,
                             2 * d,
                             UINT32_MAX / d * d - 1,
                             UINT32_MAX / d * d,
                             uint32_t{1} << 31,
                             UINT32_MAX - 1,
                             UINT32_MAX};
    return std::ranges::all_of(
        keys, [&](uint32_t key) { return bucket_index(bits, static_cast<int32_t>(d), key) == key % d; });
}
static_assert([] {
    for (int bits = kMinBits; bits <= kMaxBits; ++bits) {
        if (!remainder_is_exact(bits)) {
            return false;
        }
    }
    return true;
}());

// How far ahead of the relink the rehash starts its loads, in old buckets
// (at a load of one, about as many nodes): the old chain's head; once that
// is in, its second node and its new bucket slot; once those are in, the
// third node, the second node's slot and the head of the new chain that the
// first run joins. Without them every node of a map beyond the caches costs
// two or three misses in a row.
//
// A shrink starts them only from kStagedShrinkFromBuckets old buckets. It
// finds at most one node per eight old buckets, so the heads of the next
// non-empty buckets are in flight together without help: a take-all pass of
// 10^5 entries (shrinks from 2^17 buckets down) measured about a tenth
// slower with the staged loads. From 2^20 buckets, runs at 10^6 and 10^7
// entries showed no difference above the noise either way, and the shrinks
// there keep them as a growth does.
constexpr int32_t kRelinkHeadAhead = 64;
constexpr int32_t kRelinkSecondAhead = 32;
constexpr int32_t kRelinkThirdAhead = 12;
constexpr int32_t kStagedShrinkFromBuckets = int32_t{1} << 20;

// The staged loads for the relink of old bucket i + kRelinkHeadAhead and the
// two stages behind it; slot_of(node) is the node's slot in the new array.
template <class SlotOf>
[[gnu::always_inline]] inline void start_relink_loads(bucketmap_node *const *old, int32_t i, const bucketmap_node *end,
                                                      const SlotOf &slot_of) {
    BUCKETMAP_PREFETCH_(old[i + kRelinkHeadAhead]);
    if (bucketmap_node *const head = old[i + kRelinkSecondAhead]; head != end) {
        BUCKETMAP_PREFETCH_(head->next);
        BUCKETMAP_PREFETCH_(slot_of(head));
    }
    if (bucketmap_node *const head = old[i + kRelinkThirdAhead]; head != end) {
        BUCKETMAP_PREFETCH_(*slot_of(head));
        if (bucketmap_node *const second = head->next; second != end) {
            BUCKETMAP_PREFETCH_(second->next);
            BUCKETMAP_PREFETCH_(slot_of(second));
        }
    }
}

// Switches the map to `new_bits` (at least 4). Runs move as whole pieces and
// go to the tail of their new chain, in old bucket order, then chain order.
// Returns false when the new array cannot be allocated; the map is then
// exactly as it was.
//
// The walk to a new chain's tail stays: a per-bucket tail would need a
// second array (a resize allocates only the new one), and the chains built
// here are short (a load of at most one half after a growth), so the walk is
// mostly one step onto a head that was started kRelinkThirdAhead buckets
// earlier.
bool util_data_rehash(bucketmap_data *record, int new_bits) {
    new_bits = std::max(new_bits, kMinBits);
    if (new_bits == record->bits) {
        return true;
    }
    const int32_t new_count = bucket_count_for(new_bits);
    if (static_cast<size_t>(new_count) > SIZE_MAX / sizeof(bucketmap_node *)) {
        return false;  // the array's size in bytes would not fit size_t (32-bit targets)
    }
    auto **fresh = static_cast<bucketmap_node **>(block_alloc(record->allocator, array_bytes(new_count)));
    if (fresh == nullptr) {
        return false;
    }
    bucketmap_node *const end = sentinel_of(record);
    std::fill_n(fresh, new_count, end);

    bucketmap_node **const old = record->buckets;
    const int32_t old_count = record->bucket_count;
    const auto slot_of = [&](const bucketmap_node *n) { return &fresh[bucket_index(new_bits, new_count, n->key)]; };
    const bool staged = new_bits > record->bits || old_count >= kStagedShrinkFromBuckets;
    for (int32_t i = 0; i < old_count; ++i) {
        if (staged && i + kRelinkHeadAhead < old_count) {
            start_relink_loads(old, i, end, slot_of);
        }
        bucketmap_node *run = old[i];
        while (run != end) {
            bucketmap_node *last = run;
            while (last->next != end && last->next->key == run->key) {
                last = last->next;
            }
            bucketmap_node *const after = last->next;
            bucketmap_node **tail = slot_of(run);
            while (*tail != end) {
                tail = &(*tail)->next;
            }
            *tail = run;
            last->next = end;
            run = after;
        }
    }
    block_release(record->allocator, old, array_bytes(record->bucket_count));
    record->buckets = fresh;
    record->bits = static_cast<int16_t>(new_bits);
    record->bucket_count = new_count;
    return true;
}

// The smallest exponent whose bucket count is at least `count`, or 0 when
// not even the largest one holds it.
int bits_for_count(size_t count) {
    for (int bits = kMinBits; bits <= kMaxBits; ++bits) {
        if (count <= static_cast<size_t>(bucket_count_for(bits))) {
            return bits;
        }
    }
    return 0;
}

// Unlinks and frees `node`, a node of the map, found through its own chain.
void unlink_node(bucketmap_data *record, bucketmap_node *node) {
    bucketmap_node **link = &record->buckets[bucket_index(record, node->key)];
    while (*link != node) {
        link = &(*link)->next;
    }
    *link = node->next;
    block_release(record->allocator, node, static_cast<size_t>(record->node_size));
    --record->count;
}

// The link (bucket slot or a node's `next`) that holds the first node of
// `key`'s run, or the sentinel where such a node would be linked. Needs a
// bucket array: callers handle a map without buckets before calling.
bucketmap_node **bucketmap_find_node(bucketmap *hash, uint32_t key) {
    bucketmap_data *const record = hash->data.record;
    bucketmap_node *const end = sentinel_of(record);
    bucketmap_node **node = &record->buckets[bucket_index(record, key)];
    if (*node == end) {
        return node;
    }
    BUCKETMAP_ASSERT(*node == end || (*node)->next, "*node == hash->data.e || (*node)->next");
    if ((*node)->key == key) {
        return node;
    }
    bucketmap_node *n = *node;
    while (n->next != end && n->next->key != key) {
        n = n->next;
    }
    return &n->next;
}

// The newest node of `key` in the chain that starts at `head`, or `end`,
// the map's sentinel: the inline lookup's walk, with its check of the head.
bucketmap_node *newest_in_chain(bucketmap *hash, bucketmap_node *end, bucketmap_node *head, uint32_t key) {
    if (head == end) {
        return end;
    }
    if (head->next == nullptr) [[unlikely]] {
        bucketmap_broken_head(hash, key);
    }
    for (bucketmap_node *n = head;;) {
        if (n->key == key) {
            return n;
        }
        n = n->next;
        if (n == end) {
            return end;
        }
    }
}

// bucketmap_find_many() overlaps the cache misses of many lookups: for a
// group of keys it first starts loading every key's bucket slot, then every
// chain head, and only then walks the chains, so a group waits about as
// long as one lookup does. 64 keys keep the core's miss buffers busy
// without outrunning them.
constexpr size_t kFindGroup = 64;
// Below these, plain lookups are cheaper than the staging: a few keys give
// little to overlap, and a map of fewer buckets (and about as many nodes,
// half a megabyte in all) stays in the caches, where there is no miss to
// hide.
constexpr size_t kPipelineFromKeys = 8;
constexpr int32_t kPipelineFromBuckets = int32_t{1} << 14;
// From here (about 4 MiB of slots and 16 MiB of nodes) the staged lookups
// also start the second nodes: below it the nodes are mostly cache hits and
// the extra pass costs more than it saves (measured at 10^5 entries).
constexpr int32_t kSecondNodesFromBuckets = int32_t{1} << 19;

// The staged lookups of bucketmap_find_many(), out of line so that the
// plain path for small batches and maps keeps a small frame.
[[gnu::noinline]] void find_staged(bucketmap *hash, const uint32_t *keys, size_t n, bucketmap_iter *out) {
    bucketmap_data *const record = hash->data.record;
    bucketmap_node **const buckets = record->buckets;
    bucketmap_node *const end = sentinel_of(record);
    const int bits = record->bits;
    const int32_t bucket_count = record->bucket_count;
    for (size_t first = 0; first < n; first += kFindGroup) {
        const size_t m = std::min(kFindGroup, n - first);
        const uint32_t *const group = keys + first;
        bucketmap_node **slots[kFindGroup];
        bucketmap_node *heads[kFindGroup];
        for (size_t j = 0; j < m; ++j) {
            slots[j] = &buckets[bucket_index(bits, bucket_count, group[j])];
            BUCKETMAP_PREFETCH_(slots[j]);
        }
        for (size_t j = 0; j < m; ++j) {
            heads[j] = *slots[j];
            BUCKETMAP_PREFETCH_(heads[j]);
        }
        // A key that is not at the head of its chain walks on: in a map
        // beyond the caches, start the second node of every such chain
        // before any walk waits on one.
        if (bucket_count >= kSecondNodesFromBuckets) {
            for (size_t j = 0; j < m; ++j) {
                if (heads[j] != end && heads[j]->key != group[j]) {
                    BUCKETMAP_PREFETCH_(heads[j]->next);
                }
            }
        }
        for (size_t j = 0; j < m; ++j) {
            out[first + j] = {hash, newest_in_chain(hash, end, heads[j], group[j])};
        }
    }
}

// The walks of delete and erase_if go through the bucket array by index in
// blocks of kWalkBlock buckets, with four blocks in flight, so that no step
// waits on the node before it: the indices of a block's non-empty buckets
// are gathered (a pass over the array alone) and their chain heads started;
// a block later, with the heads in, the second nodes; a block later, the
// third nodes; a block later still, the block's chains are walked. A
// chain's fourth and later nodes are loaded when the walk reaches them.
// erase_if also starts each staged node's value, which its test is given
// and most likely reads: a prefetch, so a value that is no address costs a
// dropped load and no fault. delete never looks at the values.
constexpr uint32_t kWalkBlock = 64;
// Below this many buckets (about 1.5 MiB of slots and nodes, mostly in the
// caches) there is little to overlap and the staging's extra passes over
// the array cost more than they save: a plain walk measured faster at 10^3
// entries (remove_if, destroy), the staged one at 10^5 and up.
constexpr int32_t kStagedWalkFromBuckets = int32_t{1} << 14;

// The staged walk's state: the indices of the non-empty buckets of the
// four blocks in flight, and the stages that start their loads.
template <bool kStartValues>
class WalkBlocks {
public:
    static constexpr uint32_t kStages = 4;

    explicit WalkBlocks(bucketmap_data *record)
        : buckets_(record->buckets), end_(sentinel_of(record)), count_(static_cast<uint32_t>(record->bucket_count)) {}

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

    // With the heads of `block` in: starts their second nodes (and values).
    [[gnu::always_inline]] void start_second(uint32_t block) const {
        for (const uint32_t i : used(block)) {
            const bucketmap_node *const head = buckets_[i];
            BUCKETMAP_PREFETCH_(head->next);
            if constexpr (kStartValues) {
                BUCKETMAP_PREFETCH_(head->value);
            }
        }
    }

    // With the second nodes of `block` in: starts the third (and values).
    [[gnu::always_inline]] void start_third(uint32_t block) const {
        for (const uint32_t i : used(block)) {
            if (const bucketmap_node *const second = buckets_[i]->next; second != end_) {
                BUCKETMAP_PREFETCH_(second->next);
                if constexpr (kStartValues) {
                    BUCKETMAP_PREFETCH_(second->value);
                }
            }
        }
    }

    // The non-empty buckets of `block`, as gathered.
    [[nodiscard, gnu::always_inline]] std::span<const uint32_t> used(uint32_t block) const {
        return {used_[block % kStages], used_count_[block % kStages]};
    }

    [[nodiscard, gnu::always_inline]] bucketmap_node **slot(uint32_t i) const { return &buckets_[i]; }

private:
    bucketmap_node **buckets_;
    bucketmap_node *end_;
    uint32_t count_;
    uint32_t used_[kStages][kWalkBlock];
    uint32_t used_count_[kStages] = {};
};

// Calls walk_chain(link) with the slot of every non-empty bucket, in
// ascending order. walk_chain may unlink and free nodes of that chain only.
template <bool kStartValues, class WalkChain>
void walk_buckets(bucketmap_data *record, const WalkChain &walk_chain) {
    if (record->bucket_count < kStagedWalkFromBuckets) {
        for (int32_t i = 0; i < record->bucket_count; ++i) {
            if (record->buckets[i] != sentinel_of(record)) {
                walk_chain(&record->buckets[i]);
            }
        }
        return;
    }
    WalkBlocks<kStartValues> walk(record);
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
                walk_chain(walk.slot(i));
            }
        }
    }
}

}  // namespace

extern "C" {

bucketmap *bucketmap_create(void) {
    return bucketmap_create_with(nullptr);
}

bucketmap *bucketmap_create_with(const bucketmap_allocator *allocator) {
    const bucketmap_allocator copy = allocator != nullptr ? *allocator : bucketmap_allocator{};
    BUCKETMAP_ASSERT(allocator == nullptr || allocator->alloc != nullptr, "allocator == NULL || allocator->alloc");
    auto *hash = static_cast<bucketmap *>(block_alloc(copy, sizeof(bucketmap)));
    if (hash == nullptr) {
        return nullptr;
    }
    auto *record = static_cast<bucketmap_data *>(block_alloc(copy, sizeof(bucketmap_data)));
    if (record == nullptr) {
        block_release(copy, hash, sizeof(bucketmap));
        return nullptr;
    }
    record->sentinel_next = nullptr;
    record->buckets = nullptr;
    record->count = 0;
    record->node_size = static_cast<int32_t>(sizeof(bucketmap_node));
    record->min_bits = kMinBits;
    record->bits = 0;
    record->bucket_count = 0;
    record->allocator = copy;
    hash->data.record = record;
    return hash;
}

void bucketmap_delete(bucketmap *hash) {
    if (hash == nullptr) {
        return;
    }
    bucketmap_data *const record = hash->data.record;
    const bucketmap_allocator allocator = record->allocator;
    if (is_arena(allocator)) {
        return;  // the arena's owner frees every block at once
    }
    bucketmap_node *const end = sentinel_of(record);
    const auto node_size = static_cast<size_t>(record->node_size);
    walk_buckets<false>(record, [&](bucketmap_node **link) {
        for (bucketmap_node *node = *link; node != end;) {
            bucketmap_node *const next = node->next;
            block_release(allocator, node, node_size);
            node = next;
        }
    });
    block_release(allocator, record->buckets, array_bytes(record->bucket_count));
    block_release(allocator, record, sizeof(bucketmap_data));
    block_release(allocator, hash, sizeof(bucketmap));
}

void bucketmap_arena_clear(bucketmap *hash) {
    bucketmap_data *const record = hash->data.record;
    BUCKETMAP_ASSERT(is_arena(record->allocator), "hash->data.record->allocator.release == NULL");
    if (record->count == 0) {
        return;
    }
    // Taking the nodes one by one leaves counts n - 1, ..., 0, and each take
    // that leaves at most bucket_count >> 3 shrinks by two exponents (not
    // below min_bits). Between shrinks only the count moves, so the takes
    // that shrink can be found without going through the others.
    int bits = record->bits;
    int32_t left = record->count - 1;
    while (bits > record->min_bits) {
        left = std::min(left, bucket_count_for(bits) >> 3);
        bits = std::max(bits - 2, static_cast<int>(record->min_bits));
        if (left == 0) {
            break;
        }
        --left;
    }
    const int32_t bucket_count = bucket_count_for(bits);
    std::fill_n(record->buckets, bucket_count, sentinel_of(record));
    record->bits = static_cast<int16_t>(bits);
    record->bucket_count = bucket_count;
    record->count = 0;
}

bucketmap_iter bucketmap_insert(bucketmap *hash, uint32_t key, void *value) {
    bucketmap_data *const record = hash->data.record;
    if (record->count == INT32_MAX) {
        return {hash, nullptr};
    }
    if (record->count >= record->bucket_count && record->bits < kMaxBits) {
        // A failed growth is only a cost: the node still fits in the old array.
        util_data_rehash(record, record->bits + 1);
    }
    if (record->bucket_count == 0) {
        return {hash, nullptr};
    }
    bucketmap_node **const link = bucketmap_find_node(hash, key);
    auto *node = static_cast<bucketmap_node *>(block_alloc(record->allocator, static_cast<size_t>(record->node_size)));
    if (node == nullptr) {
        return {hash, nullptr};
    }
    node->key = key;
    node->value = value;
    node->next = *link;
    *link = node;
    ++record->count;
    return {hash, node};
}

const char *bucketmap_version() {
    return BUCKETMAP_VERSION;
}

void bucketmap_broken_head(bucketmap *hash, uint32_t key) {
    // The caller saw a head with a null link; the link lookup's own check
    // reports it, with its text, line and function.
    if (hash->data.record->bucket_count != 0) {
        bucketmap_find_node(hash, key);
    }
    std::abort();  // not reached for the heads the inline lookup hands over
}

void bucketmap_find_many(bucketmap *hash, const uint32_t *keys, size_t n, bucketmap_iter *out) {
    bucketmap_data *const record = hash->data.record;
    const int32_t bucket_count = record->bucket_count;
    if (bucket_count == 0) {
        for (size_t i = 0; i < n; ++i) {
            out[i] = {hash, sentinel_of(record)};
        }
        return;
    }
    if (n >= kPipelineFromKeys && bucket_count >= kPipelineFromBuckets) {
        find_staged(hash, keys, n, out);
        return;
    }
    // Plain lookups, with the record's fields read once for the batch.
    bucketmap_node **const buckets = record->buckets;
    bucketmap_node *const end = sentinel_of(record);
    const int bits = record->bits;
    for (size_t i = 0; i < n; ++i) {
        out[i] = {hash, newest_in_chain(hash, end, buckets[bucket_index(bits, bucket_count, keys[i])], keys[i])};
    }
}

void *bucketmap_take(bucketmap *hash, uint32_t key) {
    bucketmap_data *const record = hash->data.record;
    if (record->bucket_count == 0) {
        return nullptr;
    }
    bucketmap_node **const link = bucketmap_find_node(hash, key);
    bucketmap_node *const node = *link;
    if (node == sentinel_of(record)) {
        return nullptr;
    }
    void *const value = node->value;
    *link = node->next;
    block_release(record->allocator, node, static_cast<size_t>(record->node_size));
    --record->count;
    if (record->count <= (record->bucket_count >> 3) && record->bits > record->min_bits) {
        // A failed shrink only leaves the map larger than it needs to be.
        util_data_rehash(record, std::max(record->bits - 2, static_cast<int>(record->min_bits)));
    }
    return value;
}

bucketmap_iter bucketmap_erase(bucketmap *hash, bucketmap_iter iter) {
    bucketmap_data *const record = hash->data.record;
    bucketmap_node *const node = iter.node;
    if (node == sentinel_of(record)) {
        return iter;
    }
    const bucketmap_iter successor = bucketmap_iter_next(iter);
    unlink_node(record, node);
    return successor;
}

void bucketmap_erase_only(bucketmap *hash, bucketmap_iter iter) {
    bucketmap_data *const record = hash->data.record;
    if (iter.node != sentinel_of(record)) {
        unlink_node(record, iter.node);
    }
}

size_t bucketmap_erase_if(bucketmap *hash, bucketmap_predicate_fn pred, void *user) {
    bucketmap_data *const record = hash->data.record;
    bucketmap_node *const end = sentinel_of(record);
    const auto node_size = static_cast<size_t>(record->node_size);
    size_t removed = 0;
    walk_buckets<true>(record, [&](bucketmap_node **link) {
        while (*link != end) {
            bucketmap_node *const node = *link;
            if (pred(node->key, node->value, user) != 0) {
                *link = node->next;
                block_release(record->allocator, node, node_size);
                --record->count;
                ++removed;
            } else {
                link = &node->next;
            }
        }
    });
    return removed;
}

int bucketmap_reserve(bucketmap *hash, size_t count) {
    bucketmap_data *const record = hash->data.record;
    if (count <= static_cast<size_t>(record->bucket_count)) {
        return 1;
    }
    const int bits = bits_for_count(count);
    return bits != 0 && util_data_rehash(record, bits) ? 1 : 0;
}

bucketmap_iter bucketmap_first_node(bucketmap *hash) {
    bucketmap_data *const record = hash->data.record;
    bucketmap_node *const end = sentinel_of(record);
    for (int32_t i = 0; i < record->bucket_count; ++i) {
        if (record->buckets[i] != end) {
            return {hash, record->buckets[i]};
        }
    }
    return {hash, end};
}

void bucketmap_get_stats(const bucketmap *hash, bucketmap_stats *out) {
    BUCKETMAP_ASSERT(hash != nullptr, "hash");
    const bucketmap_data *const record = hash->data.record;
    const auto *const end = reinterpret_cast<const bucketmap_node *>(record);
    bucketmap_stats stats{};
    stats.count = static_cast<size_t>(record->count);
    stats.bucket_count = static_cast<size_t>(record->bucket_count);
    constexpr size_t kLastLength = std::size(stats.chain_lengths) - 1;
    for (int32_t i = 0; i < record->bucket_count; ++i) {
        size_t chain = 0;
        size_t run = 0;
        uint32_t run_key = 0;
        for (const bucketmap_node *n = record->buckets[i]; n != end; n = n->next) {
            ++chain;
            run = run > 0 && n->key == run_key ? run + 1 : 1;
            run_key = n->key;
            stats.longest_run = std::max(stats.longest_run, run);
        }
        stats.buckets_used += chain > 0 ? 1 : 0;
        stats.longest_chain = std::max(stats.longest_chain, chain);
        ++stats.chain_lengths[std::min(chain, kLastLength)];
    }
    *out = stats;
}

}  // extern "C"

// The header's inline operations are exported functions too: this keeps one
// external definition of each in the library, for C callers that do not
// inline them (C99 inline definitions provide none).
namespace {
[[gnu::used]] const struct {
    decltype(&bucketmap_find) find;
    decltype(&bucketmap_iter_next) iter_next;
    decltype(&bucketmap_iter_key) iter_key;
    decltype(&bucketmap_iter_data) iter_data;
    decltype(&bucketmap_iter_is_null) iter_is_null;
} exported_inlines = {&bucketmap_find, &bucketmap_iter_next, &bucketmap_iter_key, &bucketmap_iter_data,
                      &bucketmap_iter_is_null};
}  // namespace
