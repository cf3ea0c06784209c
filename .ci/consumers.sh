#!/usr/bin/env bash
# Packaging check: installs the library to a temporary prefix, checks that the
# prefix holds exactly the headers, libraries, CMake package and pkg-config
# file, then builds and runs the C and the C++ consumer (tests/consumers/)
# every way a host takes the library: find_package, pkg-config,
# add_subdirectory and FetchContent.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

. .ci/packages.sh
ensure_packages cmake make gcc g++ pkgconf tar gzip libgtest-dev

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=build/consumers
rm -rf "$build"
mkdir -p "$build"

echo "== build and install the library (no tests, no examples)"
cmake -S . -B "$build/lib" -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DBUCKETMAP_BUILD_TESTS=OFF -DBUCKETMAP_BUILD_EXAMPLES=OFF >"$build/lib.log"
cmake --build "$build/lib" -j4 >>"$build/lib.log"
cmake --install "$build/lib" --prefix "$work/stage" >>"$build/lib.log"
# Consumers use the prefix after it has moved: the package and the .pc file
# must not remember where they were installed.
mv "$work/stage" "$work/prefix"
prefix=$work/prefix
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/lib/CMakeCache.txt")

echo "== installed files (prefix $prefix)"
expected=$(sort <<LIST
include/bucketmap.h
include/bucketmap_table.h
$libdir/libbucketmap.a
$libdir/libbucketmap_table.a
$libdir/cmake/bucketmap/bucketmapConfig.cmake
$libdir/cmake/bucketmap/bucketmapConfigVersion.cmake
$libdir/cmake/bucketmap/bucketmapTargets.cmake
$libdir/cmake/bucketmap/bucketmapTargets-release.cmake
$libdir/pkgconfig/bucketmap.pc
LIST
)
actual=$(cd "$prefix" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | sort)
echo "$actual" | sed 's/^/   /'
if [ "$actual" != "$expected" ]; then
  echo "FAIL: the installed files differ from the expected set:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi

# A build with the tests and examples in must install the very same files:
# no test, example or benchmark artefact may reach the prefix.
echo "== the same install from a build with tests and examples"
cmake -S . -B "$build/full" -DCMAKE_BUILD_TYPE=Release -DBUCKETMAP_BUILD_TESTS=ON -DBUCKETMAP_BUILD_EXAMPLES=ON \
  >"$build/full.log" 2>&1 || { tail -30 "$build/full.log"; exit 1; }
cmake --build "$build/full" -j4 >>"$build/full.log" 2>&1 || { tail -30 "$build/full.log"; exit 1; }
cmake --install "$build/full" --prefix "$work/full" >>"$build/full.log"
full=$(cd "$work/full" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | sort)
if [ "$full" != "$expected" ]; then
  echo "FAIL: a build with tests and examples installs other files:"
  diff <(echo "$expected") <(echo "$full") || true
  exit 1
fi
echo "   same $(echo "$full" | wc -l) files"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/lib/CMakeCache.txt")
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
pc_version=$(pkg-config --modversion bucketmap)
pc_libs=$(pkg-config --libs-only-l bucketmap | xargs)
if [ "$pc_version" != "$version" ] || [ "$pc_libs" != "-lbucketmap_table -lbucketmap" ]; then
  echo "FAIL: pkg-config reports version '$pc_version' (project $version) and libraries '$pc_libs'"
  exit 1
fi

# FetchContent downloads an archive of this source tree from a file:// URL.
tar -C "$repo" --exclude=./build --exclude=./.git -czf "$work/bucketmap-src.tar.gz" .

results=()
failed=0
run() { # run LANG WAY: build and run one consumer one way
  local lang=$1 way=$2 dir="$build/$1-$2" exe="$build/$1-$2/$1_consumer" out
  local src="tests/consumers/$lang"
  rm -rf "$dir"
  if ! case $way in
    find_package)
      cmake -S "$src" -B "$dir" -DBUCKETMAP_CONSUME=package -DCMAKE_PREFIX_PATH="$prefix" &&
        cmake --build "$dir" -j4 ;;
    pkg-config)
      mkdir -p "$dir" &&
        if [ "$lang" = c ]; then
          cc -std=c11 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags bucketmap) \
            "$src/main.c" $(pkg-config --libs bucketmap) -o "$exe"
        else
          c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags bucketmap) \
            "$src/main.cpp" $(pkg-config --libs bucketmap) -o "$exe"
        fi ;;
    add_subdirectory)
      cmake -S "$src" -B "$dir" -DBUCKETMAP_CONSUME=subdirectory -DBUCKETMAP_SOURCE_DIR="$repo" &&
        cmake --build "$dir" -j4 ;;
    FetchContent)
      cmake -S "$src" -B "$dir" -DBUCKETMAP_CONSUME=fetchcontent -DBUCKETMAP_URL="file://$work/bucketmap-src.tar.gz" &&
        cmake --build "$dir" -j4 ;;
  esac >"$build/$lang-$way.log" 2>&1; then
    echo "FAIL: $lang consumer, $way: build failed; log:"
    tail -30 "$build/$lang-$way.log"
    results+=("FAIL  $lang  $way (build)")
    failed=1
    return
  fi
  if out=$("$exe" 2>&1); then
    echo "   $lang, $way: $out"
    results+=("ok    $lang  $way")
  else
    echo "FAIL: $lang consumer, $way: $out"
    results+=("FAIL  $lang  $way (run)")
    failed=1
  fi
}

echo "== consumers"
for lang in c cpp; do
  for way in find_package pkg-config add_subdirectory FetchContent; do
    run "$lang" "$way"
  done
done

echo "== consumer results"
printf '   %s\n' "${results[@]}"
if [ "$failed" -ne 0 ]; then
  echo "consumers: FAILED"
  exit 1
fi
echo "consumers: installed file set exact; C and C++ consumers built and ran by find_package, pkg-config, add_subdirectory and FetchContent"
