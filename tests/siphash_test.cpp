// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// bucketmap_siphash() against published SipHash-2-4 results, all under the
// key 00 01 .. 0f and the message 00 01 02 .. cut to a length: tails of 0,
// 1 and 7 bytes after zero to seven whole blocks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bucketmap_table.h"

namespace {

struct Vector {
    size_t length;
    uint64_t expected;
    const char *source;
};

const Vector kVectors[] = {
    // One whole block and a tail of seven: the paper's worked example (its Appendix A).
    {15, 0xa129ca6149be45e5u, "Aumasson and Bernstein 2012, Appendix A"},
    // The 64 vectors published with the authors' reference code (messages of
    // length 0 to 63): nothing but the length block; 1-byte tails after no,
    // one and two whole blocks; whole blocks with no tail; the longest.
    {0, 0x726fdb47dd0e0e31u, "reference vectors, message of length 0"},
    {1, 0x74f839c593dc67fdu, "reference vectors, message of length 1"},
    {8, 0x93f5f5799a932462u, "reference vectors, message of length 8"},
    {9, 0x9e0082df0ba9e4b0u, "reference vectors, message of length 9"},
    {16, 0x3f2acc7f57c29bdbu, "reference vectors, message of length 16"},
    {17, 0x699ae9f52cbe4794u, "reference vectors, message of length 17"},
    {32, 0x7127512f72f27cceu, "reference vectors, message of length 32"},
    {63, 0x958a324ceb064572u, "reference vectors, message of length 63"},
};

TEST(SipHash24, PublishedVectors) {
    uint8_t key[16];
    uint8_t message[64];
    for (size_t i = 0; i < sizeof key; ++i) {
        key[i] = static_cast<uint8_t>(i);
    }
    for (size_t i = 0; i < sizeof message; ++i) {
        message[i] = static_cast<uint8_t>(i);
    }
    // The message also at an odd address: the words are read at any alignment.
    uint8_t shifted[sizeof message + 1];
    std::memcpy(shifted + 1, message, sizeof message);
    for (const Vector &v : kVectors) {
        EXPECT_EQ(bucketmap_siphash(message, v.length, key), v.expected) << v.source;
        EXPECT_EQ(bucketmap_siphash(shifted + 1, v.length, key), v.expected) << v.source << ", odd address";
    }
    // An empty message may be null.
    EXPECT_EQ(bucketmap_siphash(nullptr, 0, key), 0x726fdb47dd0e0e31u);
}

}  // namespace
