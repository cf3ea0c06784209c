// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Allocation-failure sweep. A scripted workload runs once to count its
// allocations; then, for every k up to that count, it runs again with
// allocation k failing. Every step predicts from the state before it how many
// allocations it makes and what a failure of each must leave behind, and
// checks that, the invariants and the heap balance after the step. A run
// that ends with anything still allocated fails. The sweep runs twice: with
// malloc and free, and with every block through an allocator hook that
// forwards to them, so that its failures reach the hook's callers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "bucketmap.h"
#include "bucketmap_table.h"
#include "support/alloc_control.h"
#include "support/map_checker.h"

namespace {

void *val(uintptr_t n) {
    return reinterpret_cast<void *>(n);
}

// Bucket counts for exponents 4 to 10, to predict the sizes a clear passes.
constexpr int32_t kBucketCounts[] = {17, 37, 67, 131, 257, 521, 1031};
int32_t bucket_count_for(int bits) {
    return kBucketCounts[bits - 4];
}

// The hook: forwards to malloc and free (the test's wrappers, which fail
// and count the calls) and counts the calls it serves. While g_hooked is
// set, the workloads create their map and table with it.
bool g_hooked = false;
int64_t g_hook_allocs = 0;

void *forward_alloc(void *context, size_t size) {
    ++*static_cast<int64_t *>(context);
    return std::malloc(size);
}
void forward_release(void * /*context*/, void *block, size_t /*size*/) {
    std::free(block);
}
const bucketmap_allocator kForward = {forward_alloc, forward_release, &g_hook_allocs};

// One armed failure: which absolute malloc call fails, and where it falls
// relative to the current step.
class Injector {
public:
    explicit Injector(int64_t nth) : fail_at_(nth > 0 ? alloc_control::calls() + nth : 0) {
        alloc_control::fail_nth(nth);
    }
    ~Injector() { alloc_control::fail_nth(0); }
    Injector(const Injector &) = delete;
    Injector &operator=(const Injector &) = delete;

    void begin_step() { start_ = alloc_control::calls(); }
    int64_t made() const { return alloc_control::calls() - start_; }
    // Which allocation of the current step failed, counting from 1; 0 if none.
    int64_t failed() const { return fail_at_ > start_ && fail_at_ <= alloc_control::calls() ? fail_at_ - start_ : 0; }
    bool fired() const { return fail_at_ != 0 && alloc_control::calls() >= fail_at_; }
    // Which allocation from now on fails, counting from 1; 0 if none is due.
    int64_t pending() const { return fail_at_ > alloc_control::calls() ? fail_at_ - alloc_control::calls() : 0; }
    // Whether one of the next n allocations is the one that fails.
    bool due_within(int64_t n) const {
        return fail_at_ > alloc_control::calls() && fail_at_ <= alloc_control::calls() + n;
    }
    // Runs fn() with every allocation failing, then arms the pending failure
    // again at the same absolute call.
    template <class Fn>
    void with_every_allocation_failing(Fn fn) {
        alloc_control::fail_all();
        fn();
        const int64_t now = alloc_control::calls();
        alloc_control::fail_nth(fail_at_ > now ? fail_at_ - now : 0);
    }

private:
    int64_t fail_at_;
    int64_t start_ = 0;
};

// ---------------------------------------------------------------- map ----

// The map's records and, when asked for, its full traversal. Equal states
// with walks mean that a call changed nothing at all, not even the array's
// address. Walks are taken only around a step that may fail, since that is
// where "unchanged" is checked.
struct MapState {
    std::vector<std::pair<uint32_t, void *>> walk;
    int32_t count;
    int16_t bits;
    int32_t bucket_count;
    bucketmap_node **buckets;
    bool operator==(const MapState &) const = default;
};

MapState map_state(bucketmap *m, bool with_walk) {
    const bucketmap_data *rec = m->data.record;
    MapState s{{}, rec->count, rec->bits, rec->bucket_count, rec->buckets};
    for (bucketmap_iter it = bucketmap_first_node(m); with_walk && !bucketmap_iter_is_null(it);
         it = bucketmap_iter_next(it)) {
        s.walk.emplace_back(bucketmap_iter_key(it), bucketmap_iter_data(it));
    }
    return s;
}

// What the map must hold: per key, its values newest first.
using MapModel = std::map<uint32_t, std::deque<void *>>;

std::deque<void *> values_of(bucketmap *m, uint32_t key) {
    std::deque<void *> found;
    for (bucketmap_iter it = bucketmap_find(m, key); !bucketmap_iter_is_null(it) && bucketmap_iter_key(it) == key;
         it = bucketmap_iter_next(it)) {
        found.push_back(bucketmap_iter_data(it));
    }
    return found;
}

// Every key's values through find, one batched lookup of every key (and an
// absent one) with every allocation failing, and the walk's length.
void expect_map_holds(Injector &inj, bucketmap *m, const MapModel &model) {
    const int64_t live0 = alloc_control::live();
    inj.begin_step();
    size_t total = 0;
    std::vector<uint32_t> keys;
    for (const auto &[key, values] : model) {
        ASSERT_EQ(values_of(m, key), values) << "key " << key;
        total += values.size();
        keys.push_back(key);
    }
    keys.push_back(1000000);
    std::vector<bucketmap_iter> found(keys.size());
    inj.with_every_allocation_failing([&] { bucketmap_find_many(m, keys.data(), keys.size(), found.data()); });
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(found[i].node, bucketmap_find(m, keys[i]).node) << "find_many of key " << keys[i];
    }
    ASSERT_EQ(alloc_control::live(), live0) << "heap balance of the lookups";
    ASSERT_EQ(map_state(m, true).walk.size(), total);
    ASSERT_EQ(m->data.record->count, static_cast<int32_t>(total));
    ASSERT_EQ(inj.made(), 0) << "lookups and walks allocate nothing";
}

// After a step: the invariants, and the contents, in full after the failed
// step, else for the key the step touched.
void expect_map_after_step(Injector &inj, bucketmap *m, const MapModel &model, uint32_t key) {
    ASSERT_EQ(check_map(m), "");
    if (inj.failed() != 0) {
        ASSERT_NO_FATAL_FAILURE(expect_map_holds(inj, m, model));
    } else {
        const auto entry = model.find(key);
        ASSERT_EQ(values_of(m, key), entry == model.end() ? std::deque<void *>{} : entry->second) << "key " << key;
    }
}

bucketmap *create_map(Injector &inj) {
    for (;;) {  // a failed create is retried: the failure is a one-off
        const int64_t live0 = alloc_control::live();
        inj.begin_step();
        bucketmap *m = g_hooked ? bucketmap_create_with(&kForward) : bucketmap_create();
        const int64_t f = inj.failed();
        if (f == 0) {
            EXPECT_NE(m, nullptr);
            EXPECT_EQ(inj.made(), 2) << "handle and record";
            EXPECT_EQ(check_map(m), "");
            return m;
        }
        EXPECT_EQ(m, nullptr) << "failed create";
        EXPECT_EQ(inj.made(), f) << "create stops at its failed allocation";
        EXPECT_EQ(alloc_control::live(), live0) << "failed create leaked";
        if (m != nullptr || ::testing::Test::HasFailure()) {
            return m;
        }
    }
}

void insert_step(Injector &inj, bucketmap *m, MapModel &model, uint32_t key, void *value) {
    const MapState before = map_state(m, inj.due_within(2));
    const int64_t live0 = alloc_control::live();
    const bool grows = before.count >= before.bucket_count && before.bits < 30;
    inj.begin_step();
    const bucketmap_iter it = bucketmap_insert(m, key, value);
    const int64_t f = inj.failed();
    const bool growth_failed = grows && f == 1;
    const bool first_growth_failed = growth_failed && before.bucket_count == 0;
    const bool node_failed = f == (grows ? 2 : 1);
    const MapState after = map_state(m, f != 0);

    ASSERT_EQ(it.map, m);
    ASSERT_EQ(inj.made(), first_growth_failed ? 1 : grows ? 2 : 1) << "allocations of the insert";
    const bool linked = !first_growth_failed && !node_failed;
    const bool first_array = before.bucket_count == 0 && after.bucket_count != 0;
    ASSERT_EQ(alloc_control::live() - live0, (linked ? 1 : 0) + (first_array ? 1 : 0)) << "heap balance of the insert";
    if (!linked) {
        ASSERT_EQ(it.node, nullptr) << "failed insert returns the null iterator";
        if (first_growth_failed || !grows) {
            ASSERT_EQ(after, before) << "failed insert changed the map";
        } else {  // the growth stays, nothing is linked
            ASSERT_EQ(after.count, before.count);
            ASSERT_EQ(after.bits, before.bits == 0 ? 4 : before.bits + 1);
        }
    } else {
        ASSERT_FALSE(bucketmap_iter_is_null(it));
        ASSERT_EQ(bucketmap_iter_key(it), key);
        ASSERT_EQ(bucketmap_iter_data(it), value);
        ASSERT_EQ(bucketmap_find(m, key).node, it.node) << "the new node is the newest of its key";
        ASSERT_EQ(after.count, before.count + 1);
        if (grows && !growth_failed) {
            ASSERT_EQ(after.bits, before.bits == 0 ? 4 : before.bits + 1);
        } else {  // no growth due, or a failed one: the old array stays
            ASSERT_EQ(after.bits, before.bits);
            ASSERT_EQ(after.bucket_count, before.bucket_count);
            ASSERT_EQ(after.buckets, before.buckets);
        }
        model[key].push_front(value);
    }
    ASSERT_NO_FATAL_FAILURE(expect_map_after_step(inj, m, model, key));
}

void take_step(Injector &inj, bucketmap *m, MapModel &model, uint32_t key) {
    const auto entry = model.find(key);
    const bool present = entry != model.end() && !entry->second.empty();
    const MapState before = map_state(m, !present || inj.due_within(1));
    const int64_t live0 = alloc_control::live();
    const bool shrinks = present && before.count - 1 <= (before.bucket_count >> 3) && before.bits > 4;
    inj.begin_step();
    void *const taken = bucketmap_take(m, key);
    const int64_t f = inj.failed();
    const MapState after = map_state(m, !present || f != 0);

    ASSERT_EQ(inj.made(), shrinks ? 1 : 0) << "allocations of the take";
    if (!present) {
        ASSERT_EQ(taken, nullptr);
        ASSERT_EQ(after, before) << "a take of an absent key changed the map";
    } else {
        ASSERT_EQ(taken, entry->second.front()) << "take returns the newest value, shrink or no shrink";
        entry->second.pop_front();
        ASSERT_EQ(alloc_control::live() - live0, -1) << "heap balance of the take";
        ASSERT_EQ(after.count, before.count - 1);
        if (shrinks && f == 0) {
            ASSERT_EQ(after.bits, std::max(before.bits - 2, 4));
        } else {  // no shrink due, or a failed one: the array stays
            ASSERT_EQ(after.bits, before.bits);
            ASSERT_EQ(after.bucket_count, before.bucket_count);
            ASSERT_EQ(after.buckets, before.buckets);
        }
    }
    ASSERT_NO_FATAL_FAILURE(expect_map_after_step(inj, m, model, key));
}

void erase_first_step(Injector &inj, bucketmap *m, MapModel &model) {
    const MapState before = map_state(m, true);
    ASSERT_FALSE(before.walk.empty());
    inj.begin_step();
    const bucketmap_iter next = bucketmap_erase(m, bucketmap_first_node(m));
    ASSERT_EQ(inj.made(), 0) << "erase allocates nothing";
    const MapState after = map_state(m, true);
    ASSERT_EQ(after.walk, std::vector(before.walk.begin() + 1, before.walk.end()));
    ASSERT_EQ(bucketmap_iter_data(next), before.walk.size() > 1 ? before.walk[1].second : nullptr);
    ASSERT_EQ(after.buckets, before.buckets) << "erase never resizes";
    auto &values = model[before.walk[0].first];
    ASSERT_EQ(values.front(), before.walk[0].second) << "the first node of a walk is the newest of its key";
    values.pop_front();
    ASSERT_NO_FATAL_FAILURE(expect_map_after_step(inj, m, model, before.walk[0].first));
}

// Creates a map, grows it through 17, 37, 67, 131, 257 and 521 buckets with
// repeated keys among new ones, takes it down through 131, 37 and 17, erases
// the rest through iterators and deletes it.
void map_workload(Injector &inj) {
    const int64_t live0 = alloc_control::live();
    bucketmap *const m = create_map(inj);
    ASSERT_NE(m, nullptr);
    MapModel model;
    constexpr uint32_t kInserts = 260;                          // the 258th grows to 521 buckets
    auto key_of = [](uint32_t i) { return (i * 53u) % 211u; };  // 49 keys twice
    for (uint32_t i = 0; i < kInserts; ++i) {
        ASSERT_NO_FATAL_FAILURE(insert_step(inj, m, model, key_of(i), val(i + 1))) << "insert " << i;
    }
    ASSERT_NO_FATAL_FAILURE(expect_map_holds(inj, m, model));
    ASSERT_NO_FATAL_FAILURE(take_step(inj, m, model, 1000));  // absent
    for (uint32_t i = 0; m->data.record->count > 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(take_step(inj, m, model, key_of(i))) << "take " << i;
    }
    ASSERT_EQ(m->data.record->bits, 4) << "three shrinks";
    ASSERT_NO_FATAL_FAILURE(expect_map_holds(inj, m, model));
    while (m->data.record->count > 0) {
        ASSERT_NO_FATAL_FAILURE(erase_first_step(inj, m, model));
    }
    inj.begin_step();
    bucketmap_delete(m);
    ASSERT_EQ(inj.made(), 0);
    ASSERT_EQ(alloc_control::live(), live0) << "allocations left after delete";
}

// -------------------------------------------------------------- table ----

// Keys are ids; ids 2n and 2n+1 share a hash, so every hash run but the last
// holds two items and a lookup compares within it.
uint32_t id_hash(const void *key) {
    return static_cast<uint32_t>(*static_cast<const int *>(key) / 2);
}
int id_compare(const void *stored, const void *key) {
    return *static_cast<const int *>(stored) == *static_cast<const int *>(key) ? 0 : 1;
}

using Visits = std::vector<std::pair<const void *, void *>>;

void record_visit(const void *key, void *value, void *user) {
    static_cast<Visits *>(user)->emplace_back(key, value);
}

struct TableState {
    Visits visits;  // foreach order, when asked for
    int32_t count;
    int16_t bits;
    int32_t bucket_count;
    bucketmap_node **buckets;
    bool operator==(const TableState &) const = default;
};

TableState table_state(bucketmap_table *t, bool with_visits) {
    const bucketmap_data *rec = t->map->data.record;
    TableState s{{}, rec->count, rec->bits, rec->bucket_count, rec->buckets};
    if (with_visits) {
        bucketmap_table_foreach(t, record_visit, &s.visits);
    }
    return s;
}

// What the table must hold: key pointer -> value.
using TableModel = std::map<const void *, void *>;

void *model_value(const TableModel &model, const int &id) {
    const auto entry = model.find(&id);
    return entry == model.end() ? nullptr : entry->second;
}

// Every id through get and through one get_many with every allocation
// failing, and every entry through foreach.
void expect_table_holds(Injector &inj, bucketmap_table *t, const TableModel &model, const std::vector<int> &ids) {
    const int64_t live0 = alloc_control::live();
    inj.begin_step();
    std::vector<const void *> keys;
    for (const int &id : ids) {
        ASSERT_EQ(bucketmap_table_get(t, &id), model_value(model, id)) << "id " << id;
        keys.push_back(&id);
    }
    std::vector<void *> values(keys.size());
    inj.with_every_allocation_failing([&] { bucketmap_table_get_many(t, keys.data(), keys.size(), values.data()); });
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(values[i], model_value(model, ids[i])) << "get_many of id " << ids[i];
    }
    ASSERT_EQ(alloc_control::live(), live0) << "heap balance of the lookups";
    Visits visits = table_state(t, true).visits;
    std::sort(visits.begin(), visits.end());
    ASSERT_EQ(visits, Visits(model.begin(), model.end()));
    ASSERT_EQ(inj.made(), 0) << "get and foreach allocate nothing";
}

// After a step: the invariants, and the contents, in full after the failed
// step, else for the id the step touched.
void expect_table_after_step(Injector &inj, bucketmap_table *t, const TableModel &model, const std::vector<int> &ids,
                             const int &id) {
    ASSERT_EQ(check_map(t->map), "");
    if (inj.failed() != 0) {
        ASSERT_NO_FATAL_FAILURE(expect_table_holds(inj, t, model, ids));
    } else {
        ASSERT_EQ(bucketmap_table_get(t, &id), model_value(model, id)) << "id " << id;
    }
}

bucketmap_table *create_table(Injector &inj) {
    for (;;) {  // a failed create is retried: the failure is a one-off
        const int64_t live0 = alloc_control::live();
        inj.begin_step();
        bucketmap_table *t = g_hooked ? bucketmap_table_create_with(id_hash, id_compare, &kForward)
                                      : bucketmap_table_create(id_hash, id_compare);
        const int64_t f = inj.failed();
        if (f == 0) {
            EXPECT_NE(t, nullptr);
            EXPECT_EQ(inj.made(), 3) << "table record, map handle, map record";
            return t;
        }
        EXPECT_EQ(t, nullptr) << "failed create";
        EXPECT_EQ(inj.made(), f) << "create stops at its failed allocation";
        EXPECT_EQ(alloc_control::live(), live0) << "failed create leaked";
        if (t != nullptr || ::testing::Test::HasFailure()) {
            return t;
        }
    }
}

// A set, or (via_upsert) an upsert that then stores the value through its
// slot: the same allocations and the same failures, which upsert reports with
// a null slot and an untouched `inserted`.
void set_step(Injector &inj, bucketmap_table *t, TableModel &model, const std::vector<int> &ids, const int &id,
              void *value, bool via_upsert = false) {
    const TableState before = table_state(t, inj.due_within(3));
    const int64_t live0 = alloc_control::live();
    const bool replaces = model.count(&id) != 0;
    const bool grows = !replaces && before.count >= before.bucket_count && before.bits < 30;
    inj.begin_step();
    void **slot = nullptr;
    int inserted = -1;
    if (via_upsert) {
        slot = bucketmap_table_upsert(t, &id, &inserted);
    } else {
        bucketmap_table_set(t, &id, value);
    }
    const int64_t f = inj.failed();
    const TableState after = table_state(t, f != 0);

    // A new key allocates its item, then the insert's growth (if due) and node.
    const bool item_failed = f == 1;
    const bool growth_failed = grows && f == 2;
    const bool first_growth_failed = growth_failed && before.bucket_count == 0;
    const bool node_failed = f == (grows ? 3 : 2);
    const int64_t expected_made = replaces ? 0 : item_failed ? 1 : first_growth_failed ? 2 : grows ? 3 : 2;
    ASSERT_EQ(inj.made(), expected_made) << "allocations of the set";
    const bool stored = !item_failed && !first_growth_failed && !node_failed;
    if (via_upsert) {
        ASSERT_EQ(slot != nullptr, stored) << "upsert's result";
        ASSERT_EQ(inserted, stored ? (replaces ? 0 : 1) : -1) << "upsert's inserted flag";
        if (stored) {
            ASSERT_EQ(*slot, replaces ? model[&id] : nullptr) << "the slot's value before the store";
            *slot = value;
        }
    }
    const bool first_array = before.bucket_count == 0 && after.bucket_count != 0;
    ASSERT_EQ(alloc_control::live() - live0, (stored && !replaces ? 2 : 0) + (first_array ? 1 : 0))
        << "heap balance of the set";

    if (!stored) {
        if (node_failed && grows) {  // the growth may stay; the entries must not change
            ASSERT_EQ(after.count, before.count);
            ASSERT_EQ(after.bits, before.bits == 0 ? 4 : before.bits + 1);
        } else {
            ASSERT_EQ(after, before) << "failed set changed the table";
        }
    } else {
        ASSERT_EQ(bucketmap_table_get(t, &id), value);
        ASSERT_EQ(after.count, before.count + (replaces ? 0 : 1));
        if (grows && !growth_failed) {
            ASSERT_EQ(after.bits, before.bits == 0 ? 4 : before.bits + 1);
        } else {
            ASSERT_EQ(after.bucket_count, before.bucket_count);
            ASSERT_EQ(after.buckets, before.buckets);
        }
        model[&id] = value;
    }
    ASSERT_NO_FATAL_FAILURE(expect_table_after_step(inj, t, model, ids, id));
}

// An upsert_many of `keys` (new ones, stored ones, repeats): predicted key
// by key as the loop of upserts allocates, an item, the growth if due and a
// node per new key, up to the key whose allocation fails (a failed growth
// fails a key only where it was the first). The slots before that key are
// valid, nothing from it on is written, and a value goes through each slot.
void upsert_many_step(Injector &inj, bucketmap_table *t, TableModel &model, const std::vector<int> &ids,
                      const std::vector<const void *> &keys, uintptr_t first_value) {
    const int64_t fail = inj.pending();
    const TableState before = table_state(t, fail != 0);
    const int64_t live0 = alloc_control::live();
    const size_t n = keys.size();
    size_t stop = n;
    int64_t calls = 0;
    int32_t count = before.count;
    int bits = before.bits;
    std::vector<int> want_inserted(n);
    TableModel present = model;
    for (size_t i = 0; i < n && stop == n; ++i) {
        if (present.count(keys[i]) != 0) {
            want_inserted[i] = 0;
            continue;
        }
        const int32_t buckets = bits == 0 ? 0 : bucket_count_for(bits);
        if (++calls == fail) {
            stop = i;  // the item
            break;
        }
        if (count >= buckets) {
            if (++calls == fail) {
                if (bits == 0) {
                    stop = i;  // no bucket array to link into
                    break;
                }
            } else {
                bits = bits == 0 ? 4 : bits + 1;
            }
        }
        if (++calls == fail) {
            stop = i;  // the node
            break;
        }
        ++count;
        want_inserted[i] = 1;
        present[keys[i]] = nullptr;
    }
    constexpr size_t kGuards = 2;
    void *guard = nullptr;
    std::vector<void **> slots(n + kGuards, &guard);
    std::vector<int> inserted(n + kGuards, -1);
    inj.begin_step();
    ASSERT_EQ(bucketmap_table_upsert_many(t, keys.data(), n, slots.data(), inserted.data()), stop);
    ASSERT_EQ(inj.made(), calls) << "allocations of the batch";
    const TableState after = table_state(t, false);
    ASSERT_EQ(after.count, count);
    ASSERT_EQ(after.bits, bits) << "growths of the batch";
    const bool first_array = before.bucket_count == 0 && after.bucket_count != 0;
    ASSERT_EQ(alloc_control::live() - live0, 2 * (count - before.count) + (first_array ? 1 : 0)) << "heap balance";
    for (size_t i = 0; i < n + kGuards; ++i) {
        if (i >= stop) {
            ASSERT_EQ(slots[i], &guard) << "slot " << i << " written at or after the failed key";
            ASSERT_EQ(inserted[i], -1) << "flag " << i << " written at or after the failed key";
            continue;
        }
        ASSERT_NE(slots[i], nullptr);
        ASSERT_EQ(inserted[i], want_inserted[i]) << "key " << i;
        ASSERT_EQ(*slots[i], model.count(keys[i]) != 0 ? model[keys[i]] : nullptr) << "key " << i;
        *slots[i] = val(first_value + i);
        model[keys[i]] = val(first_value + i);
    }
    ASSERT_EQ(check_map(t->map), "");
    ASSERT_NO_FATAL_FAILURE(expect_table_holds(inj, t, model, ids));
}

void remove_step(Injector &inj, bucketmap_table *t, TableModel &model, const std::vector<int> &ids, const int &id) {
    const bool present = model.count(&id) != 0;
    const TableState before = table_state(t, !present);
    const int64_t live0 = alloc_control::live();
    inj.begin_step();
    bucketmap_table_remove(t, &id);
    ASSERT_EQ(inj.made(), 0) << "remove allocates nothing";
    const TableState after = table_state(t, !present);
    if (!present) {
        ASSERT_EQ(after, before) << "removing an absent key changed the table";
    } else {
        ASSERT_EQ(alloc_control::live() - live0, -2) << "item and node freed";
        ASSERT_EQ(after.count, before.count - 1);
        ASSERT_EQ(after.buckets, before.buckets) << "remove never resizes";
        model.erase(&id);
    }
    ASSERT_NO_FATAL_FAILURE(expect_table_after_step(inj, t, model, ids, id));
}

// A clear takes the entries one by one; each take that leaves the count at
// most an eighth of the buckets tries a shrink, and a failed shrink is tried
// again on the next take.
void clear_step(Injector &inj, bucketmap_table *t, TableModel &model, const std::vector<int> &ids) {
    const TableState before = table_state(t, false);
    const int64_t live0 = alloc_control::live();
    inj.begin_step();
    bucketmap_table_clear(t);
    const int64_t f = inj.failed();
    ASSERT_EQ(check_map(t->map), "");

    int bits = before.bits;
    int64_t attempts = 0;
    for (int32_t left = before.count - 1; left >= 0; --left) {
        if (left <= (bucket_count_for(bits) >> 3) && bits > 4 && ++attempts != f) {
            bits = std::max(bits - 2, 4);
        }
    }
    ASSERT_EQ(inj.made(), attempts) << "shrinks tried by the clear";
    const TableState after = table_state(t, true);
    ASSERT_EQ(after.count, 0);
    ASSERT_TRUE(after.visits.empty());
    ASSERT_EQ(after.bits, bits) << "size after the clear";
    ASSERT_EQ(alloc_control::live() - live0, -2 * before.count) << "every item and node freed";
    model.clear();
    ASSERT_NO_FATAL_FAILURE(expect_table_holds(inj, t, model, ids));
}

// Creates a table, sets 140 keys (the map grows through 17, 37, 67, 131 and
// 257 buckets) with replacing sets among them, removes every fifth key,
// upserts them back (and some present keys), upserts 130 more in one batch
// with stored keys and repeats among them (a growth to 521 buckets), clears
// (the map shrinks to 131, then 37 buckets), sets and removes again on the
// cleared table and destroys it. Before all that, a batch on a table without
// buckets.
void table_workload(Injector &inj) {
    const int64_t live0 = alloc_control::live();
    std::vector<int> ids(270);
    for (int i = 0; i < 270; ++i) {
        ids[i] = i;
    }
    {
        bucketmap_table *const s = create_table(inj);
        ASSERT_NE(s, nullptr);
        TableModel model;
        const std::vector<const void *> keys = {&ids[0], &ids[1], &ids[0], &ids[2]};
        ASSERT_NO_FATAL_FAILURE(upsert_many_step(inj, s, model, ids, keys, 5000)) << "batch into no buckets";
        bucketmap_table_destroy(s);
    }
    bucketmap_table *const t = create_table(inj);
    ASSERT_NE(t, nullptr);
    TableModel model;
    for (int i = 0; i < 140; ++i) {
        ASSERT_NO_FATAL_FAILURE(set_step(inj, t, model, ids, ids[i], val(i + 1))) << "set " << i;
        if (i % 7 == 6) {
            ASSERT_NO_FATAL_FAILURE(set_step(inj, t, model, ids, ids[i - 3], val(1000 + i))) << "replace " << i - 3;
        }
    }
    ASSERT_NO_FATAL_FAILURE(expect_table_holds(inj, t, model, ids));
    for (int i = 0; i < 140; i += 5) {
        ASSERT_NO_FATAL_FAILURE(remove_step(inj, t, model, ids, ids[i])) << "remove " << i;
    }
    ASSERT_NO_FATAL_FAILURE(remove_step(inj, t, model, ids, ids[0])) << "remove again";
    for (int i = 0; i < 140; i += 5) {
        ASSERT_NO_FATAL_FAILURE(set_step(inj, t, model, ids, ids[i], val(3000 + i), true)) << "upsert " << i;
        if (i % 10 == 0) {
            ASSERT_NO_FATAL_FAILURE(set_step(inj, t, model, ids, ids[i + 1], val(3500 + i), true))
                << "upsert of a present key " << i + 1;
        }
    }
    std::vector<const void *> batch;
    for (int j = 0; j < 130; ++j) {
        batch.push_back(&ids[140 + j]);
        if (j % 9 == 4) {
            batch.push_back(&ids[j]);  // stored
        }
        if (j % 13 == 7) {
            batch.push_back(&ids[140 + j / 2]);  // given earlier in the batch
        }
    }
    ASSERT_NO_FATAL_FAILURE(upsert_many_step(inj, t, model, ids, batch, 4000));
    ASSERT_NO_FATAL_FAILURE(clear_step(inj, t, model, ids));
    for (int i = 0; i < 20; ++i) {
        ASSERT_NO_FATAL_FAILURE(set_step(inj, t, model, ids, ids[i], val(2000 + i))) << "set after clear " << i;
    }
    for (int i = 0; i < 20; i += 3) {
        ASSERT_NO_FATAL_FAILURE(remove_step(inj, t, model, ids, ids[i])) << "remove after clear " << i;
    }
    ASSERT_NO_FATAL_FAILURE(expect_table_holds(inj, t, model, ids));
    inj.begin_step();
    bucketmap_table_destroy(t);
    ASSERT_EQ(inj.made(), 0);
    ASSERT_EQ(alloc_control::live(), live0) << "allocations left after destroy";
}

// ---------------------------------------------------------------- sweep --

// Runs the workload clean to count its allocations, then once per
// allocation with that one failing, and prints the number of points swept.
void sweep(void (*workload)(Injector &), const char *name, bool hooked) {
    g_hooked = hooked;
    int64_t total = 0;
    {
        Injector none(0);
        const int64_t calls0 = alloc_control::calls();
        const int64_t hook0 = g_hook_allocs;
        workload(none);
        total = alloc_control::calls() - calls0;
        if (hooked && g_hook_allocs - hook0 != total) {
            ADD_FAILURE() << name << ": " << total << " mallocs, of which the hook served " << g_hook_allocs - hook0;
        }
    }
    if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << name << ": the workload fails without injected failures";
        return;
    }
    for (int64_t k = 1; k <= total; ++k) {
        Injector inj(k);
        workload(inj);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << name << ": with allocation " << k << " of " << total << " failing";
            return;
        }
        if (!inj.fired()) {
            ADD_FAILURE() << name << ": allocation " << k << " was never reached";
            return;
        }
    }
    std::printf("[ SWEPT    ] %s: %lld allocation points\n", name, static_cast<long long>(total));
    ::testing::Test::RecordProperty("allocation_points", static_cast<int>(total));
}

TEST(AllocSweep, MapWorkload) {
    sweep(map_workload, "map workload", false);
}

TEST(AllocSweep, TableWorkload) {
    sweep(table_workload, "table workload", false);
}

TEST(AllocSweep, MapWorkloadThroughTheHook) {
    sweep(map_workload, "map workload through the hook", true);
}

TEST(AllocSweep, TableWorkloadThroughTheHook) {
    sweep(table_workload, "table workload through the hook", true);
}

}  // namespace
