#!/usr/bin/python3
"""Reference model of the audio mixer without its limiter.

Input (file named by argv[1]): "C <channels> <rate>" once, then per Mix call
"M <number of sources>" followed by one line per source in the order they
were added: "S <result> <vad> <samples...>" (result 0 normal, 1 muted, 2
error; vad 0 active; samples interleaved at the output channel count).
Output: per Mix call one line, "muted" or the output samples.

Ranking: unmuted first, voice-active next, then by energy (64-bit sum of
squares), ties in list order; six at most. A source's first mix fades it in
from gain 0 (gain truncated per sample toward zero); the sum saturates.
"""
import sys

import numpy as np

BUDGET = 6


def main():
    with open(sys.argv[1]) as f:
        lines = [line.split() for line in f if line.strip()]
    channels, rate = int(lines[0][1]), int(lines[0][2])
    n = rate // 100
    gains = {}
    out = []
    i = 1
    while i < len(lines):
        count = int(lines[i][1])
        sources = lines[i + 1:i + 1 + count]
        i += 1 + count
        frames = []
        for index, src in enumerate(sources):
            result, vad = int(src[1]), int(src[2])
            if result == 2:
                continue
            samples = np.array([int(v) for v in src[3:]], dtype=np.int64)
            muted = result == 1
            energy = 0 if muted else int(np.sum(samples * samples))
            frames.append((index, muted, vad == 0, energy, samples))
        frames.sort(key=lambda f: (f[1], not f[2], -f[3]))  # stable: list order
        mix = []
        for index, muted, _, _, samples in frames:
            if muted or len(mix) == BUDGET:
                continue
            gain = gains.get(index, 0.0)
            if gain != 1.0:
                faded = samples.copy()
                g = np.float32(gain)
                step = np.float32((1.0 - gain) / n)
                for s in range(n):
                    for c in range(channels):
                        faded[s * channels + c] = int(np.float32(g) * np.float32(samples[s * channels + c]))
                    g = np.float32(g + step)
                samples = faded
            gains[index] = 1.0
            mix.append(samples)
        if count <= 1:
            out.append("muted" if not mix else " ".join(str(v) for v in mix[0]))
            continue
        total = np.zeros(n * channels, dtype=np.int64)
        for samples in mix:
            total += samples
        total = np.clip(total, -32768, 32767)
        out.append(" ".join(str(v) for v in total))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
