#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Runs the A/B binary's rows of 0.3.0 and of the current library interleaved
# (Google Benchmark's random interleaving of repetitions), pinned to one CPU,
# and prints the A/B table (compare.py).
#
#   bench/ab/run_ab.sh BUILD_DIR REGEX [CPU] [REPETITIONS]
#
# BUILD_DIR was configured with -DBUCKETMAP_BUILD_BENCH=ON -DBUCKETMAP_BENCH_AB=ON;
# REGEX selects rows (both sides match it when it leaves the structure's
# name open, e.g. 'cxx_u64/iterate/bucketmap_cxx'). CPU defaults to 13,
# repetitions to 9.
set -euo pipefail
build=${1:?build directory}
filter=${2:?benchmark regex}
cpu=${3:-13}
reps=${4:-9}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp --suffix=.json)
taskset -c "$cpu" "$build/bench/bucketmap_bench" --benchmark_filter="$filter" \
  --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.1 --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 "$here/compare.py" "$out"
echo "(raw results: $out)"
