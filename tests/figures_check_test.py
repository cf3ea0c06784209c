#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
"""The figures check: bench/report.py --check-docs on a copy of the tree
passes as committed, fails (with a diff) when one figure of a docs region or
of results.md is altered, and --update-docs brings the copy back in line.
Also the report's rules for what it prints: "—" for the ratios of rows that
do no work per entry, no exponent form, and a header that claims a quiet
machine only when run.sh was told so. Needs only python3, no build."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPORT = os.path.join(ROOT, "bench", "report.py")


def report(*args):
    return subprocess.run([sys.executable, REPORT, *args], capture_output=True, text=True)


class DocsCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="figures-")
        for name in os.listdir(ROOT):
            if name.endswith(".md"):
                shutil.copy(os.path.join(ROOT, name), self.tmp)
        shutil.copytree(os.path.join(ROOT, "docs"), os.path.join(self.tmp, "docs"))
        os.makedirs(os.path.join(self.tmp, "bench"))
        for name in os.listdir(os.path.join(ROOT, "bench")):
            if name.endswith(".md"):
                shutil.copy(os.path.join(ROOT, "bench", name), os.path.join(self.tmp, "bench"))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def path(self, rel):
        return os.path.join(self.tmp, rel)

    def check(self):
        return report("--check-docs", "--root", self.tmp)

    def alter(self, rel, old, new):
        with open(self.path(rel), encoding="utf-8") as f:
            text = f.read()
        self.assertIn(old, text)
        with open(self.path(rel), "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))

    def region(self, rel, name):
        with open(self.path(rel), encoding="utf-8") as f:
            m = re.search(f"<!-- figures:{name} -->(.*?)<!-- /figures:{name} -->", f.read(), re.S)
        self.assertIsNotNone(m, f"{rel} has no region {name}")
        return m.group(1)

    def test_committed_tree_passes(self):
        r = self.check()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_altered_docs_figure_fails_with_diff(self):
        for rel, name in (("docs/performance.md", "perf-map"), ("README.md", "readme-bulk-set"),
                          ("docs/allocators.md", "alloc-pay")):
            with self.subTest(rel=rel):
                body = self.region(rel, name)
                figure = re.search(r"\d+\.\d+", body).group(0)
                self.alter(rel, body, body.replace(figure, figure + "9", 1))
                r = self.check()
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(f"a/{rel}", r.stdout)
                self.assertIn(figure + "9", r.stdout)
                self.assertEqual(report("--update-docs", "--root", self.tmp).returncode, 0)
                self.assertEqual(self.check().returncode, 0)

    def test_altered_results_fail_until_docs_are_updated(self):
        # insert at 10^3 in the map's ratio table feeds the README's and performance.md's tables
        with open(self.path("bench/results.md"), encoding="utf-8") as f:
            row = re.search(r"^\| insert \| 10\^3 \| ([^|]+) \|", f.read(), re.M)
        self.alter("bench/results.md", row.group(0), row.group(0).replace(row.group(1).strip(), "12345"))
        r = self.check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("README.md", r.stderr)
        self.assertIn("docs/performance.md", r.stderr)
        self.assertEqual(report("--update-docs", "--root", self.tmp).returncode, 0)
        self.assertEqual(self.check().returncode, 0)
        self.assertIn("12345 / ", self.region("README.md", "readme-map"))

    def test_region_without_definition_fails(self):
        with open(self.path("docs/design.md"), "a", encoding="utf-8") as f:
            f.write("\n<!-- figures:no-such-table -->\n<!-- /figures:no-such-table -->\n")
        r = self.check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("no-such-table", r.stderr)


def bench(name, ns, unit="ns", **extra):
    return {"name": name, "run_name": name, "run_type": "iteration", "real_time": ns, "time_unit": unit, **extra}


class ReportRules(unittest.TestCase):
    """report.py from a few made-up results: the rows of the arena's clear and
    destroy, the emptied walk's near-zero per entry, and the header."""

    def make(self, meta):
        tmp = tempfile.mkdtemp(prefix="report-")
        self.addCleanup(shutil.rmtree, tmp)
        n = 10000000
        rows = [bench(f"table/{op}/{s}/{n}/manual_time", t) for op, s, t in (
            ("clear", "bucketmap_table", 6.55e9), ("clear", "bucketmap_table_pool", 1.03e9),
            ("clear", "bucketmap_table_arena", 942.0), ("clear", "ghashtable", 9.14e7),
            ("destroy", "bucketmap_table", 2.64e9), ("destroy", "bucketmap_table_pool", 1.03e9),
            ("destroy", "bucketmap_table_arena", 7.36e7), ("destroy", "ghashtable", 7.9e7))]
        rows.append(bench("shape/emptied/walk/std_unordered_multimap/100000/manual_time", 0.686))
        with open(os.path.join(tmp, "r.json"), "w") as f:
            json.dump({"benchmarks": rows}, f)
        meta_path = os.path.join(tmp, "run.json")
        with open(meta_path, "w") as f:
            json.dump(meta, f)
        r = report("--out", tmp, "--meta", meta_path, os.path.join(tmp, "r.json"), meta_path)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(tmp, "results.md"), encoding="utf-8") as f:
            return f.read()

    META = {"mode": "full", "commit": "abc1234", "started": "2026-12-31 21:00 UTC",
            "finished": "2026-12-31 21:12 UTC", "cpu": "14", "load_before": "0.31 0.52 0.60",
            "load_after": "1.02 0.80 0.66", "load_override": False, "quiet_machine": False}

    def test_rows_without_per_entry_work_print_no_ratio(self):
        text = self.make(self.META)
        clear = re.search(r"^\| clear \| 10\^7 \|.*$", text.split("## Allocators")[1], re.M).group(0)
        cells = [c.strip() for c in clear.strip("|").split("|")]
        # default, pool, arena ns/op; default ÷ pool, default ÷ arena, GHashTable ÷ pool, GHashTable ÷ arena
        self.assertEqual(cells[4], "942 ns a call")
        self.assertEqual(cells[5], "6.36")
        self.assertEqual(cells[6], "—")
        self.assertEqual(cells[8], "—")
        destroy = re.search(r"^\| destroy \| 10\^7 \|.*$", text.split("## Allocators")[1], re.M).group(0)
        self.assertIn("73.6 ms a call", destroy)
        self.assertNotRegex(text, r"\de-\d", "a time or ratio in exponent form")
        self.assertIn("(< 0.001)", text)

    def test_header_records_the_run_and_claims_quiet_only_when_told(self):
        text = self.make(self.META)
        header = text.split("\n## ")[0]
        for part in ("commit abc1234", "2026-12-31 21:00 UTC to 2026-12-31 21:12 UTC", "pinned to CPU 14",
                     "0.31 0.52 0.60 before the run", "1.02 0.80 0.66 after it", "not declared"):
            self.assertIn(part, header)
        self.assertNotIn("--quiet-machine", header)
        quiet = self.make({**self.META, "quiet_machine": True}).split("\n## ")[0]
        self.assertIn("none, as the operator declared (`--quiet-machine`)", quiet)
        forced = self.make({**self.META, "load_override": True}).split("\n## ")[0]
        self.assertIn("overridden", forced)


if __name__ == "__main__":
    unittest.main(verbosity=1)
