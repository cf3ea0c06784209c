#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Release packages: cpack from a Release shared build makes a .tar.gz and a
# .deb. The .deb's control fields and file list are checked (dpkg-deb --info,
# --contents), the .tar.gz must hold the same files, then the .deb is
# installed with dpkg -i, the C consumer (tests/consumers/c) is built and run
# against the installed files with no path given (compiler defaults, the
# loader's cache, pkg-config's and CMake's default search), and the package
# is removed again (purged). Needs root, as CI runs it; refuses to run where the
# package, or any file it holds, is installed already.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
ensure_packages cmake make gcc g++ binutils dpkg-dev file pkgconf

if [ "$(id -u)" -ne 0 ]; then
  echo "package: needs root (dpkg -i)"
  exit 1
fi
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH CPATH LIBRARY_PATH C_INCLUDE_PATH

build=build/package
rm -rf "$build"
mkdir -p "$build"
status=0
fail() {
  echo "   FAIL: $*"
  status=1
}

echo "== Release shared build for /usr, cpack"
cmake -S . -B "$build/lib" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DBUCKETMAP_BUILD_TESTS=OFF -DBUCKETMAP_BUILD_EXAMPLES=OFF >"$build/lib.log" 2>&1 ||
  { cat "$build/lib.log"; exit 1; }
cmake --build "$build/lib" -j4 >>"$build/lib.log" 2>&1 || { cat "$build/lib.log"; exit 1; }
(cd "$build/lib" && cpack -B "$PWD/../packages") >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log"; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/lib/CMakeCache.txt")
major=${version%%.*}
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/lib/CMakeCache.txt")
deb=$(ls "$build"/packages/*.deb)
tgz=$(ls "$build"/packages/*.tar.gz)
echo "   $(basename "$deb"), $(basename "$tgz")"

echo "== dpkg-deb --info"
dpkg-deb --info "$deb" | sed 's/^/   /'
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = libbucketmap ] || fail "Package '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version '$(field Version)', project $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture '$(field Architecture)'"
[[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "Maintainer '$(field Maintainer)' is no name <address>"
[[ "$(field Description)" == "Chained hash multimap"* ]] || fail "Description '$(field Description)'"
[[ "$(field Depends)" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "Depends '$(field Depends)', expected libc6 (>= version)"
shlibs=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./shlibs)
[ "$shlibs" = "libbucketmap $major libbucketmap (>= $version)
libbucketmap_table $major libbucketmap (>= $version)" ] || fail "shlibs: $shlibs"

# Every file and link with its target: the libraries with their SONAME
# links, the headers, the CMake package and the pkg-config file, nothing else.
echo "== dpkg-deb --contents"
dpkg-deb --contents "$deb" | sed 's/^/   /'
expected=$(sort <<LIST
/usr/include/bucketmap.h
/usr/include/bucketmap_table.h
/usr/$libdir/cmake/bucketmap/bucketmapConfig.cmake
/usr/$libdir/cmake/bucketmap/bucketmapConfigVersion.cmake
/usr/$libdir/cmake/bucketmap/bucketmapTargets-release.cmake
/usr/$libdir/cmake/bucketmap/bucketmapTargets.cmake
/usr/$libdir/libbucketmap.so -> libbucketmap.so.$major
/usr/$libdir/libbucketmap.so.$major -> libbucketmap.so.$version
/usr/$libdir/libbucketmap.so.$version
/usr/$libdir/libbucketmap_table.so -> libbucketmap_table.so.$major
/usr/$libdir/libbucketmap_table.so.$major -> libbucketmap_table.so.$version
/usr/$libdir/libbucketmap_table.so.$version
/usr/$libdir/pkgconfig/bucketmap.pc
LIST
)
files() { # files LISTING PREFIX: the non-directories of a tar listing, prefix removed
  awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sed "s|^$1|/usr/|" | sort
}
actual=$(dpkg-deb --contents "$deb" | files './usr/')
if [ "$actual" != "$expected" ]; then
  fail ".deb contents differ from the expected set:"
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/      /' || true
fi
tgz_files=$(tar -tvzf "$tgz" | files '[^/]*/')
if [ "$tgz_files" != "$expected" ]; then
  fail ".tar.gz contents differ from the .deb's:"
  diff <(echo "$expected") <(echo "$tgz_files") | sed 's/^/      /' || true
fi
[ "$status" -eq 0 ] || { echo "package: FAILED"; exit 1; }
echo "   $(echo "$actual" | wc -l) files and links, the same in the .tar.gz"

echo "== dpkg -i, the C consumer with no path given, dpkg --purge"
if dpkg-query -W -f='${Status}' libbucketmap 2>/dev/null | grep -q installed; then
  echo "package: libbucketmap is installed on this machine already; not touching it"
  exit 1
fi
while read -r path; do
  if [ -e "${path%% -> *}" ] || [ -L "${path%% -> *}" ]; then
    echo "package: ${path%% -> *} exists already; not overwriting it"
    exit 1
  fi
done <<<"$expected"
trap 'dpkg --purge libbucketmap >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb" >"$build/dpkg-i.log" 2>&1 || { cat "$build/dpkg-i.log"; exit 1; }
echo "   installed: $(dpkg-query -W -f='${Package} ${Version} ${Status}' libbucketmap)"

consumer=$build/c_consumer
cc -std=c11 -Wall -Wextra -Wpedantic -Werror tests/consumers/c/main.c -lbucketmap_table -lbucketmap -o "$consumer" \
  >"$build/consumer.log" 2>&1 || { fail "cc: $(cat "$build/consumer.log")"; }
run_consumer() { # run_consumer WAY EXE: it must load both libraries of the package and pass
  local out lib loaded
  if ! out=$("$2" 2>&1); then
    fail "$1: $out"
    return
  fi
  for lib in bucketmap bucketmap_table; do
    # /lib may be /usr/lib (merged /usr): compare the files, not the names.
    loaded=$(ldd "$2" | sed -n "s|^\s*lib$lib\.so\.$major => \(\S*\) .*|\1|p")
    if [ -z "$loaded" ] || [ "$(realpath "$loaded")" != "$(realpath "/usr/$libdir/lib$lib.so.$major")" ]; then
      fail "$1: lib$lib.so.$major loaded from '$loaded', not from the package"
      return
    fi
  done
  echo "   $1: $out (both libraries from the package, found by the loader)"
}
[ -f "$consumer" ] && run_consumer "cc main.c -lbucketmap_table -lbucketmap" "$consumer"
[ "$(pkg-config --modversion bucketmap 2>&1)" = "$version" ] ||
  fail "pkg-config --modversion bucketmap: $(pkg-config --modversion bucketmap 2>&1)"
if cmake -S tests/consumers/c -B "$build/find_package" -DBUCKETMAP_CONSUME=package -DBUCKETMAP_EXPECT_TYPE=SHARED \
  >"$build/find_package.log" 2>&1 && cmake --build "$build/find_package" >>"$build/find_package.log" 2>&1; then
  run_consumer "find_package(bucketmap)" "$build/find_package/c_consumer"
else
  fail "find_package build: $(tail -20 "$build/find_package.log")"
fi

dpkg --purge libbucketmap >"$build/dpkg-r.log" 2>&1 || { cat "$build/dpkg-r.log"; status=1; }
trap - EXIT
left=$(while read -r path; do
  { [ -e "${path%% -> *}" ] || [ -L "${path%% -> *}" ]; } && echo "${path%% -> *}"
done <<<"$expected" || true)
if [ -n "$left" ] || dpkg-query -W -f='${Status}' libbucketmap 2>/dev/null | grep -q 'ok installed'; then
  fail "after dpkg --purge: still installed or left behind: $left"
else
  echo "   removed: no file of the package is left"
fi

if [ "$status" -ne 0 ]; then
  echo "package: FAILED"
  exit 1
fi
echo "package: .tar.gz and .deb made; .deb fields and files as expected; installed, consumed with no path, removed"
