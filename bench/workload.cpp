// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

#include "workload.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>

namespace bench {
namespace {

// Generates repeatable benchmark inputs and supplies the hash, comparison and visitor callbacks
// that run over them. Keys come from mixing a counter, so the index alone fixes a key's bytes, and
// constant seeds fix the shuffles. A request for a size looks in a static map and builds on a
// miss; builders fetch what they derive from through the same public functions, so asking for
// probe keys also fills the plain and shuffled string caches. Pointer lists refer into long-lived
// blocks, which must not be resized afterwards. The Zipf words are kept apart, as one static set
// rebuilt when its sizes change.
constexpr uint32_t kMapSeed = 0x2545f491u;
constexpr uint64_t kStringSeed = 0x9e3779b97f4a7c15ull;

// The 32-bit MurmurHash3 finaliser: a bijection of uint32_t.
uint32_t mix32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    x *= 0xc2b2ae35u;
    x ^= x >> 16;
    return x;
}

// The splitmix64 finaliser: a bijection of uint64_t.
uint64_t mix64(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

template <class T>
void shuffle_any(std::vector<T> &v, uint32_t seed) {
    std::mt19937 rng(seed);
    for (std::size_t i = v.size(); i > 1; --i) {
        // The swap partner may be the element itself. The standard leaves the distribution's
        // algorithm to the library, so one seed can give different orders under different standard
        // libraries.
        std::swap(v[i - 1], v[std::uniform_int_distribution<std::size_t>(0, i - 1)(rng)]);
    }
}

// Inputs are made once per size and kept for the process's life: they are
// the same for every structure, and making them is not measured.
template <class T>
const T &memo(std::map<std::size_t, std::unique_ptr<T>> &cache, std::size_t n, T (*make)(std::size_t)) {
    // Map nodes do not move on insertion, so this reference holds while make(n) runs. If make
    // throws, the slot stays null and the next call builds again.
    auto &slot = cache[n];
    if (!slot) {
        slot = std::make_unique<T>(make(n));
    }
    return *slot;
}

std::vector<uint32_t> make_map_keys(std::size_t n) {
    std::vector<uint32_t> keys(2 * n);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The sum wraps modulo 2^32 and the mix is one-to-one, so the keys stay distinct as long
        // as 2 * n does not exceed 2^32.
        keys[i] = mix32(static_cast<uint32_t>(i) + kMapSeed);
    }
    return keys;
}

std::vector<uint32_t> make_shuffled_map_keys(std::size_t n) {
    const auto &all = map_keys(n);
    std::vector<uint32_t> keys(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    shuffle_any(keys, 7);
    return keys;
}

std::vector<unsigned char> make_string_keys(std::size_t n) {
    std::vector<unsigned char> block(2 * n * kKeyBytes);
    for (std::size_t i = 0; i < 2 * n; ++i) {
        // The first half is a bijection of i, so the keys are distinct.
        const uint64_t lo = mix64(i + kStringSeed);
        const uint64_t hi = mix64(~i);
        std::memcpy(&block[i * kKeyBytes], &lo, 8);
        std::memcpy(&block[i * kKeyBytes + 8], &hi, 8);
    }
    return block;
}

std::vector<const void *> make_shuffled_string_keys(std::size_t n) {
    const unsigned char *base = string_keys(n);
    std::vector<const void *> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = base + i * kKeyBytes;
    }
    shuffle_any(keys, 11);
    return keys;
}

Probes make_probe_keys(std::size_t n) {
    // Static because the returned Probes holds bare pointers into these blocks, which have to
    // outlive this call.
    static std::map<std::size_t, std::vector<unsigned char>> copies;
    const unsigned char *const stored = string_keys(n);
    auto &block = copies[n];
    block.assign(stored, stored + 2 * n * kKeyBytes);
    Probes p;
    p.present.reserve(n);
    p.index.reserve(n);
    for (const void *key : shuffled_string_keys(n)) {
        // Recovers the key's index from its address: a pointer 48 bytes past the base is key 3.
        // The same offset in the copy then holds equal bytes.
        const auto i = static_cast<std::size_t>(static_cast<const unsigned char *>(key) - stored) / kKeyBytes;
        p.index.push_back(i);
        p.present.push_back(block.data() + i * kKeyBytes);
    }
    p.absent.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        p.absent[i] = block.data() + (n + i) * kKeyBytes;
    }
    shuffle_any(p.absent, 13);
    return p;
}

// Rank r (from 1) of Zipf(1.0) over [1, d], by rejection-inversion
// (Hoermann and Derflinger, "Rejection-inversion to generate variates from
// monotone discrete distributions", 1996) with h(x) = 1 / x, whose integral
// is log x: about one uniform draw, one exp and now and then a log per
// rank, with no table of d entries, so 2 * 10^7 draws take a second.
class Zipf1 {
public:
    // Needs d of at least 1, because the clamp in operator() requires its lower bound not to
    // exceed d_. The squeeze is 2 - 2.5 * exp(-0.5), about 0.484.
    explicit Zipf1(std::size_t d)
        : d_(static_cast<double>(d)),
          h_first_(std::log(1.5) - 1.0),
          h_last_(std::log(d_ + 0.5)),
          squeeze_(2.0 - std::exp(std::log(2.5) - 0.5)) {}

    template <class Rng>
    std::size_t operator()(Rng &rng) const {
        for (;;) {
            // A uniform draw of 0 gives h_last_ and draws near 1 approach h_first_, so x runs from
            // about 0.552 up to d + 0.5.
            const double u = h_last_ + uniform(rng) * (h_first_ - h_last_);
            const double x = std::exp(u);
            // At the top end x = d + 0.5 would round to d + 1, one past the last rank; the clamp
            // brings it back to d.
            const double k = std::clamp(std::floor(x + 0.5), 1.0, d_);
            // The first test is cheap and spares most of the logarithms. For k = 2, x = 1.6 passes
            // it, as 0.4 is below 0.484; x = 1.505 fails both, since the second needs x of about
            // 1.516, and a new u is drawn. Rank 1 is always accepted.
            if (k - x <= squeeze_ || u >= std::log(k + 0.5) - 1.0 / k) {
                return static_cast<std::size_t>(k);
            }
        }
    }

private:
    template <class Rng>
    static double uniform(Rng &rng) {
        // Keeps the top 53 bits, as many as a double holds exactly, and scales them into [0, 1).
        // This relies on a generator with 64-bit output.
        return static_cast<double>(rng() >> 11) * 0x1.0p-53;
    }
    double d_;
    double h_first_;
    double h_last_;
    double squeeze_;
};

// The 16 bytes of key i, as make_string_keys lays them out.
void write_key(unsigned char *to, std::size_t i) {
    const uint64_t lo = mix64(i + kStringSeed);
    const uint64_t hi = mix64(~static_cast<uint64_t>(i));
    std::memcpy(to, &lo, 8);
    std::memcpy(to + 8, &hi, 8);
}

}  // namespace

const Words &zipf_words(std::size_t d, std::size_t n) {
    static std::size_t made_d = 0;
    static std::size_t made_n = 0;
    static std::vector<unsigned char> block;
    static Words w;
    if (made_d == d && made_n == n) {
        return w;
    }
    // The totals below are added up in place, so they must restart from zero. Callers holding the
    // reference from an earlier call see the new set.
    w = Words{};
    block = {};
    // Sized in full before any word address is taken; growing it later would leave the stored
    // pointers dangling.
    block.resize(n * kKeyBytes);
    w.words.resize(n);
    std::vector<uint32_t> counts(d);
    const Zipf1 zipf(d);
    std::mt19937_64 rng(0x5eed2026u + d);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t rank = zipf(rng);
        unsigned char *const word = block.data() + j * kKeyBytes;
        // Ranks start at 1 and key indices at 0, so the most frequent word is key 0.
        write_key(word, rank - 1);
        w.words[j] = word;
        ++counts[rank - 1];
        if (rank == 1 && w.top == nullptr) {
            w.top = word;
        }
    }
    for (const uint32_t c : counts) {
        // Counts of 3, 0 and 1 give distinct = 2 and count_squares = 9 + 0 + 1 = 10. Widening c
        // first keeps the product in 64 bits.
        w.distinct += c != 0;
        w.count_squares += uint64_t{c} * c;
    }
    w.top_count = counts[0];
    made_d = d;
    made_n = n;
    return w;
}

const Probes &probe_keys(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<Probes>> cache;
    return memo(cache, n, make_probe_keys);
}

const std::vector<uint32_t> &map_keys(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<std::vector<uint32_t>>> cache;
    return memo(cache, n, make_map_keys);
}

const std::vector<uint32_t> &shuffled_map_keys(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<std::vector<uint32_t>>> cache;
    return memo(cache, n, make_shuffled_map_keys);
}

const unsigned char *string_keys(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<std::vector<unsigned char>>> cache;
    return memo(cache, n, make_string_keys).data();
}

const std::vector<const void *> &shuffled_string_keys(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<std::vector<const void *>>> cache;
    return memo(cache, n, make_shuffled_string_keys);
}

void shuffle_fixed(std::vector<uint32_t> &v, uint32_t seed) {
    shuffle_any(v, seed);
}

uint32_t key_hash(const void *key) {
    uint64_t lo;
    uint64_t hi;
    // Copying with memcpy lets the key sit at any alignment.
    std::memcpy(&lo, key, 8);
    std::memcpy(&hi, static_cast<const unsigned char *>(key) + 8, 8);
    uint64_t h = (lo ^ 0x243f6a8885a308d3ull) * 0x9e3779b97f4a7c15ull;
    h = (h ^ (h >> 32) ^ hi) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

int key_compare(const void *stored_key, const void *key) {
    return std::memcmp(stored_key, key, kKeyBytes);
}

int key_equal(const void *a, const void *b) {
    return std::memcmp(a, b, kKeyBytes) == 0;
}

uint32_t constant_hash(const void *) {
    return 0x5bd1e995u;
}

// The caller sets *user to its starting value. Addition ignores order, so a walk in any bucket
// order over value_of(0) to value_of(2) adds 1 + 2 + 3 = 6, which is value_sum(3).
void visit_entry(const void *, void *value, void *user) {
    *static_cast<uintptr_t *>(user) += reinterpret_cast<uintptr_t>(value);
}

void visit_entry_mutable(void *, void *value, void *user) {
    *static_cast<uintptr_t *>(user) += reinterpret_cast<uintptr_t>(value);
}

// For n = 5 the values are 1 to 5: 1, 3 and 5 return 1, while 2 and 4 return 0 and add up to
// even_value_sum(5) = 6.
int odd_value(const void *, void *value, void *) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(value) & 1);
}

int odd_value_mutable(void *, void *value, void *) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(value) & 1);
}

std::size_t allocated_bytes() {
    const struct mallinfo2 info = mallinfo2();
    // uordblks leaves out blocks that malloc maps directly, so a large array would be missed
    // without hblkhd. Cached inputs count too; build them before taking the first of two readings
    // to be compared.
    return info.uordblks + info.hblkhd;
}

}  // namespace bench
