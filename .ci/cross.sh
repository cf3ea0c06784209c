#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# The cross targets: 64-bit ARM (little-endian, the 128-bit reciprocal path),
# 32-bit ARM (the plain remainder, with UBSan's alignment check) and 64-bit
# IBM Z (big-endian, the 128-bit path). Each is built with Debian's cross
# toolchain, GoogleTest compiled from its sources; every test program is
# checked to be of the intended machine, class and byte order; then ctest
# runs the whole unit suite and the example's tests under qemu-user, which
# CMake puts in front of each test command (CMAKE_CROSSCOMPILING_EMULATOR).
# Each preset names the bucket index path its target must take, and the
# suite's BucketIndex.TakesThePathOfThisTarget checks it on the target.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
ensure_packages cmake make binutils libgtest-dev libxxhash-dev qemu-user \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu

# The death tests' children abort under qemu, which would otherwise write a
# core file of the emulated process wherever the limit allows one.
ulimit -c 0
# They run in GoogleTest's "fast" style: the child is a fork of the emulated
# process. The "threadsafe" style re-executes the test program, which the
# kernel cannot start without qemu registered as its binfmt handler (execv
# fails with "Exec format error"), so it is kept out of these runs.
export GTEST_DEATH_TEST_STYLE=fast

jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# preset | readelf Machine | Class | Data | bucket index path
targets=(
  "cross-aarch64|AArch64|ELF64|little endian|reciprocal"
  "cross-armhf|ARM|ELF32|little endian|remainder"
  "cross-s390x|IBM S/390|ELF64|big endian|reciprocal"
)

# check_elf PRESET MACHINE CLASS DATA: every test program and the example
# program of the build are ELF files of that machine, class and byte order.
check_elf() {
  local dir="build/$1" ok=0 exe header exes
  mapfile -t exes < <(find "$dir/tests" "$dir/examples" -maxdepth 1 -type f -executable \
    \( -name 'bucketmap_*' -o -name wordfreq \) | sort)
  if [ ${#exes[@]} -lt 2 ]; then
    echo "$1: no test programs found in $dir"
    return 1
  fi
  for exe in "${exes[@]}"; do
    header=$(readelf -h "$exe")
    if ! grep -qE "^ *Machine: +$2\$" <<<"$header" || ! grep -qE "^ *Class: +$3\$" <<<"$header" ||
      ! grep -qE "^ *Data: +2's complement, $4\$" <<<"$header"; then
      echo "$1: $exe is not $2 $3 $4:"
      grep -E 'Class|Data|Machine' <<<"$header"
      ok=1
    fi
  done
  [ "$ok" -eq 0 ] && echo "$1: ${#exes[@]} programs are $2, $3, $4"
  return "$ok"
}

failed=()
results=()
for target in "${targets[@]}"; do
  IFS='|' read -r preset machine class data path <<<"$target"
  rm -rf "build/$preset"
  echo "== $preset: configure and build ($jobs jobs)"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } >"$logs/$preset.build" 2>&1; then
    tail -60 "$logs/$preset.build"
    failed+=("$preset")
    results+=("$preset: build FAILED")
    continue
  fi
  if ! check_elf "$preset" "$machine" "$class" "$data"; then
    failed+=("$preset")
  fi
  echo "== $preset: unit suite and example tests under qemu-user"
  status=0
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$logs/$preset.test" || status=$?
  closing=$(grep -E 'tests passed|tests failed' "$logs/$preset.test" | tail -1 || true)
  results+=("$preset ($machine, $class, $data, $path index): ${closing:-no ctest closing line}")
  if [ "$status" -ne 0 ] || [[ "$closing" != "100% tests passed, 0 tests failed out of "* ]]; then
    failed+=("$preset")
  fi
  if ! grep -qx "BUCKETMAP_EXPECTED_INDEX_PATH:STRING=$path" "build/$preset/CMakeCache.txt" ||
    ! grep -qE 'BucketIndex\.TakesThePathOfThisTarget \.+ +Passed' "$logs/$preset.test"; then
    echo "$preset: the check of the $path bucket index path did not run and pass"
    failed+=("$preset")
  fi
done

echo "== cross result"
printf '%s\n' "${results[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "cross: FAILED in $(printf '%s\n' "${failed[@]}" | sort -u | tr '\n' ' ')"
  exit 1
fi
echo "cross: OK (aarch64, armhf and s390x: whole unit suite and example tests passed under qemu-user)"
