#!/usr/bin/python3
"""SNR of a block resampler's output against scipy's polyphase resampler.

Input file: line 1 "source_rate destination_rate", line 2 the input samples,
line 3 the output samples (one channel, whitespace separated). The output is
aligned to the reference by the fractional delay that fits best (the block
resampler's filter delays its output), and the SNR in dB over the middle half
is printed.
"""
import sys
from fractions import Fraction

import numpy as np
from scipy.signal import resample_poly


def shifted(x, delay):
    spectrum = np.fft.rfft(x)
    k = np.arange(spectrum.size)
    return np.fft.irfft(spectrum * np.exp(-2j * np.pi * k * delay / x.size), x.size)


def main():
    with open(sys.argv[1]) as f:
        src, dst = (int(v) for v in f.readline().split())
        x = np.array(f.readline().split(), dtype=float)
        y = np.array(f.readline().split(), dtype=float)
    ratio = Fraction(dst, src)
    ref = resample_poly(x, ratio.numerator, ratio.denominator)[: y.size]
    n = min(ref.size, y.size)
    ref, y = ref[:n], y[:n]
    lo, hi = n // 4, 3 * n // 4

    def error(delay):
        r = shifted(ref, delay)[lo:hi]
        return np.sum((y[lo:hi] - r) ** 2), r

    coarse = min(range(-64, 65), key=lambda d: error(d)[0])
    best = min(np.arange(coarse - 1.0, coarse + 1.0, 0.01), key=lambda d: error(d)[0])
    best = min(np.arange(best - 0.01, best + 0.01, 0.0005), key=lambda d: error(d)[0])
    noise, r = error(best)
    print("%.2f" % (10 * np.log10(np.sum(r ** 2) / max(noise, 1e-20))))


main()
