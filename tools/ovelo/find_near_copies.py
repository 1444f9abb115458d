#!/usr/bin/env python3
"""Lists audio engine sources that are near-copies of the SDK's.

An engine source (sdk/ovelo/<path>) whose SDK counterpart (<path> at the
repository root) has 40 lines or more is a near-copy when fewer than 15 % of
its lines differ from the SDK's. Lines are compared with their whitespace
collapsed, blank lines and lines that only open or close a namespace set
aside; a line differs when the SDK file has no matching line in order
(difflib's longest matching blocks). Each file is measured twice, once with
comments and once with them stripped, and the smaller share counts: a copy
with reworded comments is still a copy.

Such a file should be built from the SDK's source instead (see
rtc_base/system/library_namespace.h). Exit status 1 while any remain.

  tools/ovelo/find_near_copies.py            # near-copies only
  tools/ovelo/find_near_copies.py --all 40   # every pair below 40 %
"""
import argparse
import difflib
import os
import re
import sys

SOURCE = re.compile(r"\.(cc|h|c|inc)$")
NAMESPACE = re.compile(r"^(namespace\b[^;]*\{|\}\s*//\s*namespace\b.*|\}\s*$)")


def normalised_lines(path, strip_comments):
    out = []
    with open(path, errors="replace") as f:
        for line in f:
            if strip_comments:
                line = re.sub(r"//.*", "", line)
            line = " ".join(line.split())
            if line and not NAMESPACE.match(line):
                out.append(line)
    return out


def differing_share(sdk_path, engine_path, strip_comments):
    sdk = normalised_lines(sdk_path, strip_comments)
    engine = normalised_lines(engine_path, strip_comments)
    if not engine:
        return 0.0
    matcher = difflib.SequenceMatcher(None, sdk, engine, autojunk=False)
    same = sum(block.size for block in matcher.get_matching_blocks())
    return (len(engine) - same) / len(engine)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--all", type=float, metavar="PERCENT",
                        help="also list pairs that differ in fewer than PERCENT %% of lines")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    engine_root = os.path.join(root, "sdk", "ovelo")
    rows = []
    for folder, _, files in os.walk(engine_root):
        for name in files:
            if not SOURCE.search(name):
                continue
            engine_path = os.path.join(folder, name)
            relative = os.path.relpath(engine_path, engine_root)
            sdk_path = os.path.join(root, relative)
            if not os.path.isfile(sdk_path):
                continue
            with open(sdk_path, errors="replace") as f:
                sdk_lines = sum(1 for _ in f)
            share = min(differing_share(sdk_path, engine_path, False),
                        differing_share(sdk_path, engine_path, True))
            rows.append((share, relative, sdk_lines))
    rows.sort()
    copies = [r for r in rows if r[2] >= 40 and r[0] < 0.15]
    listed = args.all / 100 if args.all else 0.15
    print("%-8s %-9s %s" % ("differ", "SDK lines", "path (under sdk/ovelo and the root)"))
    for share, relative, sdk_lines in rows:
        if share < listed:
            mark = "  NEAR-COPY" if (sdk_lines >= 40 and share < 0.15) else ""
            print("%6.1f %%  %9d %s%s" % (100 * share, sdk_lines, relative, mark))
    print("%d pairs with the same path, %d near-copies" % (len(rows), len(copies)))
    return 1 if copies else 0


if __name__ == "__main__":
    sys.exit(main())
