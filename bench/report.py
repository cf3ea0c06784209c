#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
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
    "bucketmap_pool": "bucketmap (pool)",
    "bucketmap_arena": "bucketmap (arena)",
    "bucketmap_table_pool": "bucketmap_table (pool)",
    "bucketmap_table_arena": "bucketmap_table (arena)",
    "bucketmap_cxx": "bucketmap_cxx::unordered_map",
    "absl_node_hash_map": "absl::node_hash_map",
}
# Our structures on the shipped pool and in its arena, beside the default path.
ALLOCATED = {"map": [MAP_OURS, "bucketmap_pool", "bucketmap_arena"],
             "table": [TABLE_OURS, "bucketmap_table_pool", "bucketmap_table_arena"]}
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# The batched lookups and the loop of single-key calls each stands against.
LOOKUPS_BATCHED = {
    "find_many_present": "find_present",
    "find_many_absent": "find_absent",
    "get_many_present": "get_present",
    "get_many_absent": "get_absent",
}
# The bulk calls (and the fills into a reserved structure), likewise.
BULK = {
    "insert_reserved": "insert",
    "set_many": "set_new",
    "set_many_reserved": "set_new",
    "set_reserved": "set_new",
    "remove_many": "remove",
}
BATCHED = {**LOOKUPS_BATCHED, **BULK}
SUITE_OF = {"find_many_present": "map", "find_many_absent": "map", "insert_reserved": "map"}
LABEL = {
    "insert_reserved": "reserve n, then a loop of insert",
    "set_many": "one set_many of all n pairs",
    "set_many_reserved": "reserve n, then one set_many of all n pairs",
    "set_reserved": "reserve n, then a loop of set",
    "remove_many": "one remove_many of all n keys",
}
# The C++ interface, bucketmap_cxx::unordered_map, against the C++ hash maps.
CXX_OURS = "bucketmap_cxx"
CXX_PEERS = [
    "std_unordered_map",
    "absl_flat_hash_map",
    "absl_node_hash_map",
    "boost_unordered_map",
    "boost_unordered_flat_map",
]
CXX_SUITES = {"cxx_u64": "uint64_t → uint64_t", "cxx_str": "16-byte std::string → uint64_t"}
CXX_OPS = ["insert", "insert_reserved", "find_present", "find_absent", "find_many_present", "find_many_absent",
           "erase", "iterate", "clear", "destroy"]
# The peers' row each of ours stands against: their loop of single calls.
CXX_PEER_OP = {"find_many_present": "find_present", "find_many_absent": "find_absent"}
CXX_LABEL = {
    "insert": "insert (no reserve)",
    "insert_reserved": "reserve n + one insert_many (peers: reserve n + loop of insert)",
    "find_present": "find hit",
    "find_absent": "find miss",
    "find_many_present": "find_many hit, 64 keys a call (peers: loop of find)",
    "find_many_absent": "find_many miss, 64 keys a call (peers: loop of find)",
}
BATCH = 64
BATCH_SWEEP = [1, 4, 16, 64, 256, 1024]
# Result files of the passes run with glibc's heap on transparent huge pages.
HUGEPAGES_PREFIX = "hugepages_"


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


def batched_ops(suite):
    return [op for op in BATCHED if SUITE_OF.get(op, "table") == suite]


def batched_label(op):
    if op in LABEL:
        return f"{op} ({LABEL[op]}; peers: loop of {BATCHED[op]})"
    return f"{op} (batched, {BATCH} keys a call; peers: loop of {BATCHED[op]})"


def ratio_table(runs, suite, ours, peers, ops):
    """One row per operation and size; the batched rows set our batched call
    against each peer's loop of the single-key call."""
    lines = [
        "| operation | n | " + SHORT[ours] + " ns/op | " + " | ".join(SHORT[p] + " ÷ ours" for p in peers) + " |",
        "|---|---:|---:|" + "---:|" * len(peers),
    ]
    for op in ops + batched_ops(suite):
        peer_op = BATCHED.get(op, op)
        label = op if op not in BATCHED else batched_label(op)
        for n in sizes_of(runs, suite):
            mine = per_op(runs, (suite, op, ours), n)
            if mine is None and all(per_op(runs, (suite, peer_op, p), n) is None for p in peers):
                continue
            cells = [fmt_ratio(per_op(runs, (suite, peer_op, p), n), mine) for p in peers]
            lines.append(f"| {label} | {fmt_n(n)} | {fmt_ns(mine)} | " + " | ".join(cells) + " |")
    return lines


def batched_tables(runs):
    """The batched calls against our own loop of single-key calls, and the
    batch-size sweep."""
    out = ["Time per key of one batched call against a loop of the single-key call, ours and the peers' "
           f"(lookups in batches of {BATCH} keys, the bulk calls in one call for all n; the same keys in the same "
           "order):", "",
           "| batched call | n | batched ns/key | loop of single calls ns/key | single ÷ batched | "
           "fastest peer's single call ns/key | that peer ÷ batched |", "|---|---:|---:|---:|---:|---:|---:|"]
    for suite, ours, peers in (("map", MAP_OURS, MAP_PEERS), ("table", TABLE_OURS, TABLE_PEERS)):
        for op in batched_ops(suite):
            single = BATCHED[op]
            for n in sizes_of(runs, suite):
                b = per_op(runs, (suite, op, ours), n)
                s = per_op(runs, (suite, single, ours), n)
                if b is None:
                    continue
                peer_times = [(per_op(runs, (suite, single, p), n), p) for p in peers]
                peer_times = [(t, p) for t, p in peer_times if t is not None]
                best = min(peer_times) if peer_times else (None, None)
                out.append(f"| {op} ({ours}) | {fmt_n(n)} | {fmt_ns(b)} | {fmt_ns(s)} | {fmt_ratio(s, b)} | "
                           + (f"{fmt_ns(best[0])} ({SHORT[best[1]]}) | {fmt_ratio(best[0], b)} |" if best[1]
                              else "– | – |"))
    out += ["", "**Batch-size sweep** (present keys, shuffled; ns per key for each batch size, and our loop of "
            "single-key calls on the same keys):", "",
            "| batched call | n | " + " | ".join(str(b) for b in BATCH_SWEEP) + " | loop of single calls |",
            "|---|---:|" + "---:|" * (len(BATCH_SWEEP) + 1)]
    for suite, ours, op in (("map", MAP_OURS, "find_many_present"), ("table", TABLE_OURS, "get_many_present")):
        for n in sizes_of(runs, suite):
            cells = [per_op(runs, (suite, op if b == BATCH else f"{op}_b{b}", ours), n) for b in BATCH_SWEEP]
            if sum(c is not None for c in cells) < 2:
                continue
            single = per_op(runs, (suite, BATCHED[op], ours), n)
            out.append(f"| {op} ({ours}) | {fmt_n(n)} | " + " | ".join(fmt_ns(c) for c in cells)
                       + f" | {fmt_ns(single)} |")
    return out


def hugepages_table(runs, huge):
    """ns per operation at 10^6 and 10^7 with glibc's default heap and with
    the heap on transparent huge pages, every structure."""
    if not huge:
        return ["(not measured in this run)"]
    out = []
    for suite, structures, ops in (("map", [MAP_OURS] + MAP_PEERS, MAP_OPS + batched_ops("map")),
                                   ("table", [TABLE_OURS] + TABLE_PEERS, TABLE_OPS + batched_ops("table"))):
        out += ["| operation | n | " + " | ".join(SHORT[s] for s in structures) + " |",
                "|---|---:|" + "---:|" * len(structures)]
        for op in ops:
            for n in (1000000, 10000000):
                cells = []
                for s in structures:
                    plain, hp = per_op(runs, (suite, op, s), n), per_op(huge, (suite, op, s), n)
                    if plain is None or hp is None:
                        cells.append("–")
                    else:
                        cells.append(f"{fmt_ns(plain)} → {fmt_ns(hp)} ({plain / hp:.2f}×)")
                if all(c == "–" for c in cells):
                    continue
                out.append(f"| {op} | {fmt_n(n)} | " + " | ".join(cells) + " |")
        out.append("")
    return out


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


def life_table(runs):
    """A table's whole life per key: create, set n, get each key once, remove
    half, destroy; ours with single calls and with reserve and the batched
    calls, against the peers' single calls."""
    sizes = sorted({n for (parts, n) in runs if parts[:2] in (("table", "life"), ("table", "life_bulk"))})
    if not sizes:
        return ["(not measured in this run)"]
    out = ["ns per key of one life: create, set n keys, get every key once (equal-content copies in shuffled order), "
           "remove half of them, destroy. Ratios: the peer's time divided by ours with reserve and the batched calls "
           "(above 1: ours faster), and in the last column GHashTable's divided by ours with single calls.", "",
           "| n | ours, single calls | ours, reserve + batched | GHashTable | std::unordered_map | "
           "GHashTable ÷ batched | std::unordered_map ÷ batched | GHashTable ÷ single |",
           "|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for n in sizes:
        single = per_op(runs, ("table", "life", TABLE_OURS), n)
        batched = per_op(runs, ("table", "life_bulk", TABLE_OURS), n)
        g = per_op(runs, ("table", "life", "ghashtable"), n)
        u = per_op(runs, ("table", "life", "std_unordered_map"), n)
        out.append(f"| {fmt_n(n)} | {fmt_ns(single)} | {fmt_ns(batched)} | {fmt_ns(g)} | {fmt_ns(u)} | "
                   f"{fmt_ratio(g, batched)} | {fmt_ratio(u, batched)} | {fmt_ratio(g, single)} |")
    out += ["", "The same life with reserve and the batched calls on a pool of its own and in its arena (the pool "
            "created and destroyed inside the life); ratios: GHashTable's time divided by ours.", "",
            "| n | batched, malloc | batched, pool | batched, arena | GHashTable ÷ pool | GHashTable ÷ arena |",
            "|---:|---:|---:|---:|---:|---:|"]
    for n in sizes:
        batched = per_op(runs, ("table", "life_bulk", TABLE_OURS), n)
        pool = per_op(runs, ("table", "life_bulk", "bucketmap_table_pool"), n)
        arena = per_op(runs, ("table", "life_bulk", "bucketmap_table_arena"), n)
        g = per_op(runs, ("table", "life", "ghashtable"), n)
        out.append(f"| {fmt_n(n)} | {fmt_ns(batched)} | {fmt_ns(pool)} | {fmt_ns(arena)} | "
                   f"{fmt_ratio(g, pool)} | {fmt_ratio(g, arena)} |")
    return out


def allocator_tables(runs):
    """Our rows under each allocator, the memory per entry under each, and
    the end-to-end pass of every table."""
    out = ["ns per operation with malloc (the default path), on a `bucketmap_pool` and in its arena; the ratios are "
           "the default path's time (and GHashTable's, for the table) divided by the pool's or the arena's: above 1 "
           "the allocator pays.", ""]
    for suite, ops in (("map", MAP_OPS + batched_ops("map")), ("table", TABLE_OPS + batched_ops("table"))):
        default, pool, arena = ALLOCATED[suite]
        g = suite == "table"
        out += ["| operation | n | default ns/op | pool ns/op | arena ns/op | default ÷ pool | default ÷ arena |"
                + (" GHashTable ÷ pool | GHashTable ÷ arena |" if g else ""),
                "|---|---:|---:|---:|---:|---:|---:|" + ("---:|---:|" if g else "")]
        for op in ops:
            for n in sizes_of(runs, suite):
                d, p, a = (per_op(runs, (suite, op, x), n) for x in (default, pool, arena))
                if p is None and a is None:
                    continue
                row = f"| {op} | {fmt_n(n)} | {fmt_ns(d)} | {fmt_ns(p)} | {fmt_ns(a)} | {fmt_ratio(d, p)} | {fmt_ratio(d, a)} |"
                if g:
                    gh = per_op(runs, (suite, op, "ghashtable"), n)
                    row += f" {fmt_ratio(gh, p)} | {fmt_ratio(gh, a)} |"
                out.append(row)
        out.append("")
    out += ["Bytes the allocator holds per entry (as in the memory table: the pool's slabs and the arena's blocks "
            "come from malloc and are counted the same way):", "",
            "| structure | n | default | pool | arena |", "|---|---:|---:|---:|---:|"]
    for suite in ("map", "table"):
        for n in sorted({n for (parts, n) in runs if parts[:2] == (suite, "memory")}):
            cells = []
            for x in ALLOCATED[suite]:
                entry = runs.get(((suite, "memory", x), n))
                cells.append(f"{statistics.median(entry['bytes']):.1f}" if entry and entry["bytes"] else "–")
            out.append(f"| {SHORT[ALLOCATED[suite][0]]} | {fmt_n(n)} | " + " | ".join(cells) + " |")
    tables = ALLOCATED["table"] + TABLE_PEERS
    out += ["", "End to end: create, set n new keys, get all n (equal-content copies, shuffled), remove half, "
            "destroy, in one timed pass; ns per entry, and GHashTable's time divided by each:", "",
            "| n | " + " | ".join(SHORT[x] for x in tables) + " |", "|---:|" + "---:|" * len(tables)]
    for n in sizes_of(runs, "table"):
        gh = per_op(runs, ("table", "end_to_end", "ghashtable"), n)
        cells = []
        for x in tables:
            v = per_op(runs, ("table", "end_to_end", x), n)
            cells.append("–" if v is None else f"{fmt_ns(v)} ({fmt_ratio(gh, v)})")
        if all(c == "–" for c in cells):
            continue
        out.append(f"| {fmt_n(n)} | " + " | ".join(cells) + " |")
    out += ["", "The same pass with our lookups batched (get_many, 64 keys a call) against GHashTable's loop of gets:",
            "", "| n | " + " | ".join(SHORT[x] for x in ALLOCATED["table"]) + " |",
            "|---:|" + "---:|" * len(ALLOCATED["table"])]
    for n in sizes_of(runs, "table"):
        gh = per_op(runs, ("table", "end_to_end", "ghashtable"), n)
        vals = [per_op(runs, ("table", "end_to_end_batched", x), n) for x in ALLOCATED["table"]]
        if all(v is None for v in vals):
            continue
        out.append(f"| {fmt_n(n)} | " + " | ".join("–" if v is None else f"{fmt_ns(v)} ({fmt_ratio(gh, v)})"
                                                  for v in vals) + " |")
    return out


def cxx_ratio_table(runs, suite):
    lines = ["| operation | n | " + SHORT[CXX_OURS] + " ns/op | " + " | ".join(SHORT[p] + " ÷ ours" for p in CXX_PEERS)
             + " |", "|---|---:|---:|" + "---:|" * len(CXX_PEERS)]
    for op in CXX_OPS:
        peer_op = CXX_PEER_OP.get(op, op)
        for n in sizes_of(runs, suite):
            mine = per_op(runs, (suite, op, CXX_OURS), n)
            if mine is None:
                continue
            cells = [fmt_ratio(per_op(runs, (suite, peer_op, p), n), mine) for p in CXX_PEERS]
            lines.append(f"| {CXX_LABEL.get(op, op)} | {fmt_n(n)} | {fmt_ns(mine)} | " + " | ".join(cells) + " |")
    return lines


def cxx_memory_table(runs):
    found = sorted({n for (parts, n) in runs if parts[0] in CXX_SUITES and parts[1] == "memory"})
    if not found:
        return ["(not measured in this run)"]
    n = 1000000 if 1000000 in found else found[-1]
    structures = [CXX_OURS] + CXX_PEERS
    lines = [f"Bytes the allocator holds per entry at n = {fmt_n(n)} (mallinfo2, as above; string keys include the "
             "key's own heap block), and in brackets the structure's bytes divided by ours:", "",
             "| keys | " + " | ".join(SHORT[s] for s in structures) + " |", "|---|" + "---:|" * len(structures)]
    for suite, title in CXX_SUITES.items():
        def bytes_of(s):
            entry = runs.get(((suite, "memory", s), n))
            return statistics.median(entry["bytes"]) if entry and entry["bytes"] else None
        ours = bytes_of(CXX_OURS)
        cells = []
        for s in structures:
            b = bytes_of(s)
            cells.append("–" if b is None else f"{b:.1f}" + ("" if s == CXX_OURS else f" ({fmt_ratio(b, ours)})"))
        lines.append(f"| {title} | " + " | ".join(cells) + " |")
    return lines


def cxx_targets_table(runs):
    """The interface's targets, each as a ratio from this run (uint64_t keys)."""
    suite = "cxx_u64"
    rows = [
        ("find hit: std::unordered_map ÷ ours", "std_unordered_map", "find_present", "find_present", 1.0, None),
        ("find_many: std::unordered_map's loop of find ÷ ours", "std_unordered_map", "find_present",
         "find_many_present", 2.0, None),
        ("find_many: absl::flat_hash_map's loop of find ÷ ours", "absl_flat_hash_map", "find_present",
         "find_many_present", 1.2, 10000000),
        ("insert without reserve: std::unordered_map ÷ ours", "std_unordered_map", "insert", "insert", 1.3, None),
        ("reserve + insert_many: std::unordered_map's reserve + loop of insert ÷ ours", "std_unordered_map",
         "insert_reserved", "insert_reserved", 2.0, None),
        ("clear: std::unordered_map ÷ ours", "std_unordered_map", "clear", "clear", 3.0, None),
        ("destroy: std::unordered_map ÷ ours", "std_unordered_map", "destroy", "destroy", 3.0, None),
    ]
    sizes = [n for n in (100000, 1000000, 10000000) if n in sizes_of(runs, suite)]
    if not sizes:
        return ["(not measured in this run)"]
    lines = ["| target (uint64_t keys) | at least | " + " | ".join(fmt_n(n) for n in sizes) + " |",
             "|---|---:|" + "---:|" * len(sizes)]
    for label, peer, peer_op, op, goal, only in rows:
        cells = []
        for n in sizes:
            if only and n != only:
                cells.append("·")
                continue
            peer_t, mine = per_op(runs, (suite, peer_op, peer), n), per_op(runs, (suite, op, CXX_OURS), n)
            r = fmt_ratio(peer_t, mine)
            cells.append(r if r == "–" else f"{r} ({'met' if peer_t / mine >= goal else 'missed'})")
        lines.append(f"| {label} | {goal:g} | " + " | ".join(cells) + " |")
    mem = {s: runs.get(((suite, "memory", s), 1000000)) for s in (CXX_OURS, "std_unordered_map")}
    if all(e and e["bytes"] for e in mem.values()):
        ratio = statistics.median(mem[CXX_OURS]["bytes"]) / statistics.median(mem["std_unordered_map"]["bytes"])
        lines += ["", f"Bytes per entry, uint64_t → uint64_t at 10^6: ours ÷ std::unordered_map's = {ratio:.2f} "
                  f"(target: at most 0.8; {'met' if ratio <= 0.8 else 'missed'})."]
    return lines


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
    """One file per operation; the single-key lookups get one more column,
    our batched call for the same keys."""
    chart_dir = os.path.join(out_dir, "chart")
    os.makedirs(chart_dir, exist_ok=True)
    batched_of = {single: batched for batched, single in LOOKUPS_BATCHED.items()}
    for suite, ours, structures, ops in (("map", MAP_OURS, [MAP_OURS] + MAP_PEERS, MAP_OPS),
                                         ("table", TABLE_OURS, [TABLE_OURS] + TABLE_PEERS, TABLE_OPS)):
        for op in ops:
            columns = [(s, op, SHORT[s].replace("::", ":")) for s in structures]
            if op in batched_of:
                columns.append((ours, batched_of[op], f"{ours}:{batched_of[op]}(batched)"))
            with open(os.path.join(chart_dir, f"{suite}_{op}.dat"), "w") as f:
                f.write("n " + " ".join(title for _, _, title in columns) + "\n")
                for n in sizes_of(runs, suite):
                    vals = [per_op(runs, (suite, o, s), n) for s, o, _ in columns]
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
    plain_files = [p for p in args.results if not os.path.basename(p).startswith(HUGEPAGES_PREFIX)]
    huge_files = [p for p in args.results if os.path.basename(p).startswith(HUGEPAGES_PREFIX)]
    runs, errors = load(plain_files)
    huge, huge_errors = load(huge_files)
    errors += huge_errors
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
        "## Batched lookups",
        "",
        *batched_tables(runs),
        "",
        "## A table's life with the bulk calls",
        "",
        *life_table(runs),
        "",
        "## C++ interface (bucketmap_cxx::unordered_map)",
        "",
        "Every container with its default hash and its own nodes or slots; lookups with equal-content copies of "
        "the keys in shuffled order. Ratios: the peer's time divided by ours (above 1: ours faster).",
        "",
        "**Targets** (the peer's time divided by ours; · where a target is set at one size only):",
        "",
        *cxx_targets_table(runs),
        "",
        *[line for suite, title in CXX_SUITES.items()
          for line in [f"**{title}**", "", *cxx_ratio_table(runs, suite), ""]],
        *cxx_memory_table(runs),
        "",
        "## Huge pages",
        "",
        "ns per operation at 10^6 and 10^7 with glibc's default heap → the same run with "
        "`GLIBC_TUNABLES=glibc.malloc.hugetlb=1` (the heap on transparent huge pages; one pass each), "
        "and the speedup:",
        "",
        *hugepages_table(runs, huge),
        "## Allocators",
        "",
        *allocator_tables(runs),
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
        *absolute_table(runs, "map", [MAP_OURS] + MAP_PEERS, MAP_OPS + batched_ops("map")),
        "",
        *absolute_table(runs, "table", [TABLE_OURS] + TABLE_PEERS, TABLE_OPS + batched_ops("table")),
        "",
        *[line for suite in CXX_SUITES
          for line in [f"`{suite}`:", "", *absolute_table(runs, suite, [CXX_OURS] + CXX_PEERS, CXX_OPS), ""]],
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
