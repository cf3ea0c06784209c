#!/usr/bin/env python3
"""Turns the suite's JSON results into the ratio tables, a CSV and chart data.

Usage: report.py --out DIR [--mode NAME] RESULT.json...

Each benchmark is named suite/op/structure/n (map, table) or
shape/shape/op/structure/n. The time of a run is one pass over n elements;
repetitions are reduced to their median. Writes DIR/results.csv,
DIR/results.md and DIR/chart/*.dat, prints the markdown, and exits non-zero
if any benchmark reported an error (a failed result check).
"""

import argparse
import collections
import csv
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys

MAP_OURS = "bucketmap"
MAP_PEERS = [
    "std_unordered_multimap",
    "boost_unordered_multimap",
    "boost_unordered_map",
    "absl_flat_hash_map",
    "boost_unordered_flat_map",
]
MAP_OPS = ["insert", "find_present", "find_absent", "take", "walk", "erase_walk"]
TABLE_OURS = "bucketmap_table"
TABLE_PEERS = ["ghashtable", "std_unordered_map"]
TABLE_OPS = ["set_new", "set_replace", "get_present", "get_absent", "remove", "foreach", "clear", "destroy"]
SHORT = {
    "std_unordered_multimap": "std::unordered_multimap",
    "boost_unordered_multimap": "boost::unordered_multimap",
    "boost_unordered_map": "boost::unordered_map",
    "absl_flat_hash_map": "absl::flat_hash_map",
    "boost_unordered_flat_map": "boost::unordered_flat_map",
    "ghashtable": "GHashTable",
    "std_unordered_map": "std::unordered_map",
    "bucketmap": "bucketmap",
    "bucketmap_table": "bucketmap_table",
}
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def parse_name(name):
    parts = [p for p in name.split("/") if p not in ("manual_time",) and not p.startswith(("iterations:", "repeats:"))]
    n = int(parts[-1])
    return tuple(parts[:-1]), n


def load(paths):
    """{(name parts, n): {"ns": [pass times], "bytes": [per entry]}}, errors."""
    runs = collections.defaultdict(lambda: {"ns": [], "bytes": []})
    errors = []
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            if b.get("error_occurred"):
                errors.append(f"{b['name']}: {b.get('error_message', 'error')}")
                continue
            key = parse_name(b.get("run_name", b["name"]))
            entry = runs[key]
            entry["ns"].append(b["real_time"] * UNIT_NS[b.get("time_unit", "ns")])
            if "bytes_per_entry" in b:
                entry["bytes"].append(b["bytes_per_entry"])
    return runs, errors


def per_op(runs, parts, n):
    """Median time of one operation (pass time / n) in ns, or None."""
    entry = runs.get((tuple(parts), n))
    if not entry or not entry["ns"]:
        return None
    return statistics.median(entry["ns"]) / n


def reps(runs, parts, n):
    entry = runs.get((tuple(parts), n))
    return len(entry["ns"]) if entry else 0


def sizes_of(runs, suite):
    return sorted({n for (parts, n) in runs if parts[0] == suite and parts[1] != "memory"})


def fmt_ns(v):
    if v is None:
        return "–"
    return f"{v:.3g}" if v < 100 else f"{v:.0f}"


def fmt_ratio(peer, ours):
    if peer is None or ours is None or ours == 0:
        return "–"
    return f"{peer / ours:.2f}"


def fmt_n(n):
    exp = len(str(n)) - 1
    return f"10^{exp}" if n == 10**exp else str(n)


def ratio_table(runs, suite, ours, peers, ops):
    lines = [
        "| operation | n | " + SHORT[ours] + " ns/op | " + " | ".join(SHORT[p] + " ÷ ours" for p in peers) + " |",
        "|---|---:|---:|" + "---:|" * len(peers),
    ]
    for op in ops:
        for n in sizes_of(runs, suite):
            mine = per_op(runs, (suite, op, ours), n)
            if mine is None and all(per_op(runs, (suite, op, p), n) is None for p in peers):
                continue
            cells = [fmt_ratio(per_op(runs, (suite, op, p), n), mine) for p in peers]
            lines.append(f"| {op} | {fmt_n(n)} | {fmt_ns(mine)} | " + " | ".join(cells) + " |")
    return lines


def absolute_table(runs, suite, structures, ops):
    lines = [
        "| operation | n | " + " | ".join(SHORT[s] for s in structures) + " |",
        "|---|---:|" + "---:|" * len(structures),
    ]
    for op in ops:
        for n in sizes_of(runs, suite):
            cells = [fmt_ns(per_op(runs, (suite, op, s), n)) for s in structures]
            if all(c == "–" for c in cells):
                continue
            lines.append(f"| {op} | {fmt_n(n)} | " + " | ".join(cells) + " |")
    return lines


def memory_table(runs):
    found = sorted({n for (parts, n) in runs if parts[1:2] == ("memory",)})
    if not found:
        return ["(not measured in this run)"], None
    n = 1000000 if 1000000 in found else found[-1]
    lines = [f"Bytes the allocator holds per entry at n = {fmt_n(n)} (mallinfo2: arena bytes in use plus mmapped blocks, "
             "malloc headers included, before and after filling one structure):", "",
             "| structure | bytes per entry |", "|---|---:|"]
    for suite, structures in (("map", [MAP_OURS] + MAP_PEERS), ("table", [TABLE_OURS] + TABLE_PEERS)):
        for s in structures:
            entry = runs.get(((suite, "memory", s), n))
            if entry and entry["bytes"]:
                lines.append(f"| {SHORT[s]} | {statistics.median(entry['bytes']):.1f} |")
    return lines, n


def clear_destroy_table(runs):
    lines = ["| structure | n | clear ns/entry | destroy ns/entry | clear ÷ destroy |", "|---|---:|---:|---:|---:|"]
    for s in [TABLE_OURS] + TABLE_PEERS:
        for n in (100000, 1000000):
            c = per_op(runs, ("table", "clear", s), n)
            d = per_op(runs, ("table", "destroy", s), n)
            if c is None or d is None:
                continue
            lines.append(f"| {SHORT[s]} | {fmt_n(n)} | {fmt_ns(c)} | {fmt_ns(d)} | {c / d:.2f} |")
    return lines


def shapes_tables(runs):
    out = []
    shape_sizes = sorted({n for (parts, n) in runs if parts[0] == "shape"})
    if not shape_sizes:
        return ["(not measured in this run)"]
    out += ["**Every key in one bucket** (bucketmap; keys are multiples of the bucket count that n entries grow to, "
            "against the random keys at the same n):", "",
            "| operation | n | random keys ns/op | one bucket ns/op | slowdown |", "|---|---:|---:|---:|---:|"]
    for op in ("insert", "find_present", "find_absent", "take"):
        for n in shape_sizes:
            spread = per_op(runs, ("shape", "spread", op, MAP_OURS), n)
            one = per_op(runs, ("shape", "one_bucket", op, MAP_OURS), n)
            if spread is None or one is None:
                continue
            out.append(f"| {op} | {fmt_n(n)} | {fmt_ns(spread)} | {fmt_ns(one)} | {one / spread:.0f}× |")
    out += ["", "**Constant hash** (every structure given the same constant hash; ns per operation, and in brackets "
            "the slowdown against the same structure with the good hash at n = 10^3):", "",
            "| operation | n | " + " | ".join(SHORT[s] for s in [TABLE_OURS] + TABLE_PEERS) + " |",
            "|---|---:|" + "---:|" * (1 + len(TABLE_PEERS))]
    for op in ("set_new", "get_present", "get_absent", "remove"):
        for n in shape_sizes:
            cells = []
            for s in [TABLE_OURS] + TABLE_PEERS:
                v = per_op(runs, ("shape", "constant_hash", op, s), n)
                base = per_op(runs, ("table", op, s), 1000)
                cells.append("–" if v is None else fmt_ns(v) + (f" ({v / base:.0f}×)" if base else ""))
            if all(c == "–" for c in cells):
                continue
            out.append(f"| {op} | {fmt_n(n)} | " + " | ".join(cells) + " |")
    out += ["", "**Walk of a map emptied by erase** (n entries inserted, all erased through iterators, then one full "
            "walk; ns per walk, and in brackets ns per former entry):", "",
            "| n | " + " | ".join(SHORT[s] for s in [MAP_OURS] + MAP_PEERS) + " |",
            "|---:|" + "---:|" * (1 + len(MAP_PEERS))]
    for n in sorted({n for (parts, n) in runs if parts[:2] == ("shape", "emptied")}):
        cells = []
        for s in [MAP_OURS] + MAP_PEERS:
            entry = runs.get((("shape", "emptied", "walk", s), n))
            if not entry or not entry["ns"]:
                cells.append("–")
                continue
            walk = statistics.median(entry["ns"])
            cells.append(f"{fmt_ns(walk)} ({walk / n:.3g})")
        out.append(f"| {fmt_n(n)} | " + " | ".join(cells) + " |")
    return out


def machine():
    model, cores = platform.processor() or "unknown", os.cpu_count()
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True, check=True).stdout.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    return model, cores


def git_state(root):
    try:
        head = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                              check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--", "src"], capture_output=True,
                               text=True, check=True).stdout.strip()
        return head + (" (src/ modified)" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def write_chart_data(runs, out_dir):
    chart_dir = os.path.join(out_dir, "chart")
    os.makedirs(chart_dir, exist_ok=True)
    for suite, structures, ops in (("map", [MAP_OURS] + MAP_PEERS, MAP_OPS),
                                   ("table", [TABLE_OURS] + TABLE_PEERS, TABLE_OPS)):
        for op in ops:
            with open(os.path.join(chart_dir, f"{suite}_{op}.dat"), "w") as f:
                f.write("n " + " ".join(SHORT[s].replace("::", ":") for s in structures) + "\n")
                for n in sizes_of(runs, suite):
                    vals = [per_op(runs, (suite, op, s), n) for s in structures]
                    f.write(f"{n} " + " ".join("NaN" if v is None else f"{v:.4f}" for v in vals) + "\n")


def write_csv(runs, out_dir):
    with open(os.path.join(out_dir, "results.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["benchmark", "n", "repetitions", "median_pass_ns", "ns_per_op", "bytes_per_entry"])
        for (parts, n), entry in sorted(runs.items()):
            med = statistics.median(entry["ns"]) if entry["ns"] else ""
            w.writerow(["/".join(parts), n, len(entry["ns"]), f"{med:.1f}" if med != "" else "",
                        f"{med / n:.4f}" if med != "" else "",
                        f"{statistics.median(entry['bytes']):.2f}" if entry["bytes"] else ""])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--mode", default="")
    ap.add_argument("--cpu", default="")
    ap.add_argument("results", nargs="+")
    args = ap.parse_args()
    runs, errors = load(args.results)
    os.makedirs(args.out, exist_ok=True)
    write_csv(runs, args.out)
    write_chart_data(runs, args.out)

    model, cores = machine()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    mem_lines, _ = memory_table(runs)
    all_reps = sorted({len(e["ns"]) for e in runs.values() if e["ns"]})
    md = [
        "# Benchmark results",
        "",
        f"Machine: {model}, {cores} cores (shared with other work while it ran). "
        f"Run: {args.mode or 'custom'} mode, {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
        f"commit {git_state(root)}, pinned to CPU {args.cpu or 'none'}, "
        f"samples per benchmark (rounds times repetitions): {', '.join(map(str, all_reps))}; the median is shown.",
        "",
        "Ratios are the peer's time divided by ours: above 1 means bucketmap is faster.",
        "",
        "## Bucket map (uint32_t keys, void * values)",
        "",
        *ratio_table(runs, "map", MAP_OURS, MAP_PEERS, MAP_OPS),
        "",
        "## Keyed table (16-byte string keys, shared hash and memcmp compare)",
        "",
        *ratio_table(runs, "table", TABLE_OURS, TABLE_PEERS, TABLE_OPS),
        "",
        "## Memory per entry",
        "",
        *mem_lines,
        "",
        "## Clear against destroy",
        "",
        *clear_destroy_table(runs),
        "",
        "## Costly shapes",
        "",
        *shapes_tables(runs),
        "",
        "## Time per operation (ns), every structure",
        "",
        *absolute_table(runs, "map", [MAP_OURS] + MAP_PEERS, MAP_OPS),
        "",
        *absolute_table(runs, "table", [TABLE_OURS] + TABLE_PEERS, TABLE_OPS),
        "",
    ]
    if errors:
        md += ["## Errors", ""] + [f"- {e}" for e in errors] + [""]
    text = "\n".join(md)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    print(text)
    if errors:
        print(f"{len(errors)} benchmark(s) failed their result check", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
