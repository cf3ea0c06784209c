#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Strict hosts: one C and one C++ translation unit (tests/headers/) that use
# the C headers and every inline operation, and one C++ unit that uses every
# member of the C++ layer, compiled at each language level (the C++ layer's
# from C++17) with GCC's and clang's strictest warning sets and -Werror, and
# the C unit with GCC's GNU inline semantics (-fgnu89-inline), the header's
# other spelling of inline. The headers come in through -I,
# as a host that adds the sources (add_subdirectory, FetchContent) gets them:
# not as system headers, whose warnings are muted. Below C++17 the C++ layer
# must stop at its #error, and bucketmap.h alone must say to include it. A
# host built with -fno-exceptions (tests/headers/noexcept_host.cpp) is
# linked with the libraries (built in build/headers) and run.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
ensure_packages gcc g++ clang cmake make libxxhash-dev

gcc_common=(-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wcast-qual -Wshadow -Wundef)
gcc_cxx=(-Wold-style-cast -Wzero-as-null-pointer-constant -Wuseless-cast)  # C++ only for gcc
clang_common=(-Weverything -Wno-c++98-compat -Wno-c++98-compat-pedantic -Wno-padded)
clang_c=(-Wno-declaration-after-statement)

failed=()
count=0
compile() { # compile LABEL COMPILER ARGS...: one strict build, reported on failure
  local label=$1 out
  shift
  count=$((count + 1))
  if out=$("$@" -Werror -O2 -Isrc -c -o /dev/null 2>&1); then
    echo "   ok    $label"
  else
    echo "   FAIL  $label"
    echo "$out" | head -40 | sed 's/^/      /'
    failed+=("$label")
  fi
}

echo "== strict hosts ($(gcc -dumpfullversion), $(clang --version | sed -n 's/.*clang version \([0-9.]*\).*/clang \1/p'))"
for std in c99 c11 c17; do
  compile "gcc $std" gcc -std=$std "${gcc_common[@]}" tests/headers/strict_host.c
  compile "clang $std" clang -std=$std "${clang_common[@]}" "${clang_c[@]}" tests/headers/strict_host.c
done
# GCC's GNU inline semantics in a C99 mode: the header's other spelling of inline.
compile "gcc c99 -fgnu89-inline" gcc -std=c99 -fgnu89-inline "${gcc_common[@]}" tests/headers/strict_host.c
for std in c++11 c++14 c++17 c++20; do
  compile "g++ $std" g++ -std=$std "${gcc_common[@]}" "${gcc_cxx[@]}" tests/headers/strict_host.cpp
  compile "clang++ $std" clang++ -std=$std "${clang_common[@]}" tests/headers/strict_host.cpp
done
# The C++ layer (bucketmap.hpp) from its floor, C++17, with every member instantiated.
for std in c++17 c++20; do
  compile "g++ $std, bucketmap.hpp" g++ -std=$std "${gcc_common[@]}" "${gcc_cxx[@]}" tests/headers/strict_cxx_host.cpp
  compile "clang++ $std, bucketmap.hpp" clang++ -std=$std "${clang_common[@]}" tests/headers/strict_cxx_host.cpp
done

# Below C++17 the C++ layer stops at one clear #error, the first error a
# host sees; and a host that includes only the C header and names the C++
# containers is told to include <bucketmap.hpp>.
refuse() { # refuse LABEL PATTERN COMPILER ARGS...: a build that must fail, its first error matching PATTERN
  local label=$1 pattern=$2 out first
  shift 2
  count=$((count + 1))
  if out=$("$@" -Isrc -c -o /dev/null 2>&1); then
    echo "   FAIL  $label (it compiled)"
    failed+=("$label")
    return
  fi
  first=$(echo "$out" | grep -m1 -E 'error' || true)
  if echo "$first" | grep -qE "$pattern"; then
    echo "   ok    $label: $(echo "$first" | sed 's/.*error: //')"
  else
    echo "   FAIL  $label: the first error is not the expected message"
    echo "$out" | head -20 | sed 's/^/      /'
    failed+=("$label")
  fi
}
for std in c++11 c++14; do
  refuse "g++ $std, bucketmap.hpp refused" 'C\+\+17' g++ -std=$std tests/headers/strict_cxx_host.cpp
  refuse "clang++ $std, bucketmap.hpp refused" 'C\+\+17' clang++ -std=$std tests/headers/strict_cxx_host.cpp
done
c_header_only=$(mktemp --suffix=.cpp)
trap 'rm -f "$c_header_only"' EXIT
printf '#include <bucketmap.h>\n#include <string>\nbucketmap::unordered_map<std::string, int> names;\n' >"$c_header_only"
refuse "g++ c++17, bucketmap.h alone names unordered_map" 'bucketmap\.hpp' g++ -std=c++17 "$c_header_only"
refuse "clang++ c++17, bucketmap.h alone names unordered_map" 'bucketmap\.hpp' clang++ -std=c++17 "$c_header_only"

# The -fno-exceptions host (tests/headers/noexcept_host.cpp): built
# warning-free with each compiler at C++17 and C++20 and linked with the
# libraries, it must run its calls cleanly and route each failure (at() of
# an absent key, reserve() past max_bucket_count(), memory running out) to
# its own handler (exit code 3); built with the default handler, a failure
# must print its reason and abort.
generated=build/headers
cmake -S . -B "$generated" -DBUCKETMAP_BUILD_TESTS=OFF -DBUCKETMAP_BUILD_EXAMPLES=OFF -DBUCKETMAP_BUILD_DOCS=OFF \
  -DBUCKETMAP_INSTALL=OFF >"$generated.log" 2>&1 || { cat "$generated.log"; exit 1; }
cmake --build "$generated" -j4 --target bucketmap bucketmap_pool bucketmap_table >"$generated.build.log" 2>&1 ||
  { cat "$generated.build.log"; exit 1; }
libs=("$generated/libbucketmap_table.a" "$generated/libbucketmap_pool.a" "$generated/libbucketmap.a")
hosts=$(mktemp -d)
trap 'rm -f "$c_header_only"; rm -rf "$hosts"' EXIT
expect_run() { # expect_run LABEL RC PATTERN PROGRAM ARGS...: a run that must end with RC, its output matching PATTERN
  local label=$1 rc=$2 pattern=$3 out got
  shift 3
  count=$((count + 1))
  out=$("$@" 2>&1) && got=0 || got=$?
  if [ "$got" -eq "$rc" ] && echo "$out" | grep -qE "$pattern"; then
    echo "   ok    $label: $(echo "$out" | tail -1)"
  else
    echo "   FAIL  $label: exit $got (want $rc), output:"
    echo "$out" | head -10 | sed 's/^/      /'
    failed+=("$label")
  fi
}
for std in c++17 c++20; do
  for cxx in g++ clang++; do
    if [ "$cxx" = g++ ]; then warnings=("${gcc_common[@]}" "${gcc_cxx[@]}"); else warnings=("${clang_common[@]}"); fi
    bin="$hosts/noexcept-$cxx-$std"
    label="$cxx $std -fno-exceptions host"
    count=$((count + 1))
    if out=$("$cxx" -std=$std -fno-exceptions "${warnings[@]}" -Werror -O2 -Isrc \
      tests/headers/noexcept_host.cpp "${libs[@]}" -o "$bin" 2>&1) &&
      out=$("$cxx" -std=$std -fno-exceptions -DHOST_DEFAULT_HANDLER "${warnings[@]}" -Werror -O2 -Isrc \
        tests/headers/noexcept_host.cpp "${libs[@]}" -o "$bin-default" 2>&1); then
      echo "   ok    $label builds"
    else
      echo "   FAIL  $label builds"
      echo "$out" | head -40 | sed 's/^/      /'
      failed+=("$label")
      continue
    fi
    expect_run "$label, its calls" 0 '0 failures' "$bin" use
    expect_run "$label, at()" 3 '^host handler: out_of_range' "$bin" at
    expect_run "$label, reserve()" 3 '^host handler: length_error' "$bin" reserve
    expect_run "$label, memory" 3 '^host handler: bad_alloc' "$bin" memory
    expect_run "$label, the default handler" 134 'bucketmap_cxx: out of range' "$bin-default" at
  done
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "headers: FAILED in ${failed[*]}"
  exit 1
fi
echo "headers: $count strict host builds as they must be (C99, C11, C17, C99 with GNU inline semantics, C++11 to C++20; bucketmap.hpp at C++17 and C++20 warning-free, refused below C++17 with its #error, and bucketmap.h alone pointing to it; the -fno-exceptions host built, run, and its failures at the handler; gcc and clang)"
