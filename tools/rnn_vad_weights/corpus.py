"""Spoken talkers in noise for the voice detector's weights: espeak-ng speaks,
sox makes the noise, numpy mixes at a chosen SNR, and each 10 ms frame at
24 kHz is labelled speech or not from the clean speech's energy.

A corpus is a list of (name, voice, pitch, text) talkers and a list of SNRs;
`make_mixes` writes one 24 kHz mono 16-bit WAV per talker, noise and SNR and
returns (path, labels) pairs. Everything is repeatable: sox runs with -R,
the noise offsets and speech levels come from a seeded generator."""
import os
import subprocess
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "audio_quality"))
from make_fixtures import speech_labels  # noqa: E402  (one labelling rule for every fixture)

RATE = 24000
FRAME = RATE // 100
NOISE_SECONDS = 120
NOISE_KINDS = ("whitenoise", "pinknoise", "brownnoise")


def run(*args):
    # -R: repeatable (fixed random seed), -D: no dither.
    if args[0] == "sox":
        args = (args[0], "-R", "-D") + tuple(args[1:])
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64), \
            w.getframerate()


def write_wav(path, samples):
    data = np.clip(np.rint(samples), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def make_noises(folder):
    """Two minutes of each sox noise colour at 24 kHz."""
    noises = {}
    for kind in NOISE_KINDS:
        path = os.path.join(folder, "%s.wav" % kind)
        if not os.path.exists(path):
            run("sox", "-n", "-r", str(RATE), "-b", "16", "-c", "1", path,
                "synth", str(NOISE_SECONDS), kind, "vol", "0.3")
        noises[kind] = read_wav(path)[0]
    return noises


def speak(folder, name, voice, pitch, text, pause_s):
    raw = os.path.join(folder, "%s_raw.wav" % name)
    clean = os.path.join(folder, "%s_clean.wav" % name)
    run("espeak-ng", "-v", voice, "-p", str(pitch), "-s", "160", "-w", raw, text)
    run("sox", raw, "-r", str(RATE), "-b", "16", "-c", "1", clean, "pad", str(pause_s), str(pause_s))
    return read_wav(clean)[0]


def make_mixes(folder, talkers, snrs, seed, noise_half):
    """Writes every talker over every noise colour at every SNR.

    noise_half (0 or 1) picks which half of each noise the offsets come from,
    so training and held-out mixes never share noise samples."""
    rng = np.random.default_rng(seed)
    noises = make_noises(folder)
    half = NOISE_SECONDS * RATE // 2
    mixes = []
    for name, voice, pitch, text in talkers:
        clean = speak(folder, name, voice, pitch, text, 0.6 + 0.6 * rng.random())
        clean = clean[:len(clean) // FRAME * FRAME]
        labels = speech_labels(clean, RATE)
        # Speech level: peaks between -30 and -6 dBFS.
        peak_dbfs = -30 + 24 * rng.random()
        clean = clean * (32768 * 10 ** (peak_dbfs / 20) / max(1.0, np.abs(clean).max()))
        speech_power = np.mean(clean[np.repeat(labels, FRAME) == 1] ** 2)
        for kind in NOISE_KINDS:
            n = noises[kind]
            offset = noise_half * half + int(rng.integers(0, half - len(clean)))
            piece = n[offset:offset + len(clean)]
            for snr in snrs:
                scaled = piece * np.sqrt(speech_power / 10 ** (snr / 10) / np.mean(piece ** 2))
                path = os.path.join(folder, "%s_%s_snr%d.wav" % (name, kind, snr))
                write_wav(path, clean + scaled)
                mixes.append((path, labels, snr))
    return mixes


def dump_features(dump_tool, wav_path, floored_lag_energy=False):
    """Runs the C++ extractor: per frame [silence, 42 features, probability,
    speexdsp's decision, vrtc::Vad's decision]. floored_lag_energy: the audio
    engine's pitch search."""
    out = wav_path + ".f32"
    run(dump_tool, *(("--floored-lag-energy",) if floored_lag_energy else ()), wav_path, out)
    return np.fromfile(out, dtype="<f4").reshape(-1, 46)
