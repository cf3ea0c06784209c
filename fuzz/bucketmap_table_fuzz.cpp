// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Differential fuzzer for the keyed table: decodes the input into sets (single
// and batched), gets, lookups, batched gets, upserts (single and batched),
// removes (single, in loops and batched), takes, remove_if, reserves, clears,
// foreach walks, pull iterator walks that remove as they go or stop early,
// injected malloc failures and re-creation,
// under a hash chosen by the input (from all keys distinct to one constant).
// After every call it compares with a model built on MapModel: the exact
// sequence of hash_fn and compare_fn calls, every result, count, bits,
// bucket_count, the malloc attempts and the blocks held; after every
// operation of the input (a whole batch being one) also the map underneath
// (hashes and items in traversal order), the size and the stats, and
// check_map() runs on the table's map.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bucketmap_pool.h"
#include "bucketmap_table.h"
#include "fuzz_support.h"
#include "map_checker.h"

namespace {

// Keys are equal when their ids are; each id has two distinct objects, so
// that equal keys under different pointers occur.
struct Key {
    unsigned id;
};
constexpr unsigned kIds = 256;
Key g_keys[kIds][2];

struct Call {
    char kind;  // 'h' hash, 'c' compare, 'v' foreach visit
    const void *a;
    const void *b;
    const void *c;
    bool operator==(const Call &o) const { return kind == o.kind && a == o.a && b == o.b && c == o.c; }
};
std::vector<Call> g_log;  // what the callbacks saw, in order
bool g_quiet = false;     // the pooled table's calls go unlogged

// The input's hash: (id % modulus) * multiplier.
uint32_t g_modulus = 1;
uint32_t g_multiplier = 1;

uint32_t hash_of(const Key *k) {
    return (k->id % g_modulus) * g_multiplier;
}

uint32_t key_hash(const void *k) {
    if (!g_quiet) {
        g_log.push_back({'h', k, nullptr, nullptr});
    }
    return hash_of(static_cast<const Key *>(k));
}

int key_compare(const void *stored, const void *probe) {
    if (!g_quiet) {
        g_log.push_back({'c', stored, probe, nullptr});
    }
    return static_cast<const Key *>(stored)->id == static_cast<const Key *>(probe)->id ? 0 : 1;
}

void key_visit(const void *key, void *value, void *user) {
    g_log.push_back({'v', key, value, user});
}

// remove_if's and the removing walks' test: ids whose residue modulo
// `modulus` is below `below` go.
struct Doomed {
    unsigned modulus;
    unsigned below;
    bool operator()(const void *key) const { return static_cast<const Key *>(key)->id % modulus < below; }
};

int key_doomed(const void *key, void *value, void *user) {
    if (!g_quiet) {
        g_log.push_back({'p', key, value, user});
    }
    return (*static_cast<const Doomed *>(user))(key) ? 1 : 0;
}

struct Payload {
    const Key *key;  // the key pointer first stored for the entry
    void *value;
};
using Model = fuzz::MapModel<Payload>;
using fuzz::AllocScript;

// The callback calls one input may make the library do, all of them logged
// and checked one by one. Under a hash with few values every get compares
// against hundreds of keys, and 512 bytes of batched gets ask for millions
// of comparisons; two hundred thousand stay within a fraction of a second
// under load. An input that reaches the budget stops there.
constexpr size_t kCallBudget = 200'000;

std::string describe(const std::vector<Call> &log) {
    std::string out;
    for (const Call &c : log) {
        out += c.kind;
        if (c.a != nullptr) {
            out += std::to_string(static_cast<const Key *>(c.a)->id);
        }
        if (c.kind == 'c') {
            out += ',' + std::to_string(static_cast<const Key *>(c.b)->id);
        }
        out += ' ';
    }
    return out;
}

class Session {
public:
    explicit Session(fuzz::Input &in) : in_(in) {
        constexpr uint32_t kMultipliers[8] = {1, 17, 37, 67, 131, 259, 0x9E3779B1u, 0x80000001u};
        g_modulus = 1u + in_.byte();
        g_multiplier = kMultipliers[in_.byte() % 8u];
        g_log.clear();
        g_log.reserve(1024);
        pool_ = bucketmap_pool_create();
        FUZZ_CHECK(pool_ != nullptr, "pool create failed");
        // The pooled table takes its blocks one by one or lives in the arena.
        pooled_allocator_ = (g_modulus & 2u) != 0 ? bucketmap_pool_arena(pool_) : bucketmap_pool_allocator(pool_);
        ht_ = heap_.run([] { return bucketmap_table_create(key_hash, key_compare); });
        FUZZ_CHECK(ht_ != nullptr, "create failed with nothing armed");
        model_.emplace();
        pooled_ = bucketmap_table_create_with(key_hash, key_compare, &pooled_allocator_);
        verify("create");
    }

    ~Session() {
        destroy();
        FUZZ_CHECK(heap_.live() == 0, "%lld blocks leaked", static_cast<long long>(heap_.live()));
        bucketmap_pool_destroy(pool_);
    }

    // True once the library has made kCallBudget callback calls for this
    // input: the rest of it is left unread.
    bool spent() const { return calls_ > kCallBudget; }

    void step() {
        const uint8_t op_byte = in_.byte();
        const unsigned op = (op_byte & 0x7fu) % 19u;
        const unsigned copy = op_byte >> 7;  // which object of an id a single op uses
        if (ht_ == nullptr && op != 7 && op != 8) {
            return;
        }
        switch (op) {
            case 0:
                set(key(in_.byte(), copy));
                break;
            case 1: {  // a batch of new keys: crosses growth points quickly
                const unsigned n = 1u + in_.byte() % 128u;
                const unsigned id0 = in_.byte();
                const Batch batch(this, "set batch");
                for (unsigned j = 0; j < n; ++j) {
                    set(key(id0 + j, copy));
                }
                break;
            }
            case 2:
                get(key(in_.byte(), copy));
                break;
            case 3:
                remove(key(in_.byte(), copy));
                break;
            case 4: {
                const unsigned n = 1u + in_.byte() % 128u;
                const unsigned id0 = in_.byte();
                const Batch batch(this, "remove batch");
                for (unsigned j = 0; j < n; ++j) {
                    remove(key(id0 + j, copy));
                }
                break;
            }
            case 5:
                clear();
                break;
            case 6:
                walk();
                break;
            case 7:
                heap_.arm_from(in_.byte());
                break;
            case 8:
                destroy();
                create();
                break;
            case 9: {  // a batched get, up to two full groups and a short one
                const unsigned n = in_.byte() % 160u;
                const unsigned id0 = in_.byte();
                get_many(n, id0, in_.byte(), copy);
                break;
            }
            case 10: {  // a batched set: repeats, replacements and failures
                const unsigned n = in_.byte() % 160u;
                const unsigned id0 = in_.byte();
                set_many(n, id0, in_.byte(), copy);
                break;
            }
            case 11: {
                const unsigned n = in_.byte() % 160u;
                const unsigned id0 = in_.byte();
                remove_many(n, id0, in_.byte(), copy);
                break;
            }
            case 12:
                reserve(in_.byte());
                break;
            case 13:
                lookup(key(in_.byte(), copy));
                break;
            case 14:
                upsert(key(in_.byte(), copy));
                break;
            case 15: {  // a batched upsert: repeats, stored keys and failures
                const unsigned n = in_.byte() % 160u;
                const unsigned id0 = in_.byte();
                upsert_many(n, id0, in_.byte(), copy);
                break;
            }
            case 16:
                take(key(in_.byte(), copy));
                break;
            case 17: {
                const unsigned modulus = 1u + in_.byte() % 8u;
                remove_if(Doomed{modulus, in_.byte() % (modulus + 1u)});
                break;
            }
            case 18: {
                const unsigned modulus = 1u + in_.byte() % 8u;
                const unsigned below = in_.byte() % (modulus + 1u);
                iterate(Doomed{modulus, below}, in_.byte());
                break;
            }
        }
    }

private:
    // The operations of one batch check their results, their callback calls
    // and the map's counts; the walk of the whole table runs once when the
    // batch ends, so that the checker's work per operation stays near the
    // library's own.
    class Batch {
    public:
        Batch(Session *s, const char *what) : s_(s), what_(what) { s_->in_batch_ = true; }
        ~Batch() {
            s_->in_batch_ = false;
            s_->verify(what_);
        }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        Session *s_;
        const char *what_;
    };

    static const Key *key(unsigned id, unsigned copy) { return &g_keys[id % kIds][copy]; }

    void expect_log(const std::vector<Call> &want, const char *what) {
        calls_ += g_log.size();
        FUZZ_CHECK(g_log == want, "%s: callbacks\n  saw      %s\n  expected %s", what, describe(g_log).c_str(),
                   describe(want).c_str());
        g_log.clear();
    }

    // Runs fn() on the pooled table with the callbacks unlogged.
    template <class Fn>
    auto on_pooled(Fn fn) {
        g_quiet = true;
        struct Loud {
            ~Loud() { g_quiet = false; }
        } loud;
        return fn(pooled_);
    }

    // The pooled table got every set that stored, every remove and clear: it
    // holds the model's entries, at the model's size when it is an arena
    // whose clears must end where the walking clear does (failed growths of
    // the table under test keep the two apart, so sizes are compared only
    // while nothing has failed).
    void verify_pooled(const char *what) {
        const std::string broken = check_map(pooled_->map);
        FUZZ_CHECK(broken.empty(), "%s: pooled table: check_map: %s", what, broken.c_str());
        const bucketmap_data *rec = pooled_->map->data.record;
        FUZZ_CHECK(static_cast<size_t>(rec->count) == model_->count(), "%s: pooled table holds %d, model %zu", what,
                   rec->count, model_->count());
        if (!failed_since_create_) {
            FUZZ_CHECK(rec->bits == model_->bits(), "%s: pooled table bits %d, model %d", what, rec->bits,
                       model_->bits());
        }
        for (const auto &e : model_->traversal()) {
            const Key *k = e.payload.key;
            void *const got = on_pooled([&](bucketmap_table *t) { return bucketmap_table_get(t, k); });
            FUZZ_CHECK(got == e.payload.value, "%s: pooled table: key %u reads %p, model %p", what, k->id, got,
                       e.payload.value);
        }
    }

    void verify(const char *what) {
        FUZZ_CHECK(g_log.empty(), "%s: stray callbacks %s", what, describe(g_log).c_str());
        if (ht_ == nullptr) {
            FUZZ_CHECK(heap_.live() == 0, "%s: blocks held without a table", what);
            return;
        }
        bucketmap *map = ht_->map;
        const bucketmap_data *rec = map->data.record;
        FUZZ_CHECK(static_cast<size_t>(rec->count) == model_->count(), "%s: count %d, model %zu", what, rec->count,
                   model_->count());
        FUZZ_CHECK(rec->bits == model_->bits(), "%s: bits %d, model %d", what, rec->bits, model_->bits());
        FUZZ_CHECK(static_cast<uint32_t>(rec->bucket_count) == model_->bucket_count(), "%s: bucket_count %d, model %u",
                   what, rec->bucket_count, model_->bucket_count());
        const int64_t blocks = 3 + (model_->has_buckets() ? 1 : 0) + 2 * static_cast<int64_t>(model_->count());
        FUZZ_CHECK(heap_.live() == blocks, "%s: library holds %lld blocks, model %lld", what,
                   static_cast<long long>(heap_.live()), static_cast<long long>(blocks));
        if (in_batch_) {
            return;
        }
        verify_pooled(what);
        calls_ += 2 * model_->count();  // a hash and a compare for each get of the pooled table
        const std::string broken = check_map(map);
        FUZZ_CHECK(broken.empty(), "%s: check_map: %s", what, broken.c_str());
        const auto order = model_->traversal();
        bucketmap_iter it = bucketmap_first_node(map);
        for (size_t i = 0; i < order.size(); ++i) {
            FUZZ_CHECK(!bucketmap_iter_is_null(it), "%s: walk ends after %zu of %zu entries", what, i, order.size());
            const auto *item = static_cast<const bucketmap_table_item *>(bucketmap_iter_data(it));
            FUZZ_CHECK(bucketmap_iter_key(it) == order[i].key && item != nullptr && item->key == order[i].payload.key &&
                           item->value == order[i].payload.value,
                       "%s: entry %zu is hash %u key %u, model hash %u key %u", what, i, bucketmap_iter_key(it),
                       item ? static_cast<const Key *>(item->key)->id : 0u, order[i].key, order[i].payload.key->id);
            it = bucketmap_iter_next(it);
        }
        FUZZ_CHECK(bucketmap_iter_is_null(it), "%s: walk goes past %zu entries", what, order.size());
        const AllocScript none = heap_.script();
        const size_t size = heap_.run([&] { return bucketmap_table_size(ht_); });
        FUZZ_CHECK(size == model_->count(), "%s: size %zu, model %zu", what, size, model_->count());
        bucketmap_stats stats;
        heap_.run([&] { bucketmap_table_get_stats(ht_, &stats); });
        heap_.finish(none, what);
        fuzz::expect_stats(stats, order, model_->bucket_count(), what);
    }

    // The model's search: one hash, then compares along the run, newest
    // first, stored key first. Returns the matching entry or null.
    Model::Entry *search(const Key *k, std::vector<Call> &log, bool hashed = false) {
        if (!hashed) {
            log.push_back({'h', k, nullptr, nullptr});
        }
        return model_->first_in_run(hash_of(k), [&](const Model::Entry &e) {
            log.push_back({'c', e.payload.key, k, nullptr});
            return e.payload.key->id == k->id;
        });
    }

    // The expected callback calls of one operation, in a buffer kept across
    // operations: under a constant hash an operation expects hundreds of
    // comparisons, and a fresh vector for each cost more than the library's
    // work.
    std::vector<Call> &expected_calls() {
        want_.clear();
        return want_;
    }

    void set(const Key *k) {
        void *value = reinterpret_cast<void *>(next_value_++);
        AllocScript s = heap_.script();
        heap_.run([&] { bucketmap_table_set(ht_, k, value); });
        std::vector<Call> &want = expected_calls();
        bool stored = true;
        if (Model::Entry *e = search(k, want)) {
            e->payload.value = value;  // the first key pointer stays
        } else if (s.attempt()) {      // the item; then the map's growth and node
            stored = model_->insert(hash_of(k), Payload{k, value}, s);
        } else {
            stored = false;
        }
        failed_since_create_ = failed_since_create_ || s.failures != 0;
        if (stored) {
            on_pooled([&](bucketmap_table *t) { bucketmap_table_set(t, k, value); });
        }
        heap_.finish(s, "set");
        expect_log(want, "set");
        verify("set");
    }

    void get(const Key *k) {
        AllocScript none = heap_.script();
        void *got = heap_.run([&] { return bucketmap_table_get(ht_, k); });
        std::vector<Call> &want = expected_calls();
        const Model::Entry *e = search(k, want);
        heap_.finish(none, "get");
        expect_log(want, "get");
        FUZZ_CHECK(got == (e ? e->payload.value : nullptr), "get %u: returned %p", k->id, got);
        verify("get");
    }

    // Ids id0 + j * stride: a stride of 0 repeats one key. The model's calls:
    // for each group of 64 keys, every hash in key order, then each key's
    // comparisons as a get makes them.
    void get_many(unsigned n, unsigned id0, unsigned stride, unsigned copy) {
        constexpr unsigned kGroup = 64;
        static_assert(BUCKETMAP_TABLE_GET_GROUP == kGroup, "the documented group size");
        std::vector<const void *> keys(n);
        for (unsigned j = 0; j < n; ++j) {
            keys[j] = key(id0 + j * stride, copy);
        }
        void *const guard = &g_log;
        std::vector<void *> got(n + 1, guard);
        AllocScript none = heap_.script();
        heap_.run(
            [&] { bucketmap_table_get_many(ht_, n == 0 ? nullptr : keys.data(), n, n == 0 ? nullptr : got.data()); });
        heap_.finish(none, "get_many");
        std::vector<Call> &want = expected_calls();
        std::vector<void *> expected(n);
        for (unsigned first = 0; first < n; first += kGroup) {
            const unsigned end = std::min(n, first + kGroup);
            for (unsigned j = first; j < end; ++j) {
                want.push_back({'h', keys[j], nullptr, nullptr});
            }
            for (unsigned j = first; j < end; ++j) {
                const Model::Entry *e = search(static_cast<const Key *>(keys[j]), want, true);  // hashed above
                expected[j] = e != nullptr ? e->payload.value : nullptr;
            }
        }
        expect_log(want, "get_many");
        for (unsigned j = 0; j < n; ++j) {
            FUZZ_CHECK(got[j] == expected[j], "get_many: key %u of %u (id %u) gave %p, model %p", j, n,
                       static_cast<const Key *>(keys[j])->id, got[j], expected[j]);
        }
        FUZZ_CHECK(got[n] == guard, "get_many of %u keys wrote past the end", n);
        verify("get_many");
    }

    // The model's calls of a batched call from its single calls' calls:
    // per group of 64, every hash in key order, then each call's comparisons.
    static std::vector<Call> regrouped(const std::vector<std::vector<Call>> &per_call) {
        constexpr size_t kGroup = 64;
        std::vector<Call> out;
        for (size_t first = 0; first < per_call.size(); first += kGroup) {
            const size_t end = std::min(per_call.size(), first + kGroup);
            for (size_t j = first; j < end; ++j) {
                out.push_back(per_call[j].front());
            }
            for (size_t j = first; j < end; ++j) {
                out.insert(out.end(), per_call[j].begin() + 1, per_call[j].end());
            }
        }
        return out;
    }

    // Ids id0 + j * stride, as in get_many. The model sets pair by pair
    // until one fails; the keys after it in its group are hashed, nothing
    // after that group is.
    void set_many(unsigned n, unsigned id0, unsigned stride, unsigned copy) {
        static_assert(BUCKETMAP_TABLE_SET_GROUP == 64, "the documented group size");
        std::vector<const void *> keys(n);
        std::vector<void *> values(n);
        for (unsigned j = 0; j < n; ++j) {
            keys[j] = key(id0 + j * stride, copy ^ (j & 1u));
            values[j] = reinterpret_cast<void *>(next_value_++);
        }
        AllocScript s = heap_.script();
        const size_t got = heap_.run([&] {
            return bucketmap_table_set_many(ht_, n == 0 ? nullptr : keys.data(), n == 0 ? nullptr : values.data(), n);
        });
        std::vector<std::vector<Call>> per_call;
        size_t want = n;
        for (unsigned j = 0; j < n && want == n; ++j) {
            const Key *k = static_cast<const Key *>(keys[j]);
            per_call.emplace_back();
            if (Model::Entry *e = search(k, per_call.back())) {
                e->payload.value = values[j];
            } else if (!s.attempt() || !model_->insert(hash_of(k), Payload{k, values[j]}, s)) {
                want = j;
            }
        }
        for (size_t j = per_call.size(); j < n && j % 64 != 0; ++j) {
            per_call.push_back({{'h', keys[j], nullptr, nullptr}});
        }
        heap_.finish(s, "set_many");
        failed_since_create_ = failed_since_create_ || s.failures != 0;
        on_pooled([&](bucketmap_table *t) { return bucketmap_table_set_many(t, keys.data(), values.data(), want); });
        expect_log(regrouped(per_call), "set_many");
        FUZZ_CHECK(got == want, "set_many of %u: returned %zu, model %zu", n, got, want);
        verify("set_many");
    }

    void remove_many(unsigned n, unsigned id0, unsigned stride, unsigned copy) {
        static_assert(BUCKETMAP_TABLE_REMOVE_GROUP == 64, "the documented group size");
        std::vector<const void *> keys(n);
        for (unsigned j = 0; j < n; ++j) {
            keys[j] = key(id0 + j * stride, copy ^ (j & 1u));
        }
        AllocScript none = heap_.script();
        heap_.run([&] { bucketmap_table_remove_many(ht_, n == 0 ? nullptr : keys.data(), n); });
        std::vector<std::vector<Call>> per_call;
        for (unsigned j = 0; j < n; ++j) {
            per_call.emplace_back();
            if (const Model::Entry *e = search(static_cast<const Key *>(keys[j]), per_call.back())) {
                model_->erase_entry(e);
            }
        }
        heap_.finish(none, "remove_many");
        on_pooled([&](bucketmap_table *t) {
            bucketmap_table_remove_many(t, keys.data(), n);
            return 0;
        });
        expect_log(regrouped(per_call), "remove_many");
        verify("remove_many");
    }

    void reserve(uint8_t b) {
        const size_t count = fuzz::reserve_count(b);
        AllocScript s = heap_.script();
        const int got = heap_.run([&] { return bucketmap_table_reserve(ht_, count); });
        const int want = model_->reserve(count, s);
        heap_.finish(s, "reserve");
        failed_since_create_ = failed_since_create_ || s.failures != 0;
        if (want == 1) {
            on_pooled([&](bucketmap_table *t) { return bucketmap_table_reserve(t, count); });
        }
        expect_log({}, "reserve");
        FUZZ_CHECK(got == want, "reserve %zu: returned %d, model %d", count, got, want);
        verify("reserve");
    }

    void remove(const Key *k) {
        AllocScript none = heap_.script();
        heap_.run([&] { bucketmap_table_remove(ht_, k); });
        std::vector<Call> &want = expected_calls();
        if (const Model::Entry *e = search(k, want)) {
            model_->erase_entry(e);  // never shrinks
        }
        on_pooled([&](bucketmap_table *t) { bucketmap_table_remove(t, k); });
        heap_.finish(none, "remove");
        expect_log(want, "remove");
        verify("remove");
    }

    void lookup(const Key *k) {
        AllocScript none = heap_.script();
        const void *stored = &g_log;
        void *value = &g_log;
        const int found = heap_.run([&] { return bucketmap_table_lookup(ht_, k, &stored, &value); });
        std::vector<Call> &want = expected_calls();
        const Model::Entry *e = search(k, want);
        heap_.finish(none, "lookup");
        expect_log(want, "lookup");
        FUZZ_CHECK(found == (e != nullptr ? 1 : 0), "lookup %u: returned %d", k->id, found);
        if (e != nullptr) {
            FUZZ_CHECK(stored == e->payload.key && value == e->payload.value, "lookup %u: outputs %p %p", k->id, stored,
                       value);
        } else {
            FUZZ_CHECK(stored == &g_log && value == &g_log, "lookup %u of an absent key wrote its outputs", k->id);
        }
        verify("lookup");
    }

    // One key of an upsert in the model: its calls into `log`, the item's
    // and the insert's allocations from `s`. Returns whether the key is
    // stored and, through `fresh`, whether it was new.
    bool model_upsert(const Key *k, AllocScript &s, std::vector<Call> &log, bool hashed, bool &fresh) {
        fresh = search(k, log, hashed) == nullptr;
        return !fresh || (s.attempt() && model_->insert(hash_of(k), Payload{k, nullptr}, s));
    }

    // The model's entry of a stored key.
    Model::Entry *entry_of(const Key *k) {
        return model_->first_in_run(hash_of(k), [&](const Model::Entry &e) { return e.payload.key->id == k->id; });
    }

    void upsert(const Key *k) {
        void *value = reinterpret_cast<void *>(next_value_++);
        AllocScript s = heap_.script();
        int inserted = -1;
        void **const slot = heap_.run([&] { return bucketmap_table_upsert(ht_, k, &inserted); });
        std::vector<Call> &want = expected_calls();
        bool fresh = false;
        const bool stored = model_upsert(k, s, want, false, fresh);
        failed_since_create_ = failed_since_create_ || s.failures != 0;
        heap_.finish(s, "upsert");
        expect_log(want, "upsert");
        FUZZ_CHECK((slot != nullptr) == stored, "upsert %u: returned %p, model %s", k->id, static_cast<void *>(slot),
                   stored ? "stores" : "fails");
        FUZZ_CHECK(inserted == (stored ? (fresh ? 1 : 0) : -1), "upsert %u: inserted %d", k->id, inserted);
        if (stored) {
            Model::Entry *e = entry_of(k);
            FUZZ_CHECK(*slot == e->payload.value, "upsert %u: the slot holds %p, model %p", k->id, *slot,
                       e->payload.value);
            *slot = value;
            e->payload.value = value;
            on_pooled([&](bucketmap_table *t) {
                void **const twin = bucketmap_table_upsert(t, k, nullptr);
                FUZZ_CHECK(twin != nullptr, "upsert %u: the pooled table failed", k->id);
                *twin = value;
                return 0;
            });
        }
        verify("upsert");
    }

    // As set_many: the model upserts key by key until one fails; the keys
    // after it in its group are hashed, nothing after that group is. Then a
    // value goes through every slot returned, in order.
    void upsert_many(unsigned n, unsigned id0, unsigned stride, unsigned copy) {
        std::vector<const void *> keys(n);
        for (unsigned j = 0; j < n; ++j) {
            keys[j] = key(id0 + j * stride, copy ^ (j & 1u));
        }
        void *guard = nullptr;
        std::vector<void **> slots(n + 1, &guard);
        std::vector<int> inserted(n + 1, -1);
        const bool flags = (id0 & 1u) == 0;
        AllocScript s = heap_.script();
        const size_t got = heap_.run([&] {
            return bucketmap_table_upsert_many(ht_, n == 0 ? nullptr : keys.data(), n, n == 0 ? nullptr : slots.data(),
                                               flags ? inserted.data() : nullptr);
        });
        std::vector<std::vector<Call>> per_call;
        std::vector<int> fresh(n);
        size_t want = n;
        for (unsigned j = 0; j < n && want == n; ++j) {
            per_call.emplace_back();
            bool is_new = false;
            if (!model_upsert(static_cast<const Key *>(keys[j]), s, per_call.back(), false, is_new)) {
                want = j;
            }
            fresh[j] = is_new ? 1 : 0;
        }
        for (size_t j = per_call.size(); j < n && j % 64 != 0; ++j) {
            per_call.push_back({{'h', keys[j], nullptr, nullptr}});
        }
        heap_.finish(s, "upsert_many");
        failed_since_create_ = failed_since_create_ || s.failures != 0;
        expect_log(regrouped(per_call), "upsert_many");
        FUZZ_CHECK(got == want, "upsert_many of %u: returned %zu, model %zu", n, got, want);
        for (size_t j = 0; j <= n; ++j) {
            if (j >= got) {
                FUZZ_CHECK(slots[j] == &guard && inserted[j] == -1, "upsert_many of %u: wrote slot %zu", n, j);
                continue;
            }
            const Key *k = static_cast<const Key *>(keys[j]);
            FUZZ_CHECK(!flags || inserted[j] == fresh[j], "upsert_many of %u: key %zu inserted %d, model %d", n, j,
                       inserted[j], fresh[j]);
            FUZZ_CHECK(*slots[j] == entry_of(k)->payload.value, "upsert_many of %u: slot %zu holds %p", n, j,
                       *slots[j]);
        }
        std::vector<void **> twins(got + 1);
        on_pooled([&](bucketmap_table *t) {
            return bucketmap_table_upsert_many(t, keys.data(), got, twins.data(), nullptr);
        });
        for (size_t j = 0; j < got; ++j) {
            void *const value = reinterpret_cast<void *>(next_value_++);
            *slots[j] = value;
            *twins[j] = value;
            entry_of(static_cast<const Key *>(keys[j]))->payload.value = value;
        }
        verify("upsert_many");
    }

    void take(const Key *k) {
        AllocScript none = heap_.script();
        const void *stored = &g_log;
        void *value = &g_log;
        const int taken = heap_.run([&] { return bucketmap_table_take(ht_, k, &stored, &value); });
        std::vector<Call> &want = expected_calls();
        if (const Model::Entry *e = search(k, want)) {
            FUZZ_CHECK(taken == 1 && stored == e->payload.key && value == e->payload.value,
                       "take %u: returned %d with %p %p", k->id, taken, stored, value);
            model_->erase_entry(e);  // never shrinks
        } else {
            FUZZ_CHECK(taken == 0 && stored == &g_log && value == &g_log, "take %u of an absent key: %d", k->id, taken);
        }
        on_pooled([&](bucketmap_table *t) { return bucketmap_table_take(t, k, nullptr, nullptr); });
        heap_.finish(none, "take");
        expect_log(want, "take");
        verify("take");
    }

    void remove_if(Doomed doomed) {
        AllocScript none = heap_.script();
        const size_t got = heap_.run([&] { return bucketmap_table_remove_if(ht_, key_doomed, &doomed); });
        std::vector<Call> &want = expected_calls();
        const size_t removed = model_->erase_if([&](const Model::Entry &e) {
            want.push_back({'p', e.payload.key, e.payload.value, &doomed});
            return doomed(e.payload.key);
        });
        heap_.finish(none, "remove_if");
        expect_log(want, "remove_if");
        FUZZ_CHECK(got == removed, "remove_if: removed %zu, model %zu", got, removed);
        on_pooled([&](bucketmap_table *t) { return bucketmap_table_remove_if(t, key_doomed, &doomed); });
        verify("remove_if");
    }

    // A walk through the pull iterator that removes the doomed entries with
    // iter_remove and stops after `limit` entries (255: never). The entries
    // visited are the model's first ones in traversal order.
    void iterate(Doomed doomed, unsigned limit) {
        AllocScript none = heap_.script();
        std::vector<std::pair<const void *, void *>> seen;
        heap_.run([&] {
            bucketmap_table_iter it = bucketmap_table_first(ht_);
            while (!bucketmap_table_iter_done(it) && (limit == 255 || seen.size() < limit)) {
                seen.emplace_back(bucketmap_table_iter_key(it), bucketmap_table_iter_value(it));
                it = doomed(seen.back().first) ? bucketmap_table_iter_remove(ht_, it) : bucketmap_table_next(it);
            }
            return 0;
        });
        heap_.finish(none, "iterate");
        expect_log({}, "iterate");
        size_t offered = 0;
        model_->erase_if([&](const Model::Entry &e) {
            if (offered >= seen.size()) {
                return false;
            }
            const auto &[key, value] = seen[offered++];
            FUZZ_CHECK(key == e.payload.key && value == e.payload.value, "iterate: entry %zu is key %u, model %u",
                       offered - 1, static_cast<const Key *>(key)->id, e.payload.key->id);
            return doomed(key);
        });
        FUZZ_CHECK(offered == seen.size(), "iterate: %zu entries visited, model %zu", seen.size(), offered);
        FUZZ_CHECK(limit != 255 || seen.size() == offered, "iterate: the walk stopped early");
        calls_ += seen.size();
        // The pooled table walks in the same order while nothing has failed
        // (failed growths keep the two apart); else it removes the same keys.
        on_pooled([&](bucketmap_table *t) {
            if (failed_since_create_) {
                for (const auto &entry : seen) {
                    if (doomed(entry.first)) {
                        bucketmap_table_remove(t, entry.first);
                    }
                }
                return 0;
            }
            size_t visited = 0;
            for (bucketmap_table_iter it = bucketmap_table_first(t); visited < seen.size(); ++visited) {
                FUZZ_CHECK(bucketmap_table_iter_key(it) == seen[visited].first,
                           "iterate: the pooled walk differs at %zu", visited);
                it = doomed(bucketmap_table_iter_key(it)) ? bucketmap_table_iter_remove(t, it)
                                                          : bucketmap_table_next(it);
            }
            return 0;
        });
        verify("iterate");
    }

    // As taking the first entry of the traversal until none is left.
    void clear() {
        AllocScript s = heap_.script();
        heap_.run([&] { bucketmap_table_clear(ht_); });
        while (model_->count() > 0) {
            model_->take(model_->traversal().front().key, s);
        }
        failed_since_create_ = failed_since_create_ || s.failures != 0;
        on_pooled([&](bucketmap_table *t) { bucketmap_table_clear(t); });
        heap_.finish(s, "clear");
        expect_log({}, "clear");
        verify("clear");
    }

    void walk() {
        AllocScript none = heap_.script();
        int user = 0;
        heap_.run([&] { bucketmap_table_foreach(ht_, key_visit, &user); });
        heap_.finish(none, "foreach");
        std::vector<Call> &want = expected_calls();
        for (const auto &e : model_->traversal()) {
            want.push_back({'v', e.payload.key, e.payload.value, &user});
        }
        expect_log(want, "foreach");
        verify("foreach");
    }

    void create() {
        AllocScript s = heap_.script();
        ht_ = heap_.run([] { return bucketmap_table_create(key_hash, key_compare); });
        bool ok = s.attempt();   // the table record
        ok = ok && s.attempt();  // the map's handle
        ok = ok && s.attempt();  // the map's record
        heap_.finish(s, "create");
        FUZZ_CHECK((ht_ != nullptr) == ok, "create: returned %p, model %s", static_cast<void *>(ht_),
                   ok ? "succeeds" : "fails");
        if (ok) {
            model_.emplace();
            pooled_ = bucketmap_table_create_with(key_hash, key_compare, &pooled_allocator_);
            failed_since_create_ = false;
        }
        expect_log({}, "create");
        verify("create");
    }

    void destroy() {
        if (ht_ == nullptr) {
            return;
        }
        AllocScript none = heap_.script();
        // A failure armed for every malloc is meant for the create that follows.
        const bool keep_all = heap_.armed_all();
        heap_.run([&] { bucketmap_table_destroy(ht_); });
        if (keep_all) {
            heap_.arm_all();
        }
        heap_.finish(none, "destroy");
        on_pooled([](bucketmap_table *t) { bucketmap_table_destroy(t); });
        pooled_ = nullptr;
        ht_ = nullptr;
        model_.reset();
        expect_log({}, "destroy");
        verify("destroy");
    }

    fuzz::Input &in_;
    fuzz::Heap heap_;
    bucketmap_table *ht_ = nullptr;
    std::optional<Model> model_;
    // A table on the pool, given the operations that succeed on ht_
    // (outside the heap's window: the pool's slabs are never failed).
    bucketmap_pool *pool_ = nullptr;
    bucketmap_allocator pooled_allocator_{};
    bucketmap_table *pooled_ = nullptr;
    bool failed_since_create_ = false;
    uintptr_t next_value_ = 1;
    bool in_batch_ = false;
    std::vector<Call> want_;
    size_t calls_ = 0;  // callback calls checked so far
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (unsigned id = 0; id < kIds; ++id) {
        g_keys[id][0].id = id;
        g_keys[id][1].id = id;
    }
    fuzz::Input in(data, size);
    Session session(in);
    while (!in.done() && !session.spent()) {
        session.step();
    }
    return 0;
}
