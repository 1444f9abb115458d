#!/usr/bin/python3
"""Writes the format tables of the iSAC pitch and LPC parameter coders.

Usage: tools/isac/generate_parameter_tables.py > \
    modules/audio_coding/codecs/isac/parameters/parameter_tables.cc

The tables are part of the bit-stream format, so they are computed once here
and checked in as literals; the codec never derives them at run time. The
script is pure Python (no third-party modules) and deterministic: the
synthetic speech it analyses comes from a seeded Mersenne Twister.

What is derived how:
  * Pitch gains: the combined index is the quantised (i0, i1, i2) of the
    first three rows of the 4x4 pitch transform applied to asin(gain); the
    four 144-entry gain tables are sin() of the inverse transform of the
    quantised values (fourth coefficient 0), in Q12, negative gains clipped to
    0. The first five entries of table 0 are fixed format values.
  * Pitch lags: uniform reconstruction levels (the mean tables), symbol
    tables from a log-normal bump over the mean lag and discretised
    Laplacians over the other positions.
  * Lower-band LPC: means, the 18x18 decorrelating transform (a KLT) and
    the spreads of the transformed values come from the LPC analysis of
    synthetic speech (pulse trains through formant resonators, fricative
    noise, pauses) split into the codec's two half bands; across sub-frames
    an orthonormal DCT.
  * Upper-band LPC: designed spreads and orthonormal DCTs (see below).
  * Symbol tables are discretised Laplacians in Q16 with every symbol at
    least one count, so any index can be coded.
"""

import math
import random

RNG = random.Random(20261214)

# --------------------------------------------------------------------------
# Synthetic speech-like signal at 32 kHz.


def resonator_coeffs(freq, bw, fs):
    r = math.exp(-math.pi * bw / fs)
    return 2 * r * math.cos(2 * math.pi * freq / fs), -r * r


def synth_speech(seconds, fs=32000):
    """Speech-like segments: voiced, fricative, pause."""
    out = []
    n_total = int(seconds * fs)
    while len(out) < n_total:
        kind = RNG.random()
        n = int(fs * RNG.uniform(0.08, 0.3))
        amp = 10 ** RNG.uniform(-2.5, -0.1) * 32767
        if kind < 0.6:  # voiced
            f0 = RNG.uniform(80, 260)
            formants = [(RNG.uniform(250, 900), RNG.uniform(60, 120)),
                        (RNG.uniform(800, 2400), RNG.uniform(80, 160)),
                        (RNG.uniform(2000, 3400), RNG.uniform(120, 250)),
                        (RNG.uniform(3300, 4500), RNG.uniform(200, 400)),
                        (RNG.uniform(4500, 7000), RNG.uniform(400, 900))]
            excitation = []
            phase = 0.0
            g1 = g2 = 0.0
            for i in range(n):
                phase += f0 * (1 + 0.05 * math.sin(i / fs * 6.0)) / fs
                pulse = 0.0
                if phase >= 1.0:
                    phase -= 1.0
                    pulse = 1.0
                # Glottal shaping: two real poles, plus aspiration noise.
                g1 = 0.97 * g1 + pulse
                g2 = 0.97 * g2 + g1
                excitation.append(g2 * 0.02 + RNG.gauss(0, 0.01))
            sig = excitation
            for f, bw in formants:
                c1, c2 = resonator_coeffs(f, bw, fs)
                y1 = y2 = 0.0
                res = []
                for x in sig:
                    y = x + c1 * y1 + c2 * y2
                    y2, y1 = y1, y
                    res.append(y)
                sig = res
        elif kind < 0.85:  # fricative
            f, bw = RNG.uniform(2500, 9000), RNG.uniform(1000, 4000)
            c1, c2 = resonator_coeffs(f, bw, fs)
            y1 = y2 = 0.0
            sig = []
            prev = 0.0
            for i in range(n):
                w = RNG.gauss(0, 1)
                x = w - 0.9 * prev
                prev = w
                y = x + c1 * y1 + c2 * y2
                y2, y1 = y1, y
                sig.append(y)
        else:  # pause: background noise
            amp *= 0.01
            sig = [RNG.gauss(0, 1) for _ in range(n)]
        peak = max(1e-9, max(abs(v) for v in sig))
        # Fade in and out over 5 ms so segments join without clicks.
        fade = int(0.005 * fs)
        for i in range(n):
            w = min(1.0, (i + 1) / fade, (n - i) / fade)
            out.append(sig[i] / peak * amp * w + RNG.gauss(0, 0.5))
    return out[:n_total]


def lowpass_taps(cutoff, taps=63):
    """Windowed-sinc low-pass, cutoff as a fraction of the sample rate."""
    h = []
    mid = (taps - 1) / 2
    for i in range(taps):
        t = i - mid
        s = 2 * cutoff if t == 0 else math.sin(2 * math.pi * cutoff * t) / (math.pi * t)
        w = 0.54 - 0.46 * math.cos(2 * math.pi * i / (taps - 1))
        h.append(s * w)
    return h


HALF_BAND = lowpass_taps(0.23)


def decimate(x, shift_up):
    """Half-band split by 2: low half, or the upper half (spectrally mirrored)."""
    if shift_up:
        x = [v if i % 2 == 0 else -v for i, v in enumerate(x)]
    h = HALF_BAND
    out = []
    for n in range(len(h), len(x), 2):
        acc = 0.0
        for k, c in enumerate(h):
            acc += c * x[n - k]
        out.append(acc)
    return out


# --------------------------------------------------------------------------
# LPC analysis.


def autocorr(x, order):
    return [sum(x[i] * x[i + k] for i in range(len(x) - k)) for k in range(order + 1)]


def levinson(r, order):
    a = [1.0] + [0.0] * order
    err = r[0]
    for m in range(1, order + 1):
        acc = r[m] + sum(a[i] * r[m - i] for i in range(1, m))
        k = -acc / err
        prev = a[:]
        for i in range(1, m):
            a[i] = prev[i] + k * prev[m - i]
        a[m] = k
        err *= 1 - k * k
    return a


def poly_to_lar(a):
    order = len(a) - 1
    cur = a[:]
    lar = [0.0] * order
    for m in range(order, 0, -1):
        k = max(-0.9999, min(0.9999, cur[m]))
        lar[m - 1] = math.log((1 + k) / (1 - k))
        nxt = [1.0] + [0.0] * (m - 1)
        for i in range(1, m):
            nxt[i] = (cur[i] - k * cur[m - i]) / (1 - k * k)
        cur = nxt
    return lar


def lar_series(x, order, hop, window_len, expand):
    window = [math.sin(math.pi * (i + 0.5) / window_len) for i in range(window_len)]
    out = []
    for start in range(0, len(x) - window_len, hop):
        seg = [x[start + i] * window[i] for i in range(window_len)]
        r = autocorr(seg, order)
        r[0] = r[0] * (1 + 1e-6) + 1e-4
        a = levinson(r, order)
        a = [c * expand ** i for i, c in enumerate(a)]
        out.append(poly_to_lar(a))
    return out


# --------------------------------------------------------------------------
# Linear algebra.


def jacobi_eigen(m):
    n = len(m)
    a = [row[:] for row in m]
    v = [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]
    for _ in range(100):
        off = sum(a[i][j] ** 2 for i in range(n) for j in range(n) if i != j)
        if off < 1e-22:
            break
        for p in range(n):
            for q in range(p + 1, n):
                if abs(a[p][q]) < 1e-300:
                    continue
                theta = (a[q][q] - a[p][p]) / (2 * a[p][q])
                t = (1 if theta >= 0 else -1) / (abs(theta) + math.sqrt(theta * theta + 1))
                c = 1 / math.sqrt(t * t + 1)
                s = t * c
                for k in range(n):
                    akp, akq = a[k][p], a[k][q]
                    a[k][p], a[k][q] = c * akp - s * akq, s * akp + c * akq
                for k in range(n):
                    apk, aqk = a[p][k], a[q][k]
                    a[p][k], a[q][k] = c * apk - s * aqk, s * apk + c * aqk
                for k in range(n):
                    vkp, vkq = v[k][p], v[k][q]
                    v[k][p], v[k][q] = c * vkp - s * vkq, s * vkp + c * vkq
    pairs = sorted(((a[i][i], [v[k][i] for k in range(n)]) for i in range(n)),
                   key=lambda p: -p[0])
    rows = []
    for _, vec in pairs:
        big = max(range(n), key=lambda k: abs(vec[k]))
        if vec[big] < 0:
            vec = [-c for c in vec]
        rows.append(vec)
    return rows


def dct_matrix(n):
    rows = []
    for k in range(n):
        scale = math.sqrt(1.0 / n) if k == 0 else math.sqrt(2.0 / n)
        rows.append([scale * math.cos(math.pi * (i + 0.5) * k / n) for i in range(n)])
    return rows


def mean_vec(vectors):
    n = len(vectors[0])
    return [sum(v[i] for v in vectors) / len(vectors) for i in range(n)]


def covariance(vectors, mean):
    n = len(mean)
    c = [[0.0] * n for _ in range(n)]
    for v in vectors:
        d = [v[i] - mean[i] for i in range(n)]
        for i in range(n):
            for j in range(n):
                c[i][j] += d[i] * d[j]
    return [[x / len(vectors) for x in row] for row in c]


def matvec(m, v):
    return [sum(r[i] * v[i] for i in range(len(v))) for r in m]


def rounded(m, digits=8):
    return [[round(x, digits) for x in row] for row in m]


# --------------------------------------------------------------------------
# Symbol tables.


def cdf_from_weights(weights):
    n = len(weights)
    total = sum(weights)
    spare = 65535 - n
    counts = [1 + int(w / total * spare) for w in weights]
    peak = max(range(n), key=lambda i: weights[i])
    counts[peak] += 65535 - sum(counts)
    cdf = [0]
    for c in counts:
        cdf.append(cdf[-1] + c)
    assert cdf[-1] == 65535 and all(b > a for a, b in zip(cdf, cdf[1:]))
    return cdf


def laplace_cdf(n, centre, scale):
    return cdf_from_weights([math.exp(-abs(i - centre) / scale) for i in range(n)])


# --------------------------------------------------------------------------
# Output helpers.

OUT = []


def emit(line=""):
    OUT.append(line)


def fmt_list(values, per_line, fmt):
    items = [fmt(v) for v in values]
    lines = []
    for i in range(0, len(items), per_line):
        lines.append("    " + ", ".join(items[i:i + per_line]) + ",")
    return "\n".join(lines)


def dbl(v):
    s = repr(round(v, 10))
    return s if ("." in s or "e" in s) else s + ".0"


def emit_array(decl, values, per_line=8, fmt=str):
    emit(decl + " = {")
    emit(fmt_list(values, per_line, fmt))
    emit("};")


def emit_matrix(decl, m):
    emit(decl + " = {")
    for row in m:
        emit("    {" + ", ".join(dbl(v) for v in row) + "},")
    emit("};")


def emit_cdf_set(name, cdfs):
    """One concatenated array plus a pointer per table."""
    data = []
    starts = []
    for c in cdfs:
        starts.append(len(data))
        data.extend(c)
    emit_array("const uint16_t %sData[%d]" % (name, len(data)), data, 12)
    emit("const uint16_t* const %s[%d] = {" % (name, len(cdfs)))
    emit(fmt_list(starts, 4, lambda s: "%sData + %d" % (name, s)))
    emit("};")
    emit_array("const int16_t %sLengths[%d]" % (name, len(cdfs)),
               [len(c) for c in cdfs], 12)


# --------------------------------------------------------------------------
# Pitch.

PITCH_T = [[-0.5, -0.5, -0.5, -0.5],
           [0.67082039, 0.2236068, -0.2236068, -0.67082039],
           [0.5, -0.5, -0.5, 0.5],
           [0.2236068, -0.67082039, 0.67082039, -0.2236068]]
GAIN_LOWER = [-7, -2, -1]
GAIN_UPPER = [0, 3, 1]
GAIN_FIXED_TABLE0 = [843, 1092, 1336, 1222, 1405]


def pitch_gain_tables():
    tables = [[0] * 144 for _ in range(4)]
    for index in range(144):
        i0, rest = divmod(index, 18)
        i1, i2 = divmod(rest, 3)
        c = [(i0 + GAIN_LOWER[0]) / 8.0, (i1 + GAIN_LOWER[1]) / 8.0,
             (i2 + GAIN_LOWER[2]) / 8.0, 0.0]
        for k in range(4):
            s = sum(PITCH_T[j][k] * c[j] for j in range(4))
            tables[k][index] = max(0, int(round(math.sin(s) * 4096)))
    tables[0][:5] = GAIN_FIXED_TABLE0
    return tables


def pitch_gain_cdf():
    w0 = [1, 2, 3, 4, 5, 5, 5, 9]  # i0 = 7 is gain zero: unvoiced frames
    weights = []
    for index in range(144):
        i0, rest = divmod(index, 18)
        i1, i2 = divmod(rest, 3)
        weights.append(w0[i0] * math.exp(-abs(i1 - 2) / 1.0) * math.exp(-abs(i2 - 1) / 0.7))
    return cdf_from_weights(weights)


LAG_CLASSES = [  # name, step, lower, upper, spreads of positions 1 and 3 (samples)
    ("Low", 2.0, [-140, -9, 0, -4], [-20, 9, 0, 4], 3.0, 1.5),
    ("Mid", 1.0, [-280, -17, 0, -9], [-40, 17, 0, 9], 2.5, 1.2),
    ("High", 0.5, [-552, -34, 0, -16], [-80, 32, 0, 17], 2.0, 1.0),
]


def emit_pitch():
    emit("// Pitch transform; the transpose reconstructs. The first row is")
    emit("// negated against the plain average so that the index limits of the")
    emit("// first coefficient cover positive gains and lags.")
    emit_matrix("const double kIsacPitchTransform[4][4]", PITCH_T)
    emit()
    emit("// 144 combined pitch-gain indices: a product of a weight over the")
    emit("// mean gain (more mass on zero gain) and Laplacians (scale 1.0, 0.7)")
    emit("// over the two shape indices.")
    emit_array("const uint16_t kIsacPitchGainCdf[145]", pitch_gain_cdf(), 12)
    emit()
    emit("// Dequantised Q12 gains per sub-frame position: sin() of the inverse")
    emit("// transform of (i0 - 7, i1 - 2, i2 - 1, 0) / 8, clipped at 0; the first")
    emit("// five entries of table 0 are fixed format values.")
    emit("const int16_t kIsacPitchGainTablesQ12[4][144] = {")
    for t in pitch_gain_tables():
        emit("    {")
        emit(fmt_list(t, 12, str).replace("    ", "        ", 1).replace("\n    ", "\n        "))
        emit("    },")
    emit("};")
    emit()
    for name, step, lower, upper, spread1, spread3 in LAG_CLASSES:
        sizes = [upper[k] - lower[k] + 1 for k in range(4)]
        # Position 0 carries -2 x the mean lag: a log-normal bump around 60
        # samples over a floor.
        weights0 = []
        for i in range(sizes[0]):
            mean_lag = -(i + lower[0]) * step / 2.0
            weights0.append(0.25 + math.exp(-0.5 * (math.log(mean_lag / 60.0) / 0.45) ** 2))
        cdfs = [cdf_from_weights(weights0),
                laplace_cdf(sizes[1], -lower[1], spread1 / step),
                [0, 65535],
                laplace_cdf(sizes[3], -lower[3], spread3 / step)]
        emit("// Voicing class %s: lag symbol tables (position 0 a log-normal bump" % name.lower())
        emit("// over the mean lag, positions 1 and 3 Laplacians of spread %.1f and" % spread1)
        emit("// %.1f samples) and uniform reconstruction levels." % spread3)
        emit_cdf_set("kIsacPitchLag%sCdfs" % name, cdfs)
        emit_array("const double kIsacPitchLag%sMean1[%d]" % (name, sizes[1]),
                   [(i + lower[1]) * step for i in range(sizes[1])], 8, dbl)
        emit_array("const double kIsacPitchLag%sMean3[%d]" % (name, sizes[3]),
                   [(i + lower[3]) * step for i in range(sizes[3])], 8, dbl)
        emit()


# --------------------------------------------------------------------------
# LPC.

SHAPE_SCALE_LOW = 2.0999999046325684   # 2.1f
SHAPE_SCALE_HIGH = 0.44999998807907104  # 0.45f
SHAPE_TRANSFORM_GAIN = 2.0  # about 75 bits a frame on the synthetic data
GAIN_MEANS = [[-6.86881911, -6.8679268, -6.86401538, -6.86802969, -6.86538097, -6.85535304],
              [-5.35075273, -5.36200897, -5.36921533, -5.36893966, -5.36315063, -5.35155315]]
GAIN_2X2 = [[-0.79742827, 0.60341375], [0.60341375, 0.79742827]]
UB_MEAN16 = [0.454978, 0.364747, 0.102999, 0.104523]
UB_GAIN_EDGES = [-0.8, -1.0, -1.2, -2.2, -3.0, -12.7]
UB_GAIN_LEVELS = [17, 20, 25, 45, 77, 170]
UB_LAR_STEP = 0.15


def emit_lpc():
    speech = synth_speech(6.0)
    wide = decimate(speech, False)          # 0-8 kHz at 16 kHz
    low = decimate(wide, False)              # 0-4 kHz at 8 kHz
    high = decimate(wide, True)              # 4-8 kHz at 8 kHz

    lo = lar_series(low, 12, 40, 256, 0.9)
    hi = lar_series(high, 6, 40, 256, 0.8)
    count = min(len(lo), len(hi))
    shapes = [lo[i] + hi[i] for i in range(count)]
    means = mean_vec(shapes)
    scaled = [[(v[j] - means[j]) * (SHAPE_SCALE_LOW if j < 12 else SHAPE_SCALE_HIGH)
               for j in range(18)] for v in shapes]
    klt = rounded(jacobi_eigen(covariance(scaled, [0.0] * 18)))
    dct6 = rounded(dct_matrix(6))

    # Spread of every transformed value over whole frames of 6 sub-frames.
    transformed = []
    for start in range(0, count - 6, 6):
        x = [[SHAPE_TRANSFORM_GAIN * c for c in matvec(klt, scaled[start + s])]
             for s in range(6)]
        y = [[sum(dct6[k][s] * x[s][i] for s in range(6)) for i in range(18)]
             for k in range(6)]
        transformed.append([y[k][i] for k in range(6) for i in range(18)])
    spread = [math.sqrt(sum(t[n] ** 2 for t in transformed) / len(transformed))
              for n in range(108)]
    offsets = [max(2, int(math.ceil(4.0 * s))) for s in spread]
    shape_cdfs = [laplace_cdf(2 * o + 1, o, max(0.3, s / math.sqrt(2)))
                  for o, s in zip(offsets, spread)]

    emit("// Lower-band LPC shapes: means of the 12 low-band and 6 high-band")
    emit("// log-area ratios, from the analysis of synthetic speech.")
    emit_array("const double kIsacLpcShapeMeans[18]", means, 6, dbl)
    emit("// Gain folded into the decorrelating transform: the quantiser step of")
    emit("// 1 then is 1 / (2.1 x %.1f) in low-band log-area ratio." % SHAPE_TRANSFORM_GAIN)
    emit("const double kIsacLpcShapeTransformGain = %s;" % dbl(SHAPE_TRANSFORM_GAIN))
    emit("// Orthonormal KLT of the scaled, mean-free shape vectors (rows by")
    emit("// falling variance, largest entry of each row positive).")
    emit_matrix("const double kIsacLpcShapeKlt[18][18]", klt)
    emit("// Orthonormal DCT-II across the six sub-frames (shapes and gains).")
    emit_matrix("const double kIsacLpcSubframeDct[6][6]", dct6)
    emit("// Per transformed value (sub-frame transform index major): index")
    emit("// offset (symbol of value 0) and symbol tables, a Laplacian of the")
    emit("// value's spread over +-4 spreads (at least +-2).")
    emit_array("const int16_t kIsacLpcShapeOffsets[108]", offsets, 18)
    emit_cdf_set("kIsacLpcShapeCdfs", shape_cdfs)
    emit()

    emit("// Lower-band LPC gains: 2x2 across the bands (rows given by the")
    emit("// format), the sub-frame DCT across time. The level (second row, DCT")
    emit("// 0) moves 13.7 steps per nat of both gains: its range, -80..180,")
    emit("// covers gains from about e^-5.8 (loud input further scaled down by")
    emit("// the payload limiter) to e^13 (digital silence) times the means.")
    emit("// Laplacian symbol tables.")
    emit_matrix("const double kIsacLpcGainMeans[2][6]", GAIN_MEANS)
    emit_matrix("const double kIsacLpcGain2x2[2][2]", GAIN_2X2)
    gain_offsets = []
    gain_sizes = []
    gain_scales = []
    for b in range(2):
        for k in range(6):
            if b == 1 and k == 0:      # level: sum of both bands, mean over time
                gain_offsets.append(80); gain_sizes.append(261); gain_scales.append(12.0)
            elif b == 1:               # level changes over time
                gain_offsets.append(50); gain_sizes.append(101); gain_scales.append(4.0)
            elif k == 0:               # tilt between the bands
                gain_offsets.append(40); gain_sizes.append(81); gain_scales.append(5.0)
            else:
                gain_offsets.append(30); gain_sizes.append(61); gain_scales.append(2.0)
    emit_array("const int16_t kIsacLpcGainOffsets[12]", gain_offsets, 12)
    emit_cdf_set("kIsacLpcGainCdfs", [laplace_cdf(n, o, s) for n, o, s in
                                      zip(gain_sizes, gain_offsets, gain_scales)])
    emit("// Model symbol: only 0 is valid; 1 keeps the smallest probability.")
    emit("const uint16_t kIsacLpcModelCdf[3] = {0, 65534, 65535};")
    emit()

    # Upper band. Synthetic speech says little about 8-16 kHz, so these are
    # designed rather than measured: the 12 kHz band shares the 16 kHz mean,
    # a DCT decorrelates within a vector as across vectors, and the spreads
    # below (log-area ratio, per DCT coefficient of a vector) set the
    # quantiser ranges; the mean over the vectors of a frame (DCT row 0
    # across vectors) keeps the full spread, the changes over the frame half.
    mean12 = UB_MEAN16
    dct4 = rounded(dct_matrix(4))
    dct2 = rounded(dct_matrix(2))
    within_spread = [1.2, 0.6, 0.4, 0.3]
    emit("}  // namespace isac_parameters_internal")
    emit()
    emit("// Upper-band log-area ratios. The 12 kHz band shares the 16 kHz mean.")
    emit_array("const double kIsacUpperBandLarMean16[4]", UB_MEAN16, 4, dbl)
    emit_array("const double kIsacUpperBandLarMean12[4]", mean12, 4, dbl)
    emit()
    emit("namespace isac_parameters_internal {")
    emit()
    emit("// Orthonormal DCT-II within a vector and across the vectors of a frame.")
    emit_matrix("const double kIsacUpperBandLarDct4[4][4]", dct4)
    emit_matrix("const double kIsacUpperBandLarDct2[2][2]", dct2)
    for name, vectors in (("16", 4), ("12", 2)):
        spread = []
        for k in range(vectors):
            for i in range(4):
                spread.append(within_spread[i] * (math.sqrt(vectors) if k == 0 else 0.5))
        n = 4 * vectors
        half = [max(3, int(math.ceil(3.0 * s / UB_LAR_STEP))) for s in spread]
        edges = [-h * UB_LAR_STEP for h in half]
        levels = [2 * h + 1 for h in half]
        emit("// %s kHz, values across-vector index major: quantiser left edges and" % name)
        emit("// level counts over +-3 designed spreads (step %.2f), and Laplacian" % UB_LAR_STEP)
        emit("// symbol tables of that spread. Spreads within a vector %s," % (
            ", ".join("%.1f" % v for v in within_spread)))
        emit("// times %.2f for the mean over the vectors and 0.5 for the changes." % math.sqrt(vectors))
        emit_array("const double kIsacUpperBandLarLeftEdges%s[%d]" % (name, n), edges, 8, dbl)
        emit_array("const int16_t kIsacUpperBandLarLevels%s[%d]" % (name, n), levels, 8)
        emit_cdf_set("kIsacUpperBandLarCdfs%s" % name,
                     [laplace_cdf(l, h, s / UB_LAR_STEP / math.sqrt(2))
                      for l, h, s in zip(levels, half, spread)])
    emit("const double kIsacUpperBandLarStep = %s;" % dbl(UB_LAR_STEP))
    emit()

    emit("// Upper-band gains: DCT-II across the six gains with its rows in")
    emit("// reverse order (the mean comes last, matching the widest quantiser).")
    emit_matrix("const double kIsacUpperBandGainTransform[6][6]", list(reversed(dct6)))
    emit_array("const double kIsacUpperBandGainLeftEdges[6]", UB_GAIN_EDGES, 6, dbl)
    emit_array("const int16_t kIsacUpperBandGainLevels[6]", UB_GAIN_LEVELS, 6)
    zero_index = [int(round(-e / 0.1)) for e in UB_GAIN_EDGES]
    gain_scales = [1.5, 2.0, 2.5, 4.0, 8.0, 20.0]
    emit("// Symbol tables: Laplacians centred on the level of value 0.")
    emit_cdf_set("kIsacUpperBandGainCdfs", [laplace_cdf(l, z, s) for l, z, s in
                                            zip(UB_GAIN_LEVELS, zero_index, gain_scales)])
    emit_array("const int16_t kIsacUpperBandGainZeroIndex[6]", zero_index, 6)


def main():
    emit("// Format tables of the iSAC pitch and LPC parameter coders.")
    emit("// Generated by tools/isac/generate_parameter_tables.py; do not edit.")
    emit()
    emit('#include "modules/audio_coding/codecs/isac/parameters/internal/parameter_tables.h"')
    emit()
    emit("namespace vrtc {")
    emit("namespace isac_parameters_internal {")
    emit()
    emit_pitch()
    emit_lpc()
    emit()
    emit("}  // namespace isac_parameters_internal")
    emit("}  // namespace vrtc")
    print("\n".join(OUT))


if __name__ == "__main__":
    main()
