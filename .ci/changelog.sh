#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# CHANGELOG.md: the newest release entry ("## [x.y.z] - yyyy-mm-dd", below
# an optional "## [Unreleased]") must be the version in project(VERSION),
# and the entries must go from the newest version down, each with a date.
#
#   bash .ci/changelog.sh [CHANGELOG [CMAKELISTS]]
set -euo pipefail
cd "$(dirname "$0")/.."
changelog=${1:-CHANGELOG.md}
cmakelists=${2:-CMakeLists.txt}

version=$(sed -n 's/^project(bucketmap VERSION \([0-9][0-9.]*\).*/\1/p' "$cmakelists")
[ -n "$version" ] || { echo "changelog: no project(bucketmap VERSION x.y.z) in $cmakelists"; exit 1; }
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
    fail "the newest entry is '${headings[0]}', project(VERSION) is $version: add its entry"
  fi
fi
if [ "$status" -ne 0 ]; then
  echo "changelog: FAILED"
  exit 1
fi
echo "changelog: the newest entry is $version, the version in project(VERSION); ${#headings[@]} entries in order"
