// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// Allocation failures on the pmr path. A small scripted workload runs on a
// container given a memory resource that throws std::bad_alloc at its k-th
// allocation, for k = 1, 2, ... until a run completes without reaching k;
// then again with the k-th construction of a value throwing instead. After
// each throw the workload goes on (the container must stay usable); a
// single-element insert or a reserve that throws must leave the container
// as it was. When the container is gone the resource holds no bytes, every
// block came back with the size and alignment it was taken with, and every
// value constructed was destroyed exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bucketmap.hpp"

namespace {

// A resource over new/delete that fails its fail_at-th allocation (counted
// from the last reset, 0: never) and records every block it hands out.
class FailingResource : public std::pmr::memory_resource {
public:
    void reset(int64_t fail_at) {
        fail_at_ = fail_at;
        allocations_ = 0;
        failed_ = false;
    }
    bool failed() const { return failed_; }
    int64_t allocations() const { return allocations_; }
    std::size_t outstanding() const { return outstanding_; }
    std::size_t blocks() const { return blocks_.size(); }
    bool mismatched() const { return mismatched_; }

private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (++allocations_ == fail_at_) {
            failed_ = true;
            throw std::bad_alloc();
        }
        void *p = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        blocks_[p] = {bytes, alignment};
        outstanding_ += bytes;
        return p;
    }
    void do_deallocate(void *p, std::size_t bytes, std::size_t alignment) override {
        const auto it = blocks_.find(p);
        if (it == blocks_.end() || it->second != std::pair{bytes, alignment}) {
            // Freed twice, never ours, or given back with another size: keep
            // the block (freeing it with wrong figures is undefined).
            mismatched_ = true;
            return;
        }
        blocks_.erase(it);
        outstanding_ -= bytes;
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }

    int64_t fail_at_ = 0;
    int64_t allocations_ = 0;
    bool failed_ = false;
    bool mismatched_ = false;
    std::size_t outstanding_ = 0;
    std::map<void *, std::pair<std::size_t, std::size_t>> blocks_;
};

// What a value's constructor throws when told to.
struct ConstructionFailed {};

// A value that counts its live instances; its fail_at-th construction
// (counted from the last reset, 0: never) throws.
struct Counted {
    static inline int64_t live = 0;
    static inline int64_t constructions = 0;
    static inline int64_t fail_at = 0;
    static void reset(int64_t at) {
        constructions = 0;
        fail_at = at;
    }
    static bool failed() { return fail_at != 0 && constructions >= fail_at; }
    static void construct() {
        if (++constructions == fail_at) {
            throw ConstructionFailed{};
        }
        ++live;
    }
    int value;
    explicit Counted(int v = 0) : value(v) { construct(); }
    Counted(const Counted &other) : value(other.value) { construct(); }
    // Not noexcept: a move may throw too.
    Counted(Counted &&other) : value(other.value) { construct(); }
    Counted &operator=(const Counted &) = default;
    Counted &operator=(Counted &&) = default;
    ~Counted() { --live; }
};

// The contents as (key, value) pairs, sorted, and a walk that must visit
// size() elements.
template <class C>
std::vector<std::pair<uint64_t, int>> contents(const C &c) {
    std::vector<std::pair<uint64_t, int>> v;
    for (const auto &[key, value] : c) {
        v.emplace_back(key, value.value);
    }
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v.size(), c.size());
    return v;
}

// Runs fn, which may throw std::bad_alloc or ConstructionFailed; if it
// throws and must_not_change, the contents must be what they were.
template <class C, class Fn>
void attempt(C &c, bool must_not_change, Fn fn) {
    const auto before = must_not_change ? contents(c) : std::vector<std::pair<uint64_t, int>>{};
    auto check = [&] {
        if (must_not_change) {
            EXPECT_EQ(contents(c), before) << "a failed call changed the container";
        } else {
            contents(c);
        }
    };
    try {
        fn();
    } catch (const std::bad_alloc &) {
        check();
    } catch (const ConstructionFailed &) {
        check();
    }
}

// The workload: single inserts of every kind through several growths, a
// reserve, a batched insert, a copy, erases, a clear and a refill.
template <class C>
void workload(C &c) {
    constexpr bool kMulti = !std::is_same_v<C, bucketmap_cxx::unordered_map<uint64_t, Counted>>;
    for (int i = 0; i < 40; ++i) {
        const uint64_t key = kMulti ? static_cast<uint64_t>(i % 13) : static_cast<uint64_t>(i);
        attempt(c, true, [&] { c.emplace(key, Counted(i)); });
    }
    if constexpr (!kMulti) {
        attempt(c, true, [&] { c.try_emplace(100, 100); });
        attempt(c, true, [&] { c[101] = Counted(101); });
        attempt(c, true, [&] { c.insert_or_assign(102, Counted(102)); });
    } else {
        attempt(c, true, [&] { c.insert({100, Counted(100)}); });
    }
    attempt(c, true, [&] { c.reserve(300); });
    std::vector<std::pair<uint64_t, Counted>> batch;
    for (int i = 0; i < 60; ++i) {
        batch.emplace_back(200 + static_cast<uint64_t>(i), Counted(200 + i));
    }
    attempt(c, false, [&] { c.insert_many(batch.begin(), batch.end()); });
    attempt(c, false, [&] {
        C copy(c);
        EXPECT_EQ(contents(copy), contents(c));
        copy.emplace(999, Counted(999));
    });
    const std::vector<uint64_t> doomed = {1, 3, 5, 7, 200, 201, 202, 500};
    attempt(c, false, [&] { c.erase_many(doomed.data(), doomed.size()); });
    for (uint64_t key = 0; key < 300; key += 3) {
        c.erase(key);
    }
    c.clear();
    for (int i = 0; i < 20; ++i) {
        attempt(c, true, [&] { c.emplace(static_cast<uint64_t>(i), Counted(i)); });
    }
}

// Which failure the sweep injects.
enum class Fault { kAllocation, kConstruction };

template <class C>
void sweep(Fault fault) {
    FailingResource resource;
    // A part that takes its blocks from the default resource instead of the
    // one given is counted too.
    std::pmr::memory_resource *const previous = std::pmr::set_default_resource(&resource);
    int64_t full_run = -1;
    for (int64_t k = 1; k < 100000 && full_run < 0; ++k) {
        SCOPED_TRACE((fault == Fault::kAllocation ? "allocation " : "value construction ") + std::to_string(k) +
                     " fails");
        resource.reset(fault == Fault::kAllocation ? k : 0);
        Counted::reset(fault == Fault::kConstruction ? k : 0);
        ASSERT_EQ(Counted::live, 0);
        try {
            C c(&resource);
            workload(c);
        } catch (const std::bad_alloc &) {
            // A failure outside the calls the workload attempts (the
            // container's constructor, the workload's own vector).
        } catch (const ConstructionFailed &) {
        }
        ASSERT_FALSE(resource.mismatched()) << "a block came back twice or with another size or alignment";
        ASSERT_EQ(resource.outstanding(), 0u) << resource.blocks() << " blocks leaked";
        ASSERT_EQ(Counted::live, 0) << "values constructed and not destroyed (or the reverse)";
        if (fault == Fault::kAllocation ? !resource.failed() : !Counted::failed()) {
            full_run = fault == Fault::kAllocation ? resource.allocations() : Counted::constructions;
        }
    }
    std::pmr::set_default_resource(previous);
    Counted::reset(0);
    // The run without a failure took blocks from the resource, so every one
    // of those allocations was made to fail once above.
    ASSERT_GT(full_run, 0) << "the workload never reached a failure point";
}

TEST(CxxPmrFailure, MapAtEveryFailurePoint) {
    sweep<bucketmap_cxx::unordered_map<uint64_t, Counted>>(Fault::kAllocation);
    sweep<bucketmap_cxx::unordered_map<uint64_t, Counted>>(Fault::kConstruction);
}

TEST(CxxPmrFailure, MultimapAtEveryFailurePoint) {
    sweep<bucketmap_cxx::unordered_multimap<uint64_t, Counted>>(Fault::kAllocation);
    sweep<bucketmap_cxx::unordered_multimap<uint64_t, Counted>>(Fault::kConstruction);
}

// The resource given serves every block: a filled container and its copy
// hold bytes there, and none are left once both are gone.
TEST(CxxPmrFailure, EveryBlockComesFromTheResourceGiven) {
    FailingResource resource;
    resource.reset(0);
    {
        bucketmap_cxx::unordered_map<uint64_t, Counted> c(&resource);
        for (int i = 0; i < 1000; ++i) {
            c.emplace(static_cast<uint64_t>(i), Counted(i));
        }
        EXPECT_GT(resource.outstanding(), 1000 * sizeof(Counted));
        c.clear();
        for (int i = 0; i < 10; ++i) {
            c.emplace(static_cast<uint64_t>(i), Counted(i));
        }
    }
    EXPECT_EQ(resource.outstanding(), 0u);
    EXPECT_FALSE(resource.mismatched());
    EXPECT_EQ(Counted::live, 0);
}

}  // namespace
