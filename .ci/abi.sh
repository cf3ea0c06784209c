#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# The binary interface of the shared libraries, checked against abi/:
#  - names: libNAME.so -> libNAME.so.MAJOR (the SONAME) -> libNAME.so.VERSION,
#    from the project version;
#  - NEEDED: libc only, and libbucketmap.so.MAJOR for the table; no C++
#    runtime, no libgcc_s (neither library unwinds or needs a libgcc helper
#    from the shared libgcc);
#  - exports: the dynamic symbols (nm -D --defined-only) of each library,
#    exactly abi/libNAME.symbols, whose lines read "TYPE NAME SINCE": nm's
#    type letter, the symbol and the version that introduced it (the Debian
#    symbols file is made from these lines, see cmake/BucketmapPackage.cmake);
#  - the ABI: an abidw dump limited to the public headers, from a build with
#    debug information, compared with abi/libNAME.abi by abidiff; any
#    difference fails.
#
#   bash .ci/abi.sh              build build/abi (shared, RelWithDebInfo) and check it
#   bash .ci/abi.sh --update     build it and rewrite abi/ from it, for a deliberate change
#   bash .ci/abi.sh --libs DIR   check names, NEEDED and exports of the libraries in DIR
#                                (a build folder, or the lib folder of an install)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

. .ci/packages.sh
ensure_packages cmake make gcc g++ binutils libxxhash-dev abigail-tools

# The libraries: every one with a list in abi/ and every one built, so that
# a library added without a list and a list left without its library both fail.
libs=()
status=0
fail() {
  echo "   FAIL: $*"
  status=1
}

# check_libs DIR: names, SONAME, NEEDED and the exported symbols
check_libs() {
  local dir=$1 version major lib real needed expected exports
  version=$(sed -n 's/^#define BUCKETMAP_VERSION_\(MAJOR\|MINOR\|PATCH\) \+\([0-9]\+\).*/\2/p' src/bucketmap_version.h |
    paste -sd.)
  major=${version%%.*}
  mapfile -t libs < <({
    for real in abi/lib*.symbols; do [ -e "$real" ] && basename "$real" .symbols; done
    for real in "$dir"/lib*.so."$version"; do [ -e "$real" ] && basename "$real" ".so.$version"; done
  } | sed 's/^lib//' | sort -u)
  for lib in "${libs[@]}"; do
    real=$dir/lib$lib.so.$version
    if [ ! -f "$real" ] || [ -L "$real" ] || [ "$(readlink "$dir/lib$lib.so.$major" || true)" != "lib$lib.so.$version" ] ||
      [ "$(readlink "$dir/lib$lib.so" || true)" != "lib$lib.so.$major" ]; then
      fail "$dir: lib$lib.so -> lib$lib.so.$major -> lib$lib.so.$version is not the file chain built"
      continue
    fi
    soname=$(readelf -d "$real" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    needed=$(readelf -d "$real" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | sort | xargs)
    expected="libc.so.6"
    [ "$lib" = bucketmap_table ] && expected="libbucketmap.so.$major libc.so.6"
    echo "   lib$lib.so.$version: SONAME $soname; NEEDED $needed"
    [ "$soname" = "lib$lib.so.$major" ] || fail "lib$lib: SONAME '$soname', expected lib$lib.so.$major"
    if [[ " $needed " == *" libstdc++"* ]]; then
      fail "lib$lib needs the C++ runtime"
    elif [ "$needed" != "$expected" ]; then
      fail "lib$lib: NEEDED '$needed', expected '$expected'"
    fi
    exports=$(nm -D --defined-only "$real" | awk '{ print $2, $3 }' | sort -k2)
    if [ "$mode" = update ]; then
      # A symbol keeps the version that introduced it; a new one is
      # introduced by the version being built.
      touch "abi/lib$lib.symbols"
      # FILENAME, not NR == FNR: the list of a new library is empty.
      echo "$exports" | awk -v version="$version" 'FILENAME != "-" { since[$2] = $3; next }
        { print $1, $2, (since[$2] != "" ? since[$2] : version) }' "abi/lib$lib.symbols" - >"$dir/lib$lib.symbols.new"
      mv "$dir/lib$lib.symbols.new" "abi/lib$lib.symbols"
      echo "   wrote abi/lib$lib.symbols ($(echo "$exports" | wc -l) symbols)"
    elif bad=$(awk -v version="$version" 'function n(v, a) { split(v, a, "."); return (a[1] * 1000 + a[2]) * 1000 + a[3] }
               NF != 3 || $3 !~ /^[0-9]+\.[0-9]+\.[0-9]+$/ || n($3) > n(version)' "abi/lib$lib.symbols") && [ -n "$bad" ]; then
      fail "abi/lib$lib.symbols: lines without TYPE NAME SINCE (a version up to $version):"
      echo "$bad" | sed 's/^/      /'
    elif ! diff -u <(awk '{ print $1, $2 }' "abi/lib$lib.symbols") <(echo "$exports") >"$dir/lib$lib.symbols.diff"; then
      fail "lib$lib exports differ from abi/lib$lib.symbols (- missing, + added):"
      tail -n +3 "$dir/lib$lib.symbols.diff" | grep '^[-+]' | sed 's/^/      /'
    else
      echo "   lib$lib exports exactly abi/lib$lib.symbols ($(echo "$exports" | wc -l) symbols)"
    fi
  done
}

mode=check
case ${1:-} in
  --update) mode=update ;;
  --libs)
    echo "== shared libraries in $2"
    check_libs "$2"
    [ "$status" -eq 0 ] && echo "abi: names, NEEDED and exports of $2 as committed" && exit 0
    echo "abi: FAILED for $2"
    exit 1 ;;
  "") ;;
  *) echo "usage: $0 [--update | --libs BUILD_DIR]" >&2; exit 2 ;;
esac

# Debug information for abidw; source paths recorded relative to the
# repository, so that a dump does not depend on where the clone lives.
build=build/abi
rm -rf "$build"
mkdir -p "$build"
echo "== build the shared libraries with debug information ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DBUCKETMAP_BUILD_TESTS=OFF -DBUCKETMAP_BUILD_EXAMPLES=OFF \
  "-DCMAKE_C_FLAGS=-ffile-prefix-map=$repo/=" "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$repo/=" >"$build.log" 2>&1 ||
  { cat "$build.log"; exit 1; }
cmake --build "$build" -j4 >>"$build.log" 2>&1 || { cat "$build.log"; exit 1; }

mkdir -p abi
check_libs "$build"

echo "== ABI against abi/ ($(abidw --version))"
for lib in "${libs[@]}"; do
  # Whether an inline operation is "declared inline" in the dump depends on
  # whether the library's own code happens to inline it somewhere (the
  # debug information records the flag with an inlined copy only). It is no
  # property of the binary interface, so the dumps leave it out.
  abidw --headers-dir src --drop-private-types --drop-undefined-syms --no-show-locs --no-comp-dir-path \
    --no-corpus-path --out-file "$build/lib$lib.abi.raw" "$build/lib$lib.so"
  sed "s/ declared-inline='yes'//" "$build/lib$lib.abi.raw" >"$build/lib$lib.abi"
  if [ "$mode" = update ]; then
    cp "$build/lib$lib.abi" "abi/lib$lib.abi"
    continue
  fi
  rc=0
  abidiff "abi/lib$lib.abi" "$build/lib$lib.abi" >"$build/lib$lib.abidiff" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "   lib$lib: abidiff abi/lib$lib.abi: no change"
  else
    fail "lib$lib: abidiff abi/lib$lib.abi $build/lib$lib.abi exits $rc:"
    sed 's/^/      /' "$build/lib$lib.abidiff"
  fi
done

if [ "$mode" = update ]; then
  [ "$status" -eq 0 ] || { echo "abi: FAILED (names or NEEDED; abi/ rewritten all the same)"; exit 1; }
  echo "abi: abi/ rewritten from $build:"
  git status --short abi/ | sed 's/^/   /'
  echo "   a change here changes the ABI: set the project version to match (docs/packaging.md, 'The ABI baseline')"
  exit 0
fi
if [ "$status" -ne 0 ]; then
  echo "abi: FAILED; for a deliberate change see docs/packaging.md ('The ABI baseline') and run bash .ci/abi.sh --update"
  exit 1
fi
echo "abi: SONAMEs, NEEDED, exports and ABI of both libraries as committed in abi/"
