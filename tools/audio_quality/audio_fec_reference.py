#!/usr/bin/python3
"""Reference model of the audio FEC controller's arithmetic, for its tests.

Holds a transcription of the controller's tables (the 144-entry loss level
table, the step, round-trip move, burst-loss step and FEC ratio tables) and
the formulas, with the single-precision steps done in float32 as the
controller does them.

Input (the file named by the first argument): one query per line, answered by
one output line each:
    tables                      -> the loss table, then "steps", "burst", "ratio"
    param <loss> <rtt>          -> the FEC param loss and round-trip time ask for
    protected <a> <p> <ovh>     -> GetProtectedBitrate with a fixed overhead
    media <t> <p> <ovh>         -> GetMediaBitrate with a fixed overhead
    split <min> <max> <n> <budget> <ovh> -> encoder bitrate and effective level
    burst <param> <delta>       -> the burst-loss delta one evaluation gives
"""
import sys

import numpy as np

LOSS_LEVELS = [
    0, 0, 0, 1, 1, 4, 4, 4, 6, 7, 7, 7, 10, 10, 10, 10, 13, 13, 13, 15, 16, 16, 16, 19, 19, 20,
    22, 22, 23, 23, 25, 25, 25, 28, 28, 28, 29, 31, 31, 31, 31, 34, 34, 35, 36, 37, 37, 37, 40,
    40, 42, 43, 43, 46, 46, 49, 49, 49, 49, 49, 52, 52, 55, 55, 55, 58, 59, 59, 61, 61, 65, 65,
    65, 67, 68, 70, 71, 72, 73, 73, 76, 76, 78, 79, 79, 79, 82, 82, 85, 85, 88, 88, 90, 92, 92,
    95, 95, 96, 98, 104, 104, 106, 107, 107, 112, 113, 116, 117, 118, 118, 122, 122, 122, 130,
    130, 131, 132, 134, 135, 140, 142, 142, 144, 146, 146, 149, 154, 154, 155, 159, 163, 164,
    167, 171, 173, 173, 179, 179, 182, 188, 188, 188, 194, 194,
]
assert len(LOSS_LEVELS) == 144

STEPS = [25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400]
BURST_STEPS = [0, 25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400]
RATIOS = {0: (0, 1), 25: (1, 4), 50: (1, 2), 75: (3, 4), 100: (1, 1), 125: (5, 4),
          150: (3, 2), 175: (7, 4), 200: (2, 1), 250: (5, 2), 300: (3, 1), 350: (7, 2),
          400: (4, 1), 500: (5, 1), 600: (6, 1), 700: (7, 1)}
F = np.float32


def rtt_move(rtt):
    for limit, move in ((200, 0), (400, 1), (600, 2), (1000, 3), (2000, 4), (5000, 5)):
        if rtt < limit:
            return move
    return 10


def fec_param(loss, rtt):
    if loss >= 144:
        return 400
    level = LOSS_LEVELS[loss]
    c = -1 if level == 0 else next(i for i, s in enumerate(STEPS) if s >= 2 * level)
    i = c + rtt_move(rtt)
    return 0 if i < 0 else STEPS[min(i, 11)]


def protected(a, p, ovh):
    fec = F(F(p) / F(100)) * F(F(a) + F(ovh) + F(7600))
    return a + ovh + int(fec)


def media(t, p, ovh):
    share = F(F(p) / F(100))
    c = ovh + int(share * F(ovh + 7600))
    if t <= c:
        return 0
    return int(F(t - c) / (share + F(1)))


def split(lo, hi, n, budget, ovh):
    if budget < 1:
        return hi, n
    enc = min(hi, media(min(protected(hi, n, ovh), budget), n, ovh))
    if enc >= lo:
        return enc, n
    d = ovh + lo
    level = (budget - d) * 100 // (d + 7600) if d < budget else 0
    return max(min(hi, media(budget, level, ovh)), lo), level


def closest_burst_step(value):
    best = 0
    for i in range(1, len(BURST_STEPS)):
        if abs(BURST_STEPS[i] - value) < abs(BURST_STEPS[best] - value):
            best = i
    return best


def burst(param, delta):
    s = param + delta
    if s >= 300:
        return max(300 - param, 0)
    i = closest_burst_step(s)
    if i + 1 < len(BURST_STEPS):
        i += 1
    return max(min(BURST_STEPS[i], 300) - param, 0)


def main():
    out = []
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        q, v = f[0], [int(x) for x in f[1:]]
        if q == 'tables':
            out.append(' '.join(map(str, LOSS_LEVELS)))
            out.append(' '.join(map(str, STEPS)))
            out.append(' '.join(map(str, BURST_STEPS)))
            out.append(' '.join('%d:%d:%d' % (k, m, n) for k, (m, n) in sorted(RATIOS.items())))
        elif q == 'param':
            out.append(str(fec_param(*v)))
        elif q == 'protected':
            out.append(str(protected(*v)))
        elif q == 'media':
            out.append(str(media(*v)))
        elif q == 'split':
            out.append('%d %d' % split(*v))
        elif q == 'burst':
            out.append(str(burst(*v)))
        else:
            raise ValueError(q)
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
