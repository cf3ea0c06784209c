// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Per-instance allocators: the blocks a map or table takes through its hook,
// the arena's clear, and the shipped pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bucketmap.h"
#include "bucketmap_pool.h"
#include "bucketmap_table.h"
#include "support/alloc_control.h"
#include "support/map_checker.h"

namespace {

void *val(uintptr_t n) {
    return reinterpret_cast<void *>(n);
}

uint32_t id_hash(const void *key) {
    return static_cast<uint32_t>(*static_cast<const int *>(key)) / 2;  // two ids per hash
}
int id_compare(const void *stored, const void *key) {
    return *static_cast<const int *>(stored) == *static_cast<const int *>(key) ? 0 : 1;
}

int g_ids[4000];
[[maybe_unused]] const bool g_ids_set = [] {
    for (int i = 0; i < 4000; ++i) {
        g_ids[i] = i;
    }
    return true;
}();

using Visits = std::vector<std::pair<const void *, void *>>;

void collect_visit(const void *key, void *value, void *user) {
    static_cast<Visits *>(user)->emplace_back(key, value);
}

// ----------------------------------------------------- counting allocator

// Bumps blocks off a static buffer, so that it calls no malloc, and logs
// every call in a log reserved beforehand. Release null makes it an arena.
class Counting {
public:
    struct Call {
        bool is_release;
        size_t size;
        void *block;
    };

    explicit Counting(bool arena = false) : allocator_{alloc, arena ? nullptr : release, this} { log_.reserve(20000); }
    const bucketmap_allocator *allocator() const { return &allocator_; }
    const std::vector<Call> &log() const { return log_; }
    size_t allocs() const {
        return static_cast<size_t>(
            std::count_if(log_.begin(), log_.end(), [](const Call &c) { return !c.is_release; }));
    }

private:
    static void *alloc(void *context, size_t size) {
        auto *self = static_cast<Counting *>(context);
        const size_t rounded = (size + 15) & ~size_t{15};
        if (self->used_ + rounded > sizeof(buffer_) || self->log_.size() == self->log_.capacity()) {
            return nullptr;
        }
        void *block = buffer_ + self->used_;
        self->used_ += rounded;
        self->log_.push_back({false, size, block});
        return block;
    }
    static void release(void *context, void *block, size_t size) {
        auto *self = static_cast<Counting *>(context);
        if (self->log_.size() < self->log_.capacity()) {
            self->log_.push_back({true, size, block});
        }
    }

    alignas(16) static inline unsigned char buffer_[size_t{4} << 20];
    bucketmap_allocator allocator_;
    std::vector<Call> log_;
    size_t used_ = 0;
};

// A heap call in terms that two runs can compare: an allocation of a size,
// or the release of the n-th block allocated.
using Step = std::pair<bool, size_t>;

template <class Call>
std::vector<Step> steps_of(const std::vector<Call> &calls, bool (*is_release)(const Call &)) {
    std::vector<Step> steps;
    std::map<void *, size_t> live;  // block -> index of its allocation
    size_t allocated = 0;
    for (const Call &c : calls) {
        if (!is_release(c)) {
            live[c.block] = allocated++;
            steps.emplace_back(false, c.size);
            continue;
        }
        const auto found = live.find(c.block);
        steps.emplace_back(true, found == live.end() ? SIZE_MAX : found->second);
        if (found != live.end()) {
            live.erase(found);
        }
    }
    return steps;
}

// Growths, shrinks, removes, replacements, a clear and the destroys: a map
// (17 to 521 buckets and back to 17 by takes, the rest erased) and a table
// (to 521 buckets, every third key removed, cleared, refilled), one created
// and deleted unused. Makes no allocation of its own.
void workload(const bucketmap_allocator *allocator) {
    bucketmap *const unused = allocator != nullptr ? bucketmap_create_with(allocator) : bucketmap_create();
    bucketmap_delete(unused);

    bucketmap *const m = allocator != nullptr ? bucketmap_create_with(allocator) : bucketmap_create();
    for (uint32_t i = 0; i < 300; ++i) {
        bucketmap_insert(m, (i * 53u) % 251u, val(i + 1));
    }
    for (uint32_t i = 0; m->data.record->count > 5; ++i) {
        bucketmap_take(m, (i * 53u) % 251u);
    }
    while (m->data.record->count > 0) {
        bucketmap_erase(m, bucketmap_first_node(m));
    }
    bucketmap_delete(m);

    bucketmap_table *const t = bucketmap_table_create_with(id_hash, id_compare, allocator);
    for (int i = 0; i < 400; ++i) {
        bucketmap_table_set(t, &g_ids[i], val(static_cast<uintptr_t>(i) + 1));
    }
    for (int i = 0; i < 400; i += 3) {
        bucketmap_table_remove(t, &g_ids[i]);
        bucketmap_table_set(t, &g_ids[i + 1], val(7));
    }
    bucketmap_table_clear(t);
    for (int i = 0; i < 60; ++i) {
        bucketmap_table_set(t, &g_ids[i], val(static_cast<uintptr_t>(i) + 1));
    }
    bucketmap_table_destroy(t);
}

TEST(Allocator, EveryBlockGoesThroughTheHookAsTheMallocPathTakesIt) {
    // The malloc path, recorded by the test's heap wrappers.
    std::vector<alloc_control::Event> heap(20000);
    size_t heap_count = 0;
    alloc_control::record(heap.data(), heap.size(), &heap_count);
    workload(nullptr);
    alloc_control::record(nullptr, 0, nullptr);
    ASSERT_LE(heap_count, heap.size());
    heap.resize(heap_count);

    Counting counting;
    const int64_t calls0 = alloc_control::calls();
    const int64_t live0 = alloc_control::live();
    workload(counting.allocator());
    EXPECT_EQ(alloc_control::calls(), calls0) << "nothing goes to malloc";
    EXPECT_EQ(alloc_control::live(), live0);
    ASSERT_LT(counting.log().size(), 20000U) << "the log overflowed";

    // Every block released once, with the size it was allocated with.
    std::map<void *, size_t> live;
    for (const Counting::Call &c : counting.log()) {
        if (!c.is_release) {
            ASSERT_TRUE(live.emplace(c.block, c.size).second) << "a live block handed out twice";
            continue;
        }
        ASSERT_NE(c.block, nullptr);
        const auto found = live.find(c.block);
        ASSERT_NE(found, live.end()) << "released a block that is not live";
        EXPECT_EQ(c.size, found->second) << "release told another size";
        live.erase(found);
    }
    EXPECT_TRUE(live.empty()) << live.size() << " blocks never released";

    const auto malloc_steps =
        steps_of<alloc_control::Event>(heap, [](const alloc_control::Event &e) { return e.is_free; });
    const auto hook_steps =
        steps_of<Counting::Call>(counting.log(), [](const Counting::Call &c) { return c.is_release; });
    EXPECT_GT(hook_steps.size(), 1000U);
    EXPECT_EQ(hook_steps, malloc_steps) << "the hook saw other blocks, or another order, than malloc and free";
}

// ------------------------------------------------------------------ arena

struct ClearCase {
    int sets;
    int removes;          // of the first keys: removes never shrink
    int32_t buckets = 0;  // where both clears must end, where pinned
};

TEST(Arena, ClearEndsAtTheBucketCountOfTheWalkingClearAndNeedsNoBlock) {
    const ClearCase cases[] = {{0, 0},         {1, 0},       {16, 0},      {17, 0},   {18, 0},     {40, 0},
                               {131, 0},       {300, 0},     {1000, 0},    {3999, 0}, {300, 300},  {300, 299},
                               {300, 298, 37}, {3999, 3990}, {3999, 3000}, {1000, 1}, {2000, 1900}};
    for (const ClearCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sets << " sets, " << c.removes << " removes");
        Counting arena(true);
        bucketmap_table *const walking = bucketmap_table_create(id_hash, id_compare);
        bucketmap_table *const dropping = bucketmap_table_create_with(id_hash, id_compare, arena.allocator());
        for (bucketmap_table *t : {walking, dropping}) {
            for (int i = 0; i < c.sets; ++i) {
                bucketmap_table_set(t, &g_ids[i], val(static_cast<uintptr_t>(i) + 1));
            }
            for (int i = 0; i < c.removes; ++i) {
                bucketmap_table_remove(t, &g_ids[i]);
            }
        }
        const bucketmap_data *const rec = dropping->map->data.record;
        bucketmap_node **const array = rec->buckets;
        const size_t allocs = arena.allocs();
        const int32_t count = rec->count;
        bucketmap_table_clear(walking);
        bucketmap_table_clear(dropping);
        EXPECT_EQ(rec->bits, walking->map->data.record->bits) << "from " << count << " entries";
        EXPECT_EQ(rec->bucket_count, walking->map->data.record->bucket_count);
        if (c.buckets != 0) {
            EXPECT_EQ(walking->map->data.record->bucket_count, c.buckets);
        }
        EXPECT_EQ(rec->count, 0);
        EXPECT_EQ(rec->buckets, array) << "the arena's clear reuses the array";
        EXPECT_EQ(arena.allocs(), allocs) << "the arena's clear allocates nothing";
        EXPECT_EQ(check_map(dropping->map), "");
        // Still a working table: a refill crosses growths.
        for (int i = 0; i < 200; ++i) {
            bucketmap_table_set(dropping, &g_ids[i], val(static_cast<uintptr_t>(i) + 5));
        }
        for (int i = 0; i < 400; ++i) {
            ASSERT_EQ(bucketmap_table_get(dropping, &g_ids[i]), i < 200 ? val(static_cast<uintptr_t>(i) + 5) : nullptr);
        }
        EXPECT_EQ(check_map(dropping->map), "");
        bucketmap_table_destroy(walking);
        bucketmap_table_destroy(dropping);
        for (const Counting::Call &call : arena.log()) {
            ASSERT_FALSE(call.is_release) << "an arena is never given a block back";
        }
    }
}

// ----------------------------------------------------------------- misuse

void no_release(void * /*context*/, void * /*block*/, size_t /*size*/) {}

TEST(AllocatorDeath, CreateWithANullAllocIsCaught) {
    const bucketmap_allocator no_alloc = {nullptr, no_release, nullptr};
    EXPECT_DEATH(bucketmap_create_with(&no_alloc), "Assertion `allocator == NULL \\|\\| allocator->alloc' failed");
    EXPECT_DEATH(bucketmap_table_create_with(id_hash, id_compare, &no_alloc),
                 "Assertion `allocator == nullptr \\|\\| allocator->alloc' failed");
}

TEST(AllocatorDeath, ArenaClearOfAMapThatGivesBlocksBackIsCaught) {
    bucketmap_pool *const pool = bucketmap_pool_create();
    ASSERT_NE(pool, nullptr);
    const bucketmap_allocator blocks = bucketmap_pool_allocator(pool);
    for (bucketmap *const m : {bucketmap_create(), bucketmap_create_with(&blocks)}) {
        ASSERT_NE(m, nullptr);
        bucketmap_insert(m, 1, val(1));
        EXPECT_DEATH(bucketmap_arena_clear(m), "Assertion `hash->data.record->allocator.release == NULL' failed");
        bucketmap_delete(m);
    }
    bucketmap_pool_destroy(pool);
}

// ------------------------------------------------------------------- pool

// Forwards to another allocator and checks what the pool hands out: aligned
// for a pointer, never overlapping a live block, released with its size.
class Checked {
public:
    explicit Checked(bucketmap_allocator inner) : inner_(inner) {
        allocator_ = {alloc, inner.release != nullptr ? release : nullptr, this};
    }
    const bucketmap_allocator *allocator() const { return &allocator_; }
    std::string fault;
    size_t live() const { return live_.size(); }

private:
    static void *alloc(void *context, size_t size) {
        auto *self = static_cast<Checked *>(context);
        void *block = self->inner_.alloc(self->inner_.context, size);
        if (block == nullptr) {
            return nullptr;
        }
        const auto at = reinterpret_cast<uintptr_t>(block);
        if (at % alignof(void *) != 0) {
            self->fault = "a block not aligned for a pointer";
        }
        const auto next = self->live_.lower_bound(at);
        if ((next != self->live_.end() && next->first < at + size) ||
            (next != self->live_.begin() && std::prev(next)->first + std::prev(next)->second > at)) {
            self->fault = "a block overlapping a live one";
        }
        self->live_[at] = size;
        return block;
    }
    static void release(void *context, void *block, size_t size) {
        auto *self = static_cast<Checked *>(context);
        const auto found = self->live_.find(reinterpret_cast<uintptr_t>(block));
        if (found == self->live_.end() || found->second != size) {
            self->fault = "a release of a block that is not live with that size";
        } else {
            self->live_.erase(found);
        }
        self->inner_.release(self->inner_.context, block, size);
    }

    bucketmap_allocator inner_;
    bucketmap_allocator allocator_;
    std::map<uintptr_t, size_t> live_;
};

TEST(Pool, ServesSeveralTablesAndMapsAtOnceAndFreesEverything) {
    const int64_t live0 = alloc_control::live();
    bucketmap_pool *const pool = bucketmap_pool_create();
    ASSERT_NE(pool, nullptr);
    Checked blocks(bucketmap_pool_allocator(pool));
    Checked arena(bucketmap_pool_arena(pool));
    constexpr int kTables = 4;  // the last one in the arena
    bucketmap_table *tables[kTables];
    std::map<const void *, void *> models[kTables];
    for (int k = 0; k < kTables; ++k) {
        tables[k] = bucketmap_table_create_with(id_hash, id_compare, (k < kTables - 1 ? blocks : arena).allocator());
        ASSERT_NE(tables[k], nullptr);
    }
    bucketmap *const map = bucketmap_create_with(blocks.allocator());
    ASSERT_NE(map, nullptr);

    // Interleaved: every table grows, loses entries and grows again, while
    // the others take blocks from the same slabs and free lists.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 1500; ++i) {
            for (int k = 0; k < kTables; ++k) {
                const int id = (i * (k + 3) + round * 11) % 4000;
                bucketmap_table_set(tables[k], &g_ids[id], val(static_cast<uintptr_t>(i + round) + 1));
                models[k][&g_ids[id]] = val(static_cast<uintptr_t>(i + round) + 1);
                if (i % 3 == k % 3) {
                    const int gone = (i * 7 + k) % 4000;
                    bucketmap_table_remove(tables[k], &g_ids[gone]);
                    models[k].erase(&g_ids[gone]);
                }
            }
            bucketmap_insert(map, static_cast<uint32_t>(i % 97), val(static_cast<uintptr_t>(i) + 1));
            if (i % 2 == 0) {
                bucketmap_take(map, static_cast<uint32_t>((i * 5) % 97));
            }
        }
        if (round == 1) {
            bucketmap_table_clear(tables[0]);
            bucketmap_table_clear(tables[kTables - 1]);
            models[0].clear();
            models[kTables - 1].clear();
        }
    }
    for (int k = 0; k < kTables; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(check_map(tables[k]->map), "");
        EXPECT_EQ(tables[k]->map->data.record->count, static_cast<int32_t>(models[k].size()));
        for (const int &id : g_ids) {
            const auto found = models[k].find(&id);
            ASSERT_EQ(bucketmap_table_get(tables[k], &id), found == models[k].end() ? nullptr : found->second);
        }
    }
    EXPECT_EQ(check_map(map), "");
    EXPECT_EQ(blocks.fault, "");
    EXPECT_EQ(arena.fault, "");

    for (bucketmap_table *t : tables) {
        bucketmap_table_destroy(t);
    }
    bucketmap_delete(map);
    EXPECT_EQ(blocks.live(), 0U) << "blocks of the pool allocator never released";
    bucketmap_pool_destroy(pool);
    EXPECT_EQ(alloc_control::live(), live0) << "the pool left heap blocks behind";
}

TEST(Pool, ReusesReleasedBlocksBeforeItTakesASlab) {
    bucketmap_pool *const pool = bucketmap_pool_create();
    ASSERT_NE(pool, nullptr);
    const bucketmap_allocator blocks = bucketmap_pool_allocator(pool);
    bucketmap_table *const t = bucketmap_table_create_with(id_hash, id_compare, &blocks);
    for (int i = 0; i < 2000; ++i) {
        bucketmap_table_set(t, &g_ids[i], val(1));
    }
    for (int i = 0; i < 2000; i += 2) {
        bucketmap_table_remove(t, &g_ids[i]);
    }
    const int64_t calls0 = alloc_control::calls();
    for (int i = 2000; i < 3000; ++i) {  // no growth: 2000 entries again at most
        bucketmap_table_set(t, &g_ids[i], val(2));
    }
    EXPECT_EQ(alloc_control::calls(), calls0) << "new entries took slabs while released blocks waited";
    EXPECT_EQ(t->map->data.record->count, 2000);
    bucketmap_table_destroy(t);
    bucketmap_pool_destroy(pool);
}

TEST(Pool, AFailedSlabIsAFailedAllocation) {
    const int64_t live0 = alloc_control::live();
    bucketmap_pool *const pool = bucketmap_pool_create();
    ASSERT_NE(pool, nullptr);
    for (const bucketmap_allocator allocator : {bucketmap_pool_allocator(pool), bucketmap_pool_arena(pool)}) {
        alloc_control::fail_all();
        EXPECT_EQ(bucketmap_table_create_with(id_hash, id_compare, &allocator), nullptr) << "no slab, no table";
        alloc_control::fail_nth(0);
    }
    bucketmap_pool_destroy(pool);
    EXPECT_EQ(alloc_control::live(), live0);

    bucketmap_pool *const second = bucketmap_pool_create();
    ASSERT_NE(second, nullptr);
    const bucketmap_allocator blocks = bucketmap_pool_allocator(second);
    bucketmap_table *const t = bucketmap_table_create_with(id_hash, id_compare, &blocks);
    ASSERT_NE(t, nullptr);
    // Sets with the next malloc failing, growths left out (a failed growth
    // is only a cost): sets that fit the slab store, the first one that
    // needs a new slab for its item or node stores nothing.
    int id = 0;
    for (;; ++id) {
        ASSERT_LT(id, 4000) << "no set needed a new slab";
        const bucketmap_data *const rec = t->map->data.record;
        const bool grows = rec->count >= rec->bucket_count;
        const int32_t count = rec->count;
        const int64_t calls0 = alloc_control::calls();
        alloc_control::fail_nth(grows ? 0 : 1);
        bucketmap_table_set(t, &g_ids[id], val(1));
        alloc_control::fail_nth(0);
        if (!grows && alloc_control::calls() != calls0) {
            EXPECT_EQ(bucketmap_table_get(t, &g_ids[id]), nullptr) << "a set whose slab failed";
            EXPECT_EQ(rec->count, count);
            break;
        }
        ASSERT_EQ(bucketmap_table_get(t, &g_ids[id]), val(1));
    }
    EXPECT_GT(id, 50) << "the first slab holds many entries";
    EXPECT_EQ(check_map(t->map), "");
    bucketmap_table_set(t, &g_ids[id], val(3));
    EXPECT_EQ(bucketmap_table_get(t, &g_ids[id]), val(3));
    bucketmap_table_destroy(t);
    bucketmap_pool_destroy(second);
}

// upsert and upsert_many on the pool, with the next malloc failing (a slab,
// or a growth's array, which is only a cost): each against its twin on a
// second pool in the same state, which makes the loop of single upserts
// with the same malloc failing. A failed upsert is null with the table
// unchanged; a batch stops where the loop does, with the slots before that
// key written and none after.
TEST(Pool, UpsertAndUpsertManyStopWhereTheLoopStopsOnAFailedSlab) {
    const int64_t live0 = alloc_control::live();
    size_t stopped = 0;
    for (const bool arena : {false, true}) {
        for (const int filled : {0, 10, 150, 700}) {
            bucketmap_pool *const pools[2] = {bucketmap_pool_create(), bucketmap_pool_create()};
            ASSERT_NE(pools[0], nullptr);
            ASSERT_NE(pools[1], nullptr);
            bucketmap_table *tables[2];
            for (int k = 0; k < 2; ++k) {
                const bucketmap_allocator allocator =
                    arena ? bucketmap_pool_arena(pools[k]) : bucketmap_pool_allocator(pools[k]);
                tables[k] = bucketmap_table_create_with(id_hash, id_compare, &allocator);
                ASSERT_NE(tables[k], nullptr);
                for (int i = 0; i < filled; ++i) {
                    bucketmap_table_set(tables[k], &g_ids[i], val(static_cast<uintptr_t>(i) + 1));
                }
            }
            // Stored keys, new ones and repeats.
            std::vector<const void *> keys;
            for (int i = 0; i < 1500; ++i) {
                keys.push_back(&g_ids[(i * 7) % 2000]);
            }
            const size_t n = keys.size();
            std::vector<void **> slots(n + 1, nullptr);
            std::vector<int> inserted(n + 1, -1);
            alloc_control::fail_nth(1);
            const size_t got = bucketmap_table_upsert_many(tables[0], keys.data(), n, slots.data(), inserted.data());
            alloc_control::fail_nth(1);
            size_t want = n;
            for (size_t i = 0; i < n; ++i) {
                int fresh = -1;
                void **const slot = bucketmap_table_upsert(tables[1], keys[i], &fresh);
                if (slot == nullptr) {
                    EXPECT_EQ(fresh, -1) << "a failed upsert wrote its flag";
                    EXPECT_EQ(bucketmap_table_get(tables[1], keys[i]), nullptr) << "a failed upsert stored its key";
                    want = i;
                    break;
                }
                ASSERT_LT(i, got) << "the batch stopped before the loop";
                EXPECT_EQ(inserted[i], fresh) << "key " << i;
                EXPECT_EQ(*slots[i], *slot) << "key " << i;
                *slot = val(9000 + i);
                *slots[i] = val(9000 + i);
            }
            alloc_control::fail_nth(0);
            EXPECT_EQ(got, want) << "filled " << filled << (arena ? ", arena" : "");
            for (size_t i = got; i <= n; ++i) {
                ASSERT_EQ(slots[i], nullptr) << "slot " << i << " written at or after the failed key";
                ASSERT_EQ(inserted[i], -1) << "flag " << i << " written at or after the failed key";
            }
            stopped += got < n ? 1 : 0;
            Visits visits[2];
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(check_map(tables[k]->map), "");
                bucketmap_table_foreach(tables[k], collect_visit, &visits[k]);
            }
            EXPECT_EQ(visits[0], visits[1]) << "filled " << filled << (arena ? ", arena" : "");
            EXPECT_EQ(tables[0]->map->data.record->bucket_count, tables[1]->map->data.record->bucket_count);
            for (int k = 0; k < 2; ++k) {
                bucketmap_table_destroy(tables[k]);
                bucketmap_pool_destroy(pools[k]);
            }
        }
    }
    EXPECT_GE(stopped, 4u) << "most batches should meet a failed slab";
    EXPECT_EQ(alloc_control::live(), live0);
}

// ------------------------------------------------------- the pool's slabs

// A slab starts with its list link, padded to malloc's alignment: 16 bytes
// where that is 16 (x86, x86-64), so that the first slab, 4 KiB, holds 510
// blocks of 8 bytes; 8 where it is 8 (32-bit ARM, IBM Z), 511 blocks.
constexpr size_t kFirstSlab = size_t{4} << 10;
constexpr size_t kMaxSlab = size_t{256} << 10;
constexpr size_t kSlabLink = std::max(sizeof(void *), alignof(std::max_align_t));
static_assert(alignof(std::max_align_t) != 16 || kFirstSlab - 510 * 8 == kSlabLink);

void *pool_alloc(const bucketmap_allocator &a, size_t size) {
    return a.alloc(a.context, size);
}
void pool_release(const bucketmap_allocator &a, void *block, size_t size) {
    a.release(a.context, block, size);
}

// Every malloc the pool makes while it cuts 300,000 blocks of 8 bytes is a
// slab, of the size the header gives (4 KiB, doubling to 256 KiB, then 256
// KiB), and each slab serves every block that fits it, all inside it, before
// the next one is taken.
TEST(Pool, SlabsGrowAsTheHeaderSaysAndAreCutToTheLastBlock) {
    const int64_t live0 = alloc_control::live();
    bucketmap_pool *const pool = bucketmap_pool_create();
    ASSERT_NE(pool, nullptr);
    const bucketmap_allocator a = bucketmap_pool_allocator(pool);

    struct Slab {
        unsigned char *at;
        size_t size;
        size_t blocks;  // served from it
    };
    std::vector<Slab> slabs;
    slabs.reserve(64);
    alloc_control::Event events[4];
    size_t recorded = 0;
    std::string fault;
    constexpr int kBlocks = 300000;
    for (int i = 0; i < kBlocks; ++i) {
        recorded = 0;
        alloc_control::record(events, 4, &recorded);
        auto *const block = static_cast<unsigned char *>(pool_alloc(a, 8));
        alloc_control::record(nullptr, 0, nullptr);
        if (recorded > 1 || (recorded == 1 && events[0].is_free)) {
            fault = "a block took more than one malloc, or a free";
            break;
        }
        if (recorded == 1) {
            slabs.push_back({static_cast<unsigned char *>(events[0].block), events[0].size, 0});
        }
        if (block == nullptr || slabs.empty() || block < slabs.back().at + kSlabLink ||
            block + 8 > slabs.back().at + slabs.back().size) {
            fault = "block " + std::to_string(i) + " outside the newest slab";
            break;
        }
        ++slabs.back().blocks;
    }
    ASSERT_EQ(fault, "");

    // The header's slabs for as many blocks: each one full but the last.
    std::vector<std::pair<size_t, size_t>> expected;  // size, blocks
    size_t left = kBlocks;
    for (size_t size = kFirstSlab; left > 0; size = std::min(size * 2, kMaxSlab)) {
        const size_t fits = (size - kSlabLink) / 8;
        expected.emplace_back(size, std::min(fits, left));
        left -= std::min(fits, left);
    }
    std::vector<std::pair<size_t, size_t>> seen;
    for (const Slab &slab : slabs) {
        seen.emplace_back(slab.size, slab.blocks);
    }
    EXPECT_EQ(seen, expected);
    ASSERT_FALSE(slabs.empty());
    EXPECT_EQ(slabs[0].blocks, (kFirstSlab - kSlabLink) / 8) << "blocks of 8 bytes in the first slab";
    if (alignof(std::max_align_t) == 16) {
        EXPECT_EQ(slabs[0].blocks, 510U);
    }
    EXPECT_EQ(expected.size(), 15U) << "4 to 128 KiB, then nine of 256 KiB";

    bucketmap_pool_destroy(pool);
    EXPECT_EQ(alloc_control::live(), live0) << "destroy frees every slab";
}

// The first slab also takes the table's record, the map's handle and record:
// 112 bytes on 64-bit targets, then 99 entries of 40 bytes (on 32-bit, 64
// bytes and 200 entries of 20 where the slab's link takes 16, 201 where it
// takes 8). The bucket arrays are larger than 64 bytes and come from malloc.
TEST(Pool, TheFirstSlabHoldsTheTableAndItsFirstEntries) {
    const size_t records = sizeof(void *) == 8 ? 112 : 64;
    const size_t entry = sizeof(void *) == 8 ? 40 : 20;
    const size_t expected = (kFirstSlab - kSlabLink - records) / entry;
    if (sizeof(void *) == 8) {
        EXPECT_EQ(expected, 99U);
    }
    bucketmap_pool *const pool = bucketmap_pool_create();
    ASSERT_NE(pool, nullptr);
    const bucketmap_allocator a = bucketmap_pool_allocator(pool);
    std::vector<alloc_control::Event> events(64);
    size_t recorded = 0;
    alloc_control::record(events.data(), events.size(), &recorded);
    bucketmap_table *const t = bucketmap_table_create_with(id_hash, id_compare, &a);
    size_t stored = 0;
    auto second_slab = [&] {
        return std::any_of(events.begin(),
                           events.begin() + static_cast<std::ptrdiff_t>(std::min(recorded, events.size())),
                           [](const alloc_control::Event &e) { return !e.is_free && e.size == 2 * kFirstSlab; });
    };
    while (t != nullptr && stored < 1000 && !second_slab()) {
        bucketmap_table_set(t, &g_ids[stored], val(1));
        ++stored;
    }
    alloc_control::record(nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_LE(recorded, events.size());
    EXPECT_EQ(events[0].size, kFirstSlab) << "the table's first block takes the first slab";
    EXPECT_EQ(stored, expected + 1) << "the set after the first " << expected << " takes the second slab";
    bucketmap_table_destroy(t);
    bucketmap_pool_destroy(pool);
}

// The small-block classes end at 64 bytes: a block of exactly 64 comes from
// the slab and goes back to its own free list, one of 65 bytes is a malloc
// and a free.
TEST(Pool, SixtyFourBytesIsTheLargestSlabBlock) {
    bucketmap_pool *const pool = bucketmap_pool_create();
    ASSERT_NE(pool, nullptr);
    const bucketmap_allocator a = bucketmap_pool_allocator(pool);
    void *const first = pool_alloc(a, 8);  // the first slab
    ASSERT_NE(first, nullptr);
    struct Case {
        size_t size;
        int64_t mallocs;  // for the alloc, and
        size_t frees;     // for the release
    };
    for (const Case c : {Case{64, 0, 0}, Case{65, 1, 1}}) {
        SCOPED_TRACE(c.size);
        alloc_control::Event events[4];
        size_t recorded = 0;
        alloc_control::Scope scope;
        void *const block = pool_alloc(a, c.size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(scope.calls(), c.mallocs);
        alloc_control::record(events, 4, &recorded);
        pool_release(a, block, c.size);
        alloc_control::record(nullptr, 0, nullptr);
        EXPECT_EQ(recorded, c.frees);
        if (c.frees == 0) {
            void *const other = pool_alloc(a, 56);
            EXPECT_NE(other, block) << "a block of 64 bytes went to another class's list";
            EXPECT_EQ(pool_alloc(a, 64), block) << "the released block comes back first";
            EXPECT_EQ(scope.calls(), 0);
        }
    }
    bucketmap_pool_destroy(pool);
}

// A given-back block is reused first, even while the slab still has room.
TEST(Pool, AReleasedBlockComesBackBeforeTheSlabsRest) {
    bucketmap_pool *const pool = bucketmap_pool_create();
    ASSERT_NE(pool, nullptr);
    const bucketmap_allocator a = bucketmap_pool_allocator(pool);
    void *const block = pool_alloc(a, 24);
    ASSERT_NE(block, nullptr);
    const alloc_control::Scope scope;
    pool_release(a, block, 24);
    EXPECT_EQ(pool_alloc(a, 24), block);
    void *const next = pool_alloc(a, 24);
    EXPECT_NE(next, block) << "the slab's next block";
    EXPECT_EQ(scope.calls(), 0) << "all from the first slab";
    bucketmap_pool_destroy(pool);
}

// alloc(0) gives a block of its own, on the pool and in the arena, which
// comes back through release with size 0; destroy(NULL) does nothing.
TEST(Pool, EdgeCalls) {
    bucketmap_pool *const pool = bucketmap_pool_create();
    ASSERT_NE(pool, nullptr);
    for (const bucketmap_allocator a : {bucketmap_pool_allocator(pool), bucketmap_pool_arena(pool)}) {
        SCOPED_TRACE(a.release != nullptr ? "pool" : "arena");
        void *const one = pool_alloc(a, 0);
        void *const two = pool_alloc(a, 0);
        void *const eight = pool_alloc(a, 8);
        ASSERT_NE(one, nullptr);
        ASSERT_NE(two, nullptr);
        EXPECT_NE(one, two);
        EXPECT_NE(eight, one);
        EXPECT_NE(eight, two);
        if (a.release != nullptr) {
            pool_release(a, two, 0);
            EXPECT_EQ(pool_alloc(a, 0), two);
        }
    }
    bucketmap_pool_destroy(pool);

    const alloc_control::Scope scope;
    bucketmap_pool_destroy(nullptr);
    EXPECT_EQ(scope.calls(), 0);
    EXPECT_EQ(scope.live(), 0);
}

}  // namespace
