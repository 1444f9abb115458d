#!/usr/bin/python3
"""Float32 transcription of the echo canceller's four-lane Overdrive kernel.

    /usr/bin/python3 tools/audio_quality/aec_overdrive_reference.py < cases

Input, one case per line, floats as C hex literals ("%a"):
    scaling feedback h0 .. h63 w0 .. w63 c0 .. c63
(overdrive scaling, feedback gain, 64 gains, 64 weights, 64 curve values).
Output, one line per case: the 64 result gains as float32 bit patterns in
decimal. Every operation rounds to float32, one at a time, as the SSE2
kernel does: a^b = 2^(b log2 a), log2 a = e + (y - 1) P(y) with a = y 2^e,
2^x = 2^n ((c2 f + c1) f + c0), n = trunc(x - 0.5), f = x - n.
"""
import sys

import numpy as np

F = np.float32
P = [F(-0.034436006), F(0.31821337), F(-1.2315303), F(2.5988452),
     F(-3.324199), F(3.11579)]


def pow_approx(a, b):
    bits = a.view(np.uint32)
    e = (((bits & np.uint32(0x7F800000)) >> np.uint32(23)).astype(np.int32)
         - np.int32(127)).astype(F)
    y = ((bits & np.uint32(0x007FFFFF)) | np.uint32(0x3F800000)).view(F)
    p = np.full_like(a, P[0])
    for c in P[1:]:
        p = (p * y).astype(F) + c
    log2_a = ((y - F(1)) * p).astype(F) + e
    x = (b * log2_a).astype(F)
    x = np.minimum(x, F(129.0))
    x = np.maximum(x, F(-126.99999))
    n = np.trunc((x - F(0.5)).astype(F)).astype(np.int32)
    f = (x - n.astype(F)).astype(F)
    two_n = ((n + np.int32(127)) << np.int32(23)).astype(np.int32).view(F)
    q = (F(0.33718944) * f).astype(F)
    q = ((q + F(0.6576363)).astype(F) * f).astype(F)
    q = (q + F(1.0017247)).astype(F)
    return (two_n * q).astype(F)


def main():
    for line in sys.stdin:
        values = [F(float.fromhex(v)) for v in line.split()]
        if not values:
            continue
        scaling, feedback = values[0], values[1]
        h = np.array(values[2:66], dtype=F)
        w = np.array(values[66:130], dtype=F)
        c = np.array(values[130:194], dtype=F)
        pulled = ((w * feedback).astype(F) + ((F(1) - w).astype(F) * h).astype(F)).astype(F)
        g = np.where(h > feedback, pulled, h).astype(F)
        exponent = (scaling * c).astype(F)
        out = pow_approx(g, exponent)
        print(" ".join(str(int(v)) for v in out.view(np.uint32)))


if __name__ == "__main__":
    main()
