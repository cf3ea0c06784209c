#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Packaging check: installs a static and a shared build of the library to
# temporary prefixes, checks that each prefix holds exactly the headers,
# libraries, CMake package and pkg-config file, and which version requests the
# package accepts, then builds and runs the C and the C++ consumers
# (tests/consumers/: cpp uses the C interface, cxx the C++ layer's target
# bucketmap::bucketmap_cxx) every way a host takes the library:
# find_package, pkg-config, add_subdirectory and FetchContent against the
# static library, find_package and pkg-config against the shared one.
# The installs are the README's (doxygen present): each holds the man pages,
# which open with `man`. Then three hosts that take no package:
#  - plain compiler commands over a copy of src/*.h, *.hpp and *.cpp (no
#    CMake; xxhash.h from libxxhash-dev is the one other header needed), a C
#    and a C++ program;
#  - a shared library of a host's own that links the static archives into
#    itself (tests/consumers/shared), which needs them position-independent.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

. .ci/packages.sh
ensure_packages cmake make gcc g++ binutils pkgconf tar gzip libgtest-dev libxxhash-dev doxygen man-db

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=build/consumers
rm -rf "$build"
mkdir -p "$build"

# install_kind KIND: build and install the library (no tests, no examples)
# as KIND, static or shared, then move the prefix to $work/prefix-KIND.
# Consumers use the prefix after it has moved: the package and the .pc file
# must not remember where they were installed.
install_kind() {
  local kind=$1 shared=OFF
  [ "$kind" = shared ] && shared=ON
  echo "== build and install the $kind library (no tests, no examples)"
  cmake -S . -B "$build/lib-$kind" -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DBUILD_SHARED_LIBS=$shared -DBUCKETMAP_BUILD_TESTS=OFF -DBUCKETMAP_BUILD_EXAMPLES=OFF >"$build/lib-$kind.log"
  cmake --build "$build/lib-$kind" -j4 >>"$build/lib-$kind.log"
  cmake --install "$build/lib-$kind" --prefix "$work/stage-$kind" >>"$build/lib-$kind.log"
  mv "$work/stage-$kind" "$work/prefix-$kind"
}

# expected_files KIND: the exact file list of a KIND install
expected_files() {
  local lib
  {
    echo include/bucketmap.h
    echo include/bucketmap.hpp
    echo include/bucketmap_pool.h
    echo include/bucketmap_table.h
    echo include/bucketmap_version.h
    for lib in bucketmap bucketmap_pool bucketmap_table; do
      if [ "$1" = static ]; then
        echo "$libdir/lib$lib.a"
      else
        echo "$libdir/lib$lib.so"
        echo "$libdir/lib$lib.so.${version%%.*}"
        echo "$libdir/lib$lib.so.$version"
      fi
    done
    echo "$libdir/cmake/bucketmap/bucketmapConfig.cmake"
    echo "$libdir/cmake/bucketmap/bucketmapConfigVersion.cmake"
    echo "$libdir/cmake/bucketmap/bucketmapTargets.cmake"
    echo "$libdir/cmake/bucketmap/bucketmapTargets-release.cmake"
    echo "$libdir/pkgconfig/bucketmap.pc"
  } | sort
}

install_kind static
install_kind shared
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/lib-static/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/lib-static/CMakeCache.txt")

# installed_files DIR: every file and link under DIR but the man pages
# (check_man_pages has those)
installed_files() {
  (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | grep -v '^share/man/man3/' | sort)
}

# check_man_pages PREFIX: the pages users are sent to are installed and open
# with man, each with its own name in its NAME line; no page's title or name
# carries the C++ layer's inline namespace (v0_N).
check_man_pages() {
  local man=$1/share/man page text garbled
  for page in bucketmap bucketmap_table bucketmap_pool bucketmap.h bucketmap.hpp bucketmap_unordered_map \
    bucketmap_unordered_multimap; do
    if ! text=$(MANPATH=$man MANWIDTH=100 man -P cat 3 "$page" 2>&1) || ! grep -q "^ *${page//./\\.} - " <<<"$text"; then
      echo "FAIL: man 3 $page from $man: $(head -5 <<<"$text")"
      exit 1
    fi
  done
  # A function's page is a link to its header's page.
  if ! text=$(MANPATH=$man MANWIDTH=100 man -P cat 3 bucketmap_table_get 2>&1) ||
    ! grep -q '^ *bucketmap_table\.h - ' <<<"$text" || ! grep -q 'bucketmap_table_get *(' <<<"$text"; then
    echo "FAIL: man 3 bucketmap_table_get from $man: $(head -5 <<<"$text")"
    exit 1
  fi
  garbled=$(cd "$man/man3" && ls | grep -E 'v0_[0-9]' || true)
  garbled+=$(zgrep -lE '^\.TH .*v0_[0-9]' "$man"/man3/*.3.gz || true)
  if [ -n "$garbled" ]; then
    echo "FAIL: pages named with the inline namespace: $garbled"
    exit 1
  fi
  echo "   man pages: $(ls "$man/man3" | wc -l), among them bucketmap_table(3), bucketmap.hpp(3) and" \
    "bucketmap_unordered_map(3), each opened with man"
}

for kind in static shared; do
  prefix=$work/prefix-$kind
  echo "== installed files, $kind (prefix $prefix)"
  expected=$(expected_files "$kind")
  actual=$(installed_files "$prefix")
  echo "$actual" | sed 's/^/   /'
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: the installed files differ from the expected set:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
  fi
  check_man_pages "$prefix"
  if [ "$kind" = shared ]; then
    # The chain of links, and the names the libraries carry.
    bash .ci/abi.sh --libs "$prefix/$libdir" | sed 's/^/   /'
  fi
done

# A build with the tests and examples in must install the very same files:
# no test, example or benchmark artefact may reach the prefix.
echo "== the same static install from a build with tests and examples"
expected=$(expected_files static)
cmake -S . -B "$build/full" -DCMAKE_BUILD_TYPE=Release -DBUCKETMAP_BUILD_TESTS=ON -DBUCKETMAP_BUILD_EXAMPLES=ON \
  >"$build/full.log" 2>&1 || { tail -30 "$build/full.log"; exit 1; }
cmake --build "$build/full" -j4 >>"$build/full.log" 2>&1 || { tail -30 "$build/full.log"; exit 1; }
cmake --install "$build/full" --prefix "$work/full" >>"$build/full.log"
full=$(installed_files "$work/full")
if [ "$full" != "$expected" ] ||
  [ "$(ls "$work/full/share/man/man3")" != "$(ls "$work/prefix-static/share/man/man3")" ]; then
  echo "FAIL: a build with tests and examples installs other files:"
  diff <(echo "$expected") <(echo "$full") || true
  exit 1
fi
echo "   same $(echo "$full" | wc -l) files"

for kind in static shared; do
  export PKG_CONFIG_PATH="$work/prefix-$kind/$libdir/pkgconfig"
  pc_version=$(pkg-config --modversion bucketmap)
  pc_libs=$(pkg-config --libs-only-l bucketmap | xargs)
  pc_type=$(pkg-config --variable=library_type bucketmap)
  if [ "$pc_version" != "$version" ] || [ "$pc_libs" != "-lbucketmap_pool -lbucketmap_table -lbucketmap" ] || [ "$pc_type" != "$kind" ]; then
    echo "FAIL: $kind pkg-config reports version '$pc_version' (project $version), libraries '$pc_libs'" \
      "and library_type '$pc_type'"
    exit 1
  fi
done

# The package serves the requests its SONAME serves: any version of its
# major up to the installed one, and no other major.
echo "== find_package(bucketmap X.Y): the requests the package accepts"
major=${version%%.*} minor=${version#*.}
minor=${minor%%.*}
cases=("$major.0 accepted" "$major.$minor accepted" "$version accepted" "$major.$((minor + 1)) refused"
  "$((major + 1)).0 refused")
[ "$minor" -gt 0 ] && cases+=("$major.$((minor - 1)) accepted")
for case in "${cases[@]}"; do
  request=${case% *} expected=${case#* }
  got=$(cmake -S tests/consumers/version -B "$build/version-$request" -DCMAKE_PREFIX_PATH="$work/prefix-static" \
    -DBUCKETMAP_REQUEST="$request" 2>&1 | sed -n "s/^-- bucketmap $request: \([a-z]*\).*/\1/p")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: find_package(bucketmap $request) on $version: '$got', expected $expected"
    exit 1
  fi
  echo "   find_package(bucketmap $request) on $version: $got"
done

# FetchContent downloads an archive of this source tree from a file:// URL.
tar -C "$repo" --exclude=./build --exclude=./.git -czf "$work/bucketmap-src.tar.gz" .

results=()
failed=0
run() { # run LANG WAY KIND: build and run one consumer one way, against a KIND library
  local lang=$1 way=$2 kind=$3 dir="$build/$1-$2-$3" exe="$build/$1-$2-$3/$1_consumer" out needed
  local src="tests/consumers/$lang" prefix="$work/prefix-$3" loader_path=""
  local type=${kind^^}
  rm -rf "$dir"
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  if ! case $way in
    find_package)
      cmake -S "$src" -B "$dir" -DBUCKETMAP_CONSUME=package -DBUCKETMAP_EXPECT_TYPE="$type" \
        -DCMAKE_PREFIX_PATH="$prefix" && cmake --build "$dir" -j4 ;;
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
  esac >"$build/$lang-$way-$kind.log" 2>&1; then
    echo "FAIL: $lang consumer, $way, $kind: build failed; log:"
    tail -30 "$build/$lang-$way-$kind.log"
    results+=("FAIL  $lang  $way  $kind (build)")
    failed=1
    return
  fi
  # A static consumer carries the library; a shared one loads both from the
  # prefix: through the RPATH that CMake gives a build-tree executable of an
  # imported shared library, or, built with pkg-config's flags alone, through
  # the loader path.
  needed=$(readelf -d "$exe" | sed -n 's/.*Shared library: \[\(libbucketmap.*\)\]/\1/p' | sort | xargs)
  # Linked as needed: the C++ layer's consumer uses no table, and the
  # containers' own memory is the header's, so only the map.
  local major=${version%%.*} want
  want="libbucketmap.so.$major libbucketmap_pool.so.$major libbucketmap_table.so.$major"
  [ "$lang" = cxx ] && want="libbucketmap.so.$major"
  if [ "$kind" = static ] && [ -n "$needed" ]; then
    echo "FAIL: $lang consumer, $way, static: needs $needed"
    results+=("FAIL  $lang  $way  $kind (links the shared library)")
    failed=1
    return
  elif [ "$kind" = shared ] && [ "$needed" != "$want" ]; then
    echo "FAIL: $lang consumer, $way, shared: NEEDED '$needed'"
    results+=("FAIL  $lang  $way  $kind (NEEDED)")
    failed=1
    return
  fi
  [ "$kind" = shared ] && [ "$way" = pkg-config ] && loader_path="$prefix/$libdir"
  if out=$(LD_LIBRARY_PATH="$loader_path" "$exe" 2>&1); then
    echo "   $lang, $way, $kind: $out"
    results+=("ok    $lang  $way  $kind")
  else
    echo "FAIL: $lang consumer, $way, $kind: $out"
    results+=("FAIL  $lang  $way  $kind (run)")
    failed=1
  fi
}

echo "== consumers"
for lang in c cpp cxx; do
  for way in find_package pkg-config add_subdirectory FetchContent; do
    run "$lang" "$way" static
  done
  for way in find_package pkg-config; do
    run "$lang" "$way" shared
  done
done

# A host that copies the sources into its tree and compiles them with its
# own commands: no CMake, no generated file.
plain() { # plain: build and run a C and a C++ program against a copy of src/
  local dir=$build/plain
  rm -rf "$dir"
  mkdir -p "$dir/bucketmap"
  cp src/*.h src/*.hpp src/*.cpp "$dir/bucketmap/"
  local f objects=()
  for f in "$dir"/bucketmap/*.cpp; do
    c++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -c "$f" -o "${f%.cpp}.o" || return 1
    objects+=("${f%.cpp}.o")
  done
  cc -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$dir/bucketmap" -c tests/consumers/c/main.c -o "$dir/c_main.o" &&
    c++ "$dir/c_main.o" "${objects[@]}" -o "$dir/c_host" &&
    c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$dir/bucketmap" tests/consumers/cxx/main.cpp "${objects[@]}" \
      -o "$dir/cxx_host" &&
    "$dir/c_host" && "$dir/cxx_host"
}
echo "== plain compiler commands over a copy of src/ (no CMake)"
if out=$(plain 2>&1); then
  echo "   c and c++ programs: $(echo $out)"
  results+=("ok    c, c++  plain compiler commands  copied sources")
else
  echo "FAIL: plain compiler commands over a copy of src/: $out"
  results+=("FAIL  c, c++  plain compiler commands  copied sources")
  failed=1
fi

# A shared library of a host's own that takes every object of the three
# static archives (the default build's, position-independent) into itself,
# with no undefined symbol left; a program linked to it runs it.
shared_of_static() {
  local dir=$build/shared-of-static lib=$work/prefix-static/$libdir
  rm -rf "$dir"
  mkdir -p "$dir"
  cc -std=c11 -O2 -fPIC -Wall -Wextra -Wpedantic -Werror -I"$work/prefix-static/include" \
    -c tests/consumers/shared/plugin.c -o "$dir/plugin.o" &&
    c++ -shared -Wl,-z,defs -o "$dir/libplugin.so" "$dir/plugin.o" \
      -Wl,--whole-archive "$lib/libbucketmap_table.a" "$lib/libbucketmap_pool.a" "$lib/libbucketmap.a" \
      -Wl,--no-whole-archive &&
    cc -std=c11 -Wall -Wextra -Wpedantic -Werror tests/consumers/shared/host.c -L"$dir" -lplugin \
      -Wl,-rpath,"$dir" -o "$dir/host" &&
    "$dir/host"
}
echo "== a shared library that links the static archives"
if out=$(shared_of_static 2>&1); then
  echo "   libplugin.so with libbucketmap_table.a, libbucketmap_pool.a and libbucketmap.a inside: $out"
  results+=("ok    c  shared library of the static archives  static")
else
  echo "FAIL: a shared library of the static archives: $out"
  results+=("FAIL  c  shared library of the static archives  static")
  failed=1
fi

echo "== consumer results"
printf '   %s\n' "${results[@]}"
if [ "$failed" -ne 0 ]; then
  echo "consumers: FAILED"
  exit 1
fi
echo "consumers: installed file sets exact (static, shared), man pages open; C, C++ and C++ layer consumers built and" \
  "ran by find_package, pkg-config, add_subdirectory and FetchContent (static) and by find_package and pkg-config" \
  "(shared); the copied sources built by plain compiler commands; the static archives linked into a shared library"
