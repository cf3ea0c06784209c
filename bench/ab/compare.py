#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
"""A/B figures from Google Benchmark JSON files of the A/B binary.

Pairs every row of a structure named X_030 (release 0.3.0, bench/ab/) with
the row of X (the current library) of the same suite, operation and size,
and prints the median time per element of each side over the repetitions,
and 0.3.0's time divided by the current one's (above 1: the current one is
faster). Rows without both sides, and the memory rows (not timings), are
left out.

    compare.py out.json [more.json ...] [--filter REGEX]
"""
import argparse
import json
import re
import statistics
from collections import defaultdict

SUFFIX = "_030"


def rows(paths):
    times = defaultdict(list)
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            if b.get("run_type") == "aggregate" or b.get("error_occurred") or "bytes_per_entry" in b:
                continue
            parts = [p for p in b["run_name"].split("/")
                     if p != "manual_time" and not p.startswith(("iterations:", "repeats:"))]
            n = b.get("n") or float(parts[-1])
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            times[tuple(parts)].append(b["real_time"] * scale / n)
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("files", nargs="+")
    ap.add_argument("--filter", default="")
    args = ap.parse_args()
    times = rows(args.files)
    pattern = re.compile(args.filter)
    print("| row | n | 0.3.0 ns | now ns | 0.3.0 ÷ now | reps |")
    print("|---|---:|---:|---:|---:|---:|")
    for key in sorted(times):
        if not key[-2].endswith(SUFFIX):
            continue
        mine = key[:-2] + (key[-2][: -len(SUFFIX)], key[-1])
        if mine not in times or not pattern.search("/".join(mine)):
            continue
        a, b = statistics.median(times[key]), statistics.median(times[mine])
        name = "/".join(mine[:-1])
        print(f"| {name} | {mine[-1]} | {a:.2f} | {b:.2f} | {a / b:.3f} | {min(len(times[key]), len(times[mine]))} |")


if __name__ == "__main__":
    main()
