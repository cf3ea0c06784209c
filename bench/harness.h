/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

// Measurement helpers shared by the map and table benchmarks.
//
// Every timed benchmark measures one pass over n elements per iteration with
// its own clock (manual time), so that the untimed setup of a pass (filling
// a map before a take pass, say) and the teardown after it stay out of the
// figure. Google Benchmark then reports the time of one pass; the driver
// divides by the counter "n" to get the time per operation.
#ifndef BUCKETMAP_BENCH_HARNESS_H
#define BUCKETMAP_BENCH_HARNESS_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace bench {

constexpr std::size_t kSizes[] = {1000, 100000, 1000000, 10000000};
// Memory per entry is measured up to this size: one more fill per structure.
constexpr std::size_t kMemorySizeLimit = 1000000;

// The batch of the batched lookups, and the batch sizes swept from
// kBatchSweepFrom entries up.
constexpr std::size_t kBatch = 64;
constexpr std::size_t kBatchSweep[] = {1, 4, 16, 64, 256, 1024};
constexpr std::size_t kBatchSweepFrom = 1000000;

// The counting rows: {d distinct keys, n words}. The first is the quick
// mode's and CI's; the others are the measured sizes.
struct CountSize {
    std::size_t d;
    std::size_t n;
};
constexpr CountSize kCountSizes[] = {
    {10000, 1000000}, {10000, 10000000}, {100000, 10000000}, {1000000, 10000000}, {10000000, 20000000}};

struct Nothing {
    template <class T>
    void operator()(T &) const {}
};

// Once per iteration: setup() untimed, timed(*context) timed, then
// after(context) untimed, before the context is freed.
template <class Setup, class Timed, class After = Nothing>
void measure(benchmark::State &state, std::size_t n, Setup setup, Timed timed, After after = {}) {
    for (auto _ : state) {
        auto context = setup();
        const auto start = std::chrono::steady_clock::now();
        timed(*context);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        after(context);
        benchmark::DoNotOptimize(context);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    state.counters["n"] = static_cast<double>(n);
}

// One filled structure kept between the benchmarks of the same structure
// and size that only read it, so a 10^7 map is filled once for its finds and
// walk. Only one is alive at a time: asking for another frees the previous
// one, and release() frees it before a benchmark that fills its own.
//
// A single-pass benchmark at a large size hands its filled structure over
// (adopt) and a destructive one takes it back (claim), which saves two fills
// of 10^7 entries per structure; the structure is the same as a fresh fill.
class Prepared {
public:
    template <class S, class Fill>
    static S &get(std::size_t n, Fill fill) {
        Prepared &p = instance();
        if (p.tag_ != tag<S>() || p.n_ != n) {
            auto made = std::make_unique<S>();
            fill(*made, n);
            adopt(n, std::move(made));
        }
        return *static_cast<S *>(p.object_.get());
    }

    template <class S>
    static void adopt(std::size_t n, std::unique_ptr<S> s) {
        release();
        Prepared &p = instance();
        p.object_ = Holder(s.release(), [](void *o) { delete static_cast<S *>(o); });
        p.tag_ = tag<S>();
        p.n_ = n;
    }

    // The kept structure if it is an S of size n (then no longer kept), or null.
    template <class S>
    static std::unique_ptr<S> claim(std::size_t n) {
        Prepared &p = instance();
        if (p.tag_ != tag<S>() || p.n_ != n) {
            return nullptr;
        }
        p.tag_ = nullptr;
        p.n_ = 0;
        return std::unique_ptr<S>(static_cast<S *>(p.object_.release()));
    }

    static void release() {
        Prepared &p = instance();
        p.object_.reset();
        p.tag_ = nullptr;
        p.n_ = 0;
    }

private:
    using Holder = std::unique_ptr<void, void (*)(void *)>;
    template <class S>
    static const void *tag() {
        static const char t = 0;
        return &t;
    }
    static Prepared &instance() {
        static Prepared p;
        return p;
    }
    const void *tag_ = nullptr;
    std::size_t n_ = 0;
    Holder object_{nullptr, [](void *) {}};
};

// A benchmark whose run is a single pass may hand its structure over: at the
// large sizes every run is one pass (see bench/run.sh).
inline bool single_pass(const benchmark::State &state) {
    return state.max_iterations == 1;
}

// Where a structure of ours takes its blocks: malloc (the default path), a
// pool that takes them back one by one, or the pool's arena.
enum class Heap { kMalloc, kPool, kArena };

void register_map_benchmarks();
void register_table_benchmarks();
void register_bulk_benchmarks();
void register_flood_benchmarks();
void register_count_benchmarks();
void register_cxx_benchmarks();

}  // namespace bench

#endif  // BUCKETMAP_BENCH_HARNESS_H
