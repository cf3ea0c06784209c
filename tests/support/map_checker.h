/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

// A walk over a map's records that verifies everything they promise.
// For tests and fuzzers only; the shipped modules never call it.
#ifndef BUCKETMAP_TESTS_MAP_CHECKER_H
#define BUCKETMAP_TESTS_MAP_CHECKER_H

#include <string>

#include "bucketmap.h"

// Returns an empty string when every invariant holds, else what broke first.
// Checks: the bucket count matches the exponent and the delta table, the
// minimum exponent is 4, the sentinel's link is null, every node sits in
// bucket key % bucket_count, no real node has a null link, equal keys are
// contiguous, empty buckets hold the sentinel, and count equals the nodes
// found. A cycle shows up as more nodes than count.
std::string check_map(const bucketmap *map);

#endif
