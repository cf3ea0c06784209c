#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
"""Turns the suite's JSON results into the ratio tables, a CSV and chart data,
and writes the figures of README.md and docs/ from bench/results.md.

Usage: report.py --out DIR [--mode NAME] [--cpu N] [--meta run.json] RESULT.json...
       report.py --update-docs | --check-docs [--strict]

Each benchmark is named suite/op/structure/n (map, table) or
shape/shape/op/structure/n. The time of a run is one pass over n elements;
repetitions are reduced to their median. Writes DIR/results.csv,
DIR/results.md and DIR/chart/*.dat, prints the markdown, and exits non-zero
if any benchmark reported an error (a failed result check).

--update-docs rewrites the marked figures regions of README.md and docs/*.md
from the committed bench/results.md; --check-docs prints the difference and
fails when any region differs. How to add a region: see REGIONS below.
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
TABLE_OPS = ["set_new", "set_replace", "get_present", "get_absent", "remove", "foreach", "iter_walk", "remove_if",
             "iter_remove", "clear", "destroy"]
# The counting rows (count/<way>/<structure>/<d>/<words>): each way of counting
# and the structure it runs on.
COUNT_WAYS = [("upsert", TABLE_OURS), ("upsert_many", TABLE_OURS), ("get_set", TABLE_OURS),
              ("lookup_extended", "ghashtable"), ("try_emplace", "std_unordered_map")]
COUNT_LABEL = {
    "upsert": "ours, upsert",
    "upsert_many": "ours, upsert_many (64 a call)",
    "get_set": "ours, get then set",
    "lookup_extended": "GHashTable, lookup_extended + insert or ++",
    "try_emplace": "std::unordered_map, try_emplace",
}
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
    "bucketmap_cxx": "bucketmap::unordered_map",
    "absl_node_hash_map": "absl::node_hash_map",
    "bucketmap_cxx_std_allocator": "bucketmap::unordered_map (std::allocator)",
    "bucketmap_cxx_pmr": "bucketmap::pmr::unordered_map",
    "std_pmr_unordered_map": "std::pmr::unordered_map",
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
           "erase", "erase_found", "erase_found_used", "iterate", "iterate_entries", "iterate_thinned", "clear", "destroy",
           "single_life", "copy_assign", "extract_insert", "merge", "count_d64", "count_d512", "count_d4096"]
# The peers' row each of ours stands against: their loop of single calls.
CXX_PEER_OP = {"find_many_present": "find_present", "find_many_absent": "find_absent"}
CXX_LABEL = {
    "insert": "insert (no reserve)",
    "insert_reserved": "reserve n + one insert_many (peers: reserve n + loop of insert)",
    "find_present": "find hit",
    "find_absent": "find miss",
    "find_many_present": "find_many hit, 64 keys a call (peers: loop of find)",
    "find_many_absent": "find_many miss, 64 keys a call (peers: loop of find)",
    "erase": "erase(key)",
    "erase_found": "erase(find(key)), result unused",
    "erase_found_used": "erase(find(key)), result compared with end()",
    "iterate": "iterate (values)",
    "iterate_entries": "iterate (key byte + value)",
    "iterate_thinned": "iterate after erasing 15 of every 16 entries (per entry of the full map)",
    "single_life": "single-entry life (construct, insert one, destroy)",
    "copy_assign": "copy assignment onto a map of n other keys",
    "extract_insert": "insert(extract(key)) of every entry into an empty map",
    "merge": "merge of n entries into an empty map",
    "count_d64": "counting ++m[w] in a new map of 64 keys (per word)",
    "count_d512": "counting ++m[w] in a new map of 512 keys (per word)",
    "count_d4096": "counting ++m[w] in a new map of 4,096 keys (per word)",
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
    runs = collections.defaultdict(lambda: {"ns": [], "bytes": [], "distinct": []})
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
            if "distinct" in b:
                entry["distinct"].append(int(b["distinct"]))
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
    """A time in ns with three significant digits (whole ns from 100 on),
    never in exponent form: below 0.001 ns it prints as "< 0.001"."""
    if v is None:
        return "–"
    if v >= 100:
        return f"{v:.0f}"
    if v < 0.001:
        return "< 0.001"
    return f"{v:.3g}"


def fmt_time(ns):
    """A whole call's time in the unit that suits it (ns, µs, ms, s)."""
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{fmt_ns(ns / scale)} {unit}"
    return f"{fmt_ns(ns)} ns"


def fmt_ratio(peer, ours):
    """peer ÷ ours with two decimals (two significant digits below 0.1)."""
    if peer is None or ours is None or ours == 0:
        return "–"
    r = peer / ours
    return f"{r:.2f}" if r >= 0.1 else f"{r:.2g}"


# Rows whose work is not per entry by design: a ratio of such a row against
# a peer's per-entry work means nothing (the arena's clear resets the bucket
# array and its destroy hands the pool's slabs back, neither visits an
# entry, so their time divided by n falls with n towards zero and the ratio
# grows without bound). Their cells show the time of one call, and every
# ratio against them prints as MEANINGLESS. Add a row here when a benchmark
# times an operation that is O(1) (or O(memory), not O(entries)) by design
# beside peers that walk their entries.
NO_WALK = {
    ("table", "clear", "bucketmap_table_arena"): "resets the bucket array, visits no entry",
    ("table", "destroy", "bucketmap_table_arena"): "frees the arena's slabs, visits no entry",
}
MEANINGLESS = "—"


def no_walk(suite, op, structure):
    return (suite, op, structure) in NO_WALK


def fmt_n(n):
    exp = len(str(n)) - 1
    return f"10^{exp}" if n == 10**exp else str(n)


def table_id(name):
    """The marker before each table of results.md: report.py --update-docs
    finds a table by it (see REGIONS)."""
    return f"<!-- table:{name} -->"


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
        table_id(f"{suite}_ratios"),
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
           "order):", "", table_id("batched"),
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
            "single-key calls on the same keys):", "", table_id("batch_sweep"),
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
        out += [table_id(f"hugepages_{suite}"),
                "| operation | n | " + " | ".join(SHORT[s] for s in structures) + " |",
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
        table_id(f"times_{suite}"),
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
             "malloc headers included, before and after filling one structure):", "", table_id("memory"),
             "| structure | bytes per entry |", "|---|---:|"]
    for suite, structures in (("map", [MAP_OURS] + MAP_PEERS), ("table", [TABLE_OURS] + TABLE_PEERS)):
        for s in structures:
            entry = runs.get(((suite, "memory", s), n))
            if entry and entry["bytes"]:
                lines.append(f"| {SHORT[s]} | {statistics.median(entry['bytes']):.1f} |")
    return lines, n


def clear_destroy_table(runs):
    lines = [table_id("clear_destroy"), "| structure | n | clear ns/entry | destroy ns/entry | clear ÷ destroy |", "|---|---:|---:|---:|---:|"]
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
            "against the random keys at the same n):", "", table_id("shape_one_bucket"),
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
            table_id("shape_constant_hash"),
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
            "walk; ns per walk, and in brackets ns per former entry):", "", table_id("shape_emptied"),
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
            cells.append(f"{fmt_ns(walk)} ({fmt_ns(walk / n)})")
        out.append(f"| {fmt_n(n)} | " + " | ".join(cells) + " |")
    return out


def count_sizes(runs):
    """The (d, words) pairs of the counting rows, in order."""
    return sorted({(int(parts[3]), n) for (parts, n) in runs if parts[0] == "count" and len(parts) == 4})


def count_per_word(runs, way, structure, d, words):
    return per_op(runs, ("count", way, structure, str(d)), words)


def count_table(runs):
    """ns per word of each way of counting, and the ratios the targets name."""
    sizes = count_sizes(runs)
    if not sizes:
        return ["(not measured in this run)"]
    out = ["ns per word, counting n words drawn from Zipf(1.0) over d distinct 16-byte keys into a new table in one "
           "pass (each word an equal-content copy of its own). Ratios: the other's time divided by ours (above 1: "
           "ours faster).", "", table_id("count"),
           "| d | words | distinct keys seen | " + " | ".join(COUNT_LABEL[w] for w, _ in COUNT_WAYS) +
           " | GHashTable ÷ upsert_many | GHashTable ÷ upsert | std ÷ upsert | std ÷ upsert_many | "
           "get then set ÷ upsert |",
           "|---:|---:|---:|" + "---:|" * (len(COUNT_WAYS) + 5)]
    for d, words in sizes:
        t = {w: count_per_word(runs, w, s, d, words) for w, s in COUNT_WAYS}
        seen = next((runs[(("count", w, s, str(d)), words)]["distinct"][0] for w, s in COUNT_WAYS
                     if runs.get((("count", w, s, str(d)), words), {}).get("distinct")), None)
        out.append(f"| {fmt_n(d)} | {fmt_n(words)} | {seen if seen is not None else '–'} | "
                   + " | ".join(fmt_ns(t[w]) for w, _ in COUNT_WAYS) + " | "
                   + " | ".join(fmt_ratio(a, b) for a, b in (
                       (t["lookup_extended"], t["upsert_many"]), (t["lookup_extended"], t["upsert"]),
                       (t["try_emplace"], t["upsert"]), (t["try_emplace"], t["upsert_many"]),
                       (t["get_set"], t["upsert"]))) + " |")
    return out


def removal_table(runs):
    """remove_if against the peers' and against our other ways of removing."""
    sizes = sorted({n for (parts, n) in runs if parts[:2] == ("table", "remove_if")})
    if not sizes:
        return ["(not measured in this run)"]
    out = ["ns per entry of the table, removing the half of the entries with an odd value from a full table: "
           "remove_if (GHashTable: foreach_remove, std::unordered_map: std::erase_if), a walk of the pull iterator "
           "that removes as it goes (GHashTableIter's iter_remove, std's `it = erase(it)`), and ours without either: "
           "foreach collecting the keys, then a remove of each. Ratios: the other's time divided by our remove_if.", "",
           table_id("removal"), "| structure | n | remove_if | iter_remove | collect + remove | collect + remove ÷ remove_if | "
           "GHashTable foreach_remove ÷ remove_if | std::erase_if ÷ remove_if |",
           "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for s in ALLOCATED["table"]:
        for n in sizes:
            r = per_op(runs, ("table", "remove_if", s), n)
            if r is None:
                continue
            i = per_op(runs, ("table", "iter_remove", s), n)
            c = per_op(runs, ("table", "remove_collected", s), n)
            g = per_op(runs, ("table", "remove_if", "ghashtable"), n)
            u = per_op(runs, ("table", "remove_if", "std_unordered_map"), n)
            out.append(f"| {SHORT[s]} | {fmt_n(n)} | {fmt_ns(r)} | {fmt_ns(i)} | {fmt_ns(c)} | {fmt_ratio(c, r)} | "
                       f"{fmt_ratio(g, r)} | {fmt_ratio(u, r)} |")
    return out


def iteration_table(runs):
    """The pull iterator's walk beside foreach."""
    sizes = sorted({n for (parts, n) in runs if parts[:2] == ("table", "iter_walk")})
    if not sizes:
        return ["(not measured in this run)"]
    out = ["ns per entry of a walk over every entry, adding up the values through the same callback: foreach, "
           "and the pull iterator (first, next, iter_done, iter_key, iter_value); GHashTable's "
           "g_hash_table_foreach set against our foreach, the peers' pull iterators (GHashTableIter, std's "
           "iterators) against ours.", "", table_id("iteration"),
           "| structure | n | foreach | pull iterator | iterator ÷ foreach | g_hash_table_foreach ÷ foreach | "
           "GHashTableIter ÷ ours | std iterators ÷ ours |", "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for s in ALLOCATED["table"]:
        for n in sizes:
            f = per_op(runs, ("table", "foreach", s), n)
            i = per_op(runs, ("table", "iter_walk", s), n)
            if i is None:
                continue
            gf = per_op(runs, ("table", "foreach", "ghashtable"), n)
            g = per_op(runs, ("table", "iter_walk", "ghashtable"), n)
            u = per_op(runs, ("table", "iter_walk", "std_unordered_map"), n)
            out.append(f"| {SHORT[s]} | {fmt_n(n)} | {fmt_ns(f)} | {fmt_ns(i)} | {fmt_ratio(i, f)} | "
                       f"{fmt_ratio(gf, f)} | {fmt_ratio(g, i)} | {fmt_ratio(u, i)} |")
    return out


def targets_table(runs):
    """Each target of the table calls with the ratio measured in this run."""
    rows = []

    def target(what, ratio, at_least=None, at_most=None):
        if ratio is None:
            rows.append(f"| {what} | – | not measured |")
            return
        met = (at_least is None or ratio >= at_least) and (at_most is None or ratio <= at_most)
        rows.append(f"| {what} | {ratio:.2f} | {'met' if met else '**missed**'} |")

    def ratio(a, b):
        return None if a is None or b is None or b == 0 else a / b

    for d, words in count_sizes(runs):
        t = {w: count_per_word(runs, w, s, d, words) for w, s in COUNT_WAYS}
        at = f"d = {fmt_n(d)}, {fmt_n(words)} words"
        if d >= 100000:
            target(f"upsert_many counting, GHashTable ÷ ours ≥ {1.5 if d >= 1000000 else 1.0} ({at})",
                   ratio(t["lookup_extended"], t["upsert_many"]), at_least=1.5 if d >= 1000000 else 1.0)
        target(f"upsert counting, get then set ÷ upsert ≥ 1.6 ({at})", ratio(t["get_set"], t["upsert"]),
               at_least=1.6)
        if d >= 1000000:
            target(f"upsert counting, std::unordered_map try_emplace ÷ ours ≥ 1.0 ({at})",
                   ratio(t["try_emplace"], t["upsert"]), at_least=1.0)
    for n in sorted({n for (parts, n) in runs if parts[:2] == ("table", "remove_if")}):
        pool = per_op(runs, ("table", "remove_if", "bucketmap_table_pool"), n)
        target(f"remove_if on the pool, GHashTable foreach_remove ÷ ours ≥ 1.0 (n = {fmt_n(n)})",
               ratio(per_op(runs, ("table", "remove_if", "ghashtable"), n), pool), at_least=1.0)
        for s in (TABLE_OURS, "bucketmap_table_pool"):
            target(f"remove_if, collect + remove ÷ remove_if ≥ 2 ({SHORT[s]}, n = {fmt_n(n)})",
                   ratio(per_op(runs, ("table", "remove_collected", s), n), per_op(runs, ("table", "remove_if", s), n)),
                   at_least=2.0)
    for n in sorted({n for (parts, n) in runs if parts[:2] == ("table", "iter_walk")}):
        target(f"pull iterator's walk ÷ foreach ≤ 1.1 (bucketmap_table, n = {fmt_n(n)})",
               ratio(per_op(runs, ("table", "iter_walk", TABLE_OURS), n), per_op(runs, ("table", "foreach", TABLE_OURS),
                                                                                 n)), at_most=1.1)
    if not rows:
        return ["(not measured in this run)"]
    return [table_id("targets"), "| target | measured | |", "|---|---:|---|"] + rows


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
           table_id("life"),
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
            table_id("life_allocators"),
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
        out += [table_id(f"allocators_{suite}"),
                "| operation | n | default ns/op | pool ns/op | arena ns/op | default ÷ pool | default ÷ arena |"
                + (" GHashTable ÷ pool | GHashTable ÷ arena |" if g else ""),
                "|---|---:|---:|---:|---:|---:|---:|" + ("---:|---:|" if g else "")]
        for op in ops:
            for n in sizes_of(runs, suite):
                d, p, a = (per_op(runs, (suite, op, x), n) for x in (default, pool, arena))
                if p is None and a is None:
                    continue
                gh = per_op(runs, (suite, op, "ghashtable"), n) if g else None

                def cell(x, v):
                    return f"{fmt_time(v * n)} a call" if v is not None and no_walk(suite, op, x) else fmt_ns(v)

                def ratio(peer, x, v):
                    return MEANINGLESS if no_walk(suite, op, x) else fmt_ratio(peer, v)

                row = (f"| {op} | {fmt_n(n)} | {cell(default, d)} | {cell(pool, p)} | {cell(arena, a)} | "
                       f"{ratio(d, pool, p)} | {ratio(d, arena, a)} |")
                if g:
                    row += f" {ratio(gh, pool, p)} | {ratio(gh, arena, a)} |"
                out.append(row)
        notes = [f"{SHORT[s]}'s {o} ({why})" for (su, o, s), why in NO_WALK.items() if su == suite]
        if notes:
            out += ["", f"{MEANINGLESS}: no ratio, since these rows do no work per entry by design: "
                    + "; ".join(notes) + ". Their cells give the time of one whole call, not a time per entry."]
        out.append("")
    out += ["Bytes the allocator holds per entry (as in the memory table: the pool's slabs and the arena's blocks "
            "come from malloc and are counted the same way):", "", table_id("allocators_memory"),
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
            table_id("end_to_end"), "| n | " + " | ".join(SHORT[x] for x in tables) + " |", "|---:|" + "---:|" * len(tables)]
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
            "", table_id("end_to_end_batched"), "| n | " + " | ".join(SHORT[x] for x in ALLOCATED["table"]) + " |",
            "|---:|" + "---:|" * len(ALLOCATED["table"])]
    for n in sizes_of(runs, "table"):
        gh = per_op(runs, ("table", "end_to_end", "ghashtable"), n)
        vals = [per_op(runs, ("table", "end_to_end_batched", x), n) for x in ALLOCATED["table"]]
        if all(v is None for v in vals):
            continue
        out.append(f"| {fmt_n(n)} | " + " | ".join("–" if v is None else f"{fmt_ns(v)} ({fmt_ratio(gh, v)})"
                                                  for v in vals) + " |")
    return out


FLOOD_STRUCTURES = ["bucketmap_table", "ghashtable"]


def flood_table(runs):
    """Hash flooding: the same keys under a hash they all collide in and
    under SipHash-2-4, ns per operation and the slowdown."""
    sizes = sorted({n for (parts, n) in runs if parts[0] == "flood"})
    if not sizes:
        return ["(not measured in this run)"]
    out = ["ns per operation; 30-byte keys that all collide under the 31-multiplier polynomial hash (colliding), and "
           "the very same keys under SipHash-2-4; slower by: colliding ÷ SipHash.", "", table_id("flood"),
           "| operation | n | " + " | ".join(f"{SHORT[s]} colliding | {SHORT[s]} SipHash | {SHORT[s]} slower by"
                                            for s in FLOOD_STRUCTURES) + " |",
           "|---|---:|" + "---:|---:|---:|" * len(FLOOD_STRUCTURES)]
    for n in sizes:
        for op in ("set_new", "get_present", "get_absent"):
            cells = []
            for s in FLOOD_STRUCTURES:
                c = per_op(runs, ("flood", op, "colliding", s), n)
                h = per_op(runs, ("flood", op, "siphash", s), n)
                cells += [fmt_ns(c), fmt_ns(h), "–" if c is None or not h else f"{c / h:.0f}×"]
            if all(c == "–" for c in cells):
                continue
            out.append(f"| {op} | {fmt_n(n)} | " + " | ".join(cells) + " |")
    return out


def cxx_ratio_table(runs, suite):
    lines = [table_id(suite),
             "| operation | n | " + SHORT[CXX_OURS] + " ns/op | " + " | ".join(SHORT[p] + " ÷ ours" for p in CXX_PEERS)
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


# The C++ containers on each kind of memory: ours on its own memory (the
# default), on std::allocator and on pmr's default resource, beside std's
# default and pmr containers.
CXX_ALLOC_OPS = ["insert", "find_present", "erase", "iterate", "clear", "destroy", "single_life", "copy_assign",
                 "extract_insert", "merge"]


def cxx_allocator_table(runs, suite):
    cols = [CXX_OURS, "bucketmap_cxx_std_allocator", "bucketmap_cxx_pmr", "std_unordered_map",
            "std_pmr_unordered_map"]
    if not any(per_op(runs, (suite, op, cols[1]), n) is not None
               for op in CXX_ALLOC_OPS for n in sizes_of(runs, suite)):
        return ["(not measured in this run)"]
    lines = [table_id(f"{suite}_allocators"),
             "| operation | n | " + " | ".join(SHORT[c] + " ns/op" for c in cols) +
             " | std ÷ ours (std::allocator) | std pmr ÷ ours pmr |",
             "|---|---:|" + "---:|" * (len(cols) + 2)]
    for op in CXX_ALLOC_OPS:
        for n in sizes_of(runs, suite):
            t = [per_op(runs, (suite, op, c), n) for c in cols]
            if all(x is None for x in t):
                continue
            lines.append(f"| {CXX_LABEL.get(op, op)} | {fmt_n(n)} | " + " | ".join(fmt_ns(x) for x in t) +
                         f" | {fmt_ratio(t[3], t[1])} | {fmt_ratio(t[4], t[2])} |")
    return lines


def cxx_memory_table(runs):
    found = sorted({n for (parts, n) in runs if parts[0] in CXX_SUITES and parts[1] == "memory"})
    if not found:
        return ["(not measured in this run)"]
    n = 1000000 if 1000000 in found else found[-1]
    structures = [CXX_OURS] + CXX_PEERS
    lines = [f"Bytes the allocator holds per entry at n = {fmt_n(n)} (mallinfo2, as above; string keys include the "
             "key's own heap block), and in brackets the structure's bytes divided by ours:", "",
             table_id("cxx_memory"),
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
        ("iterate: std::unordered_map ÷ ours", "std_unordered_map", "iterate", "iterate", 1.0, None),
        ("iterate: boost::unordered_map ÷ ours", "boost_unordered_map", "iterate", "iterate", 1.0, None),
        ("find hit: boost::unordered_map ÷ ours", "boost_unordered_map", "find_present", "find_present", 1.0, None),
        ("find miss: boost::unordered_map ÷ ours", "boost_unordered_map", "find_absent", "find_absent", 1.0, None),
        ("erase of found iterators, result unused: ours erase(key) ÷ ours", CXX_OURS, "erase", "erase_found",
         1 / 1.05, None),
        ("single-entry life: std::unordered_map ÷ ours", "std_unordered_map", "single_life", "single_life", 1.0,
         None),
        ("copy assignment: std::unordered_map ÷ ours", "std_unordered_map", "copy_assign", "copy_assign", 1.0, None),
        ("counting in maps of 64 keys: std::unordered_map ÷ ours", "std_unordered_map", "count_d64", "count_d64",
         1.0, 100000),
        ("counting in maps of 4,096 keys: std::unordered_map ÷ ours", "std_unordered_map", "count_d4096",
         "count_d4096", 1.0, 100000),
    ]
    sizes = [n for n in (1000, 100000, 1000000, 10000000) if n in sizes_of(runs, suite)]
    if not sizes:
        return ["(not measured in this run)"]
    lines = [table_id("cxx_targets"), "| target (uint64_t keys) | at least | " + " | ".join(fmt_n(n) for n in sizes) + " |",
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
        lines.append(f"| {label} | {goal:.3g} | " + " | ".join(cells) + " |")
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


def header_lines(meta, args, model, cores, commit, all_reps):
    """The run's record: commit, date, CPU, the load average before and
    after, and whether the operator declared the machine quiet. Nothing is
    claimed that run.sh did not record."""
    mode = meta.get("mode") or args.mode or "custom"
    now = f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC"
    when = f"{meta['started']} to {meta['finished']}" if meta.get("started") else now
    cpu = meta.get("cpu", args.cpu) or "none"
    pinned = f"every process pinned to CPU {cpu}" if cpu != "none" else "not pinned to a CPU"
    lines = [
        f"- Run: {mode} mode (`bench/run.sh --{mode}`), {when}, commit {meta.get('commit') or commit}.",
        f"- Machine: {model}, {cores} CPUs; {pinned}"
        + ("; the whole run with glibc's heap on transparent huge pages." if meta.get("hugepages") else "."),
    ]
    if meta.get("load_before"):
        lines.append(f"- Load average (1, 5, 15 minutes): {meta['load_before']} before the run, "
                     f"{meta.get('load_after') or 'not recorded'} after it.")
        if meta.get("load_override"):
            lines.append("- The load check was overridden (`--ignore-load`): the run started although the "
                         "1-minute load was 2 or above.")
    else:
        lines.append("- Load average: not recorded (report.py was run without run.sh's record).")
    if meta.get("quiet_machine"):
        lines.append("- Other work meanwhile: none, as the operator declared (`--quiet-machine`).")
    else:
        lines.append("- Other work meanwhile: not declared; the machine may have run other work during the run.")
    lines.append(f"- Samples per benchmark (rounds times repetitions): {', '.join(map(str, all_reps))}; "
                 "the median is shown.")
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", help="write results.md, results.csv and the chart data here")
    ap.add_argument("--mode", default="")
    ap.add_argument("--cpu", default="")
    ap.add_argument("--meta", help="run.sh's record of the run: commit, times, load averages, --quiet-machine")
    docs = ap.add_mutually_exclusive_group()
    docs.add_argument("--update-docs", action="store_true", help="rewrite every figures region from bench/results.md")
    docs.add_argument("--check-docs", action="store_true",
                      help="exit 1, printing the diff, if a figures region differs from bench/results.md")
    ap.add_argument("--strict", action="store_true", help="with the two above: a figure missing from results.md fails")
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                    help="the source tree (default: the one holding this script)")
    ap.add_argument("results", nargs="*")
    args = ap.parse_args()
    if args.update_docs or args.check_docs:
        return docs_main(args)
    if not args.out or not args.results:
        ap.error("--out and result files are needed (or --update-docs / --check-docs)")
    if args.meta:
        args.results = [p for p in args.results if os.path.abspath(p) != os.path.abspath(args.meta)]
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
    meta = {}
    if args.meta:
        with open(args.meta) as f:
            meta = json.load(f)
    mem_lines, _ = memory_table(runs)
    all_reps = sorted({len(e["ns"]) for e in runs.values() if e["ns"]})
    md = [
        "# Benchmark results",
        "",
        *header_lines(meta, args, model, cores, git_state(root), all_reps),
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
        "## Counting, removing while walking, the pull iterator",
        "",
        "### Counting words",
        "",
        *count_table(runs),
        "",
        "### Removing half the entries",
        "",
        *removal_table(runs),
        "",
        "### Walking with the pull iterator",
        "",
        *iteration_table(runs),
        "",
        "### Targets",
        "",
        *targets_table(runs),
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
        "The containers on each kind of memory: ours on its own memory (the default), with every block from "
        "std::allocator, and as bucketmap::pmr::unordered_map on pmr's default resource; std::unordered_map and "
        "std::pmr::unordered_map beside them. ns per operation, and the ratios of like against like.",
        "",
        *[line for suite, title in CXX_SUITES.items()
          for line in [f"**{title}, by memory**", "", *cxx_allocator_table(runs, suite), ""]],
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
        "## Hash flooding",
        "",
        *flood_table(runs),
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


# ---------------------------------------------------------------------------
# The figures of the docs: report.py --update-docs and --check-docs.
#
# Every figure that README.md and the docs quote stands in a marked region
#
#     <!-- figures:NAME -->
#     ...written by report.py...
#     <!-- /figures:NAME -->
#
# (a table: the markers on lines of their own), or inline in a sentence,
# <!-- figures:NAME -->1.44 and 2.02<!-- /figures:NAME --> (a phrase). NAME is
# a key of REGIONS below, which says what the region holds: which table of
# bench/results.md, which rows, which sizes, which columns. The regions are
# made from the committed bench/results.md alone (a fresh clone has no raw
# run data): each of its tables carries a marker <!-- table:ID --> written by
# the report above, and a Ref names a cell by that ID, the column's header and
# the values of the row's key columns (compared without their bracketed
# tail, so "find_many_present (batched, ...)" is found as find_many_present).
#
# To add a region: add an entry to REGIONS (grid() for rows of one table
# against columns of it, Table() for anything else, Phrase() for figures in a
# sentence), put the two markers where it goes, and run
# `python3 bench/report.py --update-docs`. `--check-docs` (run by
# .ci/lint.sh) fails on any region that differs from what results.md gives.
# A figure that results.md does not hold yet (a new benchmark before the next
# full run) renders as a placeholder and is listed as a warning; --strict
# makes that an error.

import difflib
import glob
import re

RESULTS = "bench/results.md"
TABLE_MARK = re.compile(r"^<!-- table:([\w-]+) -->\s*$")
REGION = re.compile(r"<!-- figures:(?P<name>[\w-]+) -->(?P<body>.*?)<!-- /figures:(?P=name) -->", re.S)
PLACEHOLDER_TABLE = "*(Not in bench/results.md yet: the next full run, `bench/run.sh --full`, measures it.)*"
PLACEHOLDER_PHRASE = "(not in bench/results.md yet)"


class Missing(Exception):
    """A figure that results.md does not hold (yet)."""


class Results:
    """The tables of a results.md, by their markers."""

    def __init__(self, text):
        self.header = text.split("\n## ", 1)[0]
        self.tables = {}  # id -> (section, columns, rows)
        section, lines, i = "", text.splitlines(), 0
        while i < len(lines):
            line = lines[i]
            if line.startswith("## "):
                section = line[3:].strip()
            m = TABLE_MARK.match(line)
            i += 1
            if not m:
                continue
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append([c.strip() for c in lines[i].strip().strip("|").split("|")])
                i += 1
            if len(rows) < 2:
                raise SystemExit(f"{RESULTS}: the marker of table {m.group(1)} stands before no table")
            self.tables[m.group(1)] = (section, rows[0], rows[2:])

    def run(self):
        """'full run of 2026-12-31, commit abc1234' from the header."""
        mode = re.search(r"\b(full|quick|custom) mode", self.header)
        date = re.search(r"\d{4}-\d{2}-\d{2}", self.header)
        commit = re.search(r"commit `?([0-9a-f]{7,40})", self.header)
        return ", ".join(x for x in (f"{mode.group(1)} run" if mode else "run",
                                     date.group(0) if date else "",
                                     f"commit {commit.group(1)}" if commit else "") if x)

    def cell(self, table, column, key):
        if table not in self.tables:
            raise Missing(f"no table {table}")
        _, columns, rows = self.tables[table]
        if column not in columns:
            raise Missing(f"table {table} has no column {column!r} (it has: {', '.join(columns)})")
        idx = {k: columns.index(k) for k in key if k in columns}
        if len(idx) < len(key):
            raise Missing(f"table {table} has no column {set(key) - set(idx)}")
        found = [r for r in rows if all(r[idx[k]].split(" (")[0].strip() == str(v) for k, v in key.items())]
        if not found:
            raise Missing(f"table {table} has no row {key}")
        if len(found) > 1:
            raise SystemExit(f"table {table}: {len(found)} rows match {key}; name the row by more columns")
        return found[0][columns.index(column)]


class Ref:
    """One cell of results.md: table ID, column header, key columns."""

    def __init__(self, table, column, **key):
        self.table, self.column, self.key = table, column, key

    def render(self, res):
        return res.cell(self.table, self.column, self.key)

    def tables(self):
        return [self.table]


class Join:
    """Cells side by side in one cell, e.g. the values at 10^3 and 10^6."""

    def __init__(self, *cells, sep=" / "):
        self.cells, self.sep = cells, sep

    def render(self, res):
        return self.sep.join(render(c, res) for c in self.cells)

    def tables(self):
        return [t for c in self.cells for t in tables_of(c)]


def render(cell, res):
    return cell if isinstance(cell, str) else cell.render(res)


def tables_of(cell):
    return [] if isinstance(cell, str) else cell.tables()


class Table:
    """A markdown table: columns [(header, align)], align "l" or "r", and
    rows of cells (text, Ref or Join). Below it, a line names its source."""

    def __init__(self, columns, rows, source_note=True):
        self.columns, self.rows, self.source_note = columns, rows, source_note

    def render(self, res, results_link):
        lines = ["| " + " | ".join(h for h, _ in self.columns) + " |",
                 "|" + "|".join("---:" if a == "r" else "---" for _, a in self.columns) + "|"]
        for row in self.rows:
            lines.append("| " + " | ".join(render(c, res) for c in row) + " |")
        if self.source_note:
            sections = []
            for t in dict.fromkeys(t for row in self.rows for c in row for t in tables_of(c)):
                if res.tables[t][0] not in sections:
                    sections.append(res.tables[t][0])
            lines += ["", f"From [bench/results.md]({results_link}) ({res.run()}), "
                      + ("sections " if len(sections) > 1 else "section ")
                      + ", ".join(f'"{s}"' for s in sections) + "."]
        return "\n" + "\n".join(lines) + "\n"


class Phrase:
    """Figures inside a sentence: a format string and the cells it names."""

    def __init__(self, text, **cells):
        self.text, self.cells = text, cells

    def render(self, res, results_link):
        return self.text.format(**{k: render(c, res) for k, c in self.cells.items()})


def grid(table, rows, columns, sizes=(("10^3", "10^6"),), key="operation", first="operation", n_header="n",
         source_note=True):
    """Rows of one results.md table against some of its columns.

    rows: [(label, key value)], the row's key column (`key`) holding the value;
    columns: [(header, column of results.md)]; sizes: groups of n, one output
    row per group and row, the group's values joined with " / " in one cell
    (one size per group gives plain cells; a group of None drops the n key,
    for tables without one)."""
    out_rows = []
    for label, value in rows:
        for g, group in enumerate(sizes):
            def ref(column, n):
                k = {key: value}
                if n is not None:
                    k["n"] = n
                return Ref(table, column, **k)
            cells = [label if g == 0 else ""]
            if n_header:
                cells.append(" / ".join(n for n in group if n))
            cells += [Join(*(ref(column, n) for n in group)) for _, column in columns]
            out_rows.append(cells)
    cols = [(first, "l")] + ([(n_header, "r")] if n_header else []) + [(h, "r") for h, _ in columns]
    return Table(cols, out_rows, source_note)


def across(table, column, sizes, **key):
    """One figure per size, for a row whose columns are the sizes."""
    return [Ref(table, column, n=n, **key) for n in sizes]


SIZES4 = ("10^3", "10^5", "10^6", "10^7")


def batched(column, op, n):
    """A cell of the "Batched lookups" table (its key column has a space)."""
    return Ref("batched", column, n=n, **{"batched call": op})


def both(table, column, sizes=("10^6", "10^7"), sep=None, **key):
    """The figures at two (or more) sizes, joined with " / " (or sep)."""
    refs = [Ref(table, column, n=n, **key) for n in sizes]
    return Join(*refs) if sep is None else Join(*refs, sep=sep)


MAP_COLUMNS = [("ours ns/op", "bucketmap ns/op"), ("std::unordered_multimap", "std::unordered_multimap ÷ ours")]
TABLE_COLUMNS = [("ours ns/op", "bucketmap_table ns/op"), ("GHashTable", "GHashTable ÷ ours"),
                 ("std::unordered_map", "std::unordered_map ÷ ours")]

REGIONS = {
    # README.md: the short tables and the figures of "When to pick it".
    "readme-map": grid("map_ratios", [
        ("insert", "insert"), ("find present", "find_present"), ("find absent", "find_absent"), ("walk", "walk"),
        ("find_many present (64 a call; peers: loop of find)", "find_many_present"),
    ], MAP_COLUMNS + [("absl::flat_hash_map", "absl::flat_hash_map ÷ ours")], n_header=None),
    "readme-table": grid("table_ratios", [
        ("set new", "set_new"), ("get present", "get_present"),
        ("get_many present (64 a call; peers: loop of get)", "get_many_present"),
    ], TABLE_COLUMNS, first="table operation", n_header=None),
    "readme-bulk-set": Phrase("{r} times as fast as GHashTable's loop of inserts at 10^6 / 10^7 entries",
                              r=both("table_ratios", "GHashTable ÷ ours", operation="set_many_reserved")),
    "readme-bulk-remove": Phrase("{r} times as fast as its removes",
                                 r=both("table_ratios", "GHashTable ÷ ours", operation="remove_many")),
    "readme-pool": Phrase("takes {pool} bytes per table entry against {malloc} on malloc (at 10^6) and makes clear "
                          "{clear} and destroy {destroy} times as fast (at 10^6 / 10^7)",
                          pool=Ref("allocators_memory", "pool", structure="bucketmap_table", n="10^6"),
                          malloc=Ref("allocators_memory", "default", structure="bucketmap_table", n="10^6"),
                          clear=both("allocators_table", "default ÷ pool", operation="clear"),
                          destroy=both("allocators_table", "default ÷ pool", operation="destroy")),

    # docs/performance.md
    "perf-map": grid("map_ratios", [
        ("insert", "insert"), ("find present", "find_present"), ("find absent", "find_absent"), ("take", "take"),
        ("walk", "walk"), ("erase walk", "erase_walk"),
        ("find_many present (batched, 64 a call; peers: loop of find)", "find_many_present"),
        ("find_many absent (batched, 64 a call; peers: loop of find)", "find_many_absent"),
    ], MAP_COLUMNS + [("boost::unordered_multimap", "boost::unordered_multimap ÷ ours"),
                      ("absl::flat_hash_map", "absl::flat_hash_map ÷ ours")]),
    "perf-table": grid("table_ratios", [
        ("set new", "set_new"), ("get present", "get_present"), ("get absent", "get_absent"), ("remove", "remove"),
        ("foreach", "foreach"), ("clear", "clear"), ("destroy", "destroy"),
        ("get_many present (batched, 64 a call; peers: loop of get)", "get_many_present"),
        ("get_many absent (batched, 64 a call; peers: loop of get)", "get_many_absent"),
    ], TABLE_COLUMNS, first="table operation"),
    "perf-memory": grid("memory", [(s, s) for s in ("bucketmap", "std::unordered_multimap", "absl::flat_hash_map",
                                                    "bucketmap_table", "GHashTable", "std::unordered_map")],
                        [("bytes per entry at 10^6", "bytes per entry")], sizes=((None,),), key="structure",
                        first="structure", n_header=None),
    "perf-clear": Phrase("{r} (10^5 / 10^6)", r=both("clear_destroy", "clear ÷ destroy", ("10^5", "10^6"),
                                                      structure="bucketmap_table")),
    "perf-batched": grid("batched", [
        ("`bucketmap_find_many`, present keys", "find_many_present"),
        ("`bucketmap_find_many`, absent keys", "find_many_absent"),
        ("`bucketmap_table_get_many`, present keys", "get_many_present"),
        ("`bucketmap_table_get_many`, absent keys", "get_many_absent"),
    ], [("batched ns/key", "batched ns/key"), ("loop of single calls", "loop of single calls ns/key"),
        ("single ÷ batched", "single ÷ batched"), ("fastest peer's loop", "fastest peer's single call ns/key"),
        ("that peer ÷ batched", "that peer ÷ batched")],
        sizes=(("10^3", "10^5"), ("10^6", "10^7")), key="batched call", first="batched call, 64 keys a call"),
    "perf-sweep": grid("batch_sweep", [("`bucketmap_find_many`", "find_many_present"),
                                       ("`bucketmap_table_get_many`", "get_many_present")],
                       [(b, b) for b in ("1", "4", "16", "64", "256", "1024")]
                       + [("loop of single calls", "loop of single calls")],
                       sizes=(("10^6",),), key="batched call", first="batch", n_header=None),
    "perf-batch-one": Phrase("{one} ns per key against {loop} for a loop of inline finds at 10^6",
                             one=Ref("batch_sweep", "1", n="10^6", **{"batched call": "find_many_present"}),
                             loop=Ref("batch_sweep", "loop of single calls", n="10^6",
                                      **{"batched call": "find_many_present"})),
    "perf-bulk": Table([("row", "l"), ("ours", "r"), ("GHashTable ÷ ours", "r"), ("std::unordered_map ÷ ours", "r")], [
        ["set_many, one call for n pairs (peers: loop of set)",
         *(both("table_ratios", c, operation="set_many") for _, c in TABLE_COLUMNS)],
        ["reserve, then set_many", *(both("table_ratios", c, operation="set_many_reserved") for _, c in TABLE_COLUMNS)],
        ["remove_many, one call for n keys (peers: loop of remove)",
         *(both("table_ratios", c, operation="remove_many") for _, c in TABLE_COLUMNS)],
        ["life: create, set n, get all, remove half, destroy; single calls",
         both("life", "ours, single calls"), both("life", "GHashTable ÷ single"), ""],
        ["life with reserve and the batched calls", both("life", "ours, reserve + batched"),
         both("life", "GHashTable ÷ batched"), both("life", "std::unordered_map ÷ batched")],
        ["the same on a `bucketmap_pool`", both("life_allocators", "batched, pool"),
         both("life_allocators", "GHashTable ÷ pool"), ""],
        ["the same in the pool's arena", both("life_allocators", "batched, arena"),
         both("life_allocators", "GHashTable ÷ arena"), ""],
    ]),
    "perf-map-reserve": Phrase("{reserved} ns against {growing}",
                               reserved=Join(*(batched("batched ns/key", "insert_reserved", n) for n in ("10^6", "10^7"))),
                               growing=Join(*(batched("loop of single calls ns/key", "insert_reserved", n)
                                              for n in ("10^6", "10^7")))),
    "perf-alloc-memory": Phrase("{malloc} bytes on malloc, {pool} on the pool, {arena} in the arena; GHashTable {g}",
                                g=Ref("memory", "bytes per entry", structure="GHashTable"),
                                **{k: Ref("allocators_memory", c, structure="bucketmap_table", n="10^6")
                                   for k, c in (("malloc", "default"), ("pool", "pool"), ("arena", "arena"))}),

    # docs/allocators.md
    "alloc-memory": Table([("structure", "l"), ("n", "r"), ("malloc", "r"), ("pool", "r"), ("arena", "r")], [
        [s, n] + [Ref("allocators_memory", c, structure=s, n=n) for c in ("default", "pool", "arena")]
        for s, n in (("bucketmap", "10^6"), ("bucketmap_table", "10^5"), ("bucketmap_table", "10^6"))]),
    "alloc-ghash-memory": Phrase("{g}", g=Ref("memory", "bytes per entry", structure="GHashTable")),
    "alloc-pay": Table([("table operation", "l"), ("n", "r"), ("malloc ns/op", "r"), ("pool ns/op", "r"),
                        ("arena ns/op", "r"), ("malloc ÷ pool", "r"), ("malloc ÷ arena", "r")], [
        [op, n] + [Ref("allocators_table", c, operation=op, n=n)
                   for c in ("default ns/op", "pool ns/op", "arena ns/op", "default ÷ pool", "default ÷ arena")]
        for op, n in (("set_new", "10^5"), ("set_new", "10^6"), ("set_new", "10^7"), ("remove", "10^6"),
                      ("remove", "10^7"), ("clear", "10^6"), ("clear", "10^7"), ("destroy", "10^6"),
                      ("destroy", "10^7"))]),
    "alloc-pool-memory": Phrase("{pool} against {malloc}",
                                pool=Ref("allocators_memory", "pool", structure="bucketmap_table", n="10^6"),
                                malloc=Ref("allocators_memory", "default", structure="bucketmap_table", n="10^6")),
    "alloc-end-to-end": Table([("n", "r"), ("malloc, loop of gets", "r"), ("pool, get_many", "r"),
                               ("arena, get_many", "r"), ("GHashTable", "r")], [
        [n, Ref("end_to_end", "bucketmap_table", n=n), Ref("end_to_end_batched", "bucketmap_table (pool)", n=n),
         Ref("end_to_end_batched", "bucketmap_table (arena)", n=n), Ref("end_to_end", "GHashTable", n=n)]
        for n in SIZES4]),

    # docs/bulk.md
    "bulk-fill": Table([("16-byte keys, ns per key", "l")] + [(n, "r") for n in SIZES4], [
        [label] + across("times_table", column, SIZES4, operation=op)
        for label, column, op in (
            ("loop of `bucketmap_table_set` into a new table", "bucketmap_table", "set_new"),
            ("one `set_many` into a new table", "bucketmap_table", "set_many"),
            ("`reserve(n)`, then one `set_many`", "bucketmap_table", "set_many_reserved"),
            ("`reserve(n)`, then a loop of set", "bucketmap_table", "set_reserved"),
            ("GHashTable's loop of insert", "GHashTable", "set_new"),
            ("loop of `bucketmap_table_remove`", "bucketmap_table", "remove"),
            ("one `remove_many`", "bucketmap_table", "remove_many"),
            ("GHashTable's loop of remove", "GHashTable", "remove"))]),
    "bulk-reserved-set": Phrase(
        "{g} (10^6 / 10^7) times GHashTable's insert loop, {own} times our own loop of sets. Without the reserve, "
        "{plain} times GHashTable's",
        g=both("table_ratios", "GHashTable ÷ ours", operation="set_many_reserved", sep=" and "),
        own=Join(*(batched("single ÷ batched", "set_many_reserved", n) for n in ("10^6", "10^7")), sep=" and "),
        plain=both("table_ratios", "GHashTable ÷ ours", operation="set_many", sep=" and ")),
    "bulk-remove": Phrase(
        "{own} times our loop of removes, {g} times GHashTable's at 10^6 and 10^7",
        own=Join(*(batched("single ÷ batched", "remove_many", n) for n in ("10^6", "10^7")), sep=" and "),
        g=both("table_ratios", "GHashTable ÷ ours", operation="remove_many", sep=" and ")),
    "bulk-reserve-alone": Phrase(
        "{map_r} ns per key at 10^6 / 10^7 against {map_g} for the growing fill; the table's reserved loop of "
        "sets, {t_r} against {t_g}",
        map_r=Join(*(batched("batched ns/key", "insert_reserved", n) for n in ("10^6", "10^7"))),
        map_g=Join(*(batched("loop of single calls ns/key", "insert_reserved", n) for n in ("10^6", "10^7"))),
        t_r=Join(*(batched("batched ns/key", "set_reserved", n) for n in ("10^6", "10^7"))),
        t_g=Join(*(batched("loop of single calls ns/key", "set_reserved", n) for n in ("10^6", "10^7")))),
    "bulk-life": grid("life", [(n, n) for n in ("10^4", "10^5", "10^6", "10^7")], [
        ("ours, single calls", "ours, single calls"), ("ours, reserve + batched calls", "ours, reserve + batched"),
        ("GHashTable", "GHashTable"), ("std::unordered_map", "std::unordered_map"),
        ("GHashTable ÷ ours batched", "GHashTable ÷ batched"),
        ("std::unordered_map ÷ ours batched", "std::unordered_map ÷ batched")],
        sizes=((None,),), key="n", first="n", n_header=None),

    # bench/README.md: the costly shapes and the memory.
    "bench-clear-destroy": Table([("structure", "l"), ("n", "r"), ("clear ns/entry", "r"), ("destroy ns/entry", "r"),
                                  ("clear ÷ destroy", "r")], [
        [SHORT[x], n] + [Ref("clear_destroy", c, structure=SHORT[x], n=n)
                         for c in ("clear ns/entry", "destroy ns/entry", "clear ÷ destroy")]
        for x in [TABLE_OURS] + TABLE_PEERS for n in ("10^5", "10^6")]),
    "bench-one-bucket": Table([("operation", "l"), ("n", "r"), ("random keys ns/op", "r"),
                               ("one bucket ns/op", "r"), ("slowdown", "r")], [
        [op, n] + [Ref("shape_one_bucket", c, operation=op, n=n)
                   for c in ("random keys ns/op", "one bucket ns/op", "slowdown")]
        for op in ("insert", "find_present", "find_absent", "take") for n in ("10^3", "10^4")]),
    "bench-constant-hash": Table([("operation", "l"), ("n", "r")] + [(SHORT[x], "r") for x in [TABLE_OURS] + TABLE_PEERS], [
        [op, n] + [Ref("shape_constant_hash", SHORT[x], operation=op, n=n) for x in [TABLE_OURS] + TABLE_PEERS]
        for op in ("set_new", "get_present", "get_absent", "remove") for n in ("10^3", "10^4")]),
    "bench-emptied": Table([("n", "r")] + [(SHORT[x], "r") for x in [MAP_OURS] + MAP_PEERS], [
        [n] + [Ref("shape_emptied", SHORT[x], n=n) for x in [MAP_OURS] + MAP_PEERS] for n in ("10^3", "10^5")]),
    "bench-memory": grid("memory", [(SHORT[x], SHORT[x]) for x in [MAP_OURS] + MAP_PEERS + [TABLE_OURS] + TABLE_PEERS],
                         [("bytes per entry", "bytes per entry")], sizes=((None,),), key="structure",
                         first="structure", n_header=None),

    # docs/untrusted-keys.md
    "flood": Table([("operation", "l"), ("n", "r")] + [(h, "r") for h in (
        "bucketmap_table colliding", "bucketmap_table SipHash", "slower by",
        "GHashTable colliding", "GHashTable SipHash", "slower by")], [
        [label, n] + [Ref("flood", c, operation=op, n=n) for c in (
            "bucketmap_table colliding", "bucketmap_table SipHash", "bucketmap_table slower by",
            "GHashTable colliding", "GHashTable SipHash", "GHashTable slower by")]
        for n in ("10^3", "10^4")
        for label, op in (("set of a new key", "set_new"), ("get of a stored key", "get_present"),
                          ("get of an absent key", "get_absent"))]),
    # README.md: counting with upsert (the keyed table's section) and the
    # C++ containers (its C++ section).
    "readme-count": Table(
        [("distinct keys d", "r"), ("upsert ns/word", "r"), ("upsert_many ns/word", "r"),
         ("GHashTable ÷ upsert_many", "r"), ("std::unordered_map ÷ upsert", "r"), ("get then set ÷ upsert", "r")],
        [[d, Ref("count", COUNT_LABEL["upsert"], d=d), Ref("count", COUNT_LABEL["upsert_many"], d=d),
          Ref("count", "GHashTable ÷ upsert_many", d=d), Ref("count", "std ÷ upsert", d=d),
          Ref("count", "get then set ÷ upsert", d=d)] for d in ("10^5", "10^6", "10^7")]),
    "readme-cxx": grid("cxx_u64", [
        # The key is the label up to its first " (", as the lookup compares it.
        ("insert (no reserve)", "insert"),
        ("reserve + insert_many", "reserve n + one insert_many"),
        ("find hit", "find hit"),
        ("find_many hit (64 a call; peers: loop of find)", "find_many hit, 64 keys a call"),
        ("clear", "clear"), ("destroy", "destroy"),
    ], [("ours ns/op", "bucketmap::unordered_map ns/op"), ("std::unordered_map", "std::unordered_map ÷ ours"),
        ("absl::flat_hash_map", "absl::flat_hash_map ÷ ours")], sizes=(("10^5", "10^6"),),
        first="uint64_t → uint64_t", n_header=None),
}


def doc_files(root):
    """The Markdown files that may hold regions: every one but results.md."""
    names = sorted(set(glob.glob(os.path.join(root, "*.md")) + glob.glob(os.path.join(root, "docs", "*.md"))
                       + glob.glob(os.path.join(root, "bench", "*.md"))))
    return [n for n in names if os.path.relpath(n, root) != RESULTS]


def regenerate(path, root, res, problems):
    """The file's text with every region rewritten from results.md."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rel = os.path.relpath(path, root)
    link = os.path.relpath(os.path.join(root, RESULTS), os.path.dirname(path))

    def fill(m):
        name = m.group("name")
        if name not in REGIONS:
            problems["errors"].append(f"{rel}: region {name} has no definition in bench/report.py's REGIONS")
            return m.group(0)
        region = REGIONS[name]
        try:
            body = region.render(res, link)
        except Missing as e:
            problems["missing"].append(f"{rel}: region {name}: {e}")
            body = ("\n" + PLACEHOLDER_TABLE + "\n") if isinstance(region, Table) else PLACEHOLDER_PHRASE
        if isinstance(region, Table) and not m.group("body").startswith("\n"):
            problems["errors"].append(f"{rel}: table region {name} must have its markers on lines of their own")
        problems["used"].add(name)
        return f"<!-- figures:{name} -->{body}<!-- /figures:{name} -->"

    return text, REGION.sub(fill, text)


def docs_main(args):
    root = os.path.abspath(args.root)
    results_path = os.path.join(root, RESULTS)
    with open(results_path, encoding="utf-8") as f:
        res = Results(f.read())
    problems = {"errors": [], "missing": [], "used": set()}
    changed = []
    for path in doc_files(root):
        old, new = regenerate(path, root, res, problems)
        if old == new:
            continue
        rel = os.path.relpath(path, root)
        changed.append(rel)
        if args.update_docs:
            with open(path, "w", encoding="utf-8") as f:
                f.write(new)
        else:
            sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), new.splitlines(True),
                                                       f"a/{rel}", f"b/{rel} (from {RESULTS})"))
    for name in sorted(set(REGIONS) - problems["used"]):
        print(f"note: region {name} is defined but stands in no file", file=sys.stderr)
    for m in problems["missing"]:
        print(f"{'error' if args.strict else 'warning'}: {m}", file=sys.stderr)
    for e in problems["errors"]:
        print(f"error: {e}", file=sys.stderr)
    failed = bool(problems["errors"]) or (args.strict and bool(problems["missing"]))
    if args.update_docs:
        print(f"figures: {len(problems['used'])} regions from {RESULTS}; rewrote: {', '.join(changed) or 'nothing'}")
    elif changed:
        print(f"figures: regions of {', '.join(changed)} do not match {RESULTS}; "
              "run `python3 bench/report.py --update-docs` (after a full run) and commit the result", file=sys.stderr)
        failed = True
    else:
        print(f"figures: {len(problems['used'])} regions match {RESULTS}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
