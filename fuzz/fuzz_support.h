/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

// Shared pieces of the two fuzz targets: the input reader, the divergence
// report, and the armed window around each library call.
#ifndef BUCKETMAP_FUZZ_FUZZ_SUPPORT_H
#define BUCKETMAP_FUZZ_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "alloc_control.h"
#include "bucketmap.h"
#include "map_model.h"

namespace fuzz {

// Any divergence from the model ends the run; libFuzzer saves the input.
#define FUZZ_CHECK(cond, ...)                                                               \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "divergence at %s:%d: %s\n  ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                              \
            std::fprintf(stderr, "\n");                                                     \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

// Reads the fuzz input byte by byte; past the end it yields zeros.
class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ == end_; }
    uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    uint16_t word() {
        const uint16_t lo = byte();
        return static_cast<uint16_t>(lo | (byte() << 8));
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// Runs library calls with the heap wrappers armed as the script says, and
// only then: libFuzzer's own allocations are never failed. Each call's malloc
// attempts are compared with the model's prediction, and the blocks the
// library holds are tracked for the leak check.
class Heap {
public:
    // Arms the pending failure: the k-th malloc from now, or every malloc of
    // the next library call.
    void arm_nth(int64_t k) {
        pending_ = k;
        all_ = false;
    }
    void arm_all() {
        pending_ = 0;
        all_ = true;
    }
    // Arms what one script byte asks for: 255 fails every malloc of the next
    // call, anything else the (1 + b % 8)-th malloc from now.
    void arm_from(uint8_t b) {
        if (b == 255) {
            arm_all();
        } else {
            arm_nth(1 + b % 8);
        }
    }

    bool armed_all() const { return all_; }

    // The model's script for the next call, mirroring what is armed.
    AllocScript script() const {
        AllocScript s;
        s.countdown = pending_;
        s.all = all_;
        return s;
    }

    // Calls fn() inside the armed window; returns its result. The caller
    // then hands the model's script to finish().
    template <class Fn>
    auto run(Fn fn) {
        if (all_) {
            alloc_control::fail_all();
        } else if (pending_ > 0) {
            alloc_control::fail_nth(pending_);
        }
        const int64_t calls0 = alloc_control::calls();
        const int64_t live0 = alloc_control::live();
        struct Close {
            Heap *h;
            int64_t calls0, live0;
            ~Close() {
                const int64_t made = alloc_control::calls() - calls0;
                alloc_control::fail_nth(0);
                h->last_calls_ = made;
                h->live_ += alloc_control::live() - live0;
                if (h->pending_ > 0) {
                    h->pending_ = made >= h->pending_ ? 0 : h->pending_ - made;
                }
                h->all_ = false;
            }
        } close{this, calls0, live0};
        return fn();
    }

    // Compares the last call's malloc attempts with the model's script.
    void finish(const AllocScript &model, const char *what) const {
        FUZZ_CHECK(last_calls_ == model.attempts, "%s: library made %lld malloc calls, model %lld", what,
                   static_cast<long long>(last_calls_), static_cast<long long>(model.attempts));
        FUZZ_CHECK(pending_ == model.countdown, "%s: armed failure bookkeeping drifted", what);
    }

    // Blocks allocated by the library and not yet freed.
    int64_t live() const { return live_; }

private:
    int64_t pending_ = 0;
    bool all_ = false;
    int64_t last_calls_ = 0;
    int64_t live_ = 0;
};

// Compares the library's stats with the model's chains: `order` is the
// model's traversal (ascending bucket, chain order) under `bucket_count`
// buckets.
template <class Entry>
void expect_stats(const bucketmap_stats &got, const std::vector<Entry> &order, uint32_t bucket_count,
                  const char *what) {
    bucketmap_stats want{};
    want.count = order.size();
    want.bucket_count = bucket_count;
    size_t i = 0;
    for (uint32_t b = 0; b < bucket_count; ++b) {
        size_t chain = 0;
        for (size_t run = 0; i < order.size() && order[i].key % bucket_count == b; ++i, ++chain) {
            run = chain > 0 && order[i].key == order[i - 1].key ? run + 1 : 1;
            want.longest_run = std::max(want.longest_run, run);
        }
        want.buckets_used += chain > 0 ? 1 : 0;
        want.longest_chain = std::max(want.longest_chain, chain);
        ++want.chain_lengths[std::min<size_t>(chain, 8)];
    }
    FUZZ_CHECK(
        got.count == want.count && got.bucket_count == want.bucket_count && got.buckets_used == want.buckets_used &&
            got.longest_chain == want.longest_chain && got.longest_run == want.longest_run &&
            std::equal(std::begin(got.chain_lengths), std::end(got.chain_lengths), std::begin(want.chain_lengths)),
        "%s: stats: used %zu, longest chain %zu, run %zu; model %zu, %zu, %zu", what, got.buckets_used,
        got.longest_chain, got.longest_run, want.buckets_used, want.longest_chain, want.longest_run);
}

}  // namespace fuzz

#endif
