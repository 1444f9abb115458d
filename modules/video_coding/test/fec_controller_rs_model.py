"""Reference table walk of the RS FEC protection controller.

Input (file named by argv[1]): one case per line: mode rtt loss limit.
Output: one line per case: delta_rate key_rate.

The set-A tables are the tuned anchor values, rising linearly (truncated)
between them; set B is given by ranges. Rates follow the controller's rules
for a first update (nothing published before, so no hold).
"""
import sys

SET_A = {
    0: [(1, 4), (13, 21), (26, 36), (39, 49), (51, 62), (77, 97), (102, 138), (128, 191), (131, 196)],
    1: [(1, 1), (13, 16), (26, 28), (39, 42), (51, 56), (77, 85), (102, 124), (128, 183), (135, 197)],
    2: [(1, 0), (2, 0), (3, 0), (4, 1), (5, 1), (6, 4), (7, 4), (8, 4), (9, 6), (10, 7), (13, 10),
        (26, 20), (39, 31), (51, 42), (77, 71), (102, 106), (128, 154), (142, 188), (143, 194),
        (144, 194)],
    3: [(1, 0), (24, 0), (26, 1), (39, 13), (51, 22), (77, 46), (102, 76), (128, 120), (158, 197)],
}

SET_B = {
    0: [(25, 33), (50, 50), (100, 100)],
    1: [(37, 33), (75, 50), (100, 100)],
    2: [(11, 20), (37, 25), (50, 33), (75, 50), (100, 100)],
    3: [(11, 16), (37, 20), (50, 25), (75, 50), (100, 100)],
}


def band(rtt):
    if rtt > 150:
        return 0
    if rtt > 100:
        return 1
    if rtt > 50:
        return 2
    return 3


def factor_a(b, level):
    anchors = SET_A[b]
    if level > anchors[-1][0]:
        return 200
    for (l0, f0), (l1, f1) in zip(anchors, anchors[1:]):
        if l0 <= level <= l1:
            # Integer arithmetic, truncating like the controller.
            return f0 + (f1 - f0) * (level - l0) // (l1 - l0)
    raise ValueError(level)


def factor_b(b, level):
    if level > 100:
        return 100
    for top, value in SET_B[b]:
        if level <= top:
            return value
    raise ValueError(level)


def rates(mode, rtt, loss, limit):
    if loss == 0:
        factor = 0
    elif mode < 2:
        factor = factor_a(band(rtt), loss)
    else:
        # First update: the smoothed loss is 0.1 * loss, below the loss itself.
        factor = factor_b(band(rtt), loss)
    base = int(limit * factor / 100)
    delta = base * 255 // 100
    key = int(base * 1.5 * 255 / 100) if mode >= 2 else base * 510 // 100
    return delta, key


def main():
    out = []
    with open(sys.argv[1]) as cases:
        for line in cases:
            if not line.strip():
                continue
            mode, rtt, loss, limit = (int(x) for x in line.split())
            out.append("%d %d" % rates(mode, rtt, loss, limit))
    print("\n".join(out))


main()
