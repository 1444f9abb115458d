#!/usr/bin/env python3
"""Compares what the engine's JVM loopback test played with its source.

    compare_wavs.py ovelo_source.wav ovelo_played.wav

Reads both files with the standard library's wave module and numpy, drops
the silent 10 ms blocks the playout thread produced while nothing had been
captured yet, and requires the rest to begin with the whole source, sample
for sample. Prints the figures either way; exits 1 on a difference.
"""
import sys
import wave

import numpy as np

BLOCK = 480  # 10 ms at 48 kHz


def read(path):
    with wave.open(path, "rb") as f:
        if f.getsampwidth() != 2 or f.getnchannels() != 1:
            sys.exit(f"FAIL: {path} is not 16-bit mono")
        return f.getframerate(), np.frombuffer(f.readframes(f.getnframes()), dtype="<i2")


def main(source_path, played_path):
    rate, source = read(source_path)
    played_rate, played = read(played_path)
    if rate != played_rate:
        sys.exit(f"FAIL: rates {rate} and {played_rate}")
    blocks = played[: len(played) // BLOCK * BLOCK].reshape(-1, BLOCK)
    sound = blocks[np.any(blocks != 0, axis=1)].reshape(-1)
    silent = len(blocks) - len(sound) // BLOCK
    if len(sound) < len(source):
        sys.exit(f"FAIL: {len(sound)} sound samples played, source has {len(source)}")
    head = sound[: len(source)].astype(np.int32)
    diff = np.abs(head - source.astype(np.int32))
    peak = float(np.max(np.abs(source)))
    print(f"source {len(source)} samples at {rate} Hz, peak {peak:.0f}; played "
          f"{len(blocks)} blocks ({silent} silent); max difference {int(diff.max())}, "
          f"differing samples {int(np.count_nonzero(diff))}")
    if diff.max() != 0:
        sys.exit("FAIL: the played audio differs from the source")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: compare_wavs.py <source.wav> <played.wav>")
    main(sys.argv[1], sys.argv[2])
