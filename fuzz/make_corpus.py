#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of the fuzz targets under fuzz/corpus/.

Each seed is a short operation script in the targets' input encoding; the
fuzzer mutates from there. Run from anywhere: python3 fuzz/make_corpus.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# bucketmap_fuzz: one op byte (op % 14), then its arguments.
(M_INSERT, M_INSERT_BATCH, M_FIND, M_TAKE, M_TAKE_BATCH, M_ERASE, M_ARM, M_RECREATE, M_RUN,
 M_FIND_MANY, M_LARGE, M_RESERVE, M_ERASE_ONLY, M_ERASE_IF) = range(14)
LARGE_MARK = 0xB5  # the large-map op runs only with this as its first argument

MAP_SEEDS = {
    # Fill past 17, 37, 67 and 131 buckets, then take back down past the shrinks.
    "grow_shrink": [M_INSERT_BATCH, 127, 0, M_INSERT_BATCH, 63, 128,
                    M_TAKE_BATCH, 127, 0, M_TAKE_BATCH, 63, 128],
    # Runs: many nodes under one key and its chain neighbours, walked and erased.
    "runs": [M_RUN, 20, 17, M_RUN, 5, 0, M_INSERT, 34, M_FIND, 17, 12,
             M_ERASE, 3, 0, 3, M_TAKE, 17, M_FIND, 0, 6, M_ERASE, 0xff, 0xff, 2],
    # Failures: first growth, node allocation, a growth, a shrink, create.
    "failures": [M_ARM, 0, M_INSERT, 1, M_ARM, 1, M_INSERT, 2, M_INSERT_BATCH, 16, 0,
                 M_ARM, 0, M_INSERT, 70, M_INSERT, 71, M_ARM, 0, M_TAKE_BATCH, 16, 0,
                 M_ARM, 255, M_RECREATE, M_RECREATE, M_ARM, 1, M_RECREATE, M_INSERT, 5],
    # Colliding keys at 37 buckets, with a growth in between.
    "collide": [M_INSERT_BATCH, 40, 128, M_INSERT_BATCH, 10, 0, M_FIND, 128, 15,
                M_ERASE, 7, 0, 3, M_TAKE_BATCH, 45, 128],
    # Batched finds (count, first key byte, stride) on a map without buckets,
    # around the group of 64, with one key repeated, over runs, and on a map
    # emptied by erase.
    "find_many": [M_FIND_MANY, 9, 0, 1, M_INSERT_BATCH, 100, 0, M_RUN, 10, 17,
                  M_FIND_MANY, 159, 0, 1, M_FIND_MANY, 64, 3, 0, M_FIND_MANY, 65, 200, 7,
                  M_FIND_MANY, 0, 0, 0, M_FIND_MANY, 7, 17, 64, M_ERASE, 0, 0, 4,
                  M_FIND_MANY, 63, 0, 1, M_ERASE, 0, 0, 4, M_ERASE, 0, 0, 4,
                  M_FIND_MANY, 129, 250, 1],
    # A new map of 512 * 17 nodes (capped at 9000) has 16409 buckets, where
    # batches of 8 keys and more are staged: four batches (count, first key
    # byte, stride) there, then the small map it leaves behind.
    "find_many_large": [M_LARGE, LARGE_MARK, 16, 0, 3, 159, 0, 1, 8, 17, 64, 7, 5, 1, 65, 9, 0,
                        M_INSERT_BATCH, 20, 0, M_FIND_MANY, 30, 0, 1],
    # The costliest 512 bytes for the checks: batches that fill the map to
    # thousands of nodes, then single operations that each walk all of it.
    # Within the targets' work budget it runs in a fraction of a second.
    "heavy": [M_INSERT_BATCH, 127, 0] * 100 + [M_ERASE, 7, 0, 3] * 53,
    # erase_if (modulus - 1, residues below) over runs and chains: some, none,
    # all, then on the emptied map.
    "erase_if": [M_INSERT_BATCH, 100, 0, M_RUN, 20, 17, M_RUN, 9, 34, M_ERASE_IF, 2, 1,
                 M_ERASE_IF, 7, 0, M_INSERT_BATCH, 60, 128, M_ERASE_IF, 4, 3, M_ERASE_IF, 0, 1,
                 M_ERASE_IF, 3, 2],
}

# bucketmap_table_fuzz: two hash bytes (modulus - 1, multiplier index), then
# ops: low 7 bits op % 19, top bit picks the second object of an id.
(T_SET, T_SET_BATCH, T_GET, T_REMOVE, T_REMOVE_BATCH, T_CLEAR, T_FOREACH, T_ARM, T_RECREATE,
 T_GET_MANY, T_SET_MANY, T_REMOVE_MANY, T_RESERVE, T_LOOKUP, T_UPSERT, T_UPSERT_MANY, T_TAKE,
 T_REMOVE_IF, T_ITERATE) = range(19)
COPY = 0x80

TABLE_SEEDS = {
    # Distinct hashes: fill past 131 entries, clear, fill again, remove.
    "fill_clear": [255, 0, T_SET_BATCH, 127, 0, T_SET_BATCH, 63, 128, T_FOREACH,
                   T_CLEAR, T_SET_BATCH, 40, 10, T_REMOVE_BATCH, 20, 10, T_CLEAR],
    # Hashes collide in eight values: long runs of unequal keys.
    "collide": [7, 1, T_SET_BATCH, 40, 0, T_SET | COPY, 3, T_GET, 11, T_GET | COPY, 200,
                T_REMOVE, 19, T_FOREACH, T_SET_BATCH | COPY, 10, 0, T_GET, 3],
    # One constant hash: every key in one run.
    "constant": [0, 0, T_SET_BATCH, 30, 0, T_GET, 0, T_GET, 29, T_REMOVE, 15, T_REMOVE, 99,
                 T_FOREACH, T_CLEAR],
    # Failures in set (item, growth, node), clear's shrinks and create.
    "failures": [255, 6, T_ARM, 0, T_SET, 1, T_ARM, 1, T_SET, 2, T_ARM, 2, T_SET, 3,
                 T_SET_BATCH, 40, 10, T_ARM, 0, T_SET, 90, T_ARM, 255, T_CLEAR,
                 T_SET_BATCH, 100, 0, T_ARM, 1, T_CLEAR, T_ARM, 2, T_RECREATE, T_RECREATE],
    # Batched gets (count, first id, stride) under 16 hashes: a table without
    # buckets, long runs with removed keys, several groups with a short last
    # one, a repeated key, the other object of each id, a cleared table.
    "get_many": [15, 1, T_GET_MANY, 20, 0, 1, T_SET_BATCH, 100, 0, T_REMOVE_BATCH, 10, 30,
                 T_GET_MANY, 159, 0, 1, T_GET_MANY | COPY, 65, 5, 3, T_GET_MANY, 64, 7, 0,
                 T_GET_MANY, 0, 0, 0, T_GET_MANY, 129, 90, 1, T_CLEAR, T_GET_MANY, 70, 0, 1],
    # The costliest 512 bytes for the checks: under one constant hash, 255
    # entries and batches of 159 gets of the absent 256th key, each compared
    # against all of them. Within the budget of callback calls it runs in a
    # fraction of a second.
    "heavy": [0, 0, T_SET_BATCH, 127, 0, T_SET_BATCH, 126, 128] + [T_GET_MANY, 159, 255, 0] * 126,
    # An even modulus - 1 with bit 1 set keeps the pooled table in the arena:
    # clears from one entry left at 131 buckets and from a full table.
    "arena_clear": [253, 0, T_SET_BATCH, 127, 0, T_REMOVE_BATCH, 126, 0, T_CLEAR,
                    T_SET_BATCH, 127, 0, T_CLEAR, T_SET_BATCH, 60, 0, T_FOREACH],
    # The get-or-insert calls under 16 hashes (runs of colliding keys):
    # upserts of new and stored keys, batches (count, first id, stride) with
    # repeats across groups, failures of the item, the growth and the node.
    "upsert": [15, 1, T_UPSERT, 3, T_UPSERT | COPY, 3, T_UPSERT_MANY, 100, 0, 1,
               T_LOOKUP, 5, T_LOOKUP | COPY, 200, T_UPSERT_MANY, 150, 50, 3, T_ARM, 0, T_UPSERT, 201,
               T_ARM, 1, T_UPSERT_MANY, 20, 202, 1, T_ARM, 2, T_UPSERT_MANY, 40, 180, 1,
               T_UPSERT_MANY, 0, 0, 0, T_TAKE, 5, T_TAKE, 5, T_TAKE | COPY, 6, T_FOREACH],
    # Removing walks (modulus - 1, residues below; then a stop after that
    # many entries, 255 for none): under one constant hash on the blocks, and
    # with distinct hashes in the arena (modulus - 1 with bit 1 set).
    "remove_walks": [0, 0, T_SET_BATCH, 127, 0, T_ITERATE, 1, 1, 255, T_REMOVE_IF, 2, 1,
                     T_SET_BATCH, 60, 128, T_ITERATE, 3, 2, 40, T_ITERATE, 0, 1, 255, T_FOREACH],
    "remove_walks_wide": [253, 0, T_SET_BATCH, 127, 0, T_SET_BATCH, 127, 128, T_REMOVE_IF, 3, 1,
                          T_ITERATE, 4, 3, 255, T_ITERATE, 1, 0, 10, T_REMOVE_IF, 0, 1, T_ITERATE, 0, 1, 255],
}

# bucketmap_cxx_fuzz: a setup byte (Hash mode % 3: identity, 5 values,
# constant; bit 3 puts the map and the spare multimap on a resource, bit 4
# the multimap and the spare map, bit 5 makes all four pmr containers), then
# ops: low 6 bits op % 24, bit 6 the spare of the kind, bit 7 the multimap.
(X_INSERT, X_EMPLACE, X_PIECEWISE, X_EMPLACE_HINT, X_INSERT_HINT, X_TRY_EMPLACE, X_INSERT_OR_ASSIGN,
 X_INDEX, X_AT, X_ERASE_KEY, X_ERASE_IT, X_ERASE_RANGE, X_RANGE, X_RESERVE, X_CLEAR, X_ARM, X_COPY,
 X_MOVE, X_ERASE_IF, X_FIND_MANY, X_NODES, X_BUCKETS, X_EQUAL, X_RUN) = range(24)
SPARE, MULTI = 0x40, 0x80
# Arm bytes: kind = b % 5 (hash, equal, value, resource, malloc), n = 1 + (b >> 3) % 16.
def arm(kind, n):
    b = next(b for b in range(256) if b % 5 == kind and (b >> 3) % 16 == n - 1)
    return [X_ARM, b]

CXX_SEEDS = {
    # Every inserting call on both kinds, then lookups, erases and a clear.
    "calls": [0, X_INSERT, 1, 10, X_EMPLACE, 2, 20, X_PIECEWISE, 3, 30, X_EMPLACE_HINT, 4, 40,
              X_INSERT_HINT, 5, 50, X_TRY_EMPLACE, 1, 99, X_INSERT_OR_ASSIGN, 1, 98, X_INDEX, 9, 97,
              X_AT, 9, X_AT, 33, MULTI | X_INSERT, 1, 10, MULTI | X_EMPLACE, 1, 11, MULTI | X_PIECEWISE, 1, 12,
              MULTI | X_EMPLACE_HINT, 2, 13, X_ERASE_KEY, 2, MULTI | X_ERASE_KEY, 1, X_ERASE_IT, 3,
              X_RANGE, 30] + list(range(60)) + [1, X_ERASE_RANGE, 3, 9, X_FIND_MANY, 40] + list(range(0, 80, 2))
             + [X_ERASE_IF, 2, 1, X_EQUAL, X_CLEAR, MULTI | X_CLEAR],
    # Equal keys and distinct keys in one run (constant Hash), on resources.
    "runs": [2 | 8 | 16, MULTI | X_RUN, 5, 12] + list(range(12)) + [MULTI | X_RUN, 6, 8] + list(range(8))
            + [MULTI | X_ERASE_KEY, 5, X_RUN, 7, 4, 1, 2, 3, 4, MULTI | X_ERASE_RANGE, 2, 5,
               MULTI | X_RANGE, 20] + [k % 4 for k in range(40)] + [0, MULTI | X_EQUAL],
    # One failure of each kind before inserts, range inserts and copies.
    "failures": [1 | 8] + arm(0, 1) + [X_EMPLACE, 1, 1] + arm(1, 1) + [X_EMPLACE, 1, 2] + arm(2, 1)
                + [X_INSERT, 2, 2] + arm(3, 1) + [X_EMPLACE, 3, 3] + arm(4, 1) + [MULTI | X_EMPLACE, 4, 4]
                + arm(4, 2) + [MULTI | X_EMPLACE, 5, 5] + arm(3, 3) + [X_RANGE, 20] + list(range(40)) + [1]
                + arm(0, 5) + [MULTI | X_RANGE, 10] + list(range(20)) + [0] + arm(2, 2) + [X_COPY]
                + arm(1, 3) + [MULTI | X_PIECEWISE, 5, 6] + arm(0, 2) + [X_ERASE_KEY, 1]
                + arm(1, 2) + [MULTI | X_ERASE_KEY, 5] + arm(4, 1) + [X_RESERVE, 200],
    # Copies, moves and swaps between the containers on the own pool and on the resource.
    "copy_move": [0 | 8, X_RANGE, 20] + list(range(40)) + [0, SPARE | X_EMPLACE, 60, 1, X_COPY, X_MOVE, 0,
                  X_MOVE, 1, X_MOVE, 2, SPARE | X_MOVE, 2, MULTI | X_RUN, 3, 3, 1, 2, 3, MULTI | X_COPY,
                  MULTI | X_MOVE, 2, MULTI | SPARE | X_MOVE, 0, X_EQUAL, MULTI | X_EQUAL],
    # The pmr containers (half on the failing resource): inserts, failures,
    # moves between unequal resources, copies.
    "pmr": [32 | 1 | 8, X_RANGE, 20] + list(range(40)) + [0, MULTI | X_RUN, 2, 5, 1, 2, 3, 4, 5]
           + arm(3, 2) + [X_EMPLACE, 50, 1] + arm(2, 1) + [MULTI | X_EMPLACE, 2, 9]
           + [X_MOVE, 0, SPARE | X_MOVE, 0, X_COPY, MULTI | X_COPY, MULTI | X_MOVE, 2, X_NODES, 1, 3, 0,
              MULTI | X_NODES, 2, 2, 1, X_EQUAL, 0, 5, 7],
    # A node moved into the other kind's first insert (a new own memory),
    # with its first, second and third malloc failing.
    "node_failures": [0] + sum([[X_EMPLACE, 1, 5] + arm(4, n) + [X_NODES, 2, 1, 1, MULTI | X_NODES, 2, 1, 1]
                                for n in (1, 2, 3)], []),
    # Node handles: extracts into the same container, the spare and the other
    # kind, and merges both ways (and the bucket interface, where present).
    "nodes": [1, X_RANGE, 20] + list(range(40)) + [0, MULTI | X_RUN, 3, 4, 1, 2, 3, 4]
             + [X_NODES, 0, 3, X_NODES, 1, 4, X_NODES, 2, 5, MULTI | X_NODES, 2, 3, MULTI | X_NODES, 1, 3,
                X_NODES, 3, MULTI | X_NODES, 4, X_NODES, 4, X_BUCKETS, 50, MULTI | X_BUCKETS, 0],
}


def write(target, seeds):
    out = os.path.join(HERE, "corpus", target)
    os.makedirs(out, exist_ok=True)
    for name, ops in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(ops))


write("bucketmap_fuzz", MAP_SEEDS)
write("bucketmap_table_fuzz", TABLE_SEEDS)
write("bucketmap_cxx_fuzz", CXX_SEEDS)
