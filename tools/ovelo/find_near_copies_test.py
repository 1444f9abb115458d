#!/usr/bin/env python3
"""Tests of find_near_copies.py on small trees made from the SDK's sources.

A disguised copy of an SDK file (comments dropped, most names changed, every
line broken anew: hardly a line left as it was) is found at the same path
and at another one; two different files of the same shape are not; an
accepted pair silences exactly that pair; a broken list of accepted pairs
fails.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CHECKER = os.path.join(HERE, "find_near_copies.py")

# SDK sources the trees are made of: the decoder table (the engine once had
# a renamed copy of it), and the G.711 and G.722 decoders, two
# implementations of one interface that share their shape but not their code.
DECODER_TABLE = "modules/audio_coding/neteq/decoder_database.cc"
G711_DECODER = "modules/audio_coding/codecs/g711/audio_decoder_pcm.cc"
G722_DECODER = "modules/audio_coding/codecs/g722/audio_decoder_g722.cc"

LITERAL = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'')
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
NAME = re.compile(r"(?<!std::)\b[A-Za-z_]\w*\b")
# Names a renaming leaves alone: keywords and types spelled with an
# underscore.
UNRENAMED = {"static_cast", "reinterpret_cast", "const_cast", "dynamic_cast", "static_assert",
             "thread_local", "size_t", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t",
             "uint16_t", "uint32_t", "uint64_t"}


def sdk_source(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()


def split_literals(text):
    """Alternating code and literal pieces (code first)."""
    pieces, last = [], 0
    for literal in LITERAL.finditer(text):
        pieces += [text[last:literal.start()], literal.group()]
        last = literal.end()
    return pieces + [text[last:]]


def disguise(text):
    """The file as a copier might hide it, and how many names it renamed.

    Comments go; type, function and macro names get a prefix, member and
    other names with an underscore another one (short local names stay); the
    code is re-wrapped after every `{`, `}` and `,` (the statements of a
    block joined on one line), with another indentation. Preprocessor lines
    keep a line of their own.
    """
    renamed = 0

    def rename(match):
        nonlocal renamed
        name = match.group()
        if name in UNRENAMED:
            return name
        if name[0].isupper():
            renamed += 1
            return "Copied" + name
        if name.endswith("_"):
            renamed += 1
            return "m_" + name[:-1]
        if "_" in name:
            renamed += 1
            return "the_" + name
        return name

    pieces = split_literals(text)
    code_only = "".join(p if i % 2 else COMMENT.sub(" ", p) for i, p in enumerate(pieces))
    lines = []
    statement = []
    for line in code_only.split("\n"):
        if line.strip().startswith("#"):
            lines.append(" ".join(statement))
            statement = []
            lines.append(line.strip())
        elif line.strip():
            statement.append(line.strip())
    lines.append(" ".join(statement))
    out = []
    for line in lines:
        pieces = split_literals(line)
        for i, piece in enumerate(pieces):
            if i % 2 == 0:
                piece = NAME.sub(rename, piece)
                if not line.startswith("#"):
                    piece = re.sub(r"\s*([{},])\s*", "\\1\n    ", piece)
            out.append(piece)
        out.append("\n")
    return "".join(out), renamed


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def run_checker(root, exceptions=""):
    listed = os.path.join(root, "accepted.txt")
    with open(listed, "w") as f:
        f.write(exceptions)
    result = subprocess.run(
        [sys.executable, CHECKER, "--root", root, "--exceptions", listed],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, timeout=60)
    reported, accepted = set(), set()
    for line in result.stdout.splitlines():
        match = re.match(r"\s*([\d.]+) %.*  (\S+)  (\S+)  "
                         r"(NEAR-COPY|near-copy, accepted|near-copy, not yet judged)$", line)
        if match:
            engine = "sdk/ovelo/" + match.group(2)
            sdk = match.group(2) if match.group(3) == "=" else match.group(3)
            (reported if match.group(4) == "NEAR-COPY" else accepted).add(
                (engine, sdk, float(match.group(1))))
    return result.returncode, result.stdout, reported, accepted


def pairs(rows):
    return {(engine, sdk) for engine, sdk, _ in rows}


class FindNearCopiesTest(unittest.TestCase):
    def test_disguised_copy_is_found_at_the_same_path_and_another(self):
        original = sdk_source(DECODER_TABLE)
        copy, renamed = disguise(original)
        # The disguise happened: many names changed, and hardly a line of
        # code (other than a brace or an include) is left as it was.
        self.assertGreater(renamed, 100)
        original_lines = {" ".join(line.split()) for line in original.splitlines()}
        copy_lines = [" ".join(line.split()) for line in copy.splitlines()
                      if len(line.strip()) > 1 and not line.startswith("#")]
        unchanged = [line for line in copy_lines if line in original_lines]
        self.assertLess(len(unchanged), 0.1 * len(copy_lines), unchanged)
        for engine_path in ("sdk/ovelo/" + DECODER_TABLE,
                            "sdk/ovelo/modules/audio_coding/neteq/payload_type_table.cc"):
            with self.subTest(engine_path=engine_path), tempfile.TemporaryDirectory() as root:
                make_tree(root, {DECODER_TABLE: original, engine_path: copy})
                status, output, reported, _ = run_checker(root)
                self.assertEqual(status, 1, output)
                self.assertEqual(pairs(reported), {(engine_path, DECODER_TABLE)}, output)
                self.assertGreaterEqual(min(share for _, _, share in reported), 95.0, output)

    def test_different_files_of_one_shape_are_not_found(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {G711_DECODER: sdk_source(G711_DECODER),
                             "sdk/ovelo/" + G711_DECODER: sdk_source(G722_DECODER)})
            status, output, reported, _ = run_checker(root, "")
            self.assertEqual(status, 0, output)
            self.assertEqual(reported, set(), output)
            self.assertIn("1 engine and 1 SDK sources, 0 near-copies", output)
            # Without a threshold the pair is listed, well below a copy.
            listing = subprocess.run(
                [sys.executable, CHECKER, "--root", root, "--exceptions",
                 os.path.join(root, "accepted.txt"), "--all", "0"],
                stdout=subprocess.PIPE, universal_newlines=True, timeout=60).stdout
            self.assertRegex(listing, r"\n\s*[1-5]\d\.\d % .*audio_decoder_pcm\.cc  =\n")

    def test_an_accepted_pair_silences_exactly_that_pair(self):
        table_copy, _ = disguise(sdk_source(DECODER_TABLE))
        g711_copy, _ = disguise(sdk_source(G711_DECODER))
        accepted_copy = "sdk/ovelo/" + DECODER_TABLE
        second_copy = "sdk/ovelo/modules/audio_coding/neteq/payload_type_table.cc"
        g711_engine = "sdk/ovelo/" + G711_DECODER
        files = {DECODER_TABLE: sdk_source(DECODER_TABLE), G711_DECODER: sdk_source(G711_DECODER),
                 accepted_copy: table_copy, second_copy: table_copy, g711_engine: g711_copy}
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            # The first entry accepts one pair; the second names the same
            # engine file beside another SDK file, which it does not copy.
            status, output, reported, accepted = run_checker(
                root, "# accepted\n%s %s the reason\n%s %s another reason\n" % (
                    accepted_copy, DECODER_TABLE, accepted_copy, G711_DECODER))
            self.assertEqual(status, 1, output)
            self.assertEqual(pairs(accepted), {(accepted_copy, DECODER_TABLE)}, output)
            self.assertEqual(pairs(reported), {(second_copy, DECODER_TABLE),
                                               (g711_engine, G711_DECODER)}, output)
            self.assertIn("note: %s and %s are listed but no longer a near-copy" % (
                accepted_copy, G711_DECODER), output)

            # Every pair listed with a reason passes.
            everything = "".join("%s %s %s\n" % entry for entry in [
                (accepted_copy, DECODER_TABLE, "copied on purpose"),
                (second_copy, DECODER_TABLE, "copied on purpose"),
                (g711_engine, G711_DECODER, "copied on purpose")])
            status, output, reported, accepted = run_checker(root, everything)
            self.assertEqual(status, 0, output)
            self.assertEqual(reported, set(), output)
            self.assertEqual(len(accepted), 3, output)
            self.assertIn("3 near-copies (3 accepted, 0 not yet judged, 0 not listed)", output)

            # A pair listed as not yet judged is marked as such, and fails.
            unjudged = everything.replace("%s %s copied on purpose" % (g711_engine, G711_DECODER),
                                          "%s %s not yet judged: a copy" % (g711_engine,
                                                                           G711_DECODER))
            status, output, reported, accepted = run_checker(root, unjudged)
            self.assertEqual(status, 1, output)
            self.assertEqual(reported, set(), output)
            self.assertEqual(len(accepted), 3, output)
            self.assertRegex(output, r"audio_decoder_pcm\.cc  =  near-copy, not yet judged\n")
            self.assertIn("error: accepted.txt:3: %s is not yet judged" % g711_engine, output)
            self.assertIn("3 near-copies (2 accepted, 1 not yet judged, 0 not listed)", output)

    def test_a_broken_list_fails(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {G711_DECODER: sdk_source(G711_DECODER),
                             "sdk/ovelo/" + G711_DECODER: sdk_source(G722_DECODER)})
            engine = "sdk/ovelo/" + G711_DECODER
            for entry, error in [
                    ("%s %s\n" % (engine, G711_DECODER), "a reason are needed"),
                    ("%s modules/gone.cc moved away\n" % engine, "modules/gone.cc does not exist"),
                    ("%s %s the wrong order\n" % (G711_DECODER, engine), "comes first")]:
                with self.subTest(entry=entry):
                    status, output, _, _ = run_checker(root, entry)
                    self.assertEqual(status, 1, output)
                    self.assertIn(error, output)


if __name__ == "__main__":
    unittest.main()
