#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Builds the benchmark suite, runs it and prints the ratio tables.
#
#   bench/run.sh --quick        sizes 10^3 and 10^5 (memory at 10^6, counting at d = 10^4
#                               with 10^6 words), under two minutes
#   bench/run.sh --full         every size, repetitions, and 10^6 and 10^7 once
#                               more with the heap on huge pages, about 16 minutes;
#                               also writes bench/results.md and bench/chart.png
#   options: --cpu N | --cpu none   pin to CPU N (default: the last CPU) or not at all
#            --no-build             use the suite already built in build/bench
#            --hugepages            run everything with glibc's heap on transparent
#                                   huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1);
#                                   results go to build/bench-results/<mode>-hugepages
#            --quiet-machine        declare that nothing else runs on the machine
#                                   meanwhile; the header of results.md says so only then
#            --ignore-load          start a full run although the 1-minute load
#                                   average is 2 or above (the header says so)
#
# A full run refuses to start while the 1-minute load average is 2 or above
# (after the build it waits up to five minutes for the build's own load to
# settle). The load average before and after the run, the commit, the times
# and the CPU go to run.json beside the results, and into results.md's header.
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
quiet_machine=0
ignore_load=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --full) mode=full ;;
    --cpu) cpu=${2:?--cpu needs a CPU number or none}; shift ;;
    --no-build) build=0 ;;
    --hugepages) hugepages=1 ;;
    --quiet-machine) quiet_machine=1 ;;
    --ignore-load) ignore_load=1 ;;
    -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

packages=(cmake make g++ libxxhash-dev pkg-config python3 gnuplot-nox libbenchmark-dev libboost1.81-dev libabsl-dev libglib2.0-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 2
fi

# load1: the 1-minute load average; busy: whether it is 2 or above.
load1() { cut -d' ' -f1 /proc/loadavg; }
busy() { awk -v l="$(load1)" 'BEGIN { exit !(l >= 2) }'; }
check_load() {
  if busy; then
    if [ "$mode" != full ]; then
      echo "== warning: the 1-minute load average is $(load1): figures from this run are noisy" >&2
    elif [ "$ignore_load" = 1 ]; then
      echo "== WARNING: the 1-minute load average is $(load1), 2 or above; running anyway (--ignore-load)," \
           "and results.md will say so" >&2
    else
      echo "== the 1-minute load average is $(load1), 2 or above: a full run waits for a quiet machine" >&2
      echo "   (/proc/loadavg: $(cat /proc/loadavg)); stop the other work, or pass --ignore-load" >&2
      exit 3
    fi
  fi
}

cd "$root"
check_load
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

# A fresh build leaves its own load behind: give it up to five minutes to settle.
if [ "$mode" = full ] && [ "$ignore_load" = 0 ]; then
  for _ in $(seq 30); do
    busy || break
    echo "== waiting for the 1-minute load average ($(load1)) to fall below 2"
    sleep 10
  done
fi
check_load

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

# The counting rows, count/<way>/<structure>/<d>/<words>: in the full mode
# each way and d in a process of its own, one pass each (a table that grows
# to 10^6 entries after another one was freed in the same process counts
# slower, as the map rows do).
counts=(upsert/bucketmap_table upsert_many/bucketmap_table get_set/bucketmap_table lookup_extended/ghashtable
        try_emplace/std_unordered_map)
structures=(bucketmap bucketmap_pool bucketmap_arena std_unordered_multimap boost_unordered_multimap
            boost_unordered_map absl_flat_hash_map boost_unordered_flat_map bucketmap_table bucketmap_table_pool
            bucketmap_table_arena ghashtable std_unordered_map)
# The C++ interface's rows: one process per structure and key type from 10^6
# up (cxx_u64 and cxx_str share structure names with the suites above).
cxx_structures=(bucketmap_cxx std_unordered_map absl_flat_hash_map absl_node_hash_map boost_unordered_map
                boost_unordered_flat_map bucketmap_cxx_std_allocator bucketmap_cxx_pmr std_pmr_unordered_map)
cxx_suites=(cxx_u64 cxx_str)
started=$SECONDS
started_at=$(date -u '+%Y-%m-%d %H:%M UTC')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
load_over=0
if busy; then load_over=1; fi
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain -- src bench 2>/dev/null)" ]; then
  commit="$commit (src/ or bench/ modified)"
fi
if [ "$mode" = quick ]; then
  run small --benchmark_filter='^(map|table|cxx_u64|cxx_str)/[^/]+/[^/]+/(1000|10000|100000)(/|$)' \
      --benchmark_min_time=0.05 --benchmark_repetitions=1
  run memory --benchmark_filter='^(map|table|cxx_u64|cxx_str)/memory/[^/]+/1000000(/|$)'
  run count --benchmark_filter='^count/[^/]+/[^/]+/10000/1000000(/|$)' --benchmark_min_time=0.05 \
      --benchmark_repetitions=1
  run shapes --benchmark_filter='^shape/.*/1000(/|$)' --benchmark_min_time=0.05 --benchmark_repetitions=1
  run flood --benchmark_filter='^flood/.*/1000(/|$)' --benchmark_min_time=0.05 --benchmark_repetitions=1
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
    for d in 10000 100000 1000000; do
      for c in "${counts[@]}"; do
        run "count_${c%%/*}_${d}_r$round" --benchmark_filter="^count/$c/$d/10000000(/|\$)" \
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
  for c in "${counts[@]}"; do
    run "count_${c%%/*}_10000000" --benchmark_filter="^count/$c/10000000/" \
        --benchmark_min_time=0.001 --benchmark_repetitions=1
  done
  run shapes --benchmark_filter='^shape/' --benchmark_min_time=0.05 --benchmark_repetitions=3
  run flood --benchmark_filter='^flood/' --benchmark_min_time=0.05 --benchmark_repetitions=3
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
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== load average (1, 5, 15 min): $load_before before, $load_after after"

# The run's record, for the header of results.md. Only --quiet-machine makes
# the header say that nothing else ran meanwhile.
python3 - "$out/run.json" "$mode" "$commit" "$started_at" "$(date -u '+%Y-%m-%d %H:%M UTC')" "$cpu" \
    "$load_before" "$load_after" "$load_over$ignore_load" "$quiet_machine" "$hugepages" <<'EOF'
import json, sys
path, mode, commit, started, finished, cpu, before, after, over, quiet, huge = sys.argv[1:]
json.dump({"mode": mode, "commit": commit, "started": started, "finished": finished, "cpu": cpu,
           "load_before": before, "load_after": after, "load_override": over == "11",
           "quiet_machine": quiet == "1", "hugepages": huge == "1"}, open(path, "w"), indent=1)
EOF
python3 "$root/bench/report.py" --out "$out" --mode "$mode" --cpu "$cpu" --meta "$out/run.json" "$out"/*.json
bash "$root/bench/chart.sh" "$out"
if [ "$mode" = full ] && [ "$hugepages" = 0 ]; then
  cp "$out/results.md" "$root/bench/results.md"
  cp "$out/chart.png" "$root/bench/chart.png"
  echo "== wrote bench/results.md and bench/chart.png"
fi
echo "== results in ${out#"$root"/}: results.md, results.csv, chart.png, one JSON per process"
