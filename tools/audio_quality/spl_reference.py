#!/usr/bin/python3
"""Integer models of the fixed-point audio routines, for bit-exact checks.

Each model follows the written definitions of the routines in plain Python
integers (with explicit 32-bit wrapping and 16-bit saturation where the
definitions have them), independently of the C++ code. The input file holds
cases, one per two lines:

    <routine> <parameters...>
    <input integers...>

and the script prints one line of output integers per case.
"""
import sys
from math import gcd


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def i16(v):
    v &= 0xFFFF
    return v - (1 << 16) if v & 0x8000 else v


def sat16(v):
    return max(-32768, min(32767, v))


def sat32(v):
    return max(-(1 << 31), min((1 << 31) - 1, v))


def norm_w32(v):
    if v == 0:
        return 0
    if v < 0:
        v = ~v
    return 31 - v.bit_length()


def norm_u32(v):
    return 0 if v == 0 else 32 - v.bit_length()


def div_w32_w16(num, den):
    if den == 0:
        return (1 << 31) - 1
    q = abs(num) // abs(den)
    return q if (num < 0) == (den < 0) else -q


# ---- Square root and division.

def spl_sqrt(value):
    a = abs(value)
    if a == 1 << 31:
        a = (1 << 31) - 1
    if a == 0:
        return 0
    sh = norm_w32(a)
    a = wrap32(a << sh)
    a = a + 32768 if a < 2147450880 else 2147483647
    x_norm = i16(a >> 16)
    nshift = sh // 2
    x_in = abs(x_norm << 16)
    if x_in == 1 << 31:
        x_in = (1 << 31) - 1
    x_half = i16((x_in // 2 - (1 << 30)) >> 16)
    x2 = 2 * x_half * x_half
    b = x_in // 2 + (1 << 30) - x2 // 2
    t4 = i16((2 * ((wrap32(-x2) >> 16) ** 2)) >> 16)
    b = wrap32(b - 40960 * t4)
    t5 = i16((2 * x_half * t4) >> 16)
    b = wrap32(b + 57344 * t5)
    b = wrap32(b + x_half * i16(x2 >> 16))
    b = wrap32(b + 32768)
    if sh % 2 == 0:
        t = i16(b >> 16)
        a = ((46340 * t + 32768) & 0x7FFF0000) >> 15
    else:
        a = b >> 16
    return (a & 0xFFFF) >> nshift


def hi_low(v):
    hi = i16(v >> 16)
    return hi, i16(wrap32(v - (hi << 16)) >> 1)


def div_w32_hi_low(num, den_hi, den_low):
    approx = i16(div_w32_w16(536870911, den_hi))
    t = wrap32(2147483647 - wrap32(2 * wrap32(den_hi * approx + ((den_low * approx) >> 15))))
    t_hi, t_low = hi_low(t)
    r = wrap32(2 * wrap32(t_hi * approx + ((t_low * approx) >> 15)))
    r_hi, r_low = hi_low(r)
    n_hi, n_low = hi_low(num)
    q = wrap32(n_hi * r_hi + ((n_hi * r_low) >> 15) + ((n_low * r_hi) >> 15))
    return wrap32(q << 3)


# ---- Levinson recursion: every quantity as high and low halves.

def join(parts):
    return wrap32((parts[0] << 16) + (parts[1] << 1))


def mul_hi_low(a, b):
    return wrap32(wrap32(a[0] * b[0] + ((a[0] * b[1]) >> 15) + ((a[1] * b[0]) >> 15)) << 1)


def one_minus_square(k):
    sq = wrap32(wrap32((k[0] * k[1]) >> 14) + k[0] * k[0]) << 1
    sq = wrap32(sq)
    sq = (1 << 31) - 1 if sq == -(1 << 31) else abs(sq)
    return wrap32(2147483647 - sq)


def levinson(R, order):
    norm = norm_w32(R[0])
    r = [hi_low(wrap32(x << norm)) for x in R]
    K = [0] * order
    r1 = join(r[1])
    k = div_w32_hi_low(min(abs(r1), (1 << 31) - 1), r[0][0], r[0][1])
    if r1 > 0:
        k = -k
    kp = hi_low(k)
    K[0] = kp[0]
    a = [None] * (order + 1)
    a[1] = hi_low(k >> 4)
    alpha = mul_hi_low(r[0], hi_low(one_minus_square(kp)))
    aexp = norm_w32(alpha)
    ap = hi_low(wrap32(alpha << aexp))
    for i in range(2, order + 1):
        s = 0
        for j in range(1, i):
            s = wrap32(s + mul_hi_low(r[j], a[i - j]))
        s = wrap32(wrap32(s << 4) + join(r[i]))
        q = div_w32_hi_low(min(abs(s), (1 << 31) - 1), ap[0], ap[1])
        if s > 0:
            q = -q
        if aexp <= norm_w32(q) or q == 0:
            q = wrap32(q << aexp)
        else:
            q = (1 << 31) - 1 if q > 0 else -(1 << 31)
        kp = hi_low(q)
        K[i - 1] = kp[0]
        if abs(kp[0]) > 32750:
            return 0, None, K
        upd = [None] * (i + 1)
        for j in range(1, i):
            upd[j] = hi_low(wrap32(join(a[j]) + mul_hi_low(kp, a[i - j])))
        upd[i] = hi_low(q >> 4)
        nxt = mul_hi_low(ap, hi_low(one_minus_square(kp)))
        nn = norm_w32(nxt)
        ap = hi_low(wrap32(nxt << nn))
        aexp += nn
        for j in range(1, i + 1):
            a[j] = upd[j]
    A = [4096] + [i16(wrap32(wrap32(join(a[i]) << 1) + 32768) >> 16) for i in range(1, order + 1)]
    return 1, A, K


# ---- The high-precision all-pole filter.

def filter_ar(A, x, state, state_low):
    out, out_low = [], []
    L = len(state)
    for i in range(len(x)):
        o = wrap32(x[i] << 12)
        ol = 0
        for j in range(1, len(A)):
            if j <= i:
                o = wrap32(o - A[j] * out[i - j])
                ol = wrap32(ol - A[j] * out_low[i - j])
            else:
                o = wrap32(o - A[j] * state[L - (j - i)])
                ol = wrap32(ol - A[j] * state_low[L - (j - i)])
        o = wrap32(o + (ol >> 12))
        y = i16(wrap32(o + 2048) >> 12)
        out.append(y)
        out_low.append(i16(wrap32(o - (y << 12))))
    if len(x) >= L:
        state[:] = out[len(x) - L:]
        state_low[:] = out_low[len(x) - L:]
    else:
        state[:] = state[len(x):] + out
        state_low[:] = state_low[len(x):] + out_low
    return out, out_low


# ---- QMF bank.

def qmf_cascade(data, coefs, state):
    for s, a in enumerate(coefs):
        last_in, last_out = state[2 * s], state[2 * s + 1]
        for n in range(len(data)):
            d = sat32(data[n] - last_out)
            y = wrap32(last_in + ((d * a) >> 16))
            last_in = data[n]
            data[n] = y
            last_out = y
        state[2 * s], state[2 * s + 1] = last_in, last_out


QMF1 = [6418, 36982, 57261]
QMF2 = [21333, 49062, 63010]


def qmf_analysis(x, s1, s2):
    even = [v << 10 for v in x[0::2]]
    odd = [v << 10 for v in x[1::2]]
    qmf_cascade(odd, QMF1, s1)
    qmf_cascade(even, QMF2, s2)
    low = [sat16((f1 + f2 + 1024) >> 11) for f1, f2 in zip(odd, even)]
    high = [sat16((f1 - f2 + 1024) >> 11) for f1, f2 in zip(odd, even)]
    return low, high


def qmf_synthesis(low, high, s1, s2):
    first = [(l + h) << 10 for l, h in zip(low, high)]
    second = [(l - h) << 10 for l, h in zip(low, high)]
    qmf_cascade(first, QMF2, s1)
    qmf_cascade(second, QMF1, s2)
    out = []
    for f, s in zip(first, second):
        out.append(sat16((s + 512) >> 10))
        out.append(sat16((f + 512) >> 10))
    return out


# ---- Fixed-ratio resampling.

C1 = [3284, 24441, 49528]
C2 = [12199, 37471, 60255]
SET_A = [3050, 9368, 15063]
SET_B = [821, 6110, 12382]


def allpass_q16(x, c, st, o):
    t1 = wrap32(st[o + 0] + ((wrap32(x - st[o + 1]) * c[0]) >> 16))
    st[o + 0] = x
    t2 = wrap32(st[o + 1] + ((wrap32(t1 - st[o + 2]) * c[1]) >> 16))
    st[o + 1] = t1
    st[o + 3] = wrap32(st[o + 2] + ((wrap32(t2 - st[o + 3]) * c[2]) >> 16))
    st[o + 2] = t2
    return st[o + 3]


def toward_zero14(v):
    s = v >> 14
    return s + 1 if s < 0 else s


def allpass_q14(x, a, st, o):
    d = wrap32(x - st[o + 1] + 8192) >> 14
    t1 = wrap32(st[o + 0] + d * a[0])
    st[o + 0] = x
    d = toward_zero14(wrap32(t1 - st[o + 2]))
    t2 = wrap32(st[o + 1] + d * a[1])
    st[o + 1] = t1
    d = toward_zero14(wrap32(t2 - st[o + 3]))
    st[o + 3] = wrap32(st[o + 2] + d * a[2])
    st[o + 2] = t2
    return st[o + 3]


def q15(x):
    return wrap32((x << 15) + 16384)


def downsample_by2(x, st):
    return [sat16(wrap32(allpass_q16(wrap32(x[2 * i] << 10), C2, st, 0) +
                         allpass_q16(wrap32(x[2 * i + 1] << 10), C1, st, 4) + 1024) >> 11)
            for i in range(len(x) // 2)]


def upsample_by2(x, st):
    out = []
    for v in x:
        out.append(sat16(wrap32(allpass_q16(wrap32(v << 10), C1, st, 0) + 512) >> 10))
        out.append(sat16(wrap32(allpass_q16(wrap32(v << 10), C2, st, 4) + 512) >> 10))
    return out


def down_by2_short_to_int(x, st):
    return [wrap32((allpass_q14(q15(x[2 * i]), SET_A, st, 0) >> 1) +
                   (allpass_q14(q15(x[2 * i + 1]), SET_B, st, 4) >> 1)) for i in range(len(x) // 2)]


def down_by2_int_to_short(x, st):
    return [sat16(wrap32((allpass_q14(x[2 * i], SET_A, st, 0) >> 1) +
                         (allpass_q14(x[2 * i + 1], SET_B, st, 4) >> 1)) >> 15)
            for i in range(len(x) // 2)]


def up_by2_short_to_int(x, st):
    out = []
    for v in x:
        out.append(allpass_q14(q15(v), SET_B, st, 4) >> 15)
        out.append(allpass_q14(q15(v), SET_A, st, 0) >> 15)
    return out


def up_by2_int_to_short(x, st):
    out = []
    for v in x:
        out.append(sat16(allpass_q14(v, SET_B, st, 4) >> 15))
        out.append(sat16(allpass_q14(v, SET_A, st, 0) >> 15))
    return out


def lp_by2(xq, st):
    out = []
    prev_odd = st[12]
    for i in range(len(xq) // 2):
        even, odd = xq[2 * i], xq[2 * i + 1]
        a0 = allpass_q14(prev_odd, SET_A, st, 0)
        b0 = allpass_q14(even, SET_B, st, 4)
        out.append(wrap32((a0 >> 1) + (b0 >> 1)) >> 15)
        a1 = allpass_q14(even, SET_A, st, 8)
        b1 = allpass_q14(odd, SET_B, st, 12)
        out.append(wrap32((a1 >> 1) + (b1 >> 1)) >> 15)
        prev_odd = odd
    return out


R48_32 = [[778, -2050, 1087, 23285, 12903, -3783, 441, 222]]
R48_32.append(R48_32[0][::-1])
R32_24 = [[767, -2362, 2434, 24406, 10620, -3838, 721, 90],
          [386, -381, -2646, 19062, 19062, -2646, -381, 386]]
R32_24.append(R32_24[0][::-1])
R44_32 = [[117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138],
          [-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91],
          [50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53],
          [-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126]]
R32_22 = [[127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154],
          [-39, 230, -830, 2785, 32366, -2324, 760, -218, 38],
          [117, -663, 2222, -6133, 26634, 13070, -3174, 831, -137],
          [-77, 457, -1677, 5958, 31175, -4136, 1405, -408, 71],
          [98, -560, 1900, -5406, 29240, 9423, -2480, 663, -110]]


def fwd(row, x, a):
    return wrap32(16384 + sum(row[k] * x[a + k] for k in range(len(row))))


def bwd(row, x, b):
    return wrap32(16384 + sum(row[k] * x[b - k] for k in range(len(row))))


def poly_48_32(x, blocks):
    out = []
    for b in range(blocks):
        o = 3 * b
        out += [fwd(R48_32[0], x, o), fwd(R48_32[1], x, o + 1)]
    return out


def poly_32_24(x, blocks):
    out = []
    for b in range(blocks):
        o = 4 * b
        out += [fwd(R32_24[j], x, o + j) for j in range(3)]
    return out


def poly_44_32(x, blocks):
    out = []
    for b in range(blocks):
        o = 11 * b
        y = [0] * 8
        y[0] = wrap32((x[o + 3] << 15) + 16384)
        y[4] = fwd(R44_32[3], x, o + 5)
        for p, q, row, a, bb in ((1, 7, 0, 0, 17), (2, 6, 1, 2, 15), (3, 5, 2, 3, 14)):
            y[p] = fwd(R44_32[row], x, o + a)
            y[q] = bwd(R44_32[row], x, o + bb)
        out += y
    return out


def poly_32_22(x, blocks, to_short):
    out = []
    for b in range(blocks):
        o = 16 * b
        y = [0] * 11
        y[0] = wrap32((x[o + 3] << 15) + 16384)
        for p, q, row, a, bb in ((1, 10, 0, 0, 22), (2, 9, 1, 2, 20), (3, 8, 2, 3, 19),
                                 (4, 7, 3, 5, 17), (5, 6, 4, 6, 16)):
            y[p] = fwd(R32_22[row], x, o + a)
            y[q] = bwd(R32_22[row], x, o + bb)
        if to_short:
            y = [sat16(x[o + 3])] + [sat16(v >> 15) for v in y[1:]]
        out += y
    return out


def with_history(new, hist):
    data = hist[-8:] + new
    hist[:] = new[-8:]
    return data


class Chain:
    """One chain with its state records, fed frame after frame."""

    def __init__(self, name):
        self.name = name
        self.s = [[0] * 16 for _ in range(4)]

    def frame(self, x):
        s = self.s
        n = self.name
        if n == "48to16":
            t = lp_by2([q15(v) for v in x], s[0])
            t = poly_48_32(with_history(t, s[1]), 160)
            return down_by2_int_to_short(t, s[2])
        if n == "16to48":
            t = up_by2_short_to_int(x, s[0])
            t = poly_32_24(with_history(t, s[1]), 80)
            return up_by2_int_to_short(t, s[2])
        if n == "48to8":
            t = down_by2_short_to_int(x, s[0])
            t = lp_by2(t, s[1])
            t = poly_48_32(with_history(t, s[2]), 80)
            return down_by2_int_to_short(t, s[3])
        out = []
        if n == "22to16":
            for b in range(5):
                t = up_by2_short_to_int(x[44 * b:44 * b + 44], s[0])
                t = poly_44_32(with_history(t, s[1]), 8)
                out += down_by2_int_to_short(t, s[2])
        elif n == "16to22":
            for b in range(4):
                t = up_by2_short_to_int(x[40 * b:40 * b + 40], s[0])
                out += poly_32_22(with_history(t, s[1]), 5, True)
        elif n == "22to8":
            for b in range(2):
                t = lp_by2([q15(v) for v in x[110 * b:110 * b + 110]], s[0])
                t = poly_44_32(with_history(t, s[1]), 10)
                out += down_by2_int_to_short(t, s[2])
        elif n == "8to22":
            for b in range(2):
                t = up_by2_short_to_int(x[40 * b:40 * b + 40], s[0])
                t = poly_32_22(with_history(t, s[1]), 5, False)
                out += up_by2_int_to_short(t, s[2])
        return out


CHAIN_INPUT = {"48to16": 480, "16to48": 160, "48to8": 480, "22to16": 220,
               "16to22": 160, "22to8": 220, "8to22": 80}


# ---- The fixed-ratio 16-bit resampler: its modes as cascades of the stages
# above, each stage with its own state carried across pushes.

RESAMPLER_MODES = {
    (1, 1): [], (1, 2): ["up"], (1, 3): ["16to48"], (1, 4): ["up", "up"],
    (1, 6): ["up", "16to48"], (1, 12): ["up", "up", "16to48"],
    (2, 3): ["16to48", "down"], (2, 11): ["up", "8to22"], (4, 11): ["8to22"],
    (8, 11): ["16to22"], (11, 16): ["up", "22to16"], (11, 32): ["up", "22to16", "up"],
    (2, 1): ["down"], (3, 1): ["48to16"], (4, 1): ["down", "down"],
    (6, 1): ["48to16", "down"], (12, 1): ["48to16", "down", "down"],
    (3, 2): ["up", "48to16"], (11, 2): ["22to8", "down"], (11, 4): ["22to8"],
    (11, 8): ["22to16"],
}


class FixedResampler:
    def __init__(self, in_rate, out_rate):
        g = gcd(in_rate, out_rate)
        self.stages = []
        for name in RESAMPLER_MODES[(in_rate // g, out_rate // g)]:
            self.stages.append((name, [0] * 8 if name in ("up", "down") else Chain(name)))

    def push(self, x):
        for name, st in self.stages:
            if name == "up":
                x = upsample_by2(x, st)
            elif name == "down":
                x = downsample_by2(x, st)
            else:
                size = CHAIN_INPUT[name]
                out = []
                for b in range(0, len(x), size):
                    out += st.frame(x[b:b + size])
                x = out
        return x


# ---- Voice activity detector features.

def get_scaling_square(x, times):
    largest = 0
    for v in x:
        m = i16(-v) if v < 0 else v
        largest = max(largest, m)
    if largest == 0:
        return 0
    t = norm_w32(largest * largest)
    b = times.bit_length()
    return b - t if b > t else 0


def energy(x):
    s = get_scaling_square(x, len(x))
    return wrap32(sum((v * v) >> s for v in x)), s


class VadFeatures:
    def __init__(self):
        self.upper = [0] * 5
        self.lower = [0] * 5
        self.hp = [0] * 4

    @staticmethod
    def allpass(x, c, state):
        s = wrap32(state << 16)
        out = []
        for v in x:
            y = i16(wrap32(s + c * v) >> 16)
            out.append(y)
            s = wrap32(wrap32((v << 14) - c * y) << 1)
        return out, i16(s >> 16)

    def split(self, x, idx):
        hp, self.upper[idx] = self.allpass(x[0::2], 20972, self.upper[idx])
        lp, self.lower[idx] = self.allpass(x[1::2], 5571, self.lower[idx])
        return [i16(u - l) for u, l in zip(hp, lp)], [i16(u + l) for u, l in zip(hp, lp)]

    def highpass(self, x):
        st = self.hp
        out = []
        for v in x:
            acc = 6631 * v - 13262 * st[0] + 6631 * st[1]
            st[1] = st[0]
            st[0] = v
            acc += 7756 * st[2] - 5620 * st[3]
            st[3] = st[2]
            st[2] = i16(acc >> 14)
            out.append(st[2])
        return out

    def log_energy(self, x, offset):
        e, r = energy(x)
        e &= 0xFFFFFFFF
        if e == 0:
            return offset
        n = 17 - norm_u32(e)
        r += n
        e = (e << -n) & 0xFFFFFFFF if n < 0 else e >> n
        log2 = i16(14336 + ((e & 0x3FFF) >> 4))
        f = i16(((24660 * log2) >> 19) + ((r * 24660) >> 9))
        f = max(0, f)
        f = i16(f + offset)
        if self.total <= 10:
            self.total = i16(self.total + (11 if r >= 0 else i16(e >> -r)))
        return f

    def frame(self, x):
        self.total = 0
        f = [0] * 6
        hp120, lp120 = self.split(x, 0)
        hp60, lp60 = self.split(hp120, 1)
        f[5] = self.log_energy(hp60, 176)
        f[4] = self.log_energy(lp60, 176)
        hp60, lp60 = self.split(lp120, 2)
        f[3] = self.log_energy(hp60, 176)
        hp120, lp120 = self.split(lp60, 3)
        f[2] = self.log_energy(hp120, 272)
        hp60, lp60 = self.split(lp120, 4)
        f[1] = self.log_energy(hp60, 368)
        f[0] = self.log_energy(self.highpass(lp60), 368)
        return f + [self.total]


# ---- Voice activity detector decision (Gaussian mixtures, update, hangover).

NOISE_W = [34, 62, 72, 66, 53, 25, 94, 66, 56, 62, 75, 103]
SPEECH_W = [48, 82, 45, 87, 50, 47, 80, 46, 83, 41, 78, 81]
NOISE_M0 = [6738, 4892, 7065, 6715, 6771, 3369, 7646, 3863, 7820, 7266, 5020, 4362]
SPEECH_M0 = [8306, 10085, 10078, 11823, 11843, 6309, 9473, 9571, 10879, 7581, 8180, 7483]
NOISE_S0 = [378, 1064, 493, 582, 688, 593, 474, 697, 475, 688, 421, 455]
SPEECH_S0 = [555, 505, 567, 524, 585, 1231, 509, 828, 492, 1540, 1079, 850]
SPECTRUM_W = [6, 8, 10, 12, 14, 16]
MIN_DIFF = [544, 544, 576, 576, 576, 576]
MAX_SPEECH = [11392, 11392, 11520, 11520, 11520, 11520]
MAX_NOISE = [9216, 9088, 8960, 8832, 8704, 8576]
MODES = {  # over_hang_max_1, over_hang_max_2, individual, total per 10/20/30 ms
    0: ([8, 4, 3], [14, 7, 5], [24, 21, 24], [57, 48, 57]),
    1: ([8, 4, 3], [14, 7, 5], [37, 32, 37], [100, 80, 100]),
    2: ([6, 3, 2], [9, 5, 3], [82, 78, 82], [285, 260, 285]),
    3: ([6, 3, 2], [9, 5, 3], [94, 94, 94], [1100, 1050, 1100]),
}


def div_toward_zero(x, y):
    q = abs(x) // abs(y)
    return q if (x >= 0) == (y > 0) else -q


def gaussian(x, m, s):
    inv = i16(div_w32_w16(131072 + (s >> 1), s))
    inv2 = i16(((inv >> 2) ** 2) >> 2)
    d = i16(i16(x << 3) - m)
    delta = i16((inv2 * d) >> 10)
    t = (delta * d) >> 9
    value = 0
    if t < 22005:
        u = i16(-i16((5909 * t) >> 12))
        value = (0x400 | (u & 0x3FF)) >> ((i16(~u) >> 10) + 1)
    return inv * value, delta


class VadModel:
    def __init__(self, mode):
        self.features = VadFeatures()
        self.nm, self.sm = NOISE_M0[:], SPEECH_M0[:]
        self.ns, self.ss = NOISE_S0[:], SPEECH_S0[:]
        self.frame_counter = 0
        self.over_hang = 0
        self.num_of_speech = 0
        self.ages = [[0] * 16 for _ in range(6)]
        self.low = [[10000] * 16 for _ in range(6)]
        self.mean_value = [1600] * 6
        self.mode = MODES[mode]

    def low_percentile(self, value, c):
        ages, low = self.ages[c], self.low[c]
        i = 0
        while i < 16:
            if ages[i] != 100:
                ages[i] += 1
                i += 1
            else:
                del ages[i]
                del low[i]
                ages.append(101)
                low.append(10000)
                i += 1  # the entry moved into this place is not aged now
        for pos in range(16):
            if value < low[pos]:
                low.insert(pos, value)
                ages.insert(pos, 1)
                del low[16:]
                del ages[16:]
                break
        if self.frame_counter > 2:
            median = low[2]
        elif self.frame_counter > 0:
            median = low[0]
        else:
            median = 1600
        alpha = 0
        if self.frame_counter > 0:
            alpha = 6553 if median < self.mean_value[c] else 32439
        self.mean_value[c] = i16(((alpha + 1) * self.mean_value[c] + (32767 - alpha) * median
                                  + 16384) >> 15)
        return self.mean_value[c]

    def frame(self, x):
        values = self.features.frame(x)
        f, total = values[:6], values[6]
        li = {80: 0, 160: 1, 240: 2}[len(x)]
        oh1, oh2, individual, total_thr = [t[li] for t in self.mode]
        flag = 0
        if total > 10:
            dn, ds = [0] * 12, [0] * 12
            ngp, sgp = [0] * 12, [0] * 12
            llr_sum = 0
            for c in range(6):
                pn, ps = [0, 0], [0, 0]
                for k in range(2):
                    g = c + 6 * k
                    p, dn[g] = gaussian(f[c], self.nm[g], self.ns[g])
                    pn[k] = NOISE_W[g] * p
                    p, ds[g] = gaussian(f[c], self.sm[g], self.ss[g])
                    ps[k] = SPEECH_W[g] * p
                h0, h1 = pn[0] + pn[1], ps[0] + ps[1]
                llr = (31 if h0 == 0 else norm_w32(h0)) - (31 if h1 == 0 else norm_w32(h1))
                llr_sum += llr * SPECTRUM_W[c]
                if llr * 4 > individual:
                    flag = 1
                if (h0 >> 12) > 0:
                    ngp[c] = i16(div_w32_w16((pn[0] & ~0xFFF) << 2, h0 >> 12))
                    ngp[c + 6] = 16384 - ngp[c]
                else:
                    ngp[c] = 16384
                if (h1 >> 12) > 0:
                    sgp[c] = i16(div_w32_w16((ps[0] & ~0xFFF) << 2, h1 >> 12))
                    sgp[c + 6] = 16384 - sgp[c]
            if llr_sum >= total_thr:
                flag = 1
            maxspe = 12800
            for c in range(6):
                minimum = self.low_percentile(f[c], c)
                noise_mean = sum(self.nm[c + 6 * k] * NOISE_W[c + 6 * k] for k in range(2))
                for k in range(2):
                    g = c + 6 * k
                    nmk, smk, nsk, ssk = self.nm[g], self.sm[g], self.ns[g], self.ss[g]
                    nmk2 = nmk
                    if not flag:
                        delt = i16((ngp[g] * dn[g]) >> 11)
                        nmk2 = i16(nmk + i16((delt * 655) >> 22))
                    ndelt = i16((minimum << 4) - i16(noise_mean >> 6))
                    nmk3 = i16(nmk2 + i16((ndelt * 154) >> 9))
                    nmk3 = min(max(nmk3, (k + 5) << 7), (72 + k - c) << 7)
                    self.nm[g] = nmk3
                    if flag:
                        delt = i16((sgp[g] * ds[g]) >> 11)
                        step = i16((delt * 6554) >> 21)
                        smk2 = i16(smk + ((step + 1) >> 1))
                        smk2 = min(max(smk2, [640, 768][k]), maxspe + 640)
                        self.sm[g] = smk2
                        e = ((ds[g] * i16(f[c] - i16((smk + 4) >> 3))) >> 3) - 4096
                        v = wrap32((sgp[g] >> 2) * e) >> 4
                        q = i16(div_toward_zero(v, i16(ssk * 10)))
                        self.ss[g] = max(384, i16(ssk + (i16(q + 128) >> 8)))
                    else:
                        e = ((dn[g] * i16(f[c] - (nmk >> 3))) >> 3) - 4096
                        v = wrap32(((ngp[g] + 2) >> 2) * e) >> 14
                        q = i16(div_toward_zero(v, nsk))
                        self.ns[g] = max(384, i16(nsk + (i16(q + 32) >> 6)))
                noise_mean = sum(self.nm[c + 6 * k] * NOISE_W[c + 6 * k] for k in range(2))
                speech_mean = sum(self.sm[c + 6 * k] * SPEECH_W[c + 6 * k] for k in range(2))
                diff = i16(i16(speech_mean >> 9) - i16(noise_mean >> 9))
                if diff < MIN_DIFF[c]:
                    short = MIN_DIFF[c] - diff
                    up, down = i16((13 * short) >> 2), i16((3 * short) >> 2)
                    for k in range(2):
                        self.sm[c + 6 * k] = i16(self.sm[c + 6 * k] + up)
                        self.nm[c + 6 * k] = i16(self.nm[c + 6 * k] - down)
                    noise_mean = sum(self.nm[c + 6 * k] * NOISE_W[c + 6 * k] for k in range(2))
                    speech_mean = sum(self.sm[c + 6 * k] * SPEECH_W[c + 6 * k] for k in range(2))
                maxspe = MAX_SPEECH[c]
                excess = i16(speech_mean >> 7)
                if excess > maxspe:
                    for k in range(2):
                        self.sm[c + 6 * k] = i16(self.sm[c + 6 * k] - (excess - maxspe))
                excess = i16(noise_mean >> 7)
                if excess > MAX_NOISE[c]:
                    for k in range(2):
                        self.nm[c + 6 * k] = i16(self.nm[c + 6 * k] - (excess - MAX_NOISE[c]))
            self.frame_counter += 1
        if not flag:
            if self.over_hang > 0:
                flag = 2 + self.over_hang
                self.over_hang -= 1
            self.num_of_speech = 0
        else:
            self.num_of_speech += 1
            if self.num_of_speech > 6:
                self.num_of_speech = 6
                self.over_hang = oh2
            else:
                self.over_hang = oh1
        return flag


def run(op, params, data):
    if op == "sqrt":
        return [spl_sqrt(v) for v in data]
    if op == "divhilow":
        return [div_w32_hi_low(data[i], data[i + 1], data[i + 2]) for i in range(0, len(data), 3)]
    if op == "levinson":
        order = params[0]
        ok, A, K = levinson(data, order)
        return [ok] + (A if ok else []) + K
    if op == "filterar":
        a_len, state_len, block = params
        A = data[:a_len]
        x = data[a_len:]
        st, stl = [0] * state_len, [0] * state_len
        out = []
        for b in range(0, len(x), block):
            o, ol = filter_ar(A, x[b:b + block], st, stl)
            out += o + ol
        return out + st + stl
    if op == "qmf":
        s1, s2, s3, s4 = [0] * 6, [0] * 6, [0] * 6, [0] * 6
        out = []
        for b in range(0, len(data), 320):
            low, high = qmf_analysis(data[b:b + 320], s1, s2)
            out += low + high + qmf_synthesis(low, high, s3, s4)
        return out
    if op == "by2":
        st_d, st_u = [0] * 8, [0] * 8
        out = []
        for b in range(0, len(data), params[0]):
            blk = data[b:b + params[0]]
            out += downsample_by2(blk, st_d) + upsample_by2(blk, st_u)
        return out
    if op == "chain":
        names = list(CHAIN_INPUT)
        chain = Chain(names[params[0]])
        size = CHAIN_INPUT[chain.name]
        out = []
        for b in range(0, len(data), size):
            out += chain.frame(data[b:b + size])
        return out
    if op == "resampler":
        in_rate, out_rate, block = params
        model = FixedResampler(in_rate, out_rate)
        out = []
        for b in range(0, len(data), block):
            out += model.push(data[b:b + block])
        return out
    if op == "vadfeatures":
        model = VadFeatures()
        out = []
        for b in range(0, len(data), params[0]):
            out += model.frame(data[b:b + params[0]])
        return out
    if op == "vad":
        length, mode = params
        model = VadModel(mode)
        out = [model.frame(data[b:b + length]) for b in range(0, len(data), length)]
        return out + model.nm + model.sm + model.ns + model.ss + model.mean_value
    raise ValueError("unknown routine " + op)


def main():
    lines = open(sys.argv[1]).read().split("\n")
    for i in range(0, len(lines) - 1, 2):
        head = lines[i].split()
        data = [int(v) for v in lines[i + 1].split()]
        print(" ".join(str(v) for v in run(head[0], [int(v) for v in head[1:]], data)))


if __name__ == "__main__":
    main()
