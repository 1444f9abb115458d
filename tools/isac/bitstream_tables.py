#!/usr/bin/python3
"""Writes the format tables of the iSAC arithmetic and spectrum coders.

Both ends of a call must hold exactly these numbers, so they are computed
once here and checked in as literals (a unit test keeps the two in step):

  /usr/bin/python3 tools/isac/bitstream_tables.py \
      > modules/audio_coding/codecs/isac/bitstream/bitstream_tables.cc
"""

import math
import sys


def rint(x):
  return int(math.floor(x + 0.5))


# --- Piecewise-linear logistic distribution --------------------------------
# Arguments are Q15 in [-10, 10]; 50 segments of 0.4 (13107.2 in Q15). Edge i
# is the first integer argument the coder's index rule ((arg + 327680) * 5 >>
# 16) puts into segment i, value i the logistic distribution 1 / (1 + e^-x)
# there in Q16, and slope i the rise to the next edge in Q15 per argument
# step, rounded down so the function never passes the next value and stays
# monotonic.
def logistic_tables():
  edges = [-((-i * 65536) // 5) - 327680 for i in range(51)]
  values = [min(65535, rint(65536.0 / (1.0 + math.exp(-e / 32768.0))))
            for e in edges]
  slopes = []
  for i in range(50):
    slopes.append(((values[i + 1] - values[i]) * 32768) //
                  (edges[i + 1] - edges[i]))
  slopes.append(0)
  for i in range(51):
    assert (((edges[i] + 327680) * 5) >> 16) == i
  return edges, values, slopes


# --- Cumulative distribution from weights ------------------------------------
def cdf_from_weights(weights, min_step=8):
  """Q16 table 0 .. 65535 in which every symbol keeps at least min_step."""
  n = len(weights)
  total = float(sum(weights))
  spare = 65535 - n * min_step
  assert spare > 0
  cdf = [0]
  acc = 0.0
  for w in weights:
    acc += w
    cdf.append(rint(acc / total * spare))
  out = [cdf[i] + i * min_step for i in range(n + 1)]
  assert out[-1] == 65535
  for i in range(n):
    assert out[i + 1] - out[i] >= min_step
  return out


# --- Reflection coefficients of the spectrum model ---------------------------
# Order i (1..6) has COUNTS[i] levels sin(theta), theta uniform over
# [-THETA_MAX, THETA_MAX] (uniform in the arcsine domain, finer near zero
# where the model is most sensitive), in Q15. The symbol probabilities are a
# Gaussian in theta of mean MEANS and spread SPREADS (speech spectra fall
# with frequency, so the first coefficient leans negative), plus a floor so
# every level stays codable. Thresholds are the midpoints between levels.
RC_COUNTS = [17, 13, 11, 9, 9, 7]
RC_THETA_MAX = [1.25, 1.0, 0.8, 0.7, 0.6, 0.5]
RC_MEANS = [-0.5, 0.2, 0.0, 0.0, 0.0, 0.0]
RC_SPREADS = [0.6, 0.45, 0.35, 0.3, 0.3, 0.3]


def rc_tables():
  tables = []
  for order in range(6):
    n = RC_COUNTS[order]
    tmax = RC_THETA_MAX[order]
    thetas = [-tmax + 2.0 * tmax * j / (n - 1) for j in range(n)]
    levels = [rint(32767.0 * math.sin(t)) for t in thetas]
    thresholds = [(levels[j] + levels[j + 1]) // 2 for j in range(n - 1)]
    weights = [math.exp(-0.5 * ((t - RC_MEANS[order]) / RC_SPREADS[order])**2)
               + 0.002 for t in thetas]
    cdf = cdf_from_weights(weights)
    initial = max(range(n), key=lambda j: weights[j])
    tables.append((levels, thresholds, cdf, initial))
  return tables


def refl_to_lpc_q12(k):
  """The fixed-point step-up recursion of the signal-processing library."""
  a = [4096, k[0] >> 3]
  for m in range(1, len(k)):
    new = a[:] + [k[m] >> 3]
    for i in range(1, m + 1):
      new[i] = a[i] + ((a[m + 1 - i] * k[m]) >> 15)
    a = new
  return a


def check_predictor_fits_int16(tables):
  # Each predictor coefficient is multilinear in the reflection
  # coefficients, so its extremes lie at the corners of the level box.
  worst = 0
  for corner in range(64):
    k = [tables[o][0][-1] if (corner >> o) & 1 else tables[o][0][0]
         for o in range(6)]
    worst = max(worst, max(abs(x) for x in refl_to_lpc_q12(k)))
  assert worst < 32000, worst
  return worst


# --- Gain of the spectrum model ------------------------------------------------
# The residual power G of the model per coefficient, in units of a squared
# quantiser step, is coded on a 3 dB grid: level j = 2^(j/2 - 10) (Q10:
# 2^(j/2)), j = 0 .. 53, i.e. from 1/1024 to about 2^16.5, which covers a
# full-scale Q7 coefficient. Thresholds are the geometric midpoints in Q20.
# The symbol probabilities are a Gaussian in j (mean 28, spread 10) plus a
# floor.
#
# The envelope of a coefficient of standard deviation sigma (in Q7 steps) is
# 1.814 * 32768 / sigma in Q8 = 59440 / sigma: it scales the coefficient so
# the logistic distribution (standard deviation pi / sqrt(3) = 1.814) fits it.
# With the model power sigma^2 = 16 * G_Q10 / |A|^2 its square, the inverse
# spectrum in Q16, is |A|^2 * 59440^2 / (16 * G_Q10); the multiplier table
# holds 59440^2 / 16 / G_Q10 in Q6 for each level.
GAIN_LEVELS = 54
ENVELOPE_SCALE = 59440


def gain_tables():
  thresholds = [rint(2.0**((j + 0.5) / 2.0) * 1024.0)
                for j in range(GAIN_LEVELS - 1)]
  multipliers = [rint(ENVELOPE_SCALE**2 / 16.0 / 2.0**(j / 2.0) * 64.0)
                 for j in range(GAIN_LEVELS)]
  weights = [math.exp(-0.5 * ((j - 28.0) / 10.0)**2) + 0.002
             for j in range(GAIN_LEVELS)]
  cdf = cdf_from_weights(weights)
  initial = max(range(GAIN_LEVELS), key=lambda j: weights[j])
  return thresholds, multipliers, cdf, initial


# --- Cosines of the spectrum model ---------------------------------------------
# The 120 power-spectrum points sit at w_k = (k + 0.5) * pi / 120; cos(n w) for
# n = 1..6 at the first 60 (the other half follows by symmetry:
# cos(n w_(119-k)) = (-1)^n cos(n w_k)), Q15.
def cos_table():
  return [[max(-32767, min(32767, rint(32768.0 * math.cos(
      n * (k + 0.5) * math.pi / 120.0)))) for k in range(60)]
          for n in range(1, 7)]


def fmt(values, per_line=10):
  lines = []
  for i in range(0, len(values), per_line):
    lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) +
                 ",")
  return "\n".join(lines)


def main():
  edges, values, slopes = logistic_tables()
  rcs = rc_tables()
  worst = check_predictor_fits_int16(rcs)
  gain_thresholds, gain_multipliers, gain_cdf, gain_initial = gain_tables()
  cosines = cos_table()

  out = []
  out.append("// Generated by tools/isac/bitstream_tables.py; do not edit.")
  out.append("// These numbers are part of the iSAC stream format: see the generator for")
  out.append("// how each table was derived.")
  out.append("")
  out.append('#include "modules/audio_coding/codecs/isac/bitstream/internal/bitstream_tables.h"')
  out.append("")
  out.append("namespace vrtc {")
  out.append("namespace isac_bitstream_internal {")
  out.append("")
  out.append("// Piecewise-linear logistic distribution, 51 points over [-10, 10] (Q15).")
  out.append("const int32_t kIsacLogisticEdgesQ15[51] = {\n%s\n};" % fmt(edges, 8))
  out.append("const int32_t kIsacLogisticValuesQ16[51] = {\n%s\n};" % fmt(values))
  out.append("const int32_t kIsacLogisticSlopesQ15[51] = {\n%s\n};" % fmt(slopes))
  out.append("")
  out.append("// Reflection coefficients of the spectrum model (largest predictor")
  out.append("// coefficient over all level combinations: %d in Q12)." % worst)
  for o, (levels, thresholds, cdf, initial) in enumerate(rcs):
    out.append("const int16_t kIsacSpectrumRc%dLevelsQ15[%d] = {\n%s\n};" %
               (o + 1, len(levels), fmt(levels)))
    out.append("const int16_t kIsacSpectrumRc%dThresholdsQ15[%d] = {\n%s\n};" %
               (o + 1, len(thresholds), fmt(thresholds)))
    out.append("const uint16_t kIsacSpectrumRc%dCdf[%d] = {\n%s\n};" %
               (o + 1, len(cdf), fmt(cdf)))
  out.append("const int16_t* const kIsacSpectrumRcLevelsQ15[6] = {")
  out.append("    " + ", ".join("kIsacSpectrumRc%dLevelsQ15" % (o + 1) for o in range(3)) + ",")
  out.append("    " + ", ".join("kIsacSpectrumRc%dLevelsQ15" % (o + 1) for o in range(3, 6)) + "};")
  out.append("const int16_t* const kIsacSpectrumRcThresholdsQ15[6] = {")
  out.append("    " + ", ".join("kIsacSpectrumRc%dThresholdsQ15" % (o + 1) for o in range(3)) + ",")
  out.append("    " + ", ".join("kIsacSpectrumRc%dThresholdsQ15" % (o + 1) for o in range(3, 6)) + "};")
  out.append("const uint16_t* const kIsacSpectrumRcCdfs[6] = {")
  out.append("    " + ", ".join("kIsacSpectrumRc%dCdf" % (o + 1) for o in range(6)) + "};")
  out.append("const int16_t kIsacSpectrumRcLevelCounts[6] = {%s};" %
             ", ".join(str(len(t[0])) for t in rcs))
  out.append("const int16_t kIsacSpectrumRcInitialIndices[6] = {%s};" %
             ", ".join(str(t[3]) for t in rcs))
  out.append("")
  out.append("// Gain of the spectrum model: 54 levels 2^(j/2) in Q10.")
  out.append("const int64_t kIsacSpectrumGainThresholdsQ20[53] = {\n%s\n};" %
             fmt(gain_thresholds, 6))
  out.append("const int64_t kIsacSpectrumInverseGainQ6[54] = {\n%s\n};" %
             fmt(gain_multipliers, 5))
  out.append("const uint16_t kIsacSpectrumGainCdf[55] = {\n%s\n};" % fmt(gain_cdf))
  out.append("const int16_t kIsacSpectrumGainInitialIndex = %d;" % gain_initial)
  out.append("")
  out.append("// cos(n (k + 0.5) pi / 120), n = 1..6, k = 0..59 (Q15).")
  out.append("const int16_t kIsacSpectrumCosQ15[6][60] = {")
  for row in cosines:
    out.append("    {\n%s\n    }," % fmt(row, 10).replace("    ", "        "))
  out.append("};")
  out.append("")
  out.append("}  // namespace isac_bitstream_internal")
  out.append("}  // namespace vrtc")
  sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
  main()
