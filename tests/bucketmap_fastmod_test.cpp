// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The bucket index that the header computes without a division must be
// exactly key % bucket_count, for every exponent a map can have.
#include "bucketmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Written out again on purpose: the test must not trust the library's copy.
constexpr uint32_t kDeltas[32] = {0, 0,  1, 3,  1, 5,  3, 3, 1, 9,  7,  5, 3, 9, 25, 3,
                                  1, 21, 3, 21, 7, 15, 9, 5, 3, 29, 15, 0, 0, 0, 0,  0};

uint32_t index_of(int bits, uint32_t key) {
    bucketmap_data record{};
    record.bits = static_cast<int16_t>(bits);
    record.bucket_count = static_cast<int32_t>((uint32_t{1} << bits) + kDeltas[bits]);
    return BUCKETMAP_BUCKET_INDEX_(&record, key);
}

// Keys around every multiple of d are where a reciprocal that is one off
// shows; the top of the key range is where the product is largest.
std::vector<uint32_t> edge_keys(uint32_t d) {
    std::vector<uint32_t> keys = {0, 1, 2, UINT32_MAX, UINT32_MAX - 1, uint32_t{1} << 31, (uint32_t{1} << 31) - 1};
    for (uint64_t m = d; m <= UINT32_MAX; m += m < (uint64_t{1} << 20) ? d : (UINT32_MAX / 64 / d + 1) * d) {
        for (int64_t off = -2; off <= 2; ++off) {
            const int64_t k = static_cast<int64_t>(m) + off;
            if (k >= 0 && k <= UINT32_MAX) {
                keys.push_back(static_cast<uint32_t>(k));
            }
        }
    }
    const uint64_t last = UINT32_MAX / d * uint64_t{d};  // the largest multiple of d
    for (uint64_t k = last - 3; k <= last + 3 && k <= UINT32_MAX; ++k) {
        keys.push_back(static_cast<uint32_t>(k));
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        keys.push_back(static_cast<uint32_t>(rng()));
    }
    return keys;
}

TEST(BucketIndex, EqualsTheRemainderForEveryExponent) {
    for (int bits = 4; bits <= 30; ++bits) {
        const uint32_t d = (uint32_t{1} << bits) + kDeltas[bits];
        for (const uint32_t key : edge_keys(d)) {
            ASSERT_EQ(index_of(bits, key), key % d) << "exponent " << bits << ", key " << key;
        }
    }
}

// The reciprocal of each exponent is ceil(2^64 / d); for a d that is not a
// power of two that is the one M whose remainder is right on every key.
TEST(BucketIndex, ReciprocalTableHoldsTheCeilingOfTwoToTheSixtyFourOverTheCount) {
    for (int bits = 1; bits < 32; ++bits) {
        const uint64_t d = (uint64_t{1} << bits) + kDeltas[bits];
        const uint64_t m = bucketmap_reciprocals[bits];
        // m is ceil(2^64 / d) when m * d wraps to a value in [0, d) past 2^64.
        EXPECT_LT(m * d, d) << "exponent " << bits;
        EXPECT_GE(m, (UINT64_MAX / d)) << "exponent " << bits;
    }
}

#if defined(BUCKETMAP_EXPECTED_INDEX_PATH)
// Which formula the header's bucket index compiles to on this target, told
// apart by what each makes of an exponent that does not match the count: the
// reciprocal of exponent 4 (count 17) against a count of 37 gives
// floor((100 % 17) * 37 / 17) = 32 for key 100, the plain remainder ignores
// the exponent and gives 100 % 37 = 26.
const char *index_path() {
    switch (BUCKETMAP_REMAINDER_(100u, 4, 37)) {
        case 32:
            return "reciprocal";
        case 26:
            return "remainder";
        default:
            return "neither";
    }
}

// A target's preset states the path it must take: the 128-bit reciprocal
// where the compiler has a 128-bit product, the remainder elsewhere.
TEST(BucketIndex, TakesThePathOfThisTarget) {
    ::testing::Test::RecordProperty("index_path", index_path());
    EXPECT_STREQ(index_path(), BUCKETMAP_EXPECTED_INDEX_PATH);
}
#endif

}  // namespace
