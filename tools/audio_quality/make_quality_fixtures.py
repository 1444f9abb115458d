#!/usr/bin/python3
"""Makes the fixture set of the audio-processing quality report in a folder.

    /usr/bin/python3 tools/audio_quality/make_quality_fixtures.py <folder>

Runs make_fixtures.py there first (the talkers), then writes, for each
rate R of 16000 and 48000 (16-bit mono WAV, 12 s unless stated):
  far_end_R.wav          the far-end talker (en-gb), looped
  near_R.wav             the near-end talker (en-us) from 6 s on, silence
                         before: the clean reference of the double talk
  near_only_R.wav        the near-end talker looped: speech that is no
                         echo of the far end
  mic_far_only_R.wav     the far end through the echo path, plus a noise
                         floor 70 dB below full scale
  mic_double_talk_R.wav  the same plus near_R.wav
  mic_path_change_R.wav  far end only; the echo path changes at 5 s (40 ms
                         bulk delay and gain 0.5 before, 65 ms and 0.35
                         after, other tails)
  mic_tanh_R.wav         far end only, played by an overdriven loudspeaker
                         (A tanh(x / A), A half the far end's peak: its
                         peaks 6 dB compressed) before the first echo path
  far_end_long_R.wav     the far-end talker, looped, 20 s
  mic_drift_fast_R.wav, mic_drift_slow_R.wav
                         20 s of far end only, through the first echo path,
                         played by a loudspeaker whose clock runs 0.1 %
                         fast (slow) against the microphone's: the far end
                         resampled by sox's speed effect before the path
  clean_R.wav            the two talkers with pauses (11 s)
  labels_R.txt           one label per 10 ms of clean_R.wav: 1 speech
  noisy_snr5_R.wav, noisy_snr15_R.wav
                         clean_R.wav in pink noise at 5 and 15 dB SNR
  noisy_white_snr5_R.wav, noisy_white_snr15_R.wav
                         the same in white noise
  speech_m40_R.wav, speech_m30_R.wav, speech_m20_R.wav
                         clean_R.wav with its speech at -40, -30 and -20
                         dBFS (power over speech frames)
Echo paths: a bulk delay, a direct tap and a random-sign tail decaying with
a 4 ms time constant over 60 ms, generated at each rate from fixed seeds.
Needs espeak-ng, sox and numpy.
"""
import os
import subprocess
import sys
import wave

import numpy as np

RATES = (16000, 48000)
SECONDS = 12
DRIFT_SECONDS = 20
HERE = os.path.dirname(os.path.abspath(__file__))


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


def at_rate(folder, name16k, rate):
    if rate == 16000:
        return read_wav(os.path.join(folder, name16k))[0]
    out = os.path.join(folder, "r%d_%s" % (rate, name16k))
    subprocess.run(["sox", "-R", "-D", os.path.join(folder, name16k), "-r", str(rate), out],
                   check=True)
    return read_wav(out)[0]


def looped(x, n):
    return np.tile(x, n // len(x) + 1)[:n]


def echo_path(rate, delay_s, gain, seed):
    rng = np.random.default_rng(seed)
    tail = np.exp(-np.arange(int(0.060 * rate)) / (0.004 * rate))
    taps = 0.3 * tail * rng.choice([-1.0, 1.0], len(tail))
    taps[0] = 1.0
    return np.concatenate([np.zeros(int(delay_s * rate)), gain * taps])


def speech_power(x, labels, rate):
    mask = np.repeat(labels, rate // 100)[:len(x)]
    return np.mean(x[:len(mask)][mask == 1] ** 2)


def labels_of(clean, rate):
    frame = rate // 100
    count = len(clean) // frame
    power = np.array([np.mean(clean[i * frame:(i + 1) * frame] ** 2) for i in range(count)])
    active = power > power.max() * 10 ** (-35 / 10)
    labels = active.copy()
    for i in range(count):
        labels[i] = active[i] or (active[max(0, i - 5):i].any() and active[i + 1:i + 6].any())
    return labels.astype(int)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_fixtures.py"), folder], check=True)
    for rate in RATES:
        n = SECONDS * rate
        rng = np.random.default_rng(rate)
        far = looped(at_rate(folder, "talker1_16000.wav", rate), n)
        near_talk = at_rate(folder, "talker0_16000.wav", rate)
        near = np.zeros(n)
        start = 6 * rate
        near[start:start + len(near_talk)] = near_talk[:n - start]
        floor = rng.standard_normal(n) * 32768 * 10 ** (-70 / 20)
        echo = np.convolve(far, echo_path(rate, 0.040, 0.5, 1))[:n]
        write_wav(os.path.join(folder, "far_end_%d.wav" % rate), far, rate)
        write_wav(os.path.join(folder, "near_%d.wav" % rate), near, rate)
        write_wav(os.path.join(folder, "near_only_%d.wav" % rate), looped(near_talk, n), rate)
        write_wav(os.path.join(folder, "mic_far_only_%d.wav" % rate), echo + floor, rate)
        write_wav(os.path.join(folder, "mic_double_talk_%d.wav" % rate), echo + near + floor, rate)
        changed = np.convolve(far, echo_path(rate, 0.065, 0.35, 2))[:n]
        switch = 5 * rate
        write_wav(os.path.join(folder, "mic_path_change_%d.wav" % rate),
                  np.concatenate([echo[:switch], changed[switch:]]) + floor, rate)
        drive = 0.5 * np.max(np.abs(far))
        overdriven = drive * np.tanh(far / drive)
        write_wav(os.path.join(folder, "mic_tanh_%d.wav" % rate),
                  np.convolve(overdriven, echo_path(rate, 0.040, 0.5, 1))[:n] + floor, rate)

        long_n = DRIFT_SECONDS * rate
        far_long = looped(far, long_n)
        write_wav(os.path.join(folder, "far_end_long_%d.wav" % rate), far_long, rate)
        for name, speed in (("fast", 1.001), ("slow", 0.999)):
            played = os.path.join(folder, "drift_%s_%d.wav" % (name, rate))
            subprocess.run(["sox", "-R", "-D", os.path.join(folder, "far_end_long_%d.wav" % rate),
                            played, "speed", str(speed), "rate", "-v", str(rate)], check=True)
            drifted = looped(read_wav(played)[0], long_n)
            drift_floor = np.random.default_rng(rate + 1).standard_normal(long_n) * 32768 * 10 ** (-70 / 20)
            drift_echo = np.convolve(drifted, echo_path(rate, 0.040, 0.5, 1))[:long_n]
            write_wav(os.path.join(folder, "mic_drift_%s_%d.wav" % (name, rate)),
                      drift_echo + drift_floor, rate)

        clean = at_rate(folder, "talkers_16000.wav", rate)
        labels = labels_of(clean, rate)
        write_wav(os.path.join(folder, "clean_%d.wav" % rate), clean, rate)
        with open(os.path.join(folder, "labels_%d.txt" % rate), "w") as f:
            f.write("\n".join(str(v) for v in labels) + "\n")
        p_speech = speech_power(clean, labels, rate)
        white = rng.standard_normal(len(clean))
        spectrum = np.fft.rfft(white)
        k = np.arange(len(spectrum))
        k[0] = 1
        pink = np.fft.irfft(spectrum / np.sqrt(k), len(clean))
        for snr in (5, 15):
            noise = pink * np.sqrt(p_speech / 10 ** (snr / 10) / np.mean(pink ** 2))
            write_wav(os.path.join(folder, "noisy_snr%d_%d.wav" % (snr, rate)), clean + noise, rate)
            noise = white * np.sqrt(p_speech / 10 ** (snr / 10) / np.mean(white ** 2))
            write_wav(os.path.join(folder, "noisy_white_snr%d_%d.wav" % (snr, rate)), clean + noise, rate)
        for level in (40, 30, 20):
            target = (32768 * 10 ** (-level / 20)) ** 2
            write_wav(os.path.join(folder, "speech_m%d_%d.wav" % (level, rate)),
                      clean * np.sqrt(target / p_speech), rate)


if __name__ == "__main__":
    main()
