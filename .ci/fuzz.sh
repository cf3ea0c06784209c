#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# CI step: builds the libFuzzer targets (the map, the table and the C++
# containers; clang, ASan + UBSan) and runs each for a bounded time on a
# copy of the seed corpus. A crash, a sanitizer
# report, a leak or a divergence from the model fails the step.
#   bash .ci/fuzz.sh            # FUZZ_SECONDS=60 by default
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
. .ci/packages.sh
ensure_packages cmake make clang libclang-rt-14-dev libxxhash-dev

echo "== building the fuzz targets (preset fuzz)"
rm -rf build/fuzz
cmake --preset fuzz
cmake --build --preset fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
summary=()
status=0
for target in bucketmap_fuzz bucketmap_table_fuzz bucketmap_cxx_fuzz; do
  echo "== fuzzing $target for ${seconds}s"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  log="$work/$target/log"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" >"$log" 2>&1; then
    done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1)
    summary+=("$target: $done_line")
  else
    status=1
    tail -n 60 "$log"
    for a in "$work/$target/artifacts/"*; do
      [ -e "$a" ] || continue
      echo "-- failing input $(basename "$a") (hex):"
      od -An -tx1 -v "$a" | head -20
    done
    summary+=("$target: FAILED (crash or divergence, log above)")
  fi
done

echo "== fuzz summary"
for line in "${summary[@]}"; do echo "$line"; done
if [ "$status" -ne 0 ]; then
  echo "== fuzz: FAILED"
  exit 1
fi
echo "== fuzz: OK, no crash or divergence"
