#!/usr/bin/python3
"""numpy model of the mobile echo controller's channel-gain update.

    /usr/bin/python3 tools/audio_quality/aecm_channel_reference.py < blocks

The adaptive channel (65 bins, Q28 in 32 bits) follows the noisy near-end
magnitude spectrum Dn (Q dfaNoisyQDomain) from the delay-aligned far-end
spectrum X (Q far_q) with an NLMS step of 2^-mu, every quantity kept in the
32-bit word and Q domain the controller uses.

Input: the first line holds the 65 starting channel values; then one block a
line: "far_q dfa_q mu X0..X64 Dn0..Dn64". Output: the channel after every
block, 65 integers a line.
"""
import sys

import numpy as np

RESOLUTION_CHANNEL32 = 28
CHANNEL_VAD = 16
INT32_MAX = 2**31 - 1
INT32_MIN = -2**31


def to_int32(v):
    return int(np.array(v & 0xFFFFFFFF, dtype=np.uint32).view(np.int32))


def norm_u32(v):
    return 0 if v == 0 else 32 - int(v).bit_length()


def norm_w32(v):
    if v == 0:
        return 0
    magnitude = (~v) & 0xFFFFFFFF if v < 0 else v
    return 32 - int(magnitude).bit_length() - 1


def shift_u32(v, s):
    if s >= 0:
        return (v << s) & 0xFFFFFFFF if s < 32 else 0
    return v >> -s if -s < 32 else 0


def shift_w32(v, s):
    if s >= 0:
        return to_int32((v << s) & 0xFFFFFFFF) if s < 32 else 0
    return v >> -s if -s < 32 else (-1 if v < 0 else 0)


def div_w32_w16(num, den):
    if den == 0:
        return INT32_MAX
    q = abs(num) // abs(den)
    return q if (num >= 0) == (den > 0) else -q


def update(channel, far_q, dfa_q_domain, mu, far, dfa):
    for i in range(65):
        x = int(far[i])
        ch = int(channel[i])
        zc = norm_u32(ch & 0xFFFFFFFF)
        zf = norm_u32(x)
        if zc + zf >= 32:
            p = (ch * x) & 0xFFFFFFFF
            sc = 0
        else:
            sc = 32 - zc - zf
            p = 0 if sc >= 32 else (((ch & 0xFFFFFFFF) >> sc) * x) & 0xFFFFFFFF
        zn = norm_u32(p)
        zd = norm_u32(int(dfa[i])) if dfa[i] else 32
        u = zd - 2 + dfa_q_domain - RESOLUTION_CHANNEL32 - far_q + sc
        if zn > u + 1:
            xq, dq = u, zd - 2
        else:
            xq = zn - 2
            dq = RESOLUTION_CHANNEL32 + far_q - dfa_q_domain - sc + xq
        err = to_int32((shift_u32(int(dfa[i]), dq) - shift_u32(p, xq)) & 0xFFFFFFFF)
        if err == 0 or x <= (CHANNEL_VAD << far_q):
            continue
        ze = norm_w32(err)
        if ze + zf >= 32:
            g = err * x
            sn = 0
        else:
            sn = 32 - ze - zf
            g = (err >> sn) * x if err > 0 else -((-err >> sn) * x)
        g = div_w32_w16(to_int32(g & 0xFFFFFFFF), i + 1)
        r = sn + sc - xq - mu - 2 * (30 - zf)
        step = INT32_MAX if norm_w32(g) < r else shift_w32(g, r)
        ch = max(min(ch + step, INT32_MAX), INT32_MIN)
        channel[i] = max(ch, 0)
    return channel


def main():
    lines = [l.split() for l in sys.stdin if l.strip()]
    channel = [int(v) for v in lines[0]]
    for fields in lines[1:]:
        far_q, dfa_q, mu = (int(v) for v in fields[:3])
        far = [int(v) for v in fields[3:68]]
        dfa = [int(v) for v in fields[68:133]]
        channel = update(channel, far_q, dfa_q, mu, far, dfa)
        print(" ".join(str(v) for v in channel))


if __name__ == "__main__":
    main()
