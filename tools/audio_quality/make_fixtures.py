#!/usr/bin/python3
"""Makes repeatable audio fixtures for the audio tests, in a given folder.

    /usr/bin/python3 tools/audio_quality/make_fixtures.py <folder> [--without-noisy-talkers]

Writes (16-bit mono WAV unless stated):
  talkers_<rate>.wav            two synthetic talkers (espeak-ng en-us, and
                                en-gb at pitch 70) with pauses, at 8, 16, 32
                                and 48 kHz
  talkers_labels_10ms.txt       one label per 10 ms: 1 speech, 0 silence,
                                from the clean 16 kHz signal's energy
  talkers_<rate>_<noise>_snr<N>.wav
                                the talkers in white or pink noise at 5, 15
                                and 25 dB SNR (speech frames' power against
                                the noise's); not with --without-noisy-talkers,
                                for suites that use none of them (the pink
                                noise's transforms are most of the run time)
  echo_ir_16000.txt             the echo path's impulse response, one tap
                                a line: 40 ms of zeros (the bulk delay),
                                then a direct tap and an exponentially
                                decaying tail (60 ms)
  echo_16000.wav                near-end talker plus the far-end talker
                                through that path (sox fir, pad and vol,
                                mixed with sox -m); far_16000.wav is the
                                far-end signal alone
  manifest.txt                  the files written, one per line

Everything is generated from fixed texts and seeds, so a run on the same
tools gives the same files. Needs espeak-ng, sox and numpy.
"""
import os
import subprocess
import sys
import wave

import numpy as np

RATES = (8000, 16000, 32000, 48000)
SNRS = (5, 15, 25)
TALKERS = (
    ("en-us", 50, "The quick brown fox jumps over the lazy dog near the river bank."),
    ("en-gb", 70, "Please call me back when you have read the report on audio quality."),
)
PAUSE_S = (0.8, 0.9, 0.7)  # before, between and after the talkers
SEED = 9527


def run(*args):
    # -R: repeatable (no random dither seed), -D: no dither at all.
    if args[0] == "sox":
        args = (args[0], "-R", "-D") + tuple(args[1:])
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def read_wav(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64), \
            w.getframerate()


def write_wav(path, samples, rate):
    data = np.clip(np.rint(samples), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())


def make_talkers(folder):
    parts = []
    for i, (voice, pitch, text) in enumerate(TALKERS):
        raw = os.path.join(folder, "talker%d_raw.wav" % i)
        run("espeak-ng", "-v", voice, "-p", str(pitch), "-s", "150", "-w", raw, text)
        parts.append(raw)
    # Pauses around and between the talkers, at 16 kHz first.
    base = os.path.join(folder, "talkers_16000.wav")
    pieces = []
    for i, raw in enumerate(parts):
        resampled = os.path.join(folder, "talker%d_16000.wav" % i)
        run("sox", raw, "-r", "16000", "-b", "16", "-c", "1", resampled,
            "pad", str(PAUSE_S[i] if i == 0 else 0), str(PAUSE_S[i + 1]))
        pieces.append(resampled)
    run("sox", *pieces, base)
    for rate in RATES:
        if rate != 16000:
            run("sox", base, "-r", str(rate), os.path.join(folder, "talkers_%d.wav" % rate))
    return base


def speech_labels(clean, rate):
    frame = rate // 100
    count = len(clean) // frame
    power = np.array([np.mean(clean[i * frame:(i + 1) * frame] ** 2) for i in range(count)])
    # Speech: within 35 dB of the loudest 10 ms, held over 50 ms gaps.
    active = power > power.max() * 10 ** (-35 / 10)
    labels = active.copy()
    for i in range(count):
        labels[i] = active[i] or (active[max(0, i - 5):i].any() and active[i + 1:i + 6].any())
    return labels.astype(int)


def noise(kind, n, rng):
    white = rng.standard_normal(n)
    if kind == "white":
        return white
    # Pink: white noise shaped by 1/sqrt(f) in the frequency domain.
    spectrum = np.fft.rfft(white)
    f = np.arange(len(spectrum))
    f[0] = 1
    return np.fft.irfft(spectrum / np.sqrt(f), n)


def make_noisy(folder, labels):
    written = []
    for rate in RATES:
        clean, _ = read_wav(os.path.join(folder, "talkers_%d.wav" % rate))
        frame = rate // 100
        mask = np.repeat(labels, frame)[:len(clean)]
        speech_power = np.mean(clean[:len(mask)][mask == 1] ** 2)
        for kind in ("white", "pink"):
            rng = np.random.default_rng(SEED + rate)
            n = noise(kind, len(clean), rng)
            for snr in SNRS:
                scaled = n * np.sqrt(speech_power / 10 ** (snr / 10) / np.mean(n ** 2))
                name = "talkers_%d_%s_snr%d.wav" % (rate, kind, snr)
                write_wav(os.path.join(folder, name), clean + scaled, rate)
                written.append(name)
    return written


def make_echo(folder):
    rate = 16000
    delay = int(0.040 * rate)
    # The direct path (the first tap, 1.0) then a diffuse tail of random
    # sign decaying with a 4 ms time constant.
    tail = np.exp(-np.arange(int(0.060 * rate)) / (0.004 * rate))
    rng = np.random.default_rng(SEED)
    taps = 0.3 * tail * rng.choice([-1.0, 1.0], len(tail))
    taps[0] = 1.0
    with open(os.path.join(folder, "echo_ir_16000.txt"), "w") as f:
        f.write("\n".join("%.8f" % t for t in [0.0] * delay + list(taps)) + "\n")
    # sox's fir treats its taps as centred on the middle one (it advances the
    # output by (count - 1) / 2): len(taps) - 1 leading zeros make the
    # filter causal again.
    ir_path = os.path.join(folder, "echo_fir_taps_16000.txt")
    with open(ir_path, "w") as f:
        f.write("\n".join("%.8f" % t for t in [0.0] * (len(taps) - 1) + list(taps)) + "\n")
    far = os.path.join(folder, "far_16000.wav")
    near = os.path.join(folder, "talker0_16000.wav")
    run("sox", os.path.join(folder, "talker1_16000.wav"), far)
    echo = os.path.join(folder, "echo_only_16000.wav")
    # The level through vol (first, so that fir cannot clip), the tail
    # through fir, the bulk delay through pad.
    run("sox", far, echo, "vol", "0.5", "fir", ir_path, "pad", "%ds" % delay)
    run("sox", "-m", near, echo, os.path.join(folder, "echo_16000.wav"))
    return ["echo_ir_16000.txt", "echo_fir_taps_16000.txt", "far_16000.wav", "echo_only_16000.wav", "echo_16000.wav"]


def main():
    folder = sys.argv[1]
    noisy = "--without-noisy-talkers" not in sys.argv[2:]
    os.makedirs(folder, exist_ok=True)
    base = make_talkers(folder)
    clean, rate = read_wav(base)
    labels = speech_labels(clean, rate)
    with open(os.path.join(folder, "talkers_labels_10ms.txt"), "w") as f:
        f.write("\n".join(str(v) for v in labels) + "\n")
    written = ["talkers_%d.wav" % r for r in RATES] + ["talkers_labels_10ms.txt"]
    if noisy:
        written += make_noisy(folder, labels)
    written += make_echo(folder)
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.write("\n".join(written) + "\n")


if __name__ == "__main__":
    main()
