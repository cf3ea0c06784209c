/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

#include "siphash.h"

/* Bytes as a little-endian word, whatever the target's byte order. */
static uint64_t load_le(const uint8_t *p, size_t n) {
    uint64_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        w |= (uint64_t)p[i] << (8 * i);
    }
    return w;
}

static uint64_t rotl(uint64_t x, unsigned b) {
    return (x << b) | (x >> (64 - b));
}

typedef struct sip_state {
    uint64_t v0, v1, v2, v3;
} sip_state;

static void sip_round(sip_state *s) {
    s->v0 += s->v1;
    s->v1 = rotl(s->v1, 13);
    s->v1 ^= s->v0;
    s->v0 = rotl(s->v0, 32);
    s->v2 += s->v3;
    s->v3 = rotl(s->v3, 16);
    s->v3 ^= s->v2;
    s->v0 += s->v3;
    s->v3 = rotl(s->v3, 21);
    s->v3 ^= s->v0;
    s->v2 += s->v1;
    s->v1 = rotl(s->v1, 17);
    s->v1 ^= s->v2;
    s->v2 = rotl(s->v2, 32);
}

static void compress(sip_state *s, uint64_t m) {
    s->v3 ^= m;
    sip_round(s);
    sip_round(s);
    s->v0 ^= m;
}

uint64_t siphash24(const uint8_t key[16], const void *data, size_t length) {
    const uint64_t k0 = load_le(key, 8);
    const uint64_t k1 = load_le(key + 8, 8);
    /* The initial state: the key against "somepseudorandomlygeneratedbytes". */
    sip_state s = {k0 ^ 0x736f6d6570736575u, k1 ^ 0x646f72616e646f6du, k0 ^ 0x6c7967656e657261u,
                   k1 ^ 0x7465646279746573u};
    const uint8_t *p = data;
    const size_t whole = length - length % 8;
    for (size_t i = 0; i < whole; i += 8) {
        compress(&s, load_le(p + i, 8));
    }
    /* The last block: the remaining bytes, and the length's low byte on top. */
    compress(&s, load_le(p + whole, length % 8) | (uint64_t)(length & 0xff) << 56);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) {
        sip_round(&s);
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
