#!/usr/bin/python3
"""Reference model of the ten-second voice-activity word of the audio path.

Input file: line 1 "samples_per_channel channels frames", line 2 all samples
(interleaved, whitespace separated). Per 10 ms frame i (counted from 0 since
the last report): each channel's level is the integer part of
|10 log10(sum x^2 / (n 32768^2))| (0 when the log is positive or the
normalised energy is within 1e-6 of 0), the frame's level the largest
channel value; levels 1..39 count as active; when i is a multiple of 20, bit
(i / 20) mod 64 is set if more than 9 frames were active, and the count
restarts. Every 1000 frames the word is printed in decimal and restarts; the
active count carries over.
"""
import sys

import numpy as np


def main():
    with open(sys.argv[1]) as f:
        n, channels, frames = (int(v) for v in f.readline().split())
        samples = np.array(f.readline().split(), dtype=np.float64)
    samples = samples.reshape(frames, n, channels)
    word, active, index, words = 0, 0, 0, []
    for frame in samples:
        if n <= 480:
            level = 0
            for c in range(channels):
                energy = np.sum(frame[:, c] ** 2) / (n * 32768.0 ** 2)
                value = 0
                if abs(energy) > 1e-6:
                    log = 10 * np.log10(energy)
                    value = 0 if log > 0 else int(abs(log))
                level = max(level, value)
            if 1 <= level <= 39:
                active += 1
            if index % 20 == 0:
                if active > 9:
                    word |= 1 << ((index // 20) % 64)
                active = 0
        index += 1
        if index == 1000:
            words.append(word)
            word, index = 0, 0
    print(" ".join(str(w) for w in words))


main()
