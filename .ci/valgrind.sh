#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# valgrind memcheck over the whole unit suite: every test executable of an
# optimised build without sanitizers runs under memcheck, and any error or
# leak (definite, indirect or possible) fails the step.
#
# GoogleTest death tests run in the threadsafe style: the dying child is a
# fresh exec of the test binary, which valgrind does not follow, so only the
# test process itself is checked and its report is the only one.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
ensure_packages cmake make gcc g++ libgtest-dev libxxhash-dev valgrind

rm -rf build/valgrind
echo "== build (preset valgrind: RelWithDebInfo, no sanitizers)"
cmake --preset valgrind
cmake --build --preset valgrind

logs=build/valgrind/memcheck
mkdir -p "$logs"
mapfile -t exes < <(find build/valgrind/tests -maxdepth 1 -type f -executable -name 'bucketmap_*' | sort)
if [ ${#exes[@]} -eq 0 ]; then
  echo "valgrind: no test executables were built"
  exit 1
fi

failed=()
summaries=()
for exe in "${exes[@]}"; do
  name=$(basename "$exe")
  args=()
  if grep -qa 'death_test_style' "$exe"; then
    args+=(--gtest_death_test_style=threadsafe)
  fi
  echo "== memcheck: $name ${args[*]}"
  status=0
  valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    --log-file="$logs/$name.log" "$exe" "${args[@]}" >"$logs/$name.out" 2>&1 || status=$?
  summary=$(grep 'ERROR SUMMARY' "$logs/$name.log" | tail -1 | sed 's/^==[0-9]*== //')
  grep -E '^\[ SWEPT' "$logs/$name.out" || true
  echo "$name: ${summary:-no ERROR SUMMARY line}"
  summaries+=("$name: ${summary:-no ERROR SUMMARY line}")
  if [ "$status" -ne 0 ] || [[ "$summary" != "ERROR SUMMARY: 0 errors from 0 contexts"* ]]; then
    echo "---- $name: exit status $status; test output:"
    tail -40 "$logs/$name.out"
    echo "---- $name: valgrind report:"
    cat "$logs/$name.log"
    failed+=("$name")
  fi
done

echo "== valgrind summary"
printf '%s\n' "${summaries[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "valgrind: FAILED in ${failed[*]}"
  exit 1
fi
echo "valgrind: OK (${#exes[@]} executables, 0 errors, 0 leaks)"
