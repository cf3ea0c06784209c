// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The ready-made key functions: each pair drives a table, the string hash is
// XXH3 folded to 32 bits, equal keys hash equally wherever they live, the
// comparisons order as documented, and the mixes spread key patterns that a
// truncating or folding-only hash collapses.
#include "bucketmap_table.h"

#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

void *val(uintptr_t n) {
    return reinterpret_cast<void *>(n);
}

// Keys of one kind: stored[i] is set, probes[i] is a key equal to it (at
// another address where the kind compares contents), absent[] are not set.
struct KeySet {
    std::vector<const void *> stored, probes, absent;
};

struct PairCase {
    const char *name;
    bucketmap_table_hash_fn hash;
    bucketmap_table_compare_fn compare;
    KeySet (*make)(std::deque<std::string> &strings, std::deque<uint64_t> &numbers);
};

constexpr int kKeys = 300;

KeySet string_keys(std::deque<std::string> &strings, std::deque<uint64_t> &) {
    KeySet k;
    for (int i = 0; i < kKeys; ++i) {
        // Lengths 4 to 300 or so: every size class of XXH3.
        // (Appended rather than "k" + ...: gcc 12's -Wrestrict misfires on
        // that operator+ at -O2 in C++20.)
        std::string s = "k";
        s += std::to_string(i);
        s.append(static_cast<size_t>(i), 'x');
        k.stored.push_back(strings.emplace_back(s).c_str());
        k.probes.push_back(strings.emplace_back(s).c_str());
        k.absent.push_back(strings.emplace_back(s + "y").c_str());
    }
    k.absent.push_back(strings.emplace_back("").c_str());
    return k;
}

KeySet number_keys(std::deque<std::string> &, std::deque<uint64_t> &numbers) {
    KeySet k;
    for (int i = 0; i < kKeys; ++i) {
        const uint64_t v = static_cast<uint64_t>(i) * 0x9e3779b97f4a7c15u;
        k.stored.push_back(&numbers.emplace_back(v));
        k.probes.push_back(&numbers.emplace_back(v));
        k.absent.push_back(&numbers.emplace_back(v + 1));
    }
    return k;
}

KeySet pointer_keys(std::deque<std::string> &, std::deque<uint64_t> &numbers) {
    KeySet k;
    k.stored.push_back(nullptr);  // the null pointer is a key like any other
    k.probes.push_back(nullptr);
    for (int i = 1; i < kKeys; ++i) {
        k.stored.push_back(&numbers.emplace_back(7));
        k.probes.push_back(k.stored.back());
        // Equal contents at another address: another key.
        k.absent.push_back(&numbers.emplace_back(7));
    }
    return k;
}

const PairCase kPairs[] = {
    {"str", bucketmap_str_hash, bucketmap_str_compare, string_keys},
    {"u64", bucketmap_u64_hash, bucketmap_u64_compare, number_keys},
    {"ptr", bucketmap_ptr_hash, bucketmap_ptr_compare, pointer_keys},
};

class ReadyMadePair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ReadyMadePair, SetGetRemoveThroughEqualKeys) {
    std::deque<std::string> strings;
    std::deque<uint64_t> numbers;
    const KeySet k = GetParam().make(strings, numbers);
    bucketmap_table *t = bucketmap_table_create(GetParam().hash, GetParam().compare);
    ASSERT_NE(t, nullptr);
    for (size_t i = 0; i < k.stored.size(); ++i) {
        bucketmap_table_set(t, k.stored[i], val(i + 1));
    }
    ASSERT_EQ(bucketmap_table_size(t), k.stored.size());
    for (size_t i = 0; i < k.stored.size(); ++i) {
        EXPECT_EQ(GetParam().hash(k.probes[i]), GetParam().hash(k.stored[i])) << "key " << i;
        EXPECT_EQ(bucketmap_table_get(t, k.probes[i]), val(i + 1)) << "key " << i;
    }
    for (const void *absent : k.absent) {
        EXPECT_EQ(bucketmap_table_get(t, absent), nullptr);
    }
    // A set through an equal key replaces the value: still one entry per key.
    bucketmap_table_set(t, k.probes[0], val(1000));
    EXPECT_EQ(bucketmap_table_get(t, k.stored[0]), val(1000));
    EXPECT_EQ(bucketmap_table_size(t), k.stored.size());
    for (size_t i = 0; i < k.stored.size(); i += 2) {
        bucketmap_table_remove(t, k.probes[i]);
    }
    for (size_t i = 0; i < k.stored.size(); ++i) {
        EXPECT_EQ(bucketmap_table_get(t, k.stored[i]), i % 2 == 0 ? nullptr : val(i + 1)) << "key " << i;
    }
    EXPECT_EQ(bucketmap_table_size(t), k.stored.size() / 2);
    bucketmap_stats stats;
    bucketmap_table_get_stats(t, &stats);
    EXPECT_LE(stats.longest_run, 2u);
    bucketmap_table_destroy(t);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadyMadePair, ::testing::ValuesIn(kPairs),
                         [](const auto &info) { return std::string(info.param.name); });

uint32_t xxh3_fold(const void *data, size_t len) {
    const XXH64_hash_t h = XXH3_64bits(data, len);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

TEST(StrHash, IsXxh3OfTheBytesBeforeTheNulFoldedTo32Bits) {
    // Lengths at the edges of XXH3's size classes (0, 1-3, 4-8, 9-16,
    // 17-128, 129-240, longer), each string followed by bytes past its NUL
    // that must not count.
    for (const size_t len : {0, 1, 3, 4, 8, 9, 16, 17, 128, 129, 240, 241, 1000}) {
        std::string s;
        for (size_t i = 0; i < len; ++i) {
            s.push_back(static_cast<char>('a' + (i * 7) % 26));
        }
        std::string padded = s + '\0' + "trailing";
        std::string other = s + '\0' + "different";
        EXPECT_EQ(bucketmap_str_hash(padded.c_str()), xxh3_fold(s.data(), len)) << "length " << len;
        EXPECT_EQ(bucketmap_str_hash(other.c_str()), bucketmap_str_hash(padded.c_str())) << "length " << len;
    }
    // Bytes above 0x7f hash as the bytes they are.
    const char high[] = "\xc3\xa9t\xc3\xa9";
    EXPECT_EQ(bucketmap_str_hash(high), xxh3_fold(high, sizeof high - 1));
    EXPECT_NE(bucketmap_str_hash("apple"), bucketmap_str_hash("Apple"));
}

TEST(U64Hash, ReadsTheNumberAtAnyAlignment) {
    unsigned char buffer[16];
    for (const uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{0x8000000000000000u}, ~uint64_t{0}}) {
        const uint64_t aligned = v;
        for (size_t offset = 1; offset < 8; offset += 3) {
            std::memcpy(buffer + offset, &v, sizeof v);
            EXPECT_EQ(bucketmap_u64_hash(buffer + offset), bucketmap_u64_hash(&aligned)) << v;
            EXPECT_EQ(bucketmap_u64_compare(buffer + offset, &aligned), 0) << v;
        }
    }
    // Numbers that a truncation to 32 bits, or a fold of the halves without
    // a mix, would make equal.
    const uint64_t a = 1, b = 1 + (uint64_t{1} << 32), c = 0, d = (uint64_t{5} << 32) | 5;
    EXPECT_NE(bucketmap_u64_hash(&a), bucketmap_u64_hash(&b));
    EXPECT_NE(bucketmap_u64_hash(&c), bucketmap_u64_hash(&d));
}

// The mix that bucketmap_u64_hash() and bucketmap_ptr_hash() document,
// written out from its published steps: MurmurHash3's 64-bit finaliser
// (xorshift 33, multiply, xorshift 33, multiply, xorshift 33), then the two
// halves XORed.
uint32_t documented_hash(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdu;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53u;
    x ^= x >> 33;
    return static_cast<uint32_t>(x ^ (x >> 32));
}

TEST(U64AndPtrHash, AreTheDocumentedFinaliserFoldedTo32Bits) {
    // Single bits at either end and in each half, both halves set, all set.
    const uint64_t numbers[] = {0,
                                1,
                                0x80,
                                uint64_t{1} << 31,
                                uint64_t{1} << 32,
                                uint64_t{1} << 63,
                                0x0123456789abcdefu,
                                0xfedcba9876543210u,
                                0x00000000ffffffffu,
                                ~uint64_t{0}};
    for (const uint64_t v : numbers) {
        EXPECT_EQ(bucketmap_u64_hash(&v), documented_hash(v)) << std::hex << v;
        const auto address = static_cast<uintptr_t>(v);  // the low 32 bits on a 32-bit target
        EXPECT_EQ(bucketmap_ptr_hash(reinterpret_cast<const void *>(address)), documented_hash(address))
            << std::hex << address;
    }
    // Real addresses: of the stack, of the heap and of the code's data.
    const auto heap = std::make_unique<int>(1);
    const void *const addresses[] = {&numbers, heap.get(), kPairs};
    for (const void *p : addresses) {
        EXPECT_EQ(bucketmap_ptr_hash(p), documented_hash(reinterpret_cast<uintptr_t>(p))) << p;
    }
}

// The assertion a null argument stops the comparisons with: its text and
// where it stands, src/bucketmap_table.cpp (the build path left out).
TEST(KeyCompareDeathTest, ANullArgumentStopsWithTheAssertion) {
    const uint64_t n = 7;
    const char *const where = ": src/bucketmap_table\\.cpp:[0-9]+: .*";
    const std::string str_text = std::string(where) + "bucketmap_str_compare.*Assertion `stored_key && key' failed";
    const std::string u64_text = std::string(where) + "bucketmap_u64_compare.*Assertion `stored_key && key' failed";
    EXPECT_DEATH(bucketmap_str_compare(nullptr, "a"), str_text);
    EXPECT_DEATH(bucketmap_str_compare("a", nullptr), str_text);
    EXPECT_DEATH(bucketmap_u64_compare(nullptr, &n), u64_text);
    EXPECT_DEATH(bucketmap_u64_compare(&n, nullptr), u64_text);
}

TEST(KeyCompare, ZeroForEqualAndTheDocumentedSignOtherwise) {
    EXPECT_EQ(bucketmap_str_compare("same", std::string("same").c_str()), 0);
    EXPECT_LT(bucketmap_str_compare("a", "b"), 0);
    EXPECT_GT(bucketmap_str_compare("ab", "a"), 0);
    EXPECT_GT(bucketmap_str_compare("\x80", "a"), 0);  // bytes compare as unsigned char

    const uint64_t small = 1, large = uint64_t{1} << 63, large_copy = large;
    EXPECT_EQ(bucketmap_u64_compare(&large, &large_copy), 0);
    EXPECT_EQ(bucketmap_u64_compare(&small, &large), -1);  // unsigned: 2^63 is the larger
    EXPECT_EQ(bucketmap_u64_compare(&large, &small), 1);

    int objects[2] = {3, 3};
    EXPECT_EQ(bucketmap_ptr_compare(&objects[0], &objects[0]), 0);
    EXPECT_EQ(bucketmap_ptr_compare(&objects[0], &objects[1]), -1);  // same contents, other address
    EXPECT_EQ(bucketmap_ptr_compare(&objects[1], &objects[0]), 1);
    EXPECT_EQ(bucketmap_ptr_compare(nullptr, nullptr), 0);
    EXPECT_NE(bucketmap_ptr_compare(nullptr, &objects[0]), 0);
}

// How n keys spread, against what a random hash gives in the same buckets:
// about B (1 - e^(-n/B)) of the B buckets used, a longest chain of a handful
// (8 turns up in about one table in seven at this load; 12 in one of 10^5)
// and a longest run (full 32-bit collisions) of 1 or 2.
void expect_random_like_spread(bucketmap_table_hash_fn hash, bucketmap_table_compare_fn compare,
                               const std::vector<const void *> &keys, const char *pattern) {
    bucketmap_table *t = bucketmap_table_create(hash, compare);
    ASSERT_NE(t, nullptr);
    for (const void *key : keys) {
        bucketmap_table_set(t, key, val(1));
    }
    ASSERT_EQ(bucketmap_table_size(t), keys.size()) << pattern;
    bucketmap_stats s;
    bucketmap_table_get_stats(t, &s);
    const double b = static_cast<double>(s.bucket_count);
    const double random_used = b * (1 - std::exp(-static_cast<double>(keys.size()) / b));
    EXPECT_GE(static_cast<double>(s.buckets_used), 0.97 * random_used) << pattern;
    EXPECT_LE(s.longest_chain, 12u) << pattern;
    EXPECT_LE(s.longest_run, 3u) << pattern;
    bucketmap_table_destroy(t);
}

constexpr size_t kSpreadKeys = 100000;

TEST(KeyHashSpread, PatternedKeysFillTheBucketsLikeARandomHash) {
    struct Pattern {
        const char *name;
        uint64_t (*number)(uint64_t i);
    };
    const Pattern numbers[] = {
        {"consecutive", [](uint64_t i) { return i; }},
        {"high half only", [](uint64_t i) { return i << 32; }},
        {"both halves equal", [](uint64_t i) { return (i << 32) | i; }},
        {"multiples of 2^20", [](uint64_t i) { return i << 20; }},
    };
    for (const Pattern &p : numbers) {
        std::vector<uint64_t> values(kSpreadKeys);
        std::vector<const void *> keys(kSpreadKeys);
        for (size_t i = 0; i < kSpreadKeys; ++i) {
            values[i] = p.number(i);
            keys[i] = &values[i];
        }
        expect_random_like_spread(bucketmap_u64_hash, bucketmap_u64_compare, keys, p.name);
    }

    // Pointers: the addresses of 16-byte aligned objects side by side, and
    // page-aligned addresses (never read through: the pointer is the key).
    struct alignas(16) Object {
        unsigned char bytes[16];
    };
    std::vector<Object> objects(kSpreadKeys);
    std::vector<const void *> keys(kSpreadKeys);
    for (size_t i = 0; i < kSpreadKeys; ++i) {
        keys[i] = &objects[i];
    }
    expect_random_like_spread(bucketmap_ptr_hash, bucketmap_ptr_compare, keys, "16-byte objects");
    for (size_t i = 0; i < kSpreadKeys; ++i) {
        keys[i] = reinterpret_cast<const void *>(uintptr_t{0x10000000} + i * 4096);
    }
    expect_random_like_spread(bucketmap_ptr_hash, bucketmap_ptr_compare, keys, "pages");
    if constexpr (sizeof(uintptr_t) == 8) {
        // Addresses 4 GiB apart: equal in their low 32 bits.
        for (size_t i = 0; i < kSpreadKeys; ++i) {
            const uint64_t address = uint64_t{0x7f0000001000} + (uint64_t{i} << 32);
            keys[i] = reinterpret_cast<const void *>(static_cast<uintptr_t>(address));
        }
        expect_random_like_spread(bucketmap_ptr_hash, bucketmap_ptr_compare, keys, "4 GiB apart");
    }

    // Strings that differ in one or two trailing characters.
    std::vector<std::string> words(kSpreadKeys);
    for (size_t i = 0; i < kSpreadKeys; ++i) {
        words[i] = "key" + std::to_string(i);
        keys[i] = words[i].c_str();
    }
    expect_random_like_spread(bucketmap_str_hash, bucketmap_str_compare, keys, "numbered words");
}

}  // namespace
