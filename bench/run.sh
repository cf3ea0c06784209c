#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Builds the benchmark suite, runs it and prints the ratio tables.
#
#   bench/run.sh --quick        sizes 10^3 and 10^5 (memory at 10^6), under two minutes
#   bench/run.sh --full         every size, repetitions, and 10^6 and 10^7 once
#                               more with the heap on huge pages, about 16 minutes;
#                               also writes bench/results.md and bench/chart.png
#   options: --cpu N | --cpu none   pin to CPU N (default: the last CPU) or not at all
#            --no-build             use the suite already built in build/bench
#            --hugepages            run everything with glibc's heap on transparent
#                                   huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1);
#                                   results go to build/bench-results/<mode>-hugepages
#
# Results go to build/bench-results/<mode>/: one JSON file per process, the
# logs, results.csv, results.md and chart.png. Sizes of 10^6 and up run one
# structure per process, so that no structure inherits the heap another one
# left after freeing millions of nodes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=quick
cpu=$(( $(nproc) - 1 ))
build=1
hugepages=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --full) mode=full ;;
    --cpu) cpu=${2:?--cpu needs a CPU number or none}; shift ;;
    --no-build) build=0 ;;
    --hugepages) hugepages=1 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

packages=(cmake make g++ pkg-config python3 gnuplot-nox libbenchmark-dev libboost1.81-dev libabsl-dev libglib2.0-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 2
fi

cd "$root"
if [ "$build" = 1 ]; then
  echo "== building the suite (preset bench, Release)"
  mkdir -p build
  cmake --preset bench >build/bench-configure.log 2>&1 || { cat build/bench-configure.log; exit 1; }
  cmake --build --preset bench
fi
bin=$root/build/bench/bench/bucketmap_bench
[ -x "$bin" ] || { echo "no benchmark binary at $bin" >&2; exit 1; }

# glibc.malloc.hugetlb=1 makes malloc madvise() its heap for transparent huge
# pages, which the kernel grants in its "madvise" mode as well as in "always".
huge_tunable=glibc.malloc.hugetlb=1
out=$root/build/bench-results/$mode
if [ "$hugepages" = 1 ]; then
  export GLIBC_TUNABLES=$huge_tunable
  out=$out-hugepages
fi
rm -rf "$out"
mkdir -p "$out"

pin=()
if [ "$cpu" != none ] && command -v taskset >/dev/null; then
  pin=(taskset -c "$cpu")
else
  cpu=none
fi

# run NAME ARGS...: one process of the suite, its JSON in $out/NAME.json.
run() {
  local name=$1
  shift
  local start=$SECONDS
  printf '== %-40s' "$name"
  if ! "${pin[@]}" "$bin" --benchmark_out="$out/$name.json" --benchmark_out_format=json \
       --benchmark_counters_tabular=false "$@" >"$out/$name.log" 2>&1; then
    echo " FAILED"
    tail -20 "$out/$name.log"
    exit 1
  fi
  echo " $((SECONDS - start)) s"
}

structures=(bucketmap bucketmap_pool bucketmap_arena std_unordered_multimap boost_unordered_multimap
            boost_unordered_map absl_flat_hash_map boost_unordered_flat_map bucketmap_table bucketmap_table_pool
            bucketmap_table_arena ghashtable std_unordered_map)
# The C++ interface's rows: one process per structure and key type from 10^6
# up (cxx_u64 and cxx_str share structure names with the suites above).
cxx_structures=(bucketmap_cxx std_unordered_map absl_flat_hash_map absl_node_hash_map boost_unordered_map
                boost_unordered_flat_map)
cxx_suites=(cxx_u64 cxx_str)
started=$SECONDS
if [ "$mode" = quick ]; then
  run small --benchmark_filter='^(map|table|cxx_u64|cxx_str)/[^/]+/[^/]+/(1000|10000|100000)(/|$)' \
      --benchmark_min_time=0.05 --benchmark_repetitions=1
  run memory --benchmark_filter='^(map|table|cxx_u64|cxx_str)/memory/[^/]+/1000000(/|$)'
  run shapes --benchmark_filter='^shape/.*/1000(/|$)' --benchmark_min_time=0.05 --benchmark_repetitions=1
else
  # Three rounds, each one pass over the small sizes and one process per
  # structure at 10^6; the report takes the median over the rounds. Spread
  # over the run, the rounds see different load from other work on the
  # machine, which a median of back-to-back repetitions would not. At 10^6
  # and 10^7 a run is one pass (min_time below one pass), which lets insert
  # hand its filled map to the finds and the take.
  for round in 1 2 3; do
    run "small_r$round" --benchmark_filter='^(map|table|cxx_u64|cxx_str)/[^/]+/[^/]+/(1000|10000|100000)(/|$)' \
        --benchmark_min_time=0.05 --benchmark_repetitions=1
    for s in "${structures[@]}"; do
      run "${s}_1000000_r$round" --benchmark_filter="^(map|table)/[^/]+/$s/1000000(/|\$)" \
          --benchmark_min_time=0.001 --benchmark_repetitions=1
    done
    for suite in "${cxx_suites[@]}"; do
      for s in "${cxx_structures[@]}"; do
        run "${suite}_${s}_1000000_r$round" --benchmark_filter="^$suite/[^/]+/$s/1000000(/|\$)" \
            --benchmark_min_time=0.001 --benchmark_repetitions=1
      done
    done
  done
  for s in "${structures[@]}"; do
    run "${s}_10000000" --benchmark_filter="^(map|table)/[^/]+/$s/10000000(/|\$)" \
        --benchmark_min_time=0.001 --benchmark_repetitions=1
  done
  # One pass at 10^7, as for the other suites, and uint64_t keys only: with
  # string keys a process at 10^7 takes over a minute and 4 GB per structure
  # (the cxx_str rows at 10^7 run by hand). Not repeated on huge pages.
  for s in "${cxx_structures[@]}"; do
    run "cxx_u64_${s}_10000000" --benchmark_filter="^cxx_u64/[^/]+/$s/10000000(/|\$)" \
        --benchmark_min_time=0.001 --benchmark_repetitions=1
  done
  run shapes --benchmark_filter='^shape/' --benchmark_min_time=0.05 --benchmark_repetitions=3
  if [ "$hugepages" = 0 ]; then
    # The large sizes once more with the heap on huge pages, for the report's
    # comparison; the report keeps these files (hugepages_*) apart.
    for n in 1000000 10000000; do
      for s in "${structures[@]}"; do
        GLIBC_TUNABLES=$huge_tunable run "hugepages_${s}_$n" --benchmark_filter="^(map|table)/[^/]+/$s/$n(/|\$)" \
            --benchmark_min_time=0.001 --benchmark_repetitions=1
      done
    done
  fi
fi
echo "== ran in $((SECONDS - started)) s"

python3 "$root/bench/report.py" --out "$out" --mode "$mode" --cpu "$cpu" "$out"/*.json
bash "$root/bench/chart.sh" "$out"
if [ "$mode" = full ] && [ "$hugepages" = 0 ]; then
  cp "$out/results.md" "$root/bench/results.md"
  cp "$out/chart.png" "$root/bench/chart.png"
  echo "== wrote bench/results.md and bench/chart.png"
fi
echo "== results in ${out#"$root"/}: results.md, results.csv, chart.png, one JSON per process"
