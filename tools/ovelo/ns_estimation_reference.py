#!/usr/bin/env python3
"""A numpy model of the engine noise suppressor's estimators, in single precision.

Reads the file named by the first argument, one frame a line:
  frame n S[129] noise[129] model_noise[129] gains[129] prior likelihood flatness difference
where S is the frame's magnitude spectrum and the rest is the engine's state after the frame.
Runs the quantile trackers, the parametric white/pink fit, the SNRs, the three features with
their histograms and prior model, the speech probability and the Wiener gain from the spectra
alone, and prints the frame count and the worst relative error of each quantity:
  frames N / noise E / model_noise E / gains E / prior E / likelihood E / flatness E / difference E
"""
import sys

import numpy as np

f32 = np.float32
BINS = 129


def seq_sum(x):
    # Left to right in single precision, as the engine's loops add.
    return np.cumsum(np.asarray(x, np.float32), dtype=np.float32)[-1]


def fast_log2(x):
    x = np.asarray(x, dtype=np.float32)
    return x.view(np.uint32).astype(np.float32) * f32(1.1920929e-7) - f32(126.942696)


def fast_log(x):
    return fast_log2(x) * f32(0.6931472)


def fast_exp(x):
    return np.exp2(np.asarray(x, dtype=np.float32) * f32(0.4342945) * f32(3.3073044)).astype(np.float32)


def fast_pow(x, p):
    return np.exp2(f32(p) * fast_log2(x)).astype(np.float32)


class Tracker:
    def __init__(self):
        self.density = np.full((3, BINS), 0.3, np.float32)
        self.logq = np.full((3, BINS), 8.0, np.float32)
        self.spectrum = np.zeros(BINS, np.float32)
        self.counters = [66, 133, 200]
        self.updates = 1

    def estimate(self, s):
        log_s = fast_log(s)
        reported = -1
        for t in range(3):
            c = self.counters[t]
            r = f32(1.0) / f32(c + 1)
            d = self.density[t]
            step = r * np.where(d > 1, f32(40.0) / d, f32(40.0)).astype(np.float32)
            up = log_s > self.logq[t]
            self.logq[t] = np.where(up, self.logq[t] + f32(0.25) * step, self.logq[t] - f32(0.75) * step)
            close = np.abs(log_s - self.logq[t]) < f32(0.01)
            self.density[t] = np.where(close, r * (f32(c) * d + f32(50.0)), d)
            if c >= 200:
                self.counters[t] = 0
                if self.updates >= 200:
                    reported = t
            self.counters[t] += 1
        if self.updates < 200:
            self.updates += 1
            self.spectrum = fast_exp(self.logq[2])
        elif reported >= 0:
            self.spectrum = fast_exp(self.logq[reported])
        return self.spectrum.copy()


LOG_TABLE = np.array([0.0] + [round(np.log(k) * 1e6) / 1e6 for k in range(1, BINS)], np.float32)


def find_peak(h, width):
    first = [0.0, 0.0]
    second = [0.0, 0.0]
    for i in range(1000):
        centre = f32((i + 0.5) * width)
        count = f32(h[i])
        if count > first[1]:
            second = first
            first = [centre, count]
        elif count > second[1]:
            second = [centre, count]
    if abs(second[0] - first[0]) < 2 * width and second[1] > 0.5 * first[1]:
        first = [0.5 * (first[0] + second[0]), first[1] + second[1]]
    return first


def main():
    over, floor = f32(1.1), f32(0.125)  # level 2
    tracker = Tracker()
    white = f32(0)
    pink_amp = f32(0)
    pink_slope = f32(0)
    noise = np.zeros(BINS, np.float32)
    pause = np.zeros(BINS, np.float32)
    model = np.zeros(BINS, np.float32)
    last_spectrum = np.ones(BINS, np.float32)
    gains = np.ones(BINS, np.float32)
    last_processed = np.zeros(BINS, np.float32)
    startup_sum = np.zeros(BINS, np.float32)
    diff_scale = f32(0)
    energy_sum = f32(0)
    hist = [np.zeros(1000, np.int64) for _ in range(3)]
    countdown = 500
    prior_model = dict(lt=f32(0.5), ft=f32(0.5), dt=f32(0.5), lw=f32(1), fw=f32(0), dw=f32(0))
    lik, flat, diff = f32(0.5), f32(0.5), f32(0.5)
    bll = np.full(BINS, 0.5, np.float32)
    prior = f32(0.5)
    worst = dict(noise=0.0, model_noise=0.0, gains=0.0, prior=0.0, likelihood=0.0, flatness=0.0,
                 difference=0.0)

    def rel(name, got, want, floor_abs):
        got = np.asarray(got, np.float64)
        want = np.asarray(want, np.float64)
        e = np.max(np.abs(got - want) / np.maximum(np.abs(want), floor_abs))
        worst[name] = max(worst[name], float(e))

    frames = 0
    for line in open(sys.argv[1]):
        v = line.split()
        if not v or v[0] != "frame":
            continue
        n = int(v[1])
        frames += 1
        data = np.array(v[2:], np.float32)
        s = data[0:BINS]
        want_noise = data[BINS:2 * BINS]
        want_model = data[2 * BINS:3 * BINS]
        want_gains = data[3 * BINS:4 * BINS]
        want_prior, want_lik, want_flat, want_diff = data[4 * BINS:4 * BINS + 4]

        previous = noise.copy()
        ssum = f32(seq_sum(s))
        # The signal energy is the spectrum's power mean; the model recomputes
        # it from the magnitudes (S - 1).
        mag = s - f32(1)
        energy = f32(seq_sum(mag * mag) / f32(BINS))
        noise = tracker.estimate(s)
        if n < 50:
            lam = LOG_TABLE[5:]
            mu = fast_log(s[5:])
            a1 = f32(seq_sum(lam))
            a2 = f32(seq_sum(lam * lam))
            b1 = f32(seq_sum(mu))
            b2 = f32(seq_sum(lam * mu))
            white = f32(white + ssum / f32(BINS) * over)
            d = f32(124) * a2 - a1 * a1
            num = max(f32((b1 * a2 - a1 * b2) / d), f32(0))
            expo = max(min(f32((a1 * b1 - f32(124) * b2) / d), f32(1)), f32(0))
            pink_amp = f32(pink_amp + num)
            pink_slope = f32(pink_slope + expo)
            r = f32(1) / f32(n + 1)
            amp = slope = f32(0)
            if pink_slope > 0:
                amp = f32(fast_exp(r * pink_amp) * f32(n + 1))
                slope = f32(r * pink_slope)
            if pink_slope == 0:
                model = np.full(BINS, white, np.float32)
            else:
                k = np.maximum(np.arange(BINS), 5).astype(np.float32)
                model = (amp / fast_pow(k, slope)).astype(np.float32)
            noise = ((noise * f32(n) + model * f32(50 - n) * r) * f32(0.02)).astype(np.float32)
        post = np.where(s > noise, s / (noise + f32(1e-4)) - f32(1), f32(0)).astype(np.float32)
        prior_snr = (f32(0.98) * gains * last_spectrum / (previous + f32(1e-4)) + (f32(1) - f32(0.98)) * post).astype(np.float32)
        # Speech probability.
        if n < 200:
            diff_scale = f32((diff_scale * f32(n) + energy) / f32(n + 1))
        if np.any(s[1:] == 0):
            flat = f32(flat - f32(0.3) * flat)
        else:
            t = fast_exp(f32(seq_sum(fast_log(s[1:]))) / f32(BINS)) / ((ssum - s[0]) / f32(BINS))
            flat = f32(flat + f32(0.3) * (f32(t) - flat))
        a = f32(seq_sum(pause) / f32(BINS))
        m = f32(ssum / f32(BINS))
        ds = s - m
        dn = pause - a
        cov = f32(seq_sum(ds * dn) / f32(BINS))
        nvar = f32(seq_sum(dn * dn) / f32(BINS))
        svar = f32(seq_sum(ds * ds) / f32(BINS))
        dval = f32((svar - cov * cov / (nvar + f32(1e-4))) / (diff_scale + f32(1e-4)))
        diff = f32(diff + f32(0.3) * (dval - diff))
        energy_sum = f32(energy_sum + energy)
        countdown -= 1
        if countdown > 0:
            for value, scale, h in ((lik, 10, hist[0]), (flat, 20, hist[1]), (diff, 10, hist[2])):
                pos = scale * value
                if value >= 0 and pos < 1000:
                    h[min(int(pos), 999)] += 1
        else:
            h = hist[0]
            centres = ((np.arange(1000) + 0.5) * 0.1).astype(np.float32)
            low_sum = float(np.sum(h[:10] * centres[:10]))
            low_count = int(np.sum(h[:10]))
            avg = low_sum / low_count if low_count > 0 else low_sum
            m1 = float(np.sum(h * centres)) / 500
            m2 = float(np.sum(h * centres * centres)) / 500
            low = m2 - avg * m1 < 0.05
            prior_model['lt'] = f32(1) if low else f32(min(max(1.2 * avg, 0.2), 1))
            fpos, fw = find_peak(hist[1], 0.05)
            dpos, dw = find_peak(hist[2], 0.1)
            use_f = not (fw < 150 or fpos < 0.6)
            use_d = not (dw < 150 or low)
            prior_model['dt'] = f32(min(max(1.2 * dpos, 0.16), 1))
            w = f32(1.0 / (1 + use_f + use_d))
            prior_model['lw'] = w
            if use_f:
                prior_model['ft'] = f32(min(max(0.9 * fpos, 0.1), 0.95))
                prior_model['fw'] = w
            else:
                prior_model['fw'] = f32(0)
            prior_model['dw'] = w if use_d else f32(0)
            hist = [np.zeros(1000, np.int64) for _ in range(3)]
            countdown = 500
            diff_scale = f32(0.5 * (energy_sum / 500 + diff_scale))
            energy_sum = f32(0)
        t1 = f32(1) + f32(2) * prior_snr
        t2 = f32(2) * prior_snr / (t1 + f32(1e-4))
        bll = (bll + f32(0.5) * ((post + f32(1)) * t2 - fast_log(t1) - bll)).astype(np.float32)
        lik = f32(seq_sum(bll) / f32(BINS))
        pm = prior_model
        w0 = 8 if lik < pm['lt'] else 4
        i0 = 0.5 * (np.tanh(w0 * (lik - pm['lt'])) + 1)
        w1 = 8 if flat > pm['ft'] else 4
        i1 = 0.5 * (np.tanh(w1 * (pm['ft'] - flat)) + 1)
        w2 = 8 if diff < pm['dt'] else 4
        i2 = 0.5 * (np.tanh(w2 * (diff - pm['dt'])) + 1)
        prior = f32(prior + f32(0.1) * f32(pm['lw'] * i0 + pm['fw'] * i1 + pm['dw'] * i2 - prior))
        prior = f32(max(min(prior, f32(1)), f32(0.01)))
        odds = (f32(1) - prior) / (prior + f32(1e-4))
        p = (f32(1) / (f32(1) + odds * fast_exp(-bll))).astype(np.float32)
        # Noise post-update.
        gamma = f32(0.9)
        for k in range(BINS):
            blended = p[k] * previous[k] + (f32(1) - p[k]) * s[k]
            tmp = gamma * previous[k] + (f32(1) - gamma) * blended
            gnew = f32(0.99) if p[k] > 0.2 else f32(0.9)
            if p[k] < 0.2:
                pause[k] = pause[k] + f32(0.05) * (s[k] - pause[k])
            noise[k] = tmp if gnew == gamma else min(tmp, gnew * previous[k] + (f32(1) - gnew) * blended)
            gamma = gnew
        last_spectrum = s.copy()
        # Wiener gain (the processed spectrum is the analysed one here).
        postw = np.where(s > noise, s / (noise + f32(1e-4)) - f32(1), f32(0)).astype(np.float32)
        priorw = (f32(0.98) * gains * last_processed / (previous + f32(1e-4)) + (f32(1) - f32(0.98)) * postw).astype(np.float32)
        gains = np.clip(priorw / (over + priorw), floor, f32(1)).astype(np.float32)
        if n < 50:
            startup_sum = (startup_sum + s).astype(np.float32)
            g0 = np.clip((startup_sum - over * model) / (startup_sum + f32(1e-4)), floor, f32(1)).astype(np.float32)
            gains = ((gains * f32(n) + g0 * f32(50 - n)) * f32(0.02)).astype(np.float32)
        last_processed = s.copy()

        scale = float(np.max(np.abs(want_noise)))
        rel("noise", noise, want_noise, 1e-3 * scale)
        rel("model_noise", model, want_model, 1e-3 * max(float(np.max(np.abs(want_model))), 1.0))
        rel("gains", gains, want_gains, 1e-2)
        rel("prior", prior, want_prior, 1e-2)
        rel("likelihood", lik, want_lik, 1e-2)
        rel("flatness", flat, want_flat, 1e-2)
        rel("difference", diff, want_diff, 1e-2)
    print("frames", frames)
    for name, value in worst.items():
        print(name, "%.3g" % value)


if __name__ == "__main__":
    main()
