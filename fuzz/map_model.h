/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

// A plain model of the bucket map for the differential fuzzers: a vector of
// buckets, each a vector of entries in chain order, with the sizing and
// failure rules written out again from the map's documented behaviour rather
// than taken from its code.
//
// The model also predicts every malloc the library attempts. An AllocScript
// says which of them fail; the fuzzers arm the real heap wrappers with the
// same script and compare the number of calls made.
#ifndef BUCKETMAP_FUZZ_MAP_MODEL_H
#define BUCKETMAP_FUZZ_MAP_MODEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fuzz {

// Which mallocs fail: the `countdown`-th attempt from arming (1 = the next
// one), or every attempt of one library call when `all` is set.
struct AllocScript {
    int64_t countdown = 0;  // 0 when nothing is armed
    bool all = false;
    int64_t attempts = 0;  // attempts seen during the current call
    int64_t failures = 0;  // of those, the ones that fail

    // One malloc attempt; returns whether it succeeds.
    bool attempt() {
        ++attempts;
        if (all || (countdown > 0 && --countdown == 0)) {
            ++failures;
            return false;
        }
        return true;
    }
};

// Bucket counts: (1 << bits) + delta[bits].
constexpr uint32_t kModelDeltas[32] = {0, 0,  1, 3,  1, 5,  3, 3, 1, 9,  7,  5, 3, 9, 25, 3,
                                       1, 21, 3, 21, 7, 15, 9, 5, 3, 29, 15, 0, 0, 0, 0,  0};
constexpr int kModelMinBits = 4;
constexpr int kModelMaxBits = 30;

inline uint32_t model_bucket_count(int bits) {
    return (uint32_t{1} << bits) + kModelDeltas[bits];
}

// A count to reserve from one input byte: one beyond the largest exponent,
// an exponent's bucket count or one off it (exponents 4 to 10), or a
// multiple of 5 below 1275.
inline size_t reserve_count(uint8_t b) {
    if (b == 255) {
        return (size_t{1} << 30) + 1;
    }
    if (b & 1u) {
        return model_bucket_count(kModelMinBits + (b >> 1) % 7) + (b >> 4) % 3 - 1;
    }
    return size_t{b} * 5u;
}

template <class Payload>
class MapModel {
public:
    struct Entry {
        uint32_t key;
        Payload payload;
    };

    int bits() const { return bits_; }
    uint32_t bucket_count() const { return static_cast<uint32_t>(buckets_.size()); }
    size_t count() const { return count_; }
    bool has_buckets() const { return !buckets_.empty(); }

    // All entries in traversal order: ascending bucket, then chain order.
    std::vector<Entry> traversal() const {
        std::vector<Entry> out;
        out.reserve(count_);
        for (const auto &chain : buckets_) {
            out.insert(out.end(), chain.begin(), chain.end());
        }
        return out;
    }

    // Traversal index of the newest entry of `key`, or count() when absent.
    size_t find_index(uint32_t key) const {
        if (buckets_.empty()) {
            return count_;
        }
        const uint32_t b = key % bucket_count();
        size_t before = 0;
        for (uint32_t i = 0; i < b; ++i) {
            before += buckets_[i].size();
        }
        const auto &chain = buckets_[b];
        for (size_t j = 0; j < chain.size(); ++j) {
            if (chain[j].key == key) {
                return before + j;
            }
        }
        return count_;
    }

    // The entries of `key`, newest first (pointers into the model).
    std::vector<Entry *> run_of(uint32_t key) {
        std::vector<Entry *> out;
        if (buckets_.empty()) {
            return out;
        }
        for (auto &e : buckets_[key % bucket_count()]) {
            if (e.key == key) {
                out.push_back(&e);
            }
        }
        return out;
    }

    // The number of entries in `key`'s chain: what an insert or a take of
    // `key` moves in the model.
    size_t chain_length(uint32_t key) const { return buckets_.empty() ? 0 : buckets_[key % bucket_count()].size(); }

    // The first entry of `key`'s run, newest first, for which stop(entry) is
    // true, or null; stop sees every entry up to that one. Allocates nothing.
    template <class Stop>
    Entry *first_in_run(uint32_t key, Stop stop) {
        if (buckets_.empty()) {
            return nullptr;
        }
        for (auto &e : buckets_[key % bucket_count()]) {
            if (e.key == key && stop(e)) {
                return &e;
            }
        }
        return nullptr;
    }

    // Returns false when the new array's malloc fails; nothing changes then.
    bool resize(int requested, AllocScript &script) {
        const int nb = std::max(requested, kModelMinBits);
        if (nb == bits_) {
            return true;
        }
        if (!script.attempt()) {
            return false;
        }
        std::vector<std::vector<Entry>> fresh(model_bucket_count(nb));
        for (const auto &chain : buckets_) {
            // Runs of equal keys move whole, appended in the order met.
            size_t i = 0;
            while (i < chain.size()) {
                size_t j = i;
                while (j < chain.size() && chain[j].key == chain[i].key) {
                    ++j;
                }
                auto &target = fresh[chain[i].key % fresh.size()];
                target.insert(target.end(), chain.begin() + static_cast<std::ptrdiff_t>(i),
                              chain.begin() + static_cast<std::ptrdiff_t>(j));
                i = j;
            }
        }
        buckets_ = std::move(fresh);
        bits_ = nb;
        return true;
    }

    // One growth to the smallest exponent whose bucket count holds `count`;
    // returns what reserve returns. Never shrinks.
    int reserve(size_t count, AllocScript &script) {
        if (count <= bucket_count()) {
            return 1;
        }
        for (int b = kModelMinBits; b <= kModelMaxBits; ++b) {
            if (count <= model_bucket_count(b)) {
                return resize(b, script) ? 1 : 0;
            }
        }
        return 0;
    }

    // Returns false for the null iterator.
    bool insert(uint32_t key, Payload payload, AllocScript &script) {
        if (count_ >= bucket_count() && bits_ < kModelMaxBits) {
            resize(bits_ + 1, script);  // a failed growth only costs
        }
        if (buckets_.empty()) {
            return false;
        }
        if (!script.attempt()) {
            return false;
        }
        auto &chain = buckets_[key % bucket_count()];
        auto at = std::find_if(chain.begin(), chain.end(), [&](const Entry &e) { return e.key == key; });
        chain.insert(at, Entry{key, payload});  // in front of the run, or at the end
        ++count_;
        return true;
    }

    // Removes the newest entry of `key`, then applies the shrink rule.
    std::optional<Payload> take(uint32_t key, AllocScript &script) {
        if (buckets_.empty()) {
            return std::nullopt;
        }
        auto &chain = buckets_[key % bucket_count()];
        auto at = std::find_if(chain.begin(), chain.end(), [&](const Entry &e) { return e.key == key; });
        if (at == chain.end()) {
            return std::nullopt;
        }
        Payload p = at->payload;
        chain.erase(at);
        --count_;
        if (count_ <= (bucket_count() >> 3) && bits_ > kModelMinBits) {
            resize(std::max(bits_ - 2, kModelMinBits), script);  // a failed shrink only costs
        }
        return p;
    }

    // Removes the entry at traversal index `index` (< count()); never shrinks.
    void erase_index(size_t index) {
        for (auto &chain : buckets_) {
            if (index < chain.size()) {
                chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(index));
                --count_;
                return;
            }
            index -= chain.size();
        }
    }

    // Offers every entry once in traversal order and removes those that
    // `pred` accepts; never shrinks. Returns how many went.
    template <class Pred>
    size_t erase_if(Pred pred) {
        size_t removed = 0;
        for (auto &chain : buckets_) {
            for (auto it = chain.begin(); it != chain.end();) {
                if (pred(*it)) {
                    it = chain.erase(it);
                    --count_;
                    ++removed;
                } else {
                    ++it;
                }
            }
        }
        return removed;
    }

    // Removes the given entry (a pointer from run_of); never shrinks.
    void erase_entry(const Entry *e) {
        for (auto &chain : buckets_) {
            for (auto it = chain.begin(); it != chain.end(); ++it) {
                if (&*it == e) {
                    chain.erase(it);
                    --count_;
                    return;
                }
            }
        }
    }

private:
    std::vector<std::vector<Entry>> buckets_;
    int bits_ = 0;
    size_t count_ = 0;
};

}  // namespace fuzz

#endif
