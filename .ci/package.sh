#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Release packages: cpack from a Release shared build with the API reference
# makes a .tar.gz and two Debian packages, the runtime libbucketmapMAJOR and
# libbucketmap-dev. Checked here:
#  - control fields (both packages Multi-Arch: same), control files (a
#    symbols file, shlibs and an ldconfig
#    trigger in the runtime package; no maintainer script in either), the
#    symbols file against abi/ and against what the libraries export, and
#    the libraries' hardening (-z relro -z now);
#  - no build machine's path in the packaged libraries: their assertion
#    texts name src/bucketmap_table.cpp and the like (-fmacro-prefix-map);
#  - each package's files (the runtime holds the shared objects only, the
#    rest is in -dev), and the .tar.gz holds both packages' files;
#  - lintian: no error and no warning on either package;
#  - installed with dpkg -i: the loader's cache has the libraries (the
#    trigger ran), `man 3 bucketmap_table_get` shows its page,
#    `man 3 bucketmap_table` the overview, both with the SYNOPSIS
#    `#include <bucketmap_table.h>`, the C++ layer's pages
#    bucketmap_unordered_map(3) and bucketmap_unordered_multimap(3) open
#    and bucketmap.hpp(3) names them, no internal name has a page, and the C
#    consumer (tests/consumers/c) builds and runs with no path given, linked
#    by name, by pkg-config and by find_package;
#  - purged: no file or folder of either package is left, and the loader's
#    cache no longer has the libraries.
# The libraries are the ones the build makes (lib*.so.VERSION), so a new one
# needs no edit here. Needs root, as CI runs it; refuses to run where either
# package, or any file they hold, is installed already.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
ensure_packages cmake make gcc g++ binutils libxxhash-dev dpkg-dev file pkgconf doxygen lintian man-db

if [ "$(id -u)" -ne 0 ]; then
  echo "package: needs root (dpkg -i)"
  exit 1
fi
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH CPATH LIBRARY_PATH C_INCLUDE_PATH MANPATH
# Doxygen dates the man pages from SOURCE_DATE_EPOCH: the commit's time, so
# that every architecture's -dev package (Multi-Arch: same) holds the same pages.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

build=build/package
rm -rf "$build"
mkdir -p "$build"
status=0
fail() {
  echo "   FAIL: $*"
  status=1
}
stop_if_failed() {
  [ "$status" -eq 0 ] || { echo "package: FAILED"; exit 1; }
}

echo "== Release shared build for /usr with the API reference, cpack"
cmake -S . -B "$build/lib" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DBUCKETMAP_BUILD_TESTS=OFF -DBUCKETMAP_BUILD_EXAMPLES=OFF \
  -DBUCKETMAP_BUILD_DOCS=ON >"$build/lib.log" 2>&1 || { cat "$build/lib.log"; exit 1; }
cmake --build "$build/lib" -j4 >>"$build/lib.log" 2>&1 || { cat "$build/lib.log"; exit 1; }
(cd "$build/lib" && cpack -B "$PWD/../packages") >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log"; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/lib/CMakeCache.txt")
major=${version%%.*}
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/lib/CMakeCache.txt")
runtime=libbucketmap$major
dev=libbucketmap-dev
arch=$(dpkg --print-architecture)
deb_runtime=$build/packages/${runtime}_${version}_$arch.deb
deb_dev=$build/packages/${dev}_${version}_$arch.deb
tgz=$(ls "$build"/packages/*.tar.gz)
for f in "$deb_runtime" "$deb_dev"; do [ -f "$f" ] || fail "cpack made no $(basename "$f")"; done
stop_if_failed
mapfile -t libs < <(cd "$build/lib" && ls lib*.so."$version" | sed "s/\.so\.$version\$//" | sort)
# Every header the install rules name, bucketmap_version.h among them (a rule may list several).
mapfile -t headers < <(grep -oE '"[^"]*\.(h|hpp)"' "$build/lib/cmake_install.cmake" | sed 's|.*/||; s|"$||' | sort -u)
echo "   $(basename "$deb_runtime"), $(basename "$deb_dev"), $(basename "$tgz")"
echo "   libraries: ${libs[*]}; headers: ${headers[*]}"

echo "== control fields"
for deb in "$deb_runtime" "$deb_dev"; do
  dpkg-deb --field "$deb" | sed 's/^/   /'
  field() { dpkg-deb --field "$deb" "$1"; }
  package=$(field Package)
  [ "$(field Version)" = "$version" ] || fail "$package: Version '$(field Version)', project $version"
  [ "$(field Architecture)" = "$arch" ] || fail "$package: Architecture '$(field Architecture)'"
  [ "$(field Multi-Arch)" = same ] || fail "$package: Multi-Arch '$(field Multi-Arch)', expected same"
  [[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "$package: Maintainer '$(field Maintainer)' is no name <address>"
  # A summary line, then an extended description of several lines.
  [ "$(field Description | wc -l)" -ge 4 ] || fail "$package: no extended description"
done
[ "$(dpkg-deb --field "$deb_runtime" Package)" = "$runtime" ] || fail "runtime package named $(dpkg-deb --field "$deb_runtime" Package)"
[ "$(dpkg-deb --field "$deb_runtime" Section)" = libs ] || fail "$runtime: Section '$(dpkg-deb --field "$deb_runtime" Section)'"
[[ "$(dpkg-deb --field "$deb_runtime" Depends)" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ||
  fail "$runtime: Depends '$(dpkg-deb --field "$deb_runtime" Depends)', expected libc6 (>= version)"
[ "$(dpkg-deb --field "$deb_dev" Section)" = libdevel ] || fail "$dev: Section '$(dpkg-deb --field "$deb_dev" Section)'"
[ "$(dpkg-deb --field "$deb_dev" Depends)" = "$runtime (= $version)" ] ||
  fail "$dev: Depends '$(dpkg-deb --field "$deb_dev" Depends)', expected $runtime (= $version)"

echo "== control files: trigger, shlibs, symbols; no maintainer scripts"
control_files() { dpkg-deb --ctrl-tarfile "$1" | tar -t | sed -n 's|^\./\(..*\)|\1|p' | sort | xargs; }
[ "$(control_files "$deb_runtime")" = "control md5sums shlibs symbols triggers" ] ||
  fail "$runtime: control files '$(control_files "$deb_runtime")'"
[ "$(control_files "$deb_dev")" = "control md5sums" ] || fail "$dev: control files '$(control_files "$deb_dev")'"
control() { dpkg-deb --ctrl-tarfile "$deb_runtime" | tar -xO "./$1"; }
[ "$(control triggers)" = "activate-noawait ldconfig" ] || fail "$runtime: triggers '$(control triggers)'"
mkdir -p "$build/runtime"
dpkg-deb -x "$deb_runtime" "$build/runtime"
expected_shlibs="" expected_symbols=""
for lib in "${libs[@]}"; do
  # From abi/ as committed: every symbol with the version that introduced it.
  if [ ! -f "abi/$lib.symbols" ]; then
    fail "no abi/$lib.symbols for $lib"
    continue
  fi
  newest=$(awk '{ print $3 }' "abi/$lib.symbols" | sort -V | tail -1)
  expected_shlibs+="$lib $major $runtime (>= $newest)"$'\n'
  expected_symbols+="$lib.so.$major $runtime #MINVER#"$'\n'"* Build-Depends-Package: $dev"$'\n'
  expected_symbols+=$(awk '{ print " " $2 "@Base " $3 }' "abi/$lib.symbols")$'\n'
  # Hardening: linked with -z relro -z now.
  so=$build/runtime/usr/$libdir/$lib.so.$version
  if ! readelf -lW "$so" | grep -q GNU_RELRO || ! readelf -d "$so" | grep -q 'BIND_NOW\|Flags:.* NOW'; then
    fail "$lib.so.$version is not linked with -z relro -z now"
  fi
  # No path of the build machine: neither the source tree's nor the build
  # folder's; the assertion texts name the sources from the tree's top.
  for path in "$PWD" "$(realpath "$build/lib")"; do
    if strings -a "$so" | grep -qF "$path"; then
      fail "$lib.so.$version holds the build path $path: $(strings -a "$so" | grep -F "$path" | head -3 | xargs)"
    fi
  done
  # Each library's own source, named as the assertion texts give it.
  source=src/${lib#lib}.cpp
  strings -a "$so" | grep -qxF "$source" || fail "$lib.so.$version: no assertion text names $source"
  # What the packaged library exports: the same names.
  exported=$(nm -D --defined-only "$build/runtime/usr/$libdir/$lib.so.$version" | awk '{ print $3 }' | sort)
  listed=$(control symbols | awk -v soname="$lib.so.$major" '/^[^ *]/ { in_lib = ($1 == soname); next }
    in_lib && /^ / { sub(/@Base$/, "", $1); print $1 }' | sort)
  if [ "$exported" != "$listed" ]; then
    fail "$lib.so.$major: symbols file and exports differ (< exported only, > listed only):"
    diff <(echo "$exported") <(echo "$listed") | grep '^[<>]' | sed 's/^/      /' || true
  else
    echo "   $lib.so.$major: $(echo "$listed" | wc -l) symbols listed, exactly the exported ones"
  fi
done
[ "$(control shlibs)" = "${expected_shlibs%$'\n'}" ] || fail "$runtime: shlibs '$(control shlibs)'"
[ "$(control symbols)" = "${expected_symbols%$'\n'}" ] || {
  fail "$runtime: the symbols file is not the one abi/ gives:"
  diff <(echo "${expected_symbols%$'\n'}") <(control symbols) | sed 's/^/      /' || true
}

# Every file and link, with its target: the runtime package holds the
# shared objects (and its copyright and changelog), -dev everything else.
echo "== package contents"
expected_runtime=$(for lib in "${libs[@]}"; do
  echo "/usr/$libdir/$lib.so.$major -> $lib.so.$version"
  echo "/usr/$libdir/$lib.so.$version"
done | sort)
expected_dev=$(
  for lib in "${libs[@]}"; do echo "/usr/$libdir/$lib.so -> $lib.so.$major"; done
  for h in "${headers[@]}"; do echo "/usr/include/$h"; done
  for f in bucketmapConfig.cmake bucketmapConfigVersion.cmake bucketmapTargets-release.cmake bucketmapTargets.cmake; do
    echo "/usr/$libdir/cmake/bucketmap/$f"
  done
  echo "/usr/$libdir/pkgconfig/bucketmap.pc"
  (cd "$build/lib/docs/man/man3" && ls) | sed 's|^\(.*\)$|/usr/share/man/man3/\1.gz|'
)
for pkg in "$runtime" "$dev"; do
  expected_docs="/usr/share/doc/$pkg/changelog.gz"$'\n'"/usr/share/doc/$pkg/copyright"
  if [ "$pkg" = "$runtime" ]; then
    expected_runtime=$(printf '%s\n%s\n' "$expected_runtime" "$expected_docs" | sort)
  else
    expected_dev=$(printf '%s\n%s\n' "$expected_dev" "$expected_docs" | sort)
  fi
done
grep -q '^/usr/share/man/man3/bucketmap_table_get.3.gz$' <<<"$expected_dev" ||
  fail "the API reference has no page bucketmap_table_get.3"
# Names for the header's inline code only get no page: the export and inline
# markers, the remainder table, the inline lookup's cold path, every helper
# macro (a trailing underscore).
internal=$(cd "$build/lib/docs/man/man3" &&
  ls | grep -E '^(BUCKETMAP_API|BUCKETMAP_INLINE|bucketmap_reciprocals|bucketmap_broken_head|.*_)\.3$' || true)
[ -z "$internal" ] || fail "internal names have man pages: $(echo $internal)"
files() { # files PREFIX: the non-directories of a tar listing on stdin, PREFIX made /usr/
  awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sed "s|^$1|/usr/|" | sort
}
check_contents() { # check_contents WHAT EXPECTED ACTUAL
  if [ "$3" != "$2" ]; then
    fail "$1 differs from the expected set (< expected only, > present only):"
    diff <(echo "$2") <(echo "$3") | grep '^[<>]' | sed 's/^/      /' || true
  else
    echo "   $1: $(echo "$3" | wc -l) files and links, as expected"
  fi
}
check_contents "$runtime" "$expected_runtime" "$(dpkg-deb --contents "$deb_runtime" | files './usr/')"
check_contents "$dev" "$expected_dev" "$(dpkg-deb --contents "$deb_dev" | files './usr/')"
check_contents ".tar.gz (both packages' files)" "$(printf '%s\n%s\n' "$expected_runtime" "$expected_dev" | sort)" \
  "$(tar -tvzf "$tgz" | files '[^/]*/')"
for pkg in "$runtime" "$dev"; do
  deb=$build/packages/${pkg}_${version}_$arch.deb
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$pkg/copyright" >"$build/$pkg.copyright"
  head -1 "$build/$pkg.copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "$pkg: copyright is not in the machine-readable format"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$pkg/changelog.gz" | gzip -dc >"$build/$pkg.changelog"
  [ "$(dpkg-parsechangelog -l "$build/$pkg.changelog" -S Version 2>&1)" = "$version" ] ||
    fail "$pkg: changelog's newest version '$(dpkg-parsechangelog -l "$build/$pkg.changelog" -S Version 2>&1)'"
done
stop_if_failed

echo "== lintian $(lintian --version | sed "s/^Lintian v//"): no error, no warning"
# Info and pedantic tags are shown and do not fail; why each of those left
# stays is in docs/packaging.md.
if lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 \
  "$deb_runtime" "$deb_dev" >"$build/lintian.log" 2>&1; then
  grep -v '^running with root privileges' "$build/lintian.log" | sed 's/^/   /' || true
  echo "   lintian: no error and no warning on either package"
else
  grep -v '^running with root privileges' "$build/lintian.log" | sed 's/^/   /'
  fail "lintian reports errors or warnings"
fi
stop_if_failed

echo "== dpkg -i both, man page, the C consumer with no path given, dpkg --purge both"
all_paths=$(printf '%s\n%s\n' "$expected_runtime" "$expected_dev" | sed 's/ -> .*//')
for pkg in "$runtime" "$dev"; do
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q installed; then
    echo "package: $pkg is installed on this machine already; not touching it"
    exit 1
  fi
done
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    echo "package: $path exists already; not overwriting it"
    exit 1
  fi
done <<<"$all_paths"
# The folders that only these packages bring must go again with them.
own_dirs=$(echo "$all_paths" | xargs -n1 dirname | sort -u | while read -r d; do
  while [ "$d" != / ] && [ ! -e "$d" ]; do echo "$d"; d=$(dirname "$d"); done
done | sort -u)
trap 'dpkg --purge "$dev" "$runtime" >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb_runtime" "$deb_dev" >"$build/dpkg-i.log" 2>&1 || { cat "$build/dpkg-i.log"; exit 1; }
for pkg in "$runtime" "$dev"; do
  echo "   installed: $(dpkg-query -W -f='${Package} ${Version} ${Status}' "$pkg")"
done
for lib in "${libs[@]}"; do
  ldconfig -p | grep -q "^\s*$lib\.so\.$major " || fail "$lib.so.$major is not in the loader's cache: the trigger did not run"
done

if [ ! -e /usr/share/man/man3/bucketmap_table_get.3.gz ]; then
  fail "dpkg did not install the man pages (a path-exclude in /etc/dpkg/dpkg.cfg.d?)"
elif ! page=$(man -P cat 3 bucketmap_table_get 2>&1) || ! grep -q 'bucketmap_table_get' <<<"$page"; then
  fail "man 3 bucketmap_table_get: $page"
else
  echo "   man 3 bucketmap_table_get: $(grep -c . <<<"$page") lines, e.g. '$(grep -m1 'bucketmap_table_get *(' <<<"$page" | sed 's/^ *//')'"
fi
# The module's page is its overview, and its SYNOPSIS names its header.
synopsis() { # synopsis PAGE: the lines of the page's SYNOPSIS section
  man -P cat 3 "$1" 2>&1 | sed -n '/^SYNOPSIS/,/^[A-Z]/p' | sed '1d;$d'
}
page=$(man -P cat 3 bucketmap_table 2>&1)
if ! grep -q '^ *bucketmap_table - ' <<<"$page" || ! grep -q '^EXAMPLE' <<<"$page" ||
  [ "$(synopsis bucketmap_table | grep -m1 .)" != "       #include <bucketmap_table.h>" ]; then
  fail "man 3 bucketmap_table is not the overview with '#include <bucketmap_table.h>': $(head -20 <<<"$page")"
else
  echo "   man 3 bucketmap_table: the overview, SYNOPSIS '$(synopsis bucketmap_table | grep -m1 . | sed 's/^ *//')'"
fi
[ "$(synopsis bucketmap_table_get | grep -m1 .)" = "       #include <bucketmap_table.h>" ] ||
  fail "man 3 bucketmap_table_get: SYNOPSIS '$(synopsis bucketmap_table_get)'"
# The C++ layer: its header's page names the containers' pages, and each of
# those opens with its SYNOPSIS `#include <bucketmap.hpp>`.
page=$(man -P cat 3 bucketmap.hpp 2>&1)
for cxx in bucketmap_unordered_map bucketmap_unordered_multimap; do
  grep -q "$cxx(3)" <<<"$page" || fail "man 3 bucketmap.hpp does not name $cxx(3)"
  if ! man -P cat 3 "$cxx" 2>&1 | grep -q "^ *$cxx - " ||
    [ "$(synopsis "$cxx" | grep -m1 . | sed 's/ *\/\/.*//')" != "       #include <bucketmap.hpp>" ]; then
    fail "man 3 $cxx: $(man -P cat 3 "$cxx" 2>&1 | head -8)"
  else
    echo "   man 3 $cxx: $(man -P cat 3 "$cxx" 2>&1 | grep -c .) lines, SYNOPSIS '#include <bucketmap.hpp>'"
  fi
done

run_consumer() { # run_consumer WAY EXE: it must load the two libraries it uses from the package, and pass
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
  echo "   $1: $out (the libraries from the package, found by the loader)"
}
consumer=$build/c_consumer
if cc -std=c11 -Wall -Wextra -Wpedantic -Werror tests/consumers/c/main.c -lbucketmap_pool -lbucketmap_table -lbucketmap -o "$consumer" \
  >"$build/consumer.log" 2>&1; then
  run_consumer "cc main.c -lbucketmap_pool -lbucketmap_table -lbucketmap" "$consumer"
else
  fail "cc: $(cat "$build/consumer.log")"
fi
[ "$(pkg-config --modversion bucketmap 2>&1)" = "$version" ] ||
  fail "pkg-config --modversion bucketmap: $(pkg-config --modversion bucketmap 2>&1)"
# shellcheck disable=SC2046 # the flags are words
if cc -std=c11 -Wall -Wextra -Wpedantic -Werror tests/consumers/c/main.c $(pkg-config --cflags --libs bucketmap) \
  -o "$consumer-pc" >"$build/consumer-pc.log" 2>&1; then
  run_consumer "cc main.c \$(pkg-config --cflags --libs bucketmap)" "$consumer-pc"
else
  fail "cc with pkg-config: $(cat "$build/consumer-pc.log")"
fi
if cmake -S tests/consumers/c -B "$build/find_package" -DBUCKETMAP_CONSUME=package -DBUCKETMAP_EXPECT_TYPE=SHARED \
  >"$build/find_package.log" 2>&1 && cmake --build "$build/find_package" >>"$build/find_package.log" 2>&1; then
  run_consumer "find_package(bucketmap)" "$build/find_package/c_consumer"
else
  fail "find_package build: $(tail -20 "$build/find_package.log")"
fi

dpkg --purge "$dev" "$runtime" >"$build/dpkg-r.log" 2>&1 || { cat "$build/dpkg-r.log"; status=1; }
trap - EXIT
left=$(printf '%s\n%s\n' "$all_paths" "$own_dirs" | while read -r path; do
  { [ -e "$path" ] || [ -L "$path" ]; } && echo "$path"
done || true)
for pkg in "$runtime" "$dev"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' && left+=" (package $pkg)"
done
for lib in "${libs[@]}"; do
  ldconfig -p | grep -q "^\s*$lib\.so\.$major " && left+=" ($lib.so.$major in the loader's cache)"
done
if [ -n "$left" ]; then
  fail "after dpkg --purge, left behind: $left"
else
  echo "   purged: no file or folder of either package is left, the loader's cache is clean"
fi

stop_if_failed
echo "package: .tar.gz, $runtime and $dev made and checked; lintian clean; installed, consumed with no path, purged"
