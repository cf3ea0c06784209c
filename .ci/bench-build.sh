#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# CI step for the benchmark suite: installs the peers' packages when missing,
# builds the suite (preset bench, Release, warnings as errors), and runs
# every benchmark once at n = 10^3 so that their result checks are exercised.
# Timings from this step mean nothing; bench/run.sh is the measurement.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
ensure_packages cmake make g++ libxxhash-dev pkg-config python3 gnuplot-nox libbenchmark-dev libboost1.81-dev libabsl-dev libglib2.0-dev

echo "== building the benchmark suite"
cmake --preset bench
cmake --build --preset bench

out=build/bench-results/ci-smoke
rm -rf "$out"
mkdir -p "$out"
echo "== smoke pass: every benchmark at n = 10^3, one short run each"
build/bench/bench/bucketmap_bench --benchmark_filter='/1000(/|$)' --benchmark_min_time=0.001 \
  --benchmark_out="$out/smoke.json" --benchmark_out_format=json >"$out/smoke.log" 2>&1
# The batched lookups take their staged path only in large maps: check their
# results at 10^5 and 10^6 too (the batch-size sweep starts at 10^6).
echo "== smoke pass: the batched lookups at n = 10^5 and 10^6"
build/bench/bench/bucketmap_bench \
  --benchmark_filter='^(map|table|cxx_u64|cxx_str)/(find_many|get_many)[a-z0-9_]*/[^/]+/(100000|1000000)(/|$)' \
  --benchmark_min_time=0.001 --benchmark_out="$out/smoke_batched.json" --benchmark_out_format=json \
  >"$out/smoke_batched.log" 2>&1
# The counting rows have no size of 10^3: the quick mode's, d = 10^4 with
# 10^6 words.
echo "== smoke pass: the counting rows at d = 10^4"
build/bench/bench/bucketmap_bench --benchmark_filter='^count/[^/]+/[^/]+/10000/1000000(/|$)' \
  --benchmark_min_time=0.001 --benchmark_out="$out/smoke_count.json" --benchmark_out_format=json \
  >"$out/smoke_count.log" 2>&1
# A benchmark whose result check fails reports an error in the JSON.
python3 - "$out/smoke.json" "$out/smoke_batched.json" "$out/smoke_count.json" <<'PY'
import json, sys
runs = [b for path in sys.argv[1:] for b in json.load(open(path))["benchmarks"] if b.get("run_type") == "iteration"]
failed = [b["name"] + ": " + b.get("error_message", "") for b in runs if b.get("error_occurred")]
for f in failed:
    print("FAILED", f)
if not failed:
    print("bench-build: the suite builds and every benchmark passed its result check")
print(f"bench: {len(runs) - len(failed)} passed, {len(failed)} failed")
sys.exit(1 if failed or not runs else 0)
PY
