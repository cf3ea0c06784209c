#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# The 32-bit x86 target: builds the library and the whole unit suite with
# Debian's i686 cross toolchain (GoogleTest compiled from the sources
# libgtest-dev ships) and runs it on this machine through the toolchain's own
# loader. The toolchain takes the place of g++-multilib, which conflicts with
# the cross compilers that .ci/cross.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
ensure_packages cmake make g++-i686-linux-gnu libgtest-dev libxxhash-dev

rm -rf build/m32
echo "== 32-bit build and unit suite (cmake --workflow --preset m32)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
cmake --workflow --preset m32 2>&1 | tee "$log" || status=$?

for exe in build/m32/tests/bucketmap_tests build/m32/tests/bucketmap_table_tests; do
  header=$(readelf -h "$exe" 2>/dev/null || true)
  if ! grep -q 'Class: *ELF32' <<<"$header" || ! grep -q 'Machine: *Intel 80386' <<<"$header"; then
    echo "m32: $exe is missing or not a 32-bit x86 executable"
    status=1
  fi
done

# The preset names the remainder path (no 128-bit product on i386).
if ! grep -qE 'BucketIndex\.TakesThePathOfThisTarget \.+ +Passed' "$log"; then
  echo "m32: the check of the remainder bucket index path did not run and pass"
  status=1
fi

echo "== m32 result"
grep -E 'tests passed|tests failed' "$log" | tail -1 || true
if [ "$status" -ne 0 ]; then
  echo "m32: FAILED"
  exit 1
fi
echo "m32: OK (32-bit x86 build, whole unit suite passed)"
