"""Independent checks of the audio engine's output, run by its tests.

The input file holds one command line followed by numbers:

  tone RATE FREQUENCY  then the samples
      prints "frequency F amplitude A": the strongest frequency of the
      Hann-windowed spectrum (Hz, to the bin) and the amplitude of a sine of
      the samples' RMS (RMS * sqrt(2)).
"""
import sys

import numpy as np


def tone(rate, samples):
    x = samples.astype(np.float64)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    frequency = np.argmax(spectrum) * rate / len(x)
    amplitude = np.sqrt(np.mean(x * x)) * np.sqrt(2.0)
    print("frequency %.1f amplitude %.1f" % (frequency, amplitude))


def main():
    with open(sys.argv[1]) as f:
        words = f.read().split()
    if words[0] == "tone":
        tone(int(words[1]), np.array([int(w) for w in words[3:]]))
    else:
        sys.exit("unknown command " + words[0])


if __name__ == "__main__":
    main()
