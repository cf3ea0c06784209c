// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Differential fuzzer for the bucket map: decodes the input into inserts,
// finds with a walk along the run, batched finds (on a large map too),
// takes, erases through iterators (with and without the successor), erase_if,
// reserves, batches that cross the growth and shrink points, injected malloc
// failures and re-creation, and compares the map with MapModel: after every
// call every result, count, bits, bucket_count, the malloc attempts and the
// blocks held; after every operation of the input (a whole batch being one)
// also the contents and node addresses in traversal order, the stats and
// check_map().
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bucketmap.h"
#include "bucketmap_pool.h"
#include "fuzz_support.h"
#include "map_checker.h"

namespace {

struct Payload {
    void *value;
    bucketmap_node *node;  // the address the library gave the entry
};
using Model = fuzz::MapModel<Payload>;
using fuzz::AllocScript;

// A small key space with deliberate collisions at 17, 37 and 131 buckets and
// keys above 2^31, so that runs, shared chains and resizes are frequent.
uint32_t key_of(unsigned b) {
    const uint32_t v = b & 63u;
    switch ((b >> 6) & 3u) {
        case 0:
            return v;
        case 1:
            return v * 17u;
        case 2:
            return v * 37u + 0x80000000u;
        default:
            return v * 131u + 7u;
    }
}

// The large map of large_map_finds() stops at this many nodes: past the
// growth to 16409 buckets, where batched finds are staged.
constexpr size_t kLargeCap = 9000;
constexpr uint8_t kLargeMark = 0xb5;

// What the checks of one input may visit in all: the nodes and buckets of
// the whole-map checks, and the model entries that its inserts and takes
// move. 512 bytes of batches can fill a map to twenty thousand nodes and
// then walk it again and again, or build one run of thousands; within this
// budget every input stays within a fraction of a second, also under load.
// An input that reaches the budget stops there; the results of the calls
// made are checked in full either way.
constexpr size_t kWorkBudget = 1'000'000;

class Session {
public:
    explicit Session(fuzz::Input &in) : in_(in) {
        pool_ = bucketmap_pool_create();
        FUZZ_CHECK(pool_ != nullptr, "pool create failed");
        pooled_allocator_ = bucketmap_pool_allocator(pool_);
        map_ = heap_.run([] { return bucketmap_create(); });
        FUZZ_CHECK(map_ != nullptr, "create failed with nothing armed");
        model_.emplace();
        pooled_ = bucketmap_create_with(&pooled_allocator_);
    }

    ~Session() {
        destroy();
        FUZZ_CHECK(heap_.live() == 0, "%lld blocks leaked", static_cast<long long>(heap_.live()));
        bucketmap_pool_destroy(pool_);
    }

    // True once the checks of this input have spent kWorkBudget: the rest
    // of the input is left unread.
    bool spent() const { return work_ > kWorkBudget; }

    void step() {
        const unsigned op = in_.byte() % 14u;
        if (map_ == nullptr && op != 6 && op != 7) {
            return;  // a failed create leaves nothing to drive until the next one
        }
        switch (op) {
            case 0:
                insert(key_of(in_.byte()));
                break;
            case 1: {  // a batch of distinct keys: crosses growth points quickly
                const unsigned n = 1u + in_.byte() % 128u;
                const unsigned b0 = in_.byte();
                const Batch batch(this, "insert batch");
                for (unsigned j = 0; j < n && map_ != nullptr; ++j) {
                    insert(key_of(b0 + j));
                }
                break;
            }
            case 2:
                find(key_of(in_.byte()), in_.byte() % 16u);
                break;
            case 3:
                take(key_of(in_.byte()));
                break;
            case 4: {  // a batch of takes: crosses shrink points
                const unsigned n = 1u + in_.byte() % 128u;
                const unsigned b0 = in_.byte();
                const Batch batch(this, "take batch");
                for (unsigned j = 0; j < n && map_ != nullptr; ++j) {
                    take(key_of(b0 + j));
                }
                break;
            }
            case 5:
                erase_walk(in_.word(), 1u + in_.byte() % 4u);
                break;
            case 6:
                heap_.arm_from(in_.byte());
                break;
            case 7:
                destroy();
                create();
                break;
            case 8: {  // a long run under one key
                const unsigned n = 1u + in_.byte() % 32u;
                const uint32_t key = key_of(in_.byte());
                const Batch batch(this, "run insert");
                for (unsigned j = 0; j < n && map_ != nullptr; ++j) {
                    insert(key);
                }
                break;
            }
            case 9: {  // a batched lookup, up to two full groups and a short one
                const unsigned n = in_.byte() % 160u;
                const unsigned b0 = in_.byte();
                find_many(n, b0, in_.byte());
                break;
            }
            case 10:
                large_map_finds();
                break;
            case 11:
                reserve(in_.byte());
                break;
            case 12:
                erase_only(in_.word());
                break;
            case 13: {
                const unsigned modulus = 1u + in_.byte() % 8u;
                erase_if(modulus, in_.byte() % (modulus + 1u));
                break;
            }
        }
    }

private:
    // The operations of one batch check their own results and the map's
    // counts; the walk of the whole map, O(count), runs once when the batch
    // ends. So the checker's work stays in proportion to the library's: a
    // walk after every insert of a batch made 512 bytes of batches cost
    // O(count^2), seconds for one input.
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

    bucketmap_node *sentinel() const { return reinterpret_cast<bucketmap_node *>(map_->data.record); }

    // The expected iterator at traversal index i of `order` (the sentinel at the end).
    void expect_at(bucketmap_iter it, const std::vector<Model::Entry> &order, size_t i, const char *what) const {
        FUZZ_CHECK(it.map == map_, "%s: iterator of another map", what);
        if (i >= order.size()) {
            FUZZ_CHECK(it.node == sentinel(), "%s: expected the end position at index %zu", what, i);
            FUZZ_CHECK(
                bucketmap_iter_is_null(it) == 1 && bucketmap_iter_key(it) == 0 && bucketmap_iter_data(it) == nullptr,
                "%s: end position reads wrongly", what);
            return;
        }
        const Model::Entry &e = order[i];
        FUZZ_CHECK(it.node == e.payload.node, "%s: index %zu is another node (key %u)", what, i,
                   bucketmap_iter_key(it));
        FUZZ_CHECK(bucketmap_iter_is_null(it) == 0 && bucketmap_iter_key(it) == e.key &&
                       bucketmap_iter_data(it) == e.payload.value,
                   "%s: index %zu reads key %u, expected %u", what, i, bucketmap_iter_key(it), e.key);
    }

    // The pooled map got every operation that succeeded here: it holds the
    // model's entries, each key's values newest first.
    void verify_pooled(const char *what) {
        const std::string broken = check_map(pooled_);
        FUZZ_CHECK(broken.empty(), "%s: pooled map: check_map: %s", what, broken.c_str());
        FUZZ_CHECK(static_cast<size_t>(pooled_->data.record->count) == model_->count(),
                   "%s: pooled map holds %d, model %zu", what, pooled_->data.record->count, model_->count());
        uint32_t previous = 0;
        bool first = true;
        for (const Model::Entry &e : model_->traversal()) {
            if (!first && e.key == previous) {
                continue;  // the run was compared at its first entry
            }
            first = false;
            previous = e.key;
            bucketmap_iter it = bucketmap_find(pooled_, e.key);
            for (const Model::Entry *want : model_->run_of(e.key)) {
                FUZZ_CHECK(!bucketmap_iter_is_null(it) && bucketmap_iter_key(it) == e.key &&
                               bucketmap_iter_data(it) == want->payload.value,
                           "%s: pooled map: key %u reads %p, model %p", what, e.key, bucketmap_iter_data(it),
                           want->payload.value);
                it = bucketmap_iter_next(it);
            }
        }
    }

    void verify(const char *what) {
        if (map_ == nullptr) {
            FUZZ_CHECK(heap_.live() == 0, "%s: blocks held without a map", what);
            return;
        }
        const bucketmap_data *rec = map_->data.record;
        FUZZ_CHECK(static_cast<size_t>(rec->count) == model_->count(), "%s: count %d, model %zu", what, rec->count,
                   model_->count());
        FUZZ_CHECK(rec->bits == model_->bits(), "%s: bits %d, model %d", what, rec->bits, model_->bits());
        FUZZ_CHECK(static_cast<uint32_t>(rec->bucket_count) == model_->bucket_count(), "%s: bucket_count %d, model %u",
                   what, rec->bucket_count, model_->bucket_count());
        const int64_t blocks = 2 + (model_->has_buckets() ? 1 : 0) + static_cast<int64_t>(model_->count());
        FUZZ_CHECK(heap_.live() == blocks, "%s: library holds %lld blocks, model %lld", what,
                   static_cast<long long>(heap_.live()), static_cast<long long>(blocks));
        if (in_batch_) {
            return;
        }
        work_ += model_->count() + model_->bucket_count();
        verify_pooled(what);
        work_ += model_->count() + static_cast<size_t>(pooled_->data.record->bucket_count);
        const std::string broken = check_map(map_);
        FUZZ_CHECK(broken.empty(), "%s: check_map: %s", what, broken.c_str());

        // The full walk, inside a window: iteration must not allocate.
        const auto order = model_->traversal();
        const AllocScript none = heap_.script();
        heap_.run([&] {
            bucketmap_iter it = bucketmap_first_node(map_);
            for (size_t i = 0; i <= order.size(); ++i) {
                expect_at(it, order, i, what);
                it = bucketmap_iter_next(it);
            }
            FUZZ_CHECK(it.map == map_ && it.node == nullptr, "%s: step past the end is not the null iterator", what);
            FUZZ_CHECK(
                bucketmap_iter_is_null(it) == 1 && bucketmap_iter_key(it) == 0 && bucketmap_iter_data(it) == nullptr,
                "%s: null iterator reads wrongly", what);
            bucketmap_stats stats;
            bucketmap_get_stats(map_, &stats);
            fuzz::expect_stats(stats, order, model_->bucket_count(), what);
        });
        heap_.finish(none, what);
    }

    void insert(uint32_t key) {
        insert_unverified(key);
        verify("insert");
    }

    // An insert with its result and malloc calls checked, but not the whole map.
    void insert_unverified(uint32_t key) {
        work_ += model_->chain_length(key);
        void *value = reinterpret_cast<void *>(next_value_++);
        AllocScript s = heap_.script();
        const bucketmap_iter it = heap_.run([&] { return bucketmap_insert(map_, key, value); });
        FUZZ_CHECK(it.map == map_, "insert: iterator of another map");
        const bool linked = model_->insert(key, Payload{value, it.node}, s);
        heap_.finish(s, "insert");
        if (linked) {
            FUZZ_CHECK(!bucketmap_iter_is_null(bucketmap_insert(pooled_, key, value)), "insert %u: pooled map failed",
                       key);
            FUZZ_CHECK(it.node != nullptr && it.node != sentinel(), "insert %u: null iterator, model linked it", key);
            FUZZ_CHECK(bucketmap_iter_key(it) == key && bucketmap_iter_data(it) == value,
                       "insert %u: iterator reads key %u", key, bucketmap_iter_key(it));
        } else {
            FUZZ_CHECK(it.node == nullptr, "insert %u: linked a node, model failed it", key);
        }
    }

    void find(uint32_t key, unsigned steps) {
        const auto order = model_->traversal();
        work_ += order.size();
        const size_t at = model_->find_index(key);
        const AllocScript none = heap_.script();
        heap_.run([&] {
            bucketmap_iter it = bucketmap_find(map_, key);
            expect_at(it, order, at, "find");
            // Along the run and beyond it, to the end and the null iterator.
            for (size_t i = at + 1; i <= at + steps; ++i) {
                if (i > order.size()) {
                    it = bucketmap_iter_next(it);
                    FUZZ_CHECK(it.node == nullptr && it.map == map_, "find walk: no null iterator past the end");
                    break;
                }
                it = bucketmap_iter_next(it);
                expect_at(it, order, i, "find walk");
            }
        });
        heap_.finish(none, "find");
        verify("find");
    }

    // Keys key_of(b0 + j * stride): a stride of 0 repeats one key, others
    // mix present, absent and repeated ones. Every result must be the newest
    // node of its key in the model, or the end position, and the element
    // after the last must stay as it was.
    void find_many(unsigned n, unsigned b0, unsigned stride) {
        std::vector<uint32_t> keys(n);
        for (unsigned j = 0; j < n; ++j) {
            keys[j] = key_of(b0 + j * stride);
        }
        static bucketmap_node guard_node;
        std::vector<bucketmap_iter> out(n + 1, bucketmap_iter{nullptr, &guard_node});
        const AllocScript none = heap_.script();
        heap_.run([&] { bucketmap_find_many(map_, n == 0 ? nullptr : keys.data(), n, n == 0 ? nullptr : out.data()); });
        heap_.finish(none, "find_many");
        // The newest entry of each key, from its chain in the model.
        for (unsigned j = 0; j < n; ++j) {
            const std::vector<Model::Entry *> run = model_->run_of(keys[j]);
            const bucketmap_iter it = out[j];
            FUZZ_CHECK(it.map == map_, "find_many: key %u of %u: iterator of another map", j, n);
            if (run.empty()) {
                FUZZ_CHECK(it.node == sentinel() && bucketmap_iter_is_null(it) == 1,
                           "find_many: key %u of %u (%u) is absent, not the end position", j, n, keys[j]);
            } else {
                FUZZ_CHECK(it.node == run.front()->payload.node && bucketmap_iter_key(it) == keys[j] &&
                               bucketmap_iter_data(it) == run.front()->payload.value,
                           "find_many: key %u of %u (%u) is not at its newest node", j, n, keys[j]);
            }
        }
        FUZZ_CHECK(out[n].map == nullptr && out[n].node == &guard_node, "find_many of %u keys wrote past the end", n);
        verify("find_many");
    }

    // Batched finds on a large map, where they are staged: a new map gets
    // many inserts, checked once after them (up to a cap), then a few
    // batches, and is replaced by a new empty map again, so that the full
    // check after every later operation stays quick. Runs only when its
    // first argument is the mark, which mutated input rarely has.
    void large_map_finds() {
        if (in_.byte() != kLargeMark) {
            return;
        }
        const unsigned n = 512u * (1u + in_.byte() % 32u);
        const unsigned b0 = in_.byte();
        const unsigned batches = 1u + in_.byte() % 4u;
        destroy();
        create();
        for (unsigned j = 0; j < n && map_ != nullptr && model_->count() < kLargeCap; ++j) {
            insert_unverified(key_of(b0 + j));
        }
        verify("bulk insert");
        for (unsigned k = 0; k < batches && map_ != nullptr; ++k) {
            const unsigned count = in_.byte() % 160u;
            const unsigned first = in_.byte();
            find_many(count, first, in_.byte());
        }
        destroy();
        create();
    }

    void reserve(uint8_t b) {
        const size_t count = fuzz::reserve_count(b);
        AllocScript s = heap_.script();
        const int got = heap_.run([&] { return bucketmap_reserve(map_, count); });
        const int want = model_->reserve(count, s);
        heap_.finish(s, "reserve");
        if (want == 1) {
            bucketmap_reserve(pooled_, count);
        }
        FUZZ_CHECK(got == want, "reserve %zu: returned %d, model %d", count, got, want);
        verify("reserve");
    }

    // Removes the entry at the `pos`-th position of the walk (or the end).
    void erase_only(unsigned pos) {
        const size_t i = pos % (model_->count() + 1);
        bucketmap_iter it = bucketmap_first_node(map_);
        for (size_t k = 0; k < i; ++k) {
            it = bucketmap_iter_next(it);
        }
        const AllocScript none = heap_.script();
        heap_.run([&] { bucketmap_erase_only(map_, it); });
        heap_.finish(none, "erase_only");
        if (i < model_->count()) {
            const Model::Entry e = model_->traversal()[i];
            bucketmap_iter twin = bucketmap_find(pooled_, e.key);  // the same entry, by key and value
            while (!bucketmap_iter_is_null(twin) && bucketmap_iter_data(twin) != e.payload.value) {
                twin = bucketmap_iter_next(twin);
            }
            FUZZ_CHECK(bucketmap_iter_key(twin) == e.key, "erase_only: the pooled map lacks the entry");
            bucketmap_erase_only(pooled_, twin);
            model_->erase_index(i);
        }
        verify("erase_only");
    }

    // Nodes whose value, as a number, has a residue below `below` modulo
    // `modulus` go; erase_if must offer every node once in traversal order.
    struct Doomed {
        unsigned modulus;
        unsigned below;
        std::vector<std::pair<uint32_t, void *>> offered;
        bool operator()(void *value) const { return reinterpret_cast<uintptr_t>(value) % modulus < below; }
    };

    static int doomed_node(uint32_t key, void *value, void *user) {
        auto *d = static_cast<Doomed *>(user);
        d->offered.emplace_back(key, value);
        return (*d)(value) ? 1 : 0;
    }

    void erase_if(unsigned modulus, unsigned below) {
        work_ += model_->count() + model_->bucket_count();
        Doomed doomed{modulus, below, {}};
        const AllocScript none = heap_.script();
        const size_t got = heap_.run([&] { return bucketmap_erase_if(map_, doomed_node, &doomed); });
        heap_.finish(none, "erase_if");
        size_t i = 0;
        const size_t want = model_->erase_if([&](const Model::Entry &e) {
            FUZZ_CHECK(i < doomed.offered.size() && doomed.offered[i].first == e.key &&
                           doomed.offered[i].second == e.payload.value,
                       "erase_if: offer %zu differs from the model's entry (key %u)", i, e.key);
            ++i;
            return doomed(e.payload.value);
        });
        FUZZ_CHECK(i == doomed.offered.size(), "erase_if: %zu offers, model %zu", doomed.offered.size(), i);
        FUZZ_CHECK(got == want, "erase_if: removed %zu, model %zu", got, want);
        Doomed twin{modulus, below, {}};
        const size_t pooled = bucketmap_erase_if(pooled_, doomed_node, &twin);
        FUZZ_CHECK(pooled == want, "erase_if: the pooled map removed %zu, model %zu", pooled, want);
        verify("erase_if");
    }

    void take(uint32_t key) {
        work_ += model_->chain_length(key);
        AllocScript s = heap_.script();
        void *got = heap_.run([&] { return bucketmap_take(map_, key); });
        const auto want = model_->take(key, s);
        heap_.finish(s, "take");
        FUZZ_CHECK(got == (want ? want->value : nullptr), "take %u: returned %p", key, got);
        void *const pooled = bucketmap_take(pooled_, key);
        FUZZ_CHECK(pooled == got, "take %u: the pooled map returned %p", key, pooled);
        verify("take");
    }

    // Erases `n` consecutive positions starting at the `pos`-th of the walk,
    // each time at the iterator that the previous erase returned.
    void erase_walk(unsigned pos, unsigned n) {
        size_t i = pos % (model_->count() + 1);
        bucketmap_iter it = bucketmap_first_node(map_);
        for (size_t k = 0; k < i; ++k) {
            it = bucketmap_iter_next(it);
        }
        // One copy of the traversal, kept in step with the model's erases,
        // and the full check once after the last erase.
        auto order = model_->traversal();
        work_ += order.size();
        const Batch batch(this, "erase");
        for (unsigned r = 0; r < n; ++r) {
            expect_at(it, order, i, "erase position");
            const AllocScript none = heap_.script();
            const bucketmap_iter next = heap_.run([&] { return bucketmap_erase(map_, it); });
            heap_.finish(none, "erase");
            const bool at_end = i >= order.size();
            if (at_end) {
                FUZZ_CHECK(next.map == it.map && next.node == it.node, "erase at the end changed the iterator");
            } else {
                // The same entry from the pooled map: its key's node with its value.
                bucketmap_iter twin = bucketmap_find(pooled_, order[i].key);
                while (!bucketmap_iter_is_null(twin) && bucketmap_iter_data(twin) != order[i].payload.value) {
                    twin = bucketmap_iter_next(twin);
                }
                FUZZ_CHECK(bucketmap_iter_key(twin) == order[i].key, "erase: the pooled map lacks the entry");
                bucketmap_erase(pooled_, twin);
                model_->erase_index(i);
                order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
            }
            expect_at(next, order, i, "erase result");
            verify("erase");
            if (at_end) {
                return;
            }
            it = next;
        }
    }

    void create() {
        AllocScript s = heap_.script();
        map_ = heap_.run([] { return bucketmap_create(); });
        bool ok = s.attempt();   // the handle
        ok = ok && s.attempt();  // the record
        heap_.finish(s, "create");
        FUZZ_CHECK((map_ != nullptr) == ok, "create: returned %p, model %s", static_cast<void *>(map_),
                   ok ? "succeeds" : "fails");
        if (ok) {
            model_.emplace();
            pooled_ = bucketmap_create_with(&pooled_allocator_);
        }
        verify("create");
    }

    void destroy() {
        if (map_ == nullptr) {
            return;
        }
        const AllocScript none = heap_.script();
        // A failure armed for every malloc is meant for the create that follows.
        const bool keep_all = heap_.armed_all();
        heap_.run([&] { bucketmap_delete(map_); });
        if (keep_all) {
            heap_.arm_all();
        }
        heap_.finish(none, "delete");
        bucketmap_delete(pooled_);
        pooled_ = nullptr;
        map_ = nullptr;
        model_.reset();
        verify("delete");
    }

    fuzz::Input &in_;
    fuzz::Heap heap_;
    bucketmap *map_ = nullptr;
    std::optional<Model> model_;
    // A map on the pool, given the operations that succeed on map_ (outside
    // the heap's window: the pool's slabs are never failed).
    bucketmap_pool *pool_ = nullptr;
    bucketmap_allocator pooled_allocator_{};
    bucketmap *pooled_ = nullptr;
    uintptr_t next_value_ = 1;
    bool in_batch_ = false;
    size_t work_ = 0;  // nodes, buckets and model entries the checks visited
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    Session session(in);
    while (!in.done() && !session.spent()) {
        session.step();
    }
    return 0;
}
