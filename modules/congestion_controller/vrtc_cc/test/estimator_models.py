#!/usr/bin/python3
"""Independent models of three send-side estimators, written from their rules
and checked line by line against what the C++ code produced on the same
scripted inputs (no numpy: plain floats, so the arithmetic is visible).

Input lines (whitespace separated), each with the C++ result after "|":
  T recv_delta send_delta arrival_ms size computed | modified_trend threshold state
  B at_ms bytes in_alr | estimate_bps (-1 for none)
  L feedback_ms clock_ms ack_bps seq:lost,seq:lost,... | updated mean_loss state target_bps samples
A "R name" line starts a new estimator of that kind. Prints "OK" or the
first mismatch.
"""
import math
import struct
import sys


def f32(x):
    """x rounded to single precision, as the estimator keeps loss ratios."""
    return struct.unpack('f', struct.pack('f', x))[0]


class Trendline:
    def __init__(self, window=20):
        self.window = window
        self.num = 0
        self.first_arrival = -1
        self.acc = 0.0
        self.smoothed = 0.0
        self.hist = []
        self.threshold = 12.5
        self.prev_trend = 0.0
        self.last_update = -1
        self.time_over = 0.0
        self.counter = 0
        self.extra = 0
        self.min_d = 99999.0
        self.max_d = 0.0
        self.in_progress = False
        self.state = 0
        self.modified = float('nan')

    def reset_counters(self):
        self.time_over = 0.0
        self.counter = 0
        self.extra = 0
        self.min_d = 99999.0
        self.max_d = 0.0
        self.in_progress = False

    def update(self, recv, send, arrival, computed):
        if not computed:
            if recv != 0 and self.in_progress:
                self.time_over += recv
                self.counter += 1
                self.extra += 1
                self.min_d = min(self.min_d, recv)
                self.max_d = max(self.max_d, recv)
            return
        self.num = min(self.num + 1, 1000)
        if self.first_arrival == -1:
            self.first_arrival = arrival
        self.acc += recv - send
        self.smoothed = 0.9 * self.smoothed + 0.1 * self.acc
        self.hist.append((float(arrival - self.first_arrival), self.smoothed))
        if len(self.hist) > self.window:
            self.hist.pop(0)
        trend = self.prev_trend
        if len(self.hist) == self.window:
            n = len(self.hist)
            xm = sum(p[0] for p in self.hist) / n
            ym = sum(p[1] for p in self.hist) / n
            num = sum((p[0] - xm) * (p[1] - ym) for p in self.hist)
            den = sum((p[0] - xm) ** 2 for p in self.hist)
            if den != 0:
                trend = num / den
        self.detect(trend, recv, arrival)

    def detect(self, trend, recv, now):
        if self.num < 2:
            self.state = 0
            return
        m = min(self.num, 60) * trend * 4.0
        if m > self.threshold:
            self.in_progress = True
            self.time_over += recv
            before = self.counter
            self.counter += 1
            self.max_d = max(self.max_d, recv)
            self.min_d = min(self.min_d, recv)
            spread = self.max_d - self.min_d
            if spread >= 50:
                adjust = 20
            else:
                adjust = 20 if self.extra > self.counter // 3 else 7
            enough = before >= 100 or (self.time_over > spread + 50.0 and
                                       self.extra * 1.1 + adjust < self.counter)
            if trend >= self.prev_trend and enough:
                self.reset_counters()
                self.state = 2
        else:
            self.reset_counters()
            self.state = 1 if m < -self.threshold else 0
        self.modified = m
        self.prev_trend = trend
        if abs(m) <= self.threshold + 15:
            dt = 0 if self.last_update == -1 else now - self.last_update
            k = 0.039 if abs(m) < self.threshold else 0.0087
            self.threshold += k * (abs(m) - self.threshold) * min(dt, 100)
            self.threshold = min(max(self.threshold, 6.0), 600.0)
        self.last_update = now


class Throughput:
    def __init__(self):
        self.sum = 0
        self.window_ms = 0
        self.prev = -1
        self.est = -1.0
        self.var = 50.0

    def update(self, now, nbytes, in_alr):
        window = 500 if self.est < 0 else 150
        if now < self.prev:
            self.sum = 0
            self.window_ms = 0
        elif self.prev >= 0:
            self.window_ms += now - self.prev
            if now - self.prev > window:
                self.sum = 0
                self.window_ms %= window
        self.prev = now
        sample = None
        if self.window_ms >= window:
            sample = 8.0 * self.sum / window
            self.window_ms -= window
            self.sum = 0
        self.sum += nbytes
        if sample is None:
            return
        if self.est < 0:
            self.est = sample
            return
        scale = 10.0
        unc = scale * abs(self.est - sample) / (self.est + min(sample, 0.0))
        svar = unc * unc
        pvar = self.var + 5.0
        self.est = (svar * self.est + pvar * sample) / (svar + pvar)
        self.est = max(self.est, 0.0)
        self.var = svar * pvar / (svar + pvar)

    def bps(self):
        return -1 if self.est < 0 else int(self.est * 1000)


class LossWindow:
    def __init__(self):
        self.packets = {}
        self.last_counted = 0
        self.lost = 0
        self.recv = 0

    def add(self, seq, lost, t):
        if seq <= self.last_counted:
            return
        if seq not in self.packets:
            self.packets[seq] = [t, lost]
        elif self.packets[seq][1] and not lost:
            self.packets[seq][1] = False

    def rate(self, now):
        for seq in sorted(self.packets):
            t, lost = self.packets[seq]
            if t >= now - 3000:
                break
            if seq <= self.last_counted:
                if lost:
                    self.lost = max(self.lost - 1, 0)
                else:
                    self.recv = max(self.recv - 1, 0)
            del self.packets[seq]
        seqs = sorted(self.packets)
        if self.last_counted in self.packets:
            seqs = [s for s in seqs if s > self.last_counted]
        else:
            self.lost = self.recv = 0
            self.last_counted = 0
        for seq in seqs:
            t, lost = self.packets[seq]
            if t >= now - 1000:
                break
            if lost:
                self.lost += 1
            else:
                self.recv += 1
            self.last_counted = seq
        total = self.lost + self.recv
        return None if total == 0 else f32(self.lost / total)


class LossBwe:
    def __init__(self):
        self.window = LossWindow()
        self.samples = []
        self.last_update = 0
        self.target = 6000000
        self.min = 30000
        self.max = 6000000
        self.state = 0
        self.stable_loss = 0.0
        self.reported_target = None
        self.reported_percent = 0
        self.limited_regime = False

    def update(self, fb_ms, clock_ms, ack, packets):
        for seq, lost in packets:
            self.window.add(seq, lost, fb_ms)
        if fb_ms - self.last_update < 300:
            return None
        loss = self.window.rate(fb_ms)
        loss = 0.0 if loss is None else loss
        since = fb_ms - self.last_update
        self.last_update = fb_ms
        self.samples.append((loss, ack))
        if len(self.samples) < 20:
            return None
        if len(self.samples) > 20:
            self.samples.pop(0)
        n = len(self.samples)
        mean = f32(sum(s[0] for s in self.samples) / n)
        margin = f32(0.1)
        up = sum(1 for s in self.samples if s[0] > f32(mean + margin))
        down = sum(1 for s in self.samples if s[0] < f32(mean - margin))
        if up == 0 and down == 0 and mean < f32(0.7):
            state = 0
        elif mean > f32(0.7) or sum(1 for s in self.samples if s[0] > f32(self.stable_loss + margin)) > 11:
            state = 1
        else:
            state = 2
        if state == 1:
            if self.target > self.min:
                latest = self.samples[-1][0]
                excess = latest - self.stable_loss if latest > self.stable_loss else latest
                alpha = (1 - 0.25 * excess) ** min(since / 1000.0, 1.0)
                self.target = min(max(math.floor(self.target * alpha + 0.5), self.min), self.max)
        elif state == 0:
            self.stable_loss = mean
            limit = None
            if ack > 0:
                limit = math.floor(ack / max(1 - self.stable_loss, 0.1) * 1.5 + 0.5)
            if limit is None or self.target <= limit:
                if self.target < self.max:
                    alpha = 1.1 ** min(since / 1000.0, 1.0)
                    self.target = min(max(math.floor(self.target * alpha + 0.5), self.min), self.max)
        self.state = state
        percent = math.floor(f32(mean * 100))
        if self.target == self.reported_target and percent == self.reported_percent:
            return None
        self.reported_target = self.target
        self.reported_percent = percent
        return (mean, state, self.target)


def close(a, b, tol=1e-6):
    if math.isnan(a) and math.isnan(b):
        return True
    return abs(a - b) <= tol * max(1.0, abs(a), abs(b))


def main():
    model = None
    for number, line in enumerate(open(sys.argv[1]), 1):
        line = line.strip()
        if not line:
            continue
        if line.startswith('R '):
            kind = line.split()[1]
            model = {'T': Trendline, 'B': Throughput, 'L': LossBwe}[kind]()
            continue
        left, right = line.split('|')
        args = left.split()
        got = right.split()
        if args[0] == 'T':
            model.update(float(args[1]), float(args[2]), int(args[3]), args[5] == '1')
            want = (model.modified, model.threshold, model.state)
            ok = (close(want[0], float(got[0])) and close(want[1], float(got[1])) and
                  want[2] == int(got[2]))
        elif args[0] == 'B':
            model.update(int(args[1]), int(args[2]), args[3] == '1')
            want = model.bps()
            ok = abs(want - int(got[0])) <= 1
        else:
            packets = []
            if len(args) > 4:
                for item in args[4].split(','):
                    seq, lost = item.split(':')
                    packets.append((int(seq), lost == '1'))
            before = (model.reported_target, model.reported_percent, model.state)
            result = model.update(int(args[1]), int(args[2]), int(args[3]), packets)
            want = (result, before)
            if result is None:
                ok = got[0] == '0'
            else:
                ok = (got[0] == '1' and close(result[0], float(got[1]), 1e-5) and
                      result[1] == int(got[2]) and abs(result[2] - int(got[3])) <= 1)
        if not ok:
            print('line %d: %s -> model %r' % (number, line, want))
            return
    print('OK')


main()
