"""Independent checks of the engine's processing module, run by its tests.

The input file holds one command line followed by numbers:

  volume RATE FRAMES_PER_REPORT  then the samples of one report interval
      prints "volume V voice B": the report the interval should give
      (level from the mean square in dB below full scale, rounded to the
      nearest dB; voice when at least half the frames lie between -1 and
      -27 dBFS).
  lag RATE  then "input" N samples, then "output" N samples
      prints "lag L correlation C": the delay of the output against the
      input (samples) and their normalised correlation at that delay.
"""
import sys

import numpy as np


def volume(rate, frames_per_report, samples):
    n = rate // 100
    x = samples.astype(np.float64)
    mean_square = np.mean(x * x) / 32768.0**2
    if mean_square <= 0:
        level = 127
    else:
        level = max(0, min(127, int(np.floor(-10.0 * np.log10(mean_square) + 0.5))))
    vol = int((127 - level) / 127.0 * 100 + 0.5)
    frames = x.reshape(-1, n)
    r = np.mean(frames * frames, axis=1) / 32768.0**2
    att = np.where(r < 1e-6, 0, np.maximum(0, -np.trunc(10 * np.log10(np.maximum(r, 1e-30)))))
    voice_frames = int(np.sum((att >= 1) & (att <= 27)))
    voice = voice_frames >= (frames_per_report * 10) // 20
    print("volume %d voice %d" % (vol, 1 if voice else 0))


def lag(rate, inp, out):
    del rate
    inp = inp.astype(np.float64)
    out = out.astype(np.float64)
    max_lag = len(out) // 3
    best, best_c = 0, -1.0
    for d in range(max_lag):
        a = inp[: len(out) - d]
        b = out[d:]
        den = np.sqrt(np.sum(a * a) * np.sum(b * b))
        c = float(np.sum(a * b) / den) if den > 0 else 0.0
        if c > best_c:
            best, best_c = d, c
    print("lag %d correlation %.5f" % (best, best_c))


def main():
    with open(sys.argv[1]) as f:
        words = f.read().split()
    command = words[0]
    if command == "volume":
        rate, frames_per_report = int(words[1]), int(words[2])
        volume(rate, frames_per_report, np.array([int(w) for w in words[3:]]))
    elif command == "lag":
        rate = int(words[1])
        i = words.index("input")
        o = words.index("output")
        lag(rate, np.array([int(w) for w in words[i + 1 : o]]), np.array([int(w) for w in words[o + 1 :]]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
