#!/usr/bin/env python3
"""Lists audio engine sources that are near-copies of SDK sources.

Every engine source (under sdk/ovelo/) is compared with every SDK source
(the rest of the tree) as token sequences, so that a copy re-wrapped, with
its comments reworded or its names changed, is still found:

- Comments are dropped and each string or character literal becomes one
  placeholder token. Keywords, the standard library's names (those
  qualified by std:: and the fixed-width integer types), numbers and
  punctuation are kept; every other identifier becomes one placeholder, so
  renaming a class, a function or a variable changes nothing.
- A file becomes the sequence of its shingles: every run of 25 tokens
  (three or four lines of code). A token of one file is copied from the other
  when a shingle that holds it also occurs in the other file; each
  occurrence there vouches for one occurrence here, so twenty fields of one
  type are not copied from a record that has five.
- A pair is a near-copy when 85 % or more of the tokens of one of its two
  files are copied from the other one, provided that file has 250 tokens or
  more (about 35 lines): an engine file that is most of an SDK file, or
  one that holds most of an SDK file within more code of its own.

Such a file should be built from the SDK's source instead (see
rtc_base/system/library_namespace.h) or link the SDK archive. A pair that is
accepted stays listed, with its reason, in near_copy_exceptions.txt beside
this script ("<engine source> <SDK source> <reason>", paths from the
repository root). A reason that starts with "not yet judged" is none: such
an entry fails until the pair is decided. Exit status 1 while any near-copy
is not listed, when a listed file no longer exists or an entry is not yet
judged; a listed pair that is no longer a near-copy is only noted.

  tools/ovelo/find_near_copies.py            # near-copies only
  tools/ovelo/find_near_copies.py --all 60   # every pair 60 % alike or more
"""
import argparse
import collections
import os
import re
import sys
import time

SOURCE = re.compile(r"\.(cc|h|c|inc|cpp|hpp)$")
SHINGLE = 25
NEAR_COPY = 0.85
MIN_TOKENS = 250

KEYWORDS = frozenset("""
    alignas alignof and and_eq asm auto bitand bitor bool break case catch char
    char8_t char16_t char32_t class compl concept const consteval constexpr
    constinit const_cast continue co_await co_return co_yield decltype default
    delete do double dynamic_cast else enum explicit export extern false final
    float for friend goto if inline int long mutable namespace new noexcept not
    not_eq nullptr operator or or_eq override private protected public register
    reinterpret_cast requires return short signed sizeof static static_assert
    static_cast struct switch template this thread_local throw true try typedef
    typeid typename union unsigned using virtual void volatile wchar_t while xor
    xor_eq
    define defined elif endif error ifdef ifndef include pragma undef
    std size_t ssize_t ptrdiff_t intptr_t uintptr_t
    int8_t int16_t int32_t int64_t uint8_t uint16_t uint32_t uint64_t
    """.split())
IDENTIFIER_START = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_")
# Comments, string and character literals, and the code between them. A
# quote right after a letter or digit is a digit separator (1'000), not a
# character literal.
RAW_STRING = re.compile(r'R"([^()\\\s]{0,16})\(.*?\)\1"', re.S)
LEXEMES = re.compile(
    r"""//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|(?<!\w)'(?:\\[^'\n]{1,8}|[^'\\\n]{1,4})'"""
    r"""|[^/"']+|.""", re.S)
# A name qualified by std:: stays one token, so it is kept as it reads.
TOKEN = re.compile(r"std::\w+|\w+|[^\w\s]")
# A listed pair whose reason starts so has no reason yet: the list fails.
UNJUDGED = "not yet judged"
# Shingles that start at one of these are looked up in the first pass.
ANCHORS = frozenset(";{}")


def tokenize(text):
    """The file's tokens: comments dropped, literals and names replaced."""
    if 'R"' in text:
        text = RAW_STRING.sub('""', text)
    code = "".join([" " if lexeme[:2] in ("//", "/*")
                    else '"' if lexeme[0] in "\"'" and len(lexeme) > 1
                    else lexeme
                    for lexeme in LEXEMES.findall(text)])
    keep = KEYWORDS
    return [(token if token in keep or token[3:4] == ":" and token.startswith("std") else "I")
            if token[0] in IDENTIFIER_START else token
            for token in TOKEN.findall(code)]


def shingles(tokens):
    return [hash(tuple(tokens[i:i + SHINGLE])) for i in range(len(tokens) - SHINGLE + 1)]


def copied_share(own, other, token_count):
    """The share of a file's tokens that lie in shingles the other file has.

    `own` and `other` are the two files' shingles in order; each shingle of
    the other file vouches for one occurrence only.
    """
    if token_count == 0:
        return 0.0
    available = collections.Counter(other)
    covered = 0
    covered_until = 0
    for start, shingle in enumerate(own):
        if available[shingle] > 0:
            available[shingle] -= 1
            end = start + SHINGLE
            covered += end - max(start, covered_until)
            covered_until = end
    return covered / token_count


class Source:
    def __init__(self, root, path):
        self.path = os.path.relpath(path, root)
        with open(path, errors="replace") as f:
            self.tokens = tokenize(f.read())
        self._shingles = None

    @property
    def shingles(self):
        if self._shingles is None:
            self._shingles = shingles(self.tokens)
        return self._shingles

    def anchored_shingles(self):
        tokens = self.tokens
        return {hash(tuple(tokens[i:i + SHINGLE]))
                for i in range(len(tokens) - SHINGLE + 1) if tokens[i] in ANCHORS}


def source_files(top, skip=None):
    """Source files under `top`, without hidden folders, build trees and `skip`."""
    found = []
    for folder, folders, names in os.walk(top):
        folders[:] = sorted(
            name for name in folders
            if not name.startswith(".") and os.path.join(folder, name) != skip
            and not (folder == top and name.startswith("build"))
            and not os.path.exists(os.path.join(folder, name, "CMakeCache.txt")))
        found.extend(os.path.join(folder, name) for name in sorted(names) if SOURCE.search(name))
    return found


def compare(root, listed_share):
    """Every (engine, SDK) pair of which one side is `listed_share` copied or more.

    Returns rows (share, engine share, SDK share, engine, SDK), the engine
    and the SDK source count. A first pass looks up each SDK file's shingles
    that start at a statement or block boundary among all engine shingles;
    only pairs that share enough of them are measured exactly.
    """
    engine_root = os.path.join(root, "sdk", "ovelo")
    engine = [Source(root, path) for path in source_files(engine_root)]
    sdk = [Source(root, path) for path in source_files(root, skip=engine_root)]
    index = collections.defaultdict(list)
    for number, source in enumerate(engine):
        for shingle in set(source.shingles):
            index[shingle].append(number)
    engine_anchors = [len(source.anchored_shingles()) for source in engine]
    rows = []
    for sdk_source in sdk:
        anchored = sdk_source.anchored_shingles()
        shared = collections.Counter()
        for shingle in anchored:
            for number in index.get(shingle, ()):
                shared[number] += 1
        for number, count in shared.items():
            # A pair of which either side is mostly copied shares far more
            # than a tenth of the smaller side's anchored shingles (on this
            # tree, measuring every pair that shares any found the same
            # pairs down to 50 % copied).
            if count < max(2, 0.1 * min(engine_anchors[number], len(anchored))):
                continue
            engine_source = engine[number]
            engine_share = copied_share(engine_source.shingles, sdk_source.shingles,
                                        len(engine_source.tokens))
            sdk_share = copied_share(sdk_source.shingles, engine_source.shingles,
                                     len(sdk_source.tokens))
            share = max(engine_share if len(engine_source.tokens) >= MIN_TOKENS else 0.0,
                        sdk_share if len(sdk_source.tokens) >= MIN_TOKENS else 0.0)
            if share >= listed_share:
                rows.append((share, engine_share, sdk_share, engine_source, sdk_source))
    rows.sort(key=lambda row: (-row[0], row[3].path, row[4].path))
    return rows, len(engine), len(sdk)


def read_exceptions(path, root):
    """The accepted pairs {(engine, SDK): reason}, and the errors in the list."""
    accepted = {}
    errors = []
    if not os.path.exists(path):
        return accepted, errors
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(None, 2)
            where = "%s:%d" % (os.path.relpath(path, root), number)
            if len(fields) < 3:
                errors.append("%s: an engine source, an SDK source and a reason are needed" % where)
                continue
            engine_path, sdk_path, reason = fields
            for listed in (engine_path, sdk_path):
                if not os.path.isfile(os.path.join(root, listed)):
                    errors.append("%s: %s does not exist; remove the entry" % (where, listed))
            if not engine_path.startswith("sdk/ovelo/") or sdk_path.startswith("sdk/ovelo/"):
                errors.append("%s: the engine source comes first, then the SDK source" % where)
            if reason.startswith(UNJUDGED):
                errors.append("%s: %s is not yet judged: build it from the SDK's source, or "
                              "give the reason it stays" % (where, engine_path))
            accepted[(engine_path, sdk_path)] = reason
    return accepted, errors


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(here, "..", ".."))
    parser.add_argument("--exceptions", default=os.path.join(here, "near_copy_exceptions.txt"),
                        help="the accepted pairs (default: near_copy_exceptions.txt here)")
    parser.add_argument("--all", type=float, metavar="PERCENT",
                        help="also list pairs of which PERCENT %% of one side or more is copied")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    started = time.monotonic()
    accepted, errors = read_exceptions(os.path.abspath(args.exceptions), root)
    listed_share = min(NEAR_COPY, args.all / 100) if args.all is not None else NEAR_COPY
    rows, engine_count, sdk_count = compare(root, listed_share)

    print("copied   engine        SDK           engine source (under sdk/ovelo) / SDK source")
    new_copies = 0
    unjudged_copies = 0
    found = set()
    for share, engine_share, sdk_share, engine_source, sdk_source in rows:
        pair = (engine_source.path, sdk_source.path)
        mark = ""
        if share >= NEAR_COPY:
            found.add(pair)
            if pair in accepted:
                unjudged = accepted[pair].startswith(UNJUDGED)
                unjudged_copies += unjudged
                mark = "  near-copy, " + (UNJUDGED if unjudged else "accepted")
            else:
                mark = "  NEAR-COPY"
                new_copies += 1
        engine_path = engine_source.path[len("sdk/ovelo/"):]
        sdk_path = "=" if engine_path == sdk_source.path else sdk_source.path
        print("%5.1f %%  %5.1f %% %5d  %5.1f %% %5d  %s  %s%s" % (
            100 * share, 100 * engine_share, len(engine_source.tokens), 100 * sdk_share,
            len(sdk_source.tokens), engine_path, sdk_path, mark))
    for pair in sorted(set(accepted) - found):
        print("note: %s and %s are listed but no longer a near-copy: the entry can go" % pair)
    for error in errors:
        print("error: " + error)
    print("%d engine and %d SDK sources, %d near-copies (%d accepted, %d %s, %d not listed), "
          "%.1f s" % (engine_count, sdk_count, len(found),
                      len(found) - new_copies - unjudged_copies, unjudged_copies, UNJUDGED,
                      new_copies, time.monotonic() - started))
    if new_copies:
        print("Build such a file from the SDK's source (rtc_base/system/library_namespace.h) "
              "or link the SDK archive; a pair that must stay is listed with its reason in "
              + os.path.relpath(os.path.abspath(args.exceptions), root))
    return 1 if new_copies or errors else 0


if __name__ == "__main__":
    sys.exit(main())
