#!/usr/bin/env python3
"""Reference for the capture high-pass filter, from its coefficient rows.

Input (the file named by the first argument), one item a line:
  row <rate> <b0> <b1> <b2> <a1> <a2>
  signal <rate> <x0> <x1> ...
For every row it prints "corner <rate> <Hz> <dc_db>": the frequency where
scipy.signal.freqz first reaches -3 dB below the passband (the gain at a
quarter of the rate) and the gain at DC in dB. For every signal it prints
"filtered <rate> <y0> <y1> ..." from scipy.signal.lfilter in double
precision with the row of that rate.
"""
import sys

import numpy as np
from scipy import signal


def main(path):
    rows = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            kind, rate = fields[0], int(fields[1])
            values = [float(v) for v in fields[2:]]
            if kind == "row":
                b, a = values[:3], [1.0] + values[3:]
                rows[rate] = (b, a)
                w, h = signal.freqz(b, a, worN=1 << 18, fs=rate)
                magnitude = np.abs(h)
                passband = np.abs(signal.freqz(b, a, worN=[rate / 4], fs=rate)[1][0])
                below = np.nonzero(magnitude >= passband * 10 ** (-3 / 20))[0][0]
                # A row whose zeros sit exactly on z = 1 reads -240 dB.
                dc = max(np.abs(np.sum(b) / np.sum(a)), 1e-12)
                print(f"corner {rate} {w[below]:.3f} {20 * np.log10(dc):.3f}")
            elif kind == "signal":
                b, a = rows[rate]
                y = signal.lfilter(b, a, np.array(values, dtype=np.float64))
                print("filtered", rate, " ".join(f"{v:.9g}" for v in y))


if __name__ == "__main__":
    main(sys.argv[1])
