#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
"""Checks every relative link in README.md, CONTRIBUTING.md and docs/*.md (and any other
Markdown file named on the command line): the file or folder must exist in
the tree, and an anchor (#section) must be a heading of the page it points
to, spelled as GitHub spells heading anchors. Links out of the tree (http:,
https:, mailto:) are not followed. Exits 1 on any broken link."""

import re
import sys
import unicodedata
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
INLINE_CODE = re.compile(r"(`+)(.+?)\1")
# [text](target "title") and ![alt](target); the text may hold brackets.
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^()\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
EXTERNAL = re.compile(r"^[a-z][a-z0-9+.-]*:", re.I)


def prose_lines(text):
    """(line number, line) of the lines outside fenced code blocks."""
    fenced = None
    for number, line in enumerate(text.splitlines(), 1):
        m = FENCE.match(line)
        if m:
            if fenced is None:
                fenced = m.group(1)
            elif m.group(1) == fenced:
                fenced = None
            continue
        if fenced is None:
            yield number, line


def slug(heading):
    """GitHub's anchor of a heading: the text without markup, lower case,
    punctuation dropped (letters, digits, '_' and '-' stay), spaces made '-'."""
    text = INLINE_CODE.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link's text
    text = re.sub(r"<[^>]+>", "", text)  # inline HTML
    text = text.lower()
    kept = []
    for ch in text:
        cat = unicodedata.category(ch)
        if ch in "-_ " or cat[0] in "LN" or cat == "Mn":
            kept.append(ch)
    return "".join(kept).replace(" ", "-")


_anchors = {}


def anchors(path):
    """Every heading anchor of a Markdown page; repeats get -1, -2, ..."""
    if path not in _anchors:
        seen = {}
        result = set()
        for _, line in prose_lines(path.read_text(encoding="utf-8")):
            m = HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            result.add(base if n == 0 else f"{base}-{n}")
        _anchors[path] = result
    return _anchors[path]


def targets(path):
    """(line number, target) of every link of a page, outside code."""
    for number, line in prose_lines(path.read_text(encoding="utf-8")):
        line = INLINE_CODE.sub("", line)
        for m in INLINE_LINK.finditer(line):
            yield number, m.group(1)
        m = REFERENCE.match(line)
        if m:
            yield number, m.group(1)


def check(path):
    broken = []
    count = 0
    for number, target in targets(path):
        if EXTERNAL.match(target):
            continue
        count += 1
        where, _, anchor = target.partition("#")
        dest = (path.parent / where).resolve() if where else path
        shown = f"{path.relative_to(ROOT)}:{number}: {target}"
        try:
            dest.relative_to(ROOT)
        except ValueError:
            broken.append(f"{shown}: outside the tree")
            continue
        if not dest.exists():
            broken.append(f"{shown}: no such file or folder")
        elif anchor:
            if dest.suffix != ".md" or dest.is_dir():
                broken.append(f"{shown}: an anchor into a page that is not Markdown")
            elif anchor not in anchors(dest):
                broken.append(f"{shown}: no heading #{anchor} in {dest.relative_to(ROOT)}")
    return count, broken


def main(argv):
    pages = [Path(a).resolve() for a in argv[1:]]
    if not pages:
        pages = [ROOT / "README.md", ROOT / "CONTRIBUTING.md", *sorted((ROOT / "docs").glob("*.md"))]
    total = 0
    broken = []
    for page in pages:
        count, bad = check(page)
        total += count
        broken += bad
    for line in broken:
        print(f"   BROKEN: {line}")
    if broken:
        print(f"links: FAILED, {len(broken)} of {total} relative links broken")
        return 1
    print(f"links: {total} relative links in {len(pages)} pages, every file and anchor found")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
