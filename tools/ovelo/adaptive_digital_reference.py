#!/usr/bin/env python3
"""Reference for the engine's adaptive digital gain: target, noise ceiling,
limiter guard and slew, from the same per-frame inputs as the C++ class.

Input (the file named by the first argument), one item a line:
  settings <headroom_db> <max_gain_db> <initial_gain_db>
           <max_gain_change_db_per_second> <max_output_noise_level_dbfs>
           <adjacent_speech_frames_threshold>
  frame <speech_probability> <speech_level_dbfs> <reliable 0|1>
        <noise_rms_dbfs> <headroom_db> <limiter_envelope_dbfs>
Prints one line per frame: the gain in dB after that frame.
"""
import sys

import numpy as np


def main(path):
    settings, frames = None, []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            if fields[0] == "settings":
                settings = [float(v) for v in fields[1:]]
            elif fields[0] == "frame":
                frames.append([float(v) for v in fields[1:]])
    headroom, max_gain, initial, slew_per_s, noise_ceiling, threshold = settings
    threshold = int(threshold)
    step = slew_per_s * 10.0 / 1000.0
    gain = initial
    countdown = threshold
    out = []
    for p, level, reliable, noise, frame_headroom, envelope in np.array(frames, dtype=np.float64):
        level_with_headroom = level + frame_headroom
        if level_with_headroom < -(headroom + max_gain):
            target = max_gain
        elif level_with_headroom < -headroom:
            target = -headroom - level_with_headroom
        else:
            target = 0.0
        target = min(target, max(0.0, noise_ceiling - noise))
        if envelope > -1.0 and reliable == 0:
            target = min(target, max(0.0, gain - envelope - 1.0))
        largest_increase = step
        if p < 0.95:
            countdown = threshold
            allowed = threshold == 0
        elif countdown > 0:
            countdown -= 1
            allowed = countdown == 0
            if allowed:
                largest_increase = step * threshold
        else:
            allowed = True
        change = target - gain
        if not allowed:
            change = min(change, 0.0)
        change = min(change, largest_increase)
        change = max(change, -step)
        gain += change
        out.append("%.6f" % gain)
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
