#!/usr/bin/env python3
"""Reference values of CityHash64 (no seed) as its 1.0.x releases compute it.

Written from the published description of the algorithm, independently of the
C++ code in vexo_native/vexo/client/config/internal/city_hash_v1.cc, whose
test holds the values this script printed. Inputs are the texts listed in
INPUTS plus "a" repeated to each length in LENGTHS, so every length class
(0, 1-3, 4-8, 9-16, 17-32, 33-64, over 64 with one and several chunks) is hit.

Usage: cityhash64_v1_0_reference.py   (prints one "length hex input" per line)
"""

M = (1 << 64) - 1
K0, K1, K2, K3 = 0xc3a5c85c97cb3127, 0xb492b66fbe98f273, 0x9ae16a3b2f90404f, 0xc949d7c7509e6557
MUL = 0x9ddfea08eb382d69


def word(b, i):
    return int.from_bytes(b[i:i + 8], "little")


def half(b, i):
    return int.from_bytes(b[i:i + 4], "little")


def ror(v, s):
    v &= M
    return v if s == 0 else ((v >> s) | (v << (64 - s))) & M


def shift_mix(v):
    return (v ^ (v >> 47)) & M


def hash16(u, v):
    a = ((u ^ v) * MUL) & M
    a ^= a >> 47
    b = ((v ^ a) * MUL) & M
    b ^= b >> 47
    return (b * MUL) & M


def weak32(b, i, a, c):
    w, x, y, z = word(b, i), word(b, i + 8), word(b, i + 16), word(b, i + 24)
    a = (a + w) & M
    c = ror(c + a + z, 21)
    keep = a
    a = (a + x + y) & M
    c = (c + ror(a, 44)) & M
    return (a + z) & M, (c + keep) & M


def city64(b):
    n = len(b)
    if n == 0:
        return K2
    if n <= 3:
        y = b[0] + (b[n >> 1] << 8)
        z = n + (b[n - 1] << 2)
        return (shift_mix(((y * K2) & M) ^ ((z * K3) & M)) * K2) & M
    if n <= 8:
        return hash16((n + (half(b, 0) << 3)) & M, half(b, n - 4))
    if n <= 16:
        last = word(b, n - 8)
        return hash16(word(b, 0), ror(last + n, n)) ^ last
    if n <= 32:
        a = (word(b, 0) * K1) & M
        c = word(b, 8)
        d = (word(b, n - 8) * K2) & M
        e = (word(b, n - 16) * K0) & M
        return hash16((ror(a - c, 43) + ror(d, 30) + e) & M, (a + ror(c ^ K3, 20) - d + n) & M)
    if n <= 64:
        z = word(b, 24)
        a = (word(b, 0) + (n + word(b, n - 16)) * K0) & M
        p = ror(a + z, 52)
        q = ror(a, 37)
        a = (a + word(b, 8)) & M
        q = (q + ror(a, 7)) & M
        a = (a + word(b, 16)) & M
        vf = (a + z) & M
        vs = (p + ror(a, 31) + q) & M
        a = (word(b, 16) + word(b, n - 32)) & M
        z = word(b, n - 8)
        p = ror(a + z, 52)
        q = ror(a, 37)
        a = (a + word(b, n - 24)) & M
        q = (q + ror(a, 7)) & M
        a = (a + word(b, n - 16)) & M
        wf = (a + z) & M
        ws = (p + ror(a, 31) + q) & M
        r = shift_mix(((vf + ws) * K2 + (wf + vs) * K0) & M)
        return (shift_mix((r * K0 + vs) & M) * K2) & M
    x = word(b, n - 40)
    y = (word(b, n - 16) + word(b, n - 56)) & M
    z = hash16((word(b, n - 48) + n) & M, word(b, n - 24))
    v = weak32(b, n - 64, n, z)
    w = weak32(b, n - 32, (y + K1) & M, x)
    x = (x * K1 + word(b, 0)) & M
    for off in range(0, (n - 1) & ~63, 64):
        x = (ror(x + y + v[0] + word(b, off + 8), 37) * K1) & M
        y = (ror(y + v[1] + word(b, off + 48), 42) * K1) & M
        x ^= w[1]
        y = (y + v[0] + word(b, off + 40)) & M
        z = (ror(z + w[0], 33) * K1) & M
        v = weak32(b, off, (v[1] * K1) & M, (x + w[0]) & M)
        w = weak32(b, off + 32, (z + w[1]) & M, (y + word(b, off + 16)) & M)
        x, z = z, x
    return hash16((hash16(v[0], w[0]) + shift_mix(y) * K1 + z) & M, (hash16(v[1], w[1]) + x) & M)


INPUTS = ["", "a", "ab", "abc", "abcd", "device-0001", "0123456789abcdef",
          "f3a9c2d4-7b1e-4c8a-9d6f-2e5b8a1c0d3e2.6.1",
          "The quick brown fox jumps over the lazy dog",
          "The quick brown fox jumps over the lazy dog, then naps in the afternoon sun."]
LENGTHS = [8, 9, 17, 33, 64, 65, 128, 129, 200]

if __name__ == "__main__":
    for text in INPUTS + ["a" * n for n in LENGTHS]:
        data = text.encode()
        print(len(data), "0x%016x" % city64(data), repr(text))
