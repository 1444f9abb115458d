#!/usr/bin/python3
"""Mixing matrices between speaker layouts, transcribed from the folding rules
independently of the C++ code. Prints one line per (input, output) layout
pair: "in out w00 w01 ..." with the weights row by row (output rows, input
columns), for every pair the mixer accepts. Argument: 1 when the VoIP
adjustment (mono to the front pair only) is on, else 0."""

import math
import sys

L, R, C, LFE, BL, BR, LC, RC, BC, SL, SR = range(11)

ORDER = {
    2: {C: 0},
    3: {L: 0, R: 1},
    4: {L: 0, R: 1, BC: 2},
    5: {L: 0, R: 1, C: 2},
    6: {L: 0, R: 1, C: 2, BC: 3},
    7: {L: 0, R: 1, SL: 2, SR: 3},
    8: {L: 0, R: 1, BL: 2, BR: 3},
    9: {L: 0, R: 1, C: 2, SL: 3, SR: 4},
    10: {L: 0, R: 1, C: 2, LFE: 3, SL: 4, SR: 5},
    11: {L: 0, R: 1, C: 2, BL: 3, BR: 4},
    12: {L: 0, R: 1, C: 2, LFE: 3, BL: 4, BR: 5},
    13: {L: 0, R: 1, C: 2, SL: 3, SR: 4, BL: 5, BR: 6},
    14: {L: 0, R: 1, C: 2, LFE: 3, SL: 4, SR: 5, BL: 6, BR: 7},
    15: {L: 0, R: 1, C: 2, LFE: 3, SL: 4, SR: 5, LC: 6, RC: 7},
    16: {L: 0, R: 1},
    17: {L: 0, R: 1, LFE: 2},
    18: {L: 0, R: 1, C: 2, LFE: 3},
    19: {L: 0, R: 1, C: 2, BC: 3, LFE: 4},
    20: {L: 0, R: 1, C: 2, SL: 3, SR: 4, BC: 5},
    21: {L: 0, R: 1, SL: 2, SR: 3, LC: 4, RC: 5},
    22: {L: 0, R: 1, C: 2, BL: 3, BR: 4, BC: 5},
    23: {L: 0, R: 1, C: 2, LFE: 3, SL: 4, SR: 5, BC: 6},
    24: {L: 0, R: 1, C: 2, LFE: 3, BL: 4, BR: 5, BC: 6},
    25: {L: 0, R: 1, SL: 2, SR: 3, LC: 4, RC: 5, LFE: 6},
    26: {L: 0, R: 1, C: 2, SL: 3, SR: 4, LC: 5, RC: 6},
    27: {L: 0, R: 1, C: 2, LFE: 3, BL: 4, BR: 5, LC: 6, RC: 7},
    28: {L: 0, R: 1, C: 2, SL: 3, SR: 4, BL: 5, BR: 6, BC: 7},
    31: {L: 0, R: 1, SL: 2, SR: 3, LFE: 4},
}
H = float.fromhex("0x1.6a09e6p-1")  # 1/sqrt(2) as a 32-bit float


def matrix(inl, outl, voip):
    if inl == 11 and outl == 13:
        inl = 9
    elif inl == 12 and outl == 14:
        inl = 10
    ins, outs = ORDER[inl], ORDER[outl]
    m = [[0.0] * len(ins) for _ in outs]
    if voip and inl == 2 and len(outs) >= 2:
        m[0][0] = m[1][0] = 1.0
        return m
    todo = []
    for p in range(11):
        if p in ins:
            if p in outs:
                m[outs[p]][ins[p]] = 1.0
            else:
                todo.append(p)

    def put(a, b, w, remove):
        m[outs[b]][ins[a]] = w
        if remove and a in todo:
            todo.remove(a)

    if L in todo:
        w = 0.5 if outl == 2 and len(ins) == 2 else H
        put(L, C, w, True)
        put(R, C, w, True)
    if C in todo:
        w = 1.0 if inl == 2 else H
        put(C, L, w, False)
        put(C, R, w, True)
    for a, b, other in ((BL, BR, SL), (SL, SR, BL)):
        if a not in todo:
            continue
        side_a, side_b = (SL, SR) if a == BL else (BL, BR)
        if other in outs:
            w = H if other in ins else 1.0
            put(a, side_a, w, True)
            put(b, side_b, w, True)
        elif BC in outs:
            put(a, BC, H, True)
            put(b, BC, H, True)
        elif outl > 2:
            put(a, L, H, True)
            put(b, R, H, True)
        else:
            put(a, C, H, True)
            put(b, C, H, True)
    if BC in todo:
        if BL in outs:
            put(BC, BL, H, False)
            put(BC, BR, H, True)
        elif SL in outs:
            put(BC, SL, H, False)
            put(BC, SR, H, True)
        elif outl > 2:
            put(BC, L, H, False)
            put(BC, R, H, True)
        else:
            put(BC, C, H, True)
    if LC in todo:
        if L in outs:
            put(LC, L, H, True)
            put(RC, R, H, True)
        else:
            put(LC, C, H, True)
            put(RC, C, H, True)
    if LFE in todo:
        if C not in outs:
            put(LFE, L, H, False)
            put(LFE, R, H, True)
        else:
            put(LFE, C, H, True)
    return m


def main():
    voip = sys.argv[1] == "1"
    for inl in sorted(ORDER):
        for outl in sorted(ORDER):
            if outl == 16:
                continue
            m = matrix(inl, outl, voip)
            print(inl, outl, " ".join(repr(w) for row in m for w in row))


if __name__ == "__main__":
    main()
