#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# CHANGELOG.md: the newest release entry ("## [x.y.z] - yyyy-mm-dd", below
# an optional "## [Unreleased]") must be the project's version (the macros
# of src/bucketmap_version.h, which project(VERSION) reads),
# and the entries must go from the newest version down, each with a date.
#
#   bash .ci/changelog.sh [CHANGELOG [VERSION_HEADER]]
set -euo pipefail
cd "$(dirname "$0")/.."
changelog=${1:-CHANGELOG.md}
version_header=${2:-src/bucketmap_version.h}

version=$(sed -n 's/^#define BUCKETMAP_VERSION_\(MAJOR\|MINOR\|PATCH\) \+\([0-9]\+\).*/\2/p' "$version_header" |
  paste -sd.)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "changelog: no BUCKETMAP_VERSION_MAJOR, _MINOR and _PATCH in $version_header"; exit 1; }
status=0
fail() {
  echo "   FAIL: $*"
  status=1
}

mapfile -t headings < <(grep '^## ' "$changelog" | grep -v '^## Versioning$' || true)
[ "${headings[0]:-}" = "## [Unreleased]" ] && headings=("${headings[@]:1}")
if [ ${#headings[@]} -eq 0 ]; then
  fail "$changelog has no release entry"
else
  previous=""
  for h in "${headings[@]}"; do
    if ! [[ "$h" =~ ^##\ \[([0-9]+\.[0-9]+\.[0-9]+)\]\ -\ ([0-9]{4}-[0-9]{2}-[0-9]{2})$ ]]; then
      fail "'$h' is no '## [x.y.z] - yyyy-mm-dd' (and [Unreleased] only comes first)"
      continue
    fi
    v=${BASH_REMATCH[1]}
    date -d "${BASH_REMATCH[2]}" >/dev/null 2>&1 || fail "'$h': no such date"
    if [ -n "$previous" ] && [ "$(printf '%s\n%s\n' "$v" "$previous" | sort -V | tail -1)" != "$previous" ] ||
      [ "$v" = "$previous" ]; then
      fail "'$h' comes after $previous: the entries go from the newest down"
    fi
    previous=$v
  done
  newest=$(sed -n 's/^## \[\([0-9.]*\)\].*/\1/p' <<<"${headings[0]}")
  if [ "$newest" != "$version" ]; then
    fail "the newest entry is '${headings[0]}', src/bucketmap_version.h says $version: add its entry"
  fi
fi
if [ "$status" -ne 0 ]; then
  echo "changelog: FAILED"
  exit 1
fi
echo "changelog: the newest entry is $version, the version in src/bucketmap_version.h (project(VERSION)); ${#headings[@]} entries in order"
