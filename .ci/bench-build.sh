#!/usr/bin/env bash
# CI step for the benchmark suite: installs the peers' packages when missing,
# builds the suite (preset bench, Release, warnings as errors), and runs
# every benchmark once at n = 10^3 so that their result checks are exercised.
# Timings from this step mean nothing; bench/run.sh is the measurement.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
ensure_packages cmake make g++ pkg-config python3 gnuplot-nox libbenchmark-dev libboost1.81-dev libabsl-dev libglib2.0-dev

echo "== building the benchmark suite"
cmake --preset bench
cmake --build --preset bench

out=build/bench-results/ci-smoke
rm -rf "$out"
mkdir -p "$out"
echo "== smoke pass: every benchmark at n = 10^3, one short run each"
build/bench/bench/bucketmap_bench --benchmark_filter='/1000(/|$)' --benchmark_min_time=0.001 \
  --benchmark_out="$out/smoke.json" --benchmark_out_format=json >"$out/smoke.log" 2>&1
# A benchmark whose result check fails reports an error in the JSON.
python3 - "$out/smoke.json" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
failed = [b["name"] + ": " + b.get("error_message", "") for b in runs if b.get("error_occurred")]
for f in failed:
    print("FAILED", f)
if not failed:
    print("bench-build: the suite builds and every benchmark passed its result check")
print(f"bench: {len(runs) - len(failed)} passed, {len(failed)} failed")
sys.exit(1 if failed or not runs else 0)
PY
