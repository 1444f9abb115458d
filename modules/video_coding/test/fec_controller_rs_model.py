"""Reference table walk of the RS FEC protection controller.

Input (file named by argv[1]): one case per line: mode rtt loss limit.
Output: one line per case: delta_rate key_rate.

The set-A tables of bands 0, 1 and 3 are the tuned anchor values, rising
linearly (truncated) between them; band 2 is tuned entry by entry (it is also
the audio loss table); set B is given by ranges. Rates follow the controller's rules
for a first update (nothing published before, so no hold).
"""
import sys

SET_A = {
    0: [(1, 4), (13, 21), (26, 36), (39, 49), (51, 62), (77, 97), (102, 138), (128, 191), (131, 196)],
    1: [(1, 1), (13, 16), (26, 28), (39, 42), (51, 56), (77, 85), (102, 124), (128, 183), (135, 197)],
    2: None,  # listed in full below
    3: [(1, 0), (24, 0), (26, 1), (39, 13), (51, 22), (77, 46), (102, 76), (128, 120), (158, 197)],
}

# Band 2, loss levels 1..144: every entry an anchor.
BAND2 = [
    0, 0, 0, 1, 1, 4, 4, 4, 6, 7, 7, 7, 10, 10, 10, 10, 13, 13, 13, 15, 16, 16, 16, 19, 19, 20,
    22, 22, 23, 23, 25, 25, 25, 28, 28, 28, 29, 31, 31, 31, 31, 34, 34, 35, 36, 37, 37, 37, 40,
    40, 42, 43, 43, 46, 46, 49, 49, 49, 49, 49, 52, 52, 55, 55, 55, 58, 59, 59, 61, 61, 65, 65,
    65, 67, 68, 70, 71, 72, 73, 73, 76, 76, 78, 79, 79, 79, 82, 82, 85, 85, 88, 88, 90, 92, 92,
    95, 95, 96, 98, 104, 104, 106, 107, 107, 112, 113, 116, 117, 118, 118, 122, 122, 122, 130,
    130, 131, 132, 134, 135, 140, 142, 142, 144, 146, 146, 149, 154, 154, 155, 159, 163, 164,
    167, 171, 173, 173, 179, 179, 182, 188, 188, 188, 194, 194,
]
assert len(BAND2) == 144
SET_A[2] = [(i + 1, v) for i, v in enumerate(BAND2)]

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
