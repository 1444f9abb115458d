#!/usr/bin/env python3
"""Reference model of the quality scaler's periodic check.

Written from the rules, independently of the C++ code: moving averages of
QP and of the frame-drop percentages over the last 150 frames (or, with
the quality-scaling experiment, two time-based exponential QP smoothers in
float32), the check every sampling interval, and the interval rules (fast
ramp-up, half while the experiment waits for frames, an eighth after a
refused downscale, the scale factors). The tests drive the C++ scaler on a
simulated clock with the same traces and compare the timelines of
AdaptDown/AdaptUp calls.

Input, one trace per line:
  low high period experiment alpha_high alpha_low use_all min_frames
  initial_scale_factor scale_factor results events...
min_frames, initial_scale_factor and scale_factor are '-' when unset;
results is a string of 1/0, the answers to successive AdaptDown calls (1
after it runs out); events are 't:q:QP' (encoded frame), 't:m' (dropped by
the rate control) and 't:e' (dropped by the encoder), t in ms, in time
order, the last one ending the trace. A check due at the same millisecond as
an event runs first. Output, one line per trace: the calls as 'down@t' and
'up@t', space-separated ('-' for none).
"""

import ctypes
import ctypes.util
import struct
import sys
from collections import deque

LIBM = ctypes.CDLL(ctypes.util.find_library('m'))
LIBM.powf.restype = ctypes.c_float
LIBM.powf.argtypes = [ctypes.c_float, ctypes.c_float]

WINDOW = 150
UNDEFINED = -1.0


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


class MovingAverage:
    def __init__(self):
        self.samples = deque(maxlen=WINDOW)

    def add(self, v):
        self.samples.append(v)

    def size(self):
        return len(self.samples)

    def average(self):
        if not self.samples:
            return None
        return sum(self.samples) // len(self.samples)

    def reset(self):
        self.samples.clear()


class Smoother:
    """Exponential filter in float32 whose weight follows the time between samples."""

    def __init__(self, alpha):
        self.alpha = f32(alpha)
        self.value = UNDEFINED
        self.last_ms = 0

    def add(self, qp, time_us):
        now_ms = time_us // 1000
        exp = f32(float(now_ms - self.last_ms))
        sample = f32(float(qp))
        if self.value == UNDEFINED:
            self.value = sample
        else:
            a = self.alpha if exp == 1.0 else LIBM.powf(self.alpha, exp)
            a = f32(a)
            self.value = f32(f32(a * self.value) + f32(f32(1.0 - a) * sample))
        self.last_ms = now_ms

    def average(self):
        return None if self.value == UNDEFINED else int(self.value)

    def reset(self):
        self.value = UNDEFINED


class Scaler:
    def __init__(self, cfg, results):
        self.low, self.high = cfg['low'], cfg['high']
        self.period = cfg['period']
        self.experiment = cfg['experiment']
        self.use_all = cfg['use_all'] if self.experiment else False
        self.min_frames = cfg['min_frames'] if cfg['min_frames'] is not None else 60
        self.initial_sf = cfg['initial_sf'] if cfg['initial_sf'] is not None else 2.5
        self.sf = cfg['sf']
        self.fast_rampup = True
        self.qp = MovingAverage()
        self.drop_media = MovingAverage()
        self.drop_all = MovingAverage()
        self.smoothers = ([Smoother(cfg['alpha_high']), Smoother(cfg['alpha_low'])]
                          if self.experiment else None)
        self.observed_enough = False
        self.adapt_called = False
        self.adapt_failed = False
        self.results = results
        self.calls = []

    def interval(self):
        if self.fast_rampup:
            return self.period
        if self.experiment and not self.observed_enough:
            return self.period // 2
        if self.adapt_failed:
            return self.period // 8
        if self.sf is not None and not self.adapt_called:
            return int(self.period * self.sf)
        return int(self.period * self.initial_sf)

    def clear(self):
        self.qp.reset()
        self.drop_media.reset()
        self.drop_all.reset()
        if self.smoothers:
            for s in self.smoothers:
                s.reset()

    def qp_high(self, now):
        self.calls.append('down@%d' % now)
        ok = self.results.pop(0) if self.results else True
        if ok:
            self.clear()
        else:
            self.adapt_failed = True
        self.fast_rampup = False
        self.adapt_called = True

    def qp_low(self, now):
        self.clear()
        self.calls.append('up@%d' % now)
        self.adapt_called = True

    def check(self, now):
        self.adapt_called = False
        self.adapt_failed = False
        drops = self.drop_all if self.use_all else self.drop_media
        if drops.size() < self.min_frames:
            self.observed_enough = False
            return self.interval()
        self.observed_enough = True
        rate = drops.average()
        if rate is not None and rate >= 60:
            self.qp_high(now)
            return self.interval()
        if self.smoothers:
            hi, lo = self.smoothers[0].average(), self.smoothers[1].average()
        else:
            hi = lo = self.qp.average()
        if hi is not None and lo is not None:
            if hi > self.high:
                self.qp_high(now)
            elif lo <= self.low:
                self.qp_low(now)
        return self.interval()

    def event(self, t, kind, qp):
        if kind == 'q':
            self.drop_media.add(0)
            self.drop_all.add(0)
            self.qp.add(qp)
            if self.smoothers:
                for s in self.smoothers:
                    s.add(qp, t * 1000)
        elif kind == 'm':
            self.drop_media.add(100)
            self.drop_all.add(100)
        else:
            self.drop_all.add(100)


def opt(text, conv):
    return None if text == '-' else conv(text)


def run(tokens):
    cfg = {'low': int(tokens[0]), 'high': int(tokens[1]), 'period': int(tokens[2]),
           'experiment': tokens[3] == '1', 'alpha_high': float(tokens[4]),
           'alpha_low': float(tokens[5]), 'use_all': tokens[6] == '1',
           'min_frames': opt(tokens[7], int), 'initial_sf': opt(tokens[8], float),
           'sf': opt(tokens[9], float)}
    results = [c == '1' for c in tokens[10]]
    scaler = Scaler(cfg, results)
    events = []
    for e in tokens[11:]:
        parts = e.split(':')
        events.append((int(parts[0]), parts[1], int(parts[2]) if len(parts) > 2 else 0))
    next_check = scaler.interval()
    for t, kind, qp in events:
        while next_check <= t:
            next_check += scaler.check(next_check)
        scaler.event(t, kind, qp)
    return ' '.join(scaler.calls) if scaler.calls else '-'


def main():
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            tokens = line.split()
            if tokens:
                out.append(run(tokens))
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
