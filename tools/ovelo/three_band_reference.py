#!/usr/bin/env python3
"""Reference model of the three-band filter bank, in its ten-filter form.

The bank's polyphase prototype has twelve four-tap filters, two of which
(indices 3 and 9) meet a zero in every band's modulation and are left out.
This model keeps the ten others and their modulation table as the bank is
described, and runs the sparse filter step with a 15-sample state per
filter, chunk by chunk, in double precision.

Input (the file named by the first argument): whitespace-separated samples,
a multiple of 480. Output: one line of the three bands' samples (band 0 of
every chunk, then band 1, then band 2), then one line of the synthesis of
those bands.
"""
import sys

import numpy as np

TAPS = np.array([
    [-0.00047749, -0.00496888, 0.16547118, 0.00425496],
    [-0.00173287, -0.01585778, 0.14989004, 0.00994113],
    [-0.00304815, -0.02536082, 0.12154542, 0.01157993],
    [-0.00346946, -0.02587886, 0.04760441, 0.00607594],
    [-0.00154717, -0.01136076, 0.01387458, 0.00186353],
    [0.00186353, 0.01387458, -0.01136076, -0.00154717],
    [0.00607594, 0.04760441, -0.02587886, -0.00346946],
    [0.00983212, 0.08543175, -0.02982767, -0.00383509],
    [0.00994113, 0.14989004, -0.01585778, -0.00173287],
    [0.00425496, 0.16547118, -0.00496888, -0.00047749],
])
R3 = 1.7320508
MODULATION = np.array([
    [2, 2, 2], [R3, 0, -R3], [1, -2, 1], [-1, 2, -1], [-R3, 0, R3],
    [-2, -2, -2], [-R3, 0, R3], [-1, 2, -1], [1, -2, 1], [R3, 0, -R3],
])
SPLIT = 160
MEMORY = 15


def nonzero_filter(phase, shift):
    index = phase + 3 * shift
    if index in (3, 9):
        return None
    return index if index < 3 else index - 1 if index < 9 else index - 2


def sparse_step(taps, x, shift, state):
    extended = np.concatenate([state, x])  # x[m] for m in [-15, 160)
    y = np.zeros(SPLIT)
    for k in range(SPLIT):
        y[k] = sum(taps[j] * extended[MEMORY + k - shift - 4 * j] for j in range(4))
    state[:] = x[SPLIT - MEMORY:]
    return y


def main(path):
    samples = np.array([float(v) for v in open(path).read().split()])
    chunks = len(samples) // (3 * SPLIT)
    analysis_state = np.zeros((10, MEMORY))
    synthesis_state = np.zeros((10, MEMORY))
    bands_out = [[], [], []]
    merged = []
    for c in range(chunks):
        chunk = samples[c * 3 * SPLIT:(c + 1) * 3 * SPLIT]
        bands = np.zeros((3, SPLIT))
        for phase in range(3):
            sub = chunk[2 - phase::3][:SPLIT]
            for shift in range(4):
                f = nonzero_filter(phase, shift)
                if f is None:
                    continue
                y = sparse_step(TAPS[f], sub, shift, analysis_state[f])
                for band in range(3):
                    bands[band] += MODULATION[f][band] * y
        for band in range(3):
            bands_out[band].extend(bands[band])
        out = np.zeros(3 * SPLIT)
        for phase in range(3):
            for shift in range(4):
                f = nonzero_filter(phase, shift)
                if f is None:
                    continue
                sub = sum(MODULATION[f][band] * bands[band] for band in range(3))
                y = sparse_step(TAPS[f], sub, shift, synthesis_state[f])
                out[phase::3] += 3 * y
        merged.extend(out)
    print(" ".join("%.9g" % v for band in bands_out for v in band))
    print(" ".join("%.9g" % v for v in merged))


if __name__ == "__main__":
    main(sys.argv[1])
