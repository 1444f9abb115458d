#!/usr/bin/env python3
"""Reference model of the video receive timing: the RTP timestamp
extrapolator, the jitter estimator in both modes (the filter with its RTT
filter; the delay histogram with its stall-driven inflation and gain table),
the congestion-burst delay floor, and the timing's render time with its
pacing of a thin buffer, written from their rules rather than from the C++. Reads a trace (one event per line) from the file named by argv[1]
and prints one result line per query event.

Events:
  X now ts           extrapolator update, then the local time of ts
  J now delay size incomplete   jitter estimator update
  R now rtt          RTT report
  N now              frame NACKed
  H delay            delay-ring/histogram update (ring only here)
  E now mult cap     jitter estimate (cap < 0: none)
  C now jitter95     congestion-burst update, then the floor
  Q q forget adapt min max step threshold gain   new histogram-mode estimator
                     (gain: the gain text, "-" for none)
  QB ratio           renderer block ratio
  QH delay           delay-histogram update
  QE                 histogram-mode estimate (printed)
  T now floor smooth step ratio maxfps minfps   new timing (start time now)
  TP min max render  playout-delay bounds and render delay
  TI now ts          incoming timestamp
  TJ delay           jitter delay
  TD decode now      decode-time sample
  TC render decode   current-delay update
  TS frames span newest oldest   source frame rate update
  TL now             last delivery time
  TR now ts          render time (printed)
  TW now render      longest wait (printed), then target and current delay
"""
import bisect
import itertools
import math
import struct
import sys


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def trunc(x):
    return int(x)  # toward zero, like a C cast


class Extrapolator:
    def __init__(self, start):
        self.reset(start)

    def reset(self, start):
        self.start = start
        self.prev = start
        self.first_ts = 0
        self.w = [90.0, 0.0]
        self.p = [[1.0, 0.0], [0.0, 1e10]]
        self.first_after_reset = True
        self.prev_unwrapped = -1
        self.prev_wrap = -1
        self.wraps = 0
        self.count = 0
        self.pos = 0.0
        self.neg = 0.0

    def wrap(self, ts):
        if self.prev_wrap == -1:
            self.prev_wrap = ts
            return
        def s32(v):
            v &= 0xFFFFFFFF
            return v - (1 << 32) if v >= (1 << 31) else v
        if ts < self.prev_wrap:
            if s32(ts - self.prev_wrap) > 0:
                self.wraps += 1
        else:
            if s32(self.prev_wrap - ts) > 0:
                self.wraps -= 1
        self.prev_wrap = ts

    def update(self, now, ts):
        if now - self.prev > 10000:
            self.reset(now)
        else:
            self.prev = now
        t = float(now - self.start)
        self.wrap(ts)
        unwrapped = ts + self.wraps * (1 << 32)
        if self.first_after_reset:
            self.w[1] = -self.w[0] * t
            self.first_ts = unwrapped & 0xFFFFFFFF
            self.first_after_reset = False
        residual = (float(unwrapped) - self.first_ts) - t * self.w[0] - self.w[1]
        err = min(max(residual, -7000.0), 7000.0)
        self.pos = max(self.pos + err - 6600.0, 0.0)
        self.neg = min(self.neg + err + 6600.0, 0.0)
        if self.pos > 60000 or self.neg < -60000:
            self.pos = 0.0
            self.neg = 0.0
            if self.count >= 2:
                self.p[1][1] = 1e10
        if self.prev_unwrapped >= 0 and unwrapped < self.prev_unwrapped:
            return
        self.prev_unwrapped = unwrapped
        p = self.p
        k0 = p[0][0] * t + p[0][1]
        k1 = p[1][0] * t + p[1][1]
        tpk = 1.0 + t * k0 + k1
        k0 /= tpk
        k1 /= tpk
        self.w[0] += residual * k0
        self.w[1] += residual * k1
        p00 = 1 / 1.0 * (p[0][0] - (k0 * t * p[0][0] + k0 * p[1][0]))
        p01 = 1 / 1.0 * (p[0][1] - (k0 * t * p[0][1] + k0 * p[1][1]))
        p10 = 1 / 1.0 * (p[1][0] - (k1 * t * p[0][0] + k1 * p[1][0]))
        p11 = 1 / 1.0 * (p[1][1] - (k1 * t * p[0][1] + k1 * p[1][1]))
        self.p = [[p00, p01], [p10, p11]]
        if self.count < 2:
            self.count += 1

    def local(self, ts):
        self.wrap(ts)
        unwrapped = float(ts) + float(self.wraps) * 4294967296.0
        if self.count == 0:
            return -1
        if self.count < 2:
            return self.prev + trunc((unwrapped - float(self.prev_unwrapped)) / 90.0 + 0.5)
        if self.w[0] < 1e-3:
            return self.start
        return trunc(float(self.start) + (unwrapped - self.first_ts - self.w[1]) / self.w[0] + 0.5)


class RttFilter:
    def __init__(self):
        self.reset()

    def reset(self):
        self.got = False
        self.avg = 0.0
        self.var = 0.0
        self.max = 0
        self.fcount = 1
        self.jump = 0
        self.drift = 0
        self.jbuf = [0] * 5
        self.dbuf = [0] * 5

    def short(self, buf, n):
        if n == 0:
            return
        self.max = 0
        total = 0.0
        for i in range(n):
            self.max = max(self.max, buf[i])
            total += float(buf[i])
        self.avg = total / float(n)

    def update(self, r):
        if not self.got:
            if r == 0:
                return
            self.got = True
        r = min(r, 3000)
        factor = (self.fcount - 1) / self.fcount if self.fcount > 1 else 0.0
        self.fcount = min(self.fcount + 1, 35)
        old_avg, old_var = self.avg, self.var
        self.avg = factor * self.avg + (1 - factor) * r
        self.var = factor * self.var + (1 - factor) * (r - self.avg) * (r - self.avg)
        self.max = max(r, self.max)
        ok = True
        diff = self.avg - r
        if abs(diff) > 2.5 * math.sqrt(self.var):
            sign = 1 if diff >= 0 else -1
            jsign = 1 if self.jump >= 0 else -1
            if sign != jsign:
                self.jump = 0
            if abs(self.jump) < 5:
                self.jbuf[abs(self.jump)] = r
                self.jump += sign
            if abs(self.jump) >= 5:
                self.short(self.jbuf, abs(self.jump))
                self.fcount = 6
                self.jump = 0
            else:
                ok = False
        else:
            self.jump = 0
        if ok:
            if self.max - self.avg > 3.5 * math.sqrt(self.var):
                if self.drift < 5:
                    self.dbuf[self.drift] = r
                    self.drift += 1
                if self.drift >= 5:
                    self.short(self.dbuf, self.drift)
                    self.fcount = 6
                    self.drift = 0
            else:
                self.drift = 0
        if not ok:
            self.avg, self.var = old_avg, old_var


class JitterFilter:
    def __init__(self):
        self.ring = [0] * 100
        self.writes = 0
        self.full = False
        self.prev_adj = 0
        self.last_rtt_time = 0
        self.rtt = RttFilter()
        self.reset()

    def reset(self):
        self.theta = [1 / (512e3 / 8), 0.0]
        self.var_noise = 4.0
        self.cov = [[1e-4, 0.0], [0.0, 1e2]]
        self.q = [[2.5e-10, 0.0], [0.0, 1e-10]]
        self.avg_fs = 500.0
        self.max_fs = 500.0
        self.var_fs = 100.0
        self.last_update = -1
        self.prev_est = -1.0
        self.prev_fs = 0
        self.avg_noise = 0.0
        self.alpha_count = 1
        self.filtered = 0.0
        self.nack_time = 0
        self.nacks = 0
        self.fs_sum = 0
        self.fs_count = 0
        self.startup = 0
        self.intervals = []

    def fps(self):
        if not self.intervals:
            return 0.0
        mean = sum(float(v) for v in self.intervals) / len(self.intervals)
        if mean <= 0:
            return 0.0
        return min(1000000.0 / mean, 200.0)

    def noise(self, d, incomplete, now_us):
        if self.last_update != -1:
            self.intervals.append(now_us - self.last_update)
            if len(self.intervals) > 30:
                self.intervals.pop(0)
        self.last_update = now_us
        alpha = (self.alpha_count - 1) / self.alpha_count
        self.alpha_count = min(self.alpha_count + 1, 400)
        fps = self.fps()
        if fps > 0.0:
            scale = 30.0 / fps
            if self.alpha_count < 30:
                scale = (self.alpha_count * scale + (30 - self.alpha_count)) / 30
            alpha = alpha ** scale
        avg = alpha * self.avg_noise + (1 - alpha) * d
        var = alpha * self.var_noise + (1 - alpha) * (d - self.avg_noise) * (d - self.avg_noise)
        if not incomplete or var > self.var_noise:
            self.avg_noise = avg
            self.var_noise = var
        if self.var_noise < 1.0:
            self.var_noise = 1.0

    def kalman(self, d, dfs):
        c = self.cov
        for i in range(2):
            for j in range(2):
                c[i][j] += self.q[i][j]
        mh = [c[0][0] * dfs + c[0][1], c[1][0] * dfs + c[1][1]]
        if self.max_fs < 1.0:
            return
        sigma = max((300.0 * math.exp(-abs(dfs) / self.max_fs) + 1) * math.sqrt(self.var_noise), 1.0)
        s = dfs * mh[0] + mh[1] + sigma
        if abs(s) < 1e-9:
            return
        k = [mh[0] / s, mh[1] / s]
        res = float(d) - (dfs * self.theta[0] + self.theta[1])
        self.theta[0] += k[0] * res
        self.theta[1] += k[1] * res
        if self.theta[0] < 1e-6:
            self.theta[0] = 1e-6
        t00, t01 = c[0][0], c[0][1]
        c[0][0] = (1 - k[0] * dfs) * t00 - k[0] * c[1][0]
        c[0][1] = (1 - k[0] * dfs) * t01 - k[0] * c[1][1]
        c[1][0] = c[1][0] * (1 - k[1]) - k[1] * dfs * t00
        c[1][1] = c[1][1] * (1 - k[1]) - k[1] * dfs * t01

    def estimate_raw(self):
        ret = self.theta[0] * (self.max_fs - self.avg_fs) + max(2.33 * math.sqrt(self.var_noise) - 30.0, 1.0)
        if ret < 1.0:
            ret = 1.0 if self.prev_est <= 0.01 else self.prev_est
        ret = min(ret, 10000.0)
        self.prev_est = ret
        return ret

    def update(self, d, size, incomplete, now_us):
        if size == 0:
            return
        dfs = ((size - self.prev_fs + (1 << 31)) % (1 << 32)) - (1 << 31)
        if self.fs_count < 5:
            self.fs_sum += size
            self.fs_count += 1
        elif self.fs_count == 5:
            self.avg_fs = float(self.fs_sum // self.fs_count)
            self.fs_count += 1
        if not incomplete or size > self.avg_fs:
            avg = 0.97 * self.avg_fs + (1 - 0.97) * size
            if size < self.avg_fs + 2 * math.sqrt(self.var_fs):
                self.avg_fs = avg
            self.var_fs = max(0.97 * self.var_fs + (1 - 0.97) * (size - avg) * (size - avg), 1.0)
        prev = self.prev_fs
        self.prev_fs = size
        self.max_fs = max(0.9999 * self.max_fs, float(size))
        if prev == 0:
            return
        bound = trunc(3.5 * math.sqrt(self.var_noise) + 0.5)
        d = max(min(d, bound), -bound)
        dev = float(d) - (self.theta[0] * dfs + self.theta[1])
        if abs(dev) < 15 * math.sqrt(self.var_noise) or size > self.avg_fs + 3 * math.sqrt(self.var_fs):
            self.noise(dev, incomplete, now_us)
            if (not incomplete or dev >= 0.0) and dfs > -0.25 * self.max_fs:
                self.kalman(d, float(dfs))
        else:
            n = 15 if dev >= 0 else -15
            self.noise(n * math.sqrt(self.var_noise), incomplete, now_us)
        if self.startup >= 30:
            self.filtered = self.estimate_raw()
        else:
            self.startup += 1

    def ring_update(self, d):
        d = max(min(d, 1 << 30), -(1 << 30))
        self.ring[self.writes % 100] = abs(d)
        self.writes += 1
        if self.writes > 99:
            self.full = True
        if self.writes >= 100000:
            self.writes = 0

    def estimate(self, now_us, mult, cap):
        jitter = self.estimate_raw() + 10.0
        rtt = float(self.rtt.max) if now_us - self.last_rtt_time < 2000000 else 0.0
        if rtt <= 0:
            rtt = 0.65 * jitter
        rtt = min(rtt, 2 * jitter)
        jitter = max(self.filtered, jitter)
        if self.nacks >= 3:
            jitter += min(rtt * mult, cap) if cap is not None else rtt * mult
        if now_us - self.nack_time > 60000000:
            self.nacks = 0
        fps = self.fps()
        if fps == 0.0:
            return trunc(max(jitter, 0.0) + 0.5)
        if fps < 5.0:
            return 0
        if self.full:
            total = sum(self.ring)
            average = total // 100
            factor = 1 if total < 8100 else 2 if total <= 16099 else 3 if total <= 24099 else 4
            adj = average * factor
            if adj >= 80 and jitter < adj:
                a = self.prev_adj // 2 + adj // 2 if self.prev_adj > 0 else adj
                jitter = min(2000.0, (a / 60 + 1) * 60)
            self.prev_adj = adj
        return trunc(max(jitter, 0.0) + 0.5)


class Ncb:
    def __init__(self):
        self.hist = []  # [jitter, time, spike]
        self.current = 0
        self.burst = False
        self.last_spike = 0
        self.baseline = 0
        self.hold = 0
        self.peak = 0

    def is_spike(self, curr, prev):
        jump = curr - prev
        growth = f32(f32(jump) / f32(prev)) if prev >= 1 and self.baseline >= 1 else 0.0
        if curr <= 350:
            return False
        return growth > 4.0 or jump > 500 or f32(5.0 * self.baseline) < curr

    def recompute(self):
        first = next((i for i, s in enumerate(self.hist) if s[2]), None)
        if first is None:
            return
        spikes, intervals, total = [], [], 0
        prev_time = self.hist[first][1]
        for i in range(first, len(self.hist)):
            j, t, sp = self.hist[i]
            if sp:
                spikes.append(j)
                if i != first and t - prev_time != 0:
                    intervals.append(t - prev_time)
                prev_time = t
            else:
                total += j
        n = len(self.hist) - len(spikes)
        if n > 0:
            self.baseline = total // n
        if self.baseline <= 150:
            self.baseline = 150
        if len(intervals) >= 2:
            self.burst = True
            spikes.sort()
            k = len(spikes)
            m = spikes[k // 2] if k % 2 == 1 else (spikes[k // 2 - 1] + spikes[k // 2]) // 2
            self.peak = min(3500, trunc(f32(f32(f32(0.2) + 1.0) * m)))
            self.current = max(self.current, self.peak)
            self.hold = min(15000, trunc(f32(f32(f32(0.2) + 1.0) * max(intervals))))

    def update(self, j, now):
        j = min(j, 32767)
        if j <= 0:
            return
        j = min(j, 3500)
        if j != self.current:
            x = 1.0 if self.current < j else f32(0.1)
            self.current = trunc(f32(f32(x * j) + f32(max(f32(1.0 - x), 0.0) * self.current)))
        self.hist.append([j, now, False])
        while self.hist and (len(self.hist) > 30 or now - self.hist[0][1] > 45000):
            self.hist.pop(0)
        if len(self.hist) >= 5:
            if self.is_spike(self.hist[-1][0], self.hist[-2][0]):
                self.hist[-1][2] = True
                self.last_spike = now
                self.recompute()
            if now - self.last_spike > self.hold and (self.hold or self.peak or self.burst):
                self.burst = False
                self.hold = 0
                self.peak = 0

    def floor(self, now):
        v = self.current
        if self.burst and now - self.last_spike < self.hold:
            v = max(v, self.peak)
        return min(3500, v)


class DelayHistogram:
    """Delay buckets in Q30 with an exponential forget factor in Q15 that
    starts at 0 and rises towards its base as 1 - 2 / (samples + 1)."""

    def __init__(self, buckets, forget_q15, start_weight):
        self.buckets = [0] * buckets
        self.forget = 0
        self.base = forget_q15
        self.count = 0
        self.start_weight = start_weight

    def add(self, value):
        # Whole-list forms rather than a loop over the 3000 buckets, and no
        # big-number product for the empty ones (most of them): a trace adds
        # thousands of samples, and the bucket walk was most of the model's
        # run time.
        forget = self.forget
        self.buckets = [(b * forget) >> 15 if b else 0 for b in self.buckets]
        total = sum(self.buckets)
        index = max(0, min(value, len(self.buckets) - 1))
        weight = (32768 - self.forget) << 15
        self.buckets[index] += weight
        total += weight
        # Rounding down leaves the sum short of 1.0: spread the rest over the
        # leading buckets, at most a 16th of each.
        total -= 1 << 30
        if total != 0:
            sign = -1 if total > 0 else 1
            for i, b in enumerate(self.buckets):
                if total == 0:
                    break
                correction = sign * min(abs(total), b >> 4)
                self.buckets[i] = b + correction
                total += correction
        self.count += 1
        if self.forget != self.base:
            factor = (1.0 - self.start_weight / (self.count + 1)) * 32768
            self.forget = max(0, min(self.base, trunc(factor)))

    def quantile(self, probability_q30):
        # The first bucket where the weight up to and including it reaches
        # the probability, or the last one. Buckets never go below 0 (the
        # rounding correction takes at most a 16th of one), so the running
        # sums only grow and a bisection finds that bucket without walking
        # thousands of them per query.
        assert min(self.buckets) >= 0
        sums = list(itertools.accumulate(self.buckets))
        return min(bisect.bisect_left(sums, probability_q30), len(sums) - 1)


class HistogramJitter:
    def __init__(self, q, forget, adapt, inflation_min, inflation_max, step, threshold, gain):
        quantile_q30 = 1041529569
        forget_q15 = 32604
        if adapt:
            if 0.9 < q < 1.0:
                quantile_q30 = trunc(q * 100 * (1 << 30) / 100 + 0.5)
            if 0.8 < forget < 1.0:
                forget_q15 = trunc(forget * 100 * 32768 / 100 + 0.5)
        self.quantile_q30 = quantile_q30
        self.histogram = DelayHistogram(3000, forget_q15, 2.0)
        self.adapt = adapt
        self.factor = f32(inflation_min)
        self.min = f32(inflation_min)
        self.max = f32(inflation_max)
        self.step = f32(step)
        self.threshold = f32(threshold)
        self.prev = 0
        self.gain = []
        if gain != '-':
            for piece in gain.split(','):
                key, value = piece.split(':', 1)
                self.gain.append((int(key), int(value)))
            self.gain.sort()

    def block_ratio(self, ratio):
        ratio = f32(ratio)
        if ratio >= self.threshold:
            self.factor = min(f32(self.factor + f32(2 * self.step)), self.max)
        elif ratio == 0:
            self.factor = max(f32(self.factor - self.step), self.min)

    def update(self, d):
        p = self.prev
        opposite = (d > 0 and p < 0) or (d < 0 and p > 0)
        if self.adapt and self.factor != self.max:
            inflated = math.ceil(f32(f32(f32(1.0) + self.factor) * f32(abs(d))))
            sample = max(abs(d - p) // 2, inflated) if opposite else inflated
        else:
            sample = abs(d - p) if opposite else max(abs(d), abs(p))
        self.prev = d
        self.histogram.add(min(sample, 2999))

    def estimate(self):
        value = self.histogram.quantile(self.quantile_q30)
        for key, mapped in self.gain:
            if key >= value:
                return mapped
        return value


class CodecTimer:
    """The 95th percentile of the decode times of the last 10 s, after
    ignoring the first five samples."""

    def __init__(self):
        self.ignored = 0
        self.history = []  # (decode ms, sample time ms), oldest first
        # The decode times of `history`, kept sorted as samples come and go
        # rather than sorted again for each query.
        self.sorted = []

    def add(self, decode, now):
        if self.ignored < 5:
            self.ignored += 1
            return
        self.history.append((decode, now))
        bisect.insort(self.sorted, decode)
        while self.history and now - self.history[0][1] > 10000:
            old, _ = self.history.pop(0)
            del self.sorted[bisect.bisect_left(self.sorted, old)]

    def value(self):
        if not self.history:
            return 0
        values = self.sorted
        index = math.floor(f32(f32(0.95) * f32(len(values) - 1)))
        return values[index]


class Timing:
    def __init__(self, now, floor, smooth, step, ratio, maxfps, minfps):
        self.ext = Extrapolator(now)
        self.codec = CodecTimer()
        self.render_delay = 10
        self.min_delay = 0
        self.max_delay = 5000
        self.jitter = 0
        self.current = 0
        self.floor = floor
        self.pacing = smooth
        self.max_step = step
        self.ratio_threshold = f32(ratio)
        self.max_fps = maxfps
        self.min_fps = minfps
        self.frames = 0
        self.fps = 0
        self.last_delivery = 0

    def target(self):
        return max(self.min_delay, self.jitter + self.codec.value() + self.render_delay)

    def set_jitter(self, delay):
        v = max(delay, self.floor)
        if v != self.jitter:
            self.jitter = v
            if self.current == 0:
                self.current = v

    def update_current(self, render, decode):
        delayed = decode - (render - self.codec.value() - self.render_delay)
        if delayed >= 0:
            self.current = min(self.current + delayed, self.target())

    def render_time(self, ts, now):
        if self.min_delay == 0 and self.max_delay == 0:
            return 0
        estimated = self.ext.local(ts)
        if estimated == -1:
            estimated = now
        result = estimated + min(max(self.current, self.min_delay), self.max_delay)
        if self.pacing and self.fps and self.frames and self.last_delivery:
            if self.jitter == 0:
                return result  # the ratio is not finite
            ratio = f32(f32(f32(f32(self.frames) * f32(1000.0)) / f32(self.fps)) / f32(self.jitter))
            if ratio <= self.ratio_threshold:
                step = min(self.jitter // self.frames, self.max_step)
                candidate = max(self.last_delivery + step, result)
                if candidate - self.last_delivery > self.max_step:
                    result = self.last_delivery + self.max_step
                else:
                    result = candidate
        return result

    def source_rate(self, frames, span, newest, oldest):
        if not self.pacing:
            return
        self.frames = frames
        rate = 8
        if newest != 0 and oldest != 0:
            newest_ms = self.ext.local(newest)
            oldest_ms = self.ext.local(oldest)
            if newest_ms != oldest_ms:
                fps = f32(f32(f32(f32(span + 1) * f32(1000.0)) / f32(newest_ms - oldest_ms)) + f32(0.5))
                rate = trunc(fps)
        self.fps = min(max(rate, self.min_fps), self.max_fps)


def main():
    ext = None
    jit = JitterFilter()
    ncb = Ncb()
    timing = None
    hist = None
    out = []
    with open(sys.argv[1]) as trace:
        for line in trace:
            f = line.split()
            if not f:
                continue
            kind = f[0]
            if kind == 'S':
                ext = Extrapolator(int(f[1]))
            elif kind == 'X':
                now, ts = int(f[1]), int(f[2])
                ext.update(now, ts)
                out.append(str(ext.local(ts)))
            elif kind == 'J':
                jit.update(int(f[2]), int(f[3]), f[4] == '1', int(f[1]))
            elif kind == 'R':
                jit.last_rtt_time = int(f[1])
                jit.rtt.update(int(f[2]))
            elif kind == 'N':
                if jit.nacks < 3:
                    jit.nacks += 1
                jit.nack_time = int(f[1])
            elif kind == 'H':
                jit.ring_update(int(f[1]))
            elif kind == 'E':
                cap = float(f[3])
                out.append(str(jit.estimate(int(f[1]), float(f[2]), None if cap < 0 else cap)))
            elif kind == 'C':
                ncb.update(int(f[2]), int(f[1]))
                out.append(str(ncb.floor(int(f[1]))))
            elif kind == 'Q':
                hist = HistogramJitter(float(f[1]), float(f[2]), f[3] == '1', float(f[4]),
                                       float(f[5]), float(f[6]), float(f[7]), f[8])
            elif kind == 'QB':
                hist.block_ratio(float(f[1]))
            elif kind == 'QH':
                hist.update(int(f[1]))
            elif kind == 'QE':
                out.append(str(hist.estimate()))
            elif kind == 'T':
                timing = Timing(int(f[1]), int(f[2]), f[3] == '1', int(f[4]), float(f[5]),
                                int(f[6]), int(f[7]))
            elif kind == 'TP':
                timing.min_delay, timing.max_delay, timing.render_delay = (int(v) for v in f[1:4])
            elif kind == 'TI':
                timing.ext.update(int(f[1]), int(f[2]))
            elif kind == 'TJ':
                timing.set_jitter(int(f[1]))
            elif kind == 'TD':
                timing.codec.add(int(f[1]), int(f[2]))
            elif kind == 'TC':
                timing.update_current(int(f[1]), int(f[2]))
            elif kind == 'TS':
                timing.source_rate(int(f[1]), int(f[2]), int(f[3]), int(f[4]))
            elif kind == 'TL':
                if timing.pacing:
                    timing.last_delivery = int(f[1])
            elif kind == 'TR':
                out.append(str(timing.render_time(int(f[2]), int(f[1]))))
            elif kind == 'TW':
                now, render = int(f[1]), int(f[2])
                out.append(str(render - (timing.codec.value() + now + timing.render_delay)))
                out.append(str(timing.target()))
                out.append(str(timing.current))
    print('\n'.join(out))


main()
