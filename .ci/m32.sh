#!/usr/bin/env bash
# The 32-bit x86 target: builds the library and the whole unit suite with
# -m32 (GoogleTest compiled from the sources libgtest-dev ships) and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
ensure_packages cmake make gcc g++ g++-multilib libgtest-dev

rm -rf build/m32
echo "== 32-bit build and unit suite (cmake --workflow --preset m32)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
cmake --workflow --preset m32 2>&1 | tee "$log" || status=$?

for exe in build/m32/tests/bucketmap_tests build/m32/tests/bucketmap_table_tests; do
  if ! readelf -h "$exe" 2>/dev/null | grep -q 'Class: *ELF32'; then
    echo "m32: $exe is missing or not a 32-bit executable"
    status=1
  fi
done

echo "== m32 result"
grep -E 'tests passed|tests failed' "$log" | tail -1 || true
if [ "$status" -ne 0 ]; then
  echo "m32: FAILED"
  exit 1
fi
echo "m32: OK (32-bit x86 build, whole unit suite passed)"
