#!/usr/bin/env python3
"""Reference for the limiter's gain curve, from its table.

Input (the file named by the first argument), one item a line:
  knot <x> <m> <q>          the 32 knots in order
  lookup <level> <gain>     the C++ curve's answer for a level
It evaluates the curve with numpy in float32 (gain 1 up to x[0], the
segment below the first knot at or above the level, 32768 / level from the
maximum input level on) and prints:
  max_lookup_error <largest |C++ gain - numpy gain|>
  max_jump <largest relative jump of the output level gain * level at a knot,
            at x[0] and at the maximum input level>
  monotone <1 when the output level never falls over a fine grid, else 0>
  max_output <largest output level over the grid>
"""
import sys

import numpy as np

MAX_INPUT = np.float32(36766.30078125)


def main(path):
    knots, lookups = [], []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] == "knot":
                knots.append([float(v) for v in fields[1:]])
            elif fields and fields[0] == "lookup":
                lookups.append((float(fields[1]), float(fields[2])))
    table = np.array(knots, dtype=np.float32)
    x, m, q = table[:, 0], table[:, 1], table[:, 2]

    def gain(level):
        level = np.float32(level)
        if level <= x[0]:
            return np.float32(1.0)
        if level >= MAX_INPUT:
            return np.float32(32768.0) / level
        k = int(np.searchsorted(x, level, side="left")) - 1
        return m[k] * level + q[k]

    error = max((abs(float(gain(level)) - g) for level, g in lookups), default=0.0)
    print(f"max_lookup_error {error:.3g}")

    def out(level, segment):
        return float((m[segment] * np.float32(level) + q[segment]) * np.float32(level))

    jumps = [abs(out(x[0], 0) - float(x[0])) / float(x[0])]
    for k in range(1, len(x)):
        jumps.append(abs(out(x[k], k - 1) - out(x[k], k)) / out(x[k], k))
    jumps.append(abs(out(MAX_INPUT, len(x) - 1) - 32768.0) / 32768.0)
    print(f"max_jump {max(jumps):.3g}")

    grid = np.linspace(20000.0, 60000.0, 400001, dtype=np.float32)
    segment = np.clip(np.searchsorted(x, grid, side="left") - 1, 0, len(x) - 1)
    gains = np.where(grid <= x[0], np.float32(1.0),
                     np.where(grid >= MAX_INPUT, np.float32(32768.0) / grid,
                              m[segment] * grid + q[segment]))
    levels = gains.astype(np.float64) * grid
    print(f"monotone {int(np.all(np.diff(levels) >= -1e-2))}")
    print(f"max_output {levels.max():.6f}")


if __name__ == "__main__":
    main(sys.argv[1])
