#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Lint: every C/C++ source of the repository matches .clang-format,
# clang-tidy (.clang-tidy) finds nothing in src/, and every figure of the
# docs' figures regions matches bench/results.md (bench/report.py --check-docs).
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
ensure_packages cmake make gcc g++ libxxhash-dev clang-format clang-tidy python3

status=0

echo "== clang-format ($(clang-format --version))"
mapfile -t sources < <(find . \( -path ./.git -o -path ./build -o -path './build-*' \) -prune -o \
  -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.cc' \) -print | sort)
unformatted=()
for f in "${sources[@]}"; do
  if ! clang-format --dry-run -Werror "$f" 2>/dev/null; then
    unformatted+=("$f")
  fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
  for f in "${unformatted[@]}"; do
    echo "   needs formatting: $f ($(clang-format "$f" | diff "$f" - | grep -c '^<') lines)"
  done
  echo "   fix with: clang-format -i ${unformatted[*]}"
  status=1
fi
echo "   ${#sources[@]} files checked, ${#unformatted[@]} not formatted"

echo "== clang-tidy on src/ ($(clang-tidy --version | sed -n 's/.*LLVM version //p'))"
mkdir -p build
cmake -S . -B build/lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DBUCKETMAP_BUILD_TESTS=OFF -DBUCKETMAP_BUILD_EXAMPLES=OFF >build/lint.log 2>&1 || { cat build/lint.log; exit 1; }
tidy_out=build/lint/clang-tidy.out
if clang-tidy -p build/lint --quiet src/*.cpp >"$tidy_out" 2>&1 && ! grep -q -E '(warning|error):' "$tidy_out"; then
  echo "   no findings in $(echo src/*.cpp)"
else
  grep -E '(warning|error):' "$tidy_out" | sed 's/^/   /' || cat "$tidy_out"
  echo "   $(grep -c -E '(warning|error):' "$tidy_out" || true) findings"
  status=1
fi

echo "== figures: every figures region of README.md and docs/ matches bench/results.md"
if ! python3 bench/report.py --check-docs; then
  echo "   fix with: python3 bench/report.py --update-docs (see bench/README.md, \"Where the figures go\")"
  status=1
fi

if [ "$status" -ne 0 ]; then
  echo "lint: FAILED"
  exit 1
fi
echo "lint: sources formatted; clang-tidy clean on src/; figures match bench/results.md"
