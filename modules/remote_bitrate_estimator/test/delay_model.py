#!/usr/bin/python3
"""A plain-Python model of the delay-based core: send-time grouping, the
two-state Kalman filter, the over-use detector with its adaptive threshold
and AIMD rate control (receive-side form, default settings).

Written from the algorithm's description, independently of the C++ code, so
that the two can be run on the same packet trace and compared step by step.

Input (the file named by the first argument, else stdin), one packet per
line:
    <rtp timestamp> <arrival ms> <size bytes> <throughput bps or -1>
Output (stdout), one line per completed group:
    <packet index> <ts delta> <arrival delta ms> <size delta> <offset>
    <threshold> <state> <rate bps>

Usage: delay_model.py trace.txt
"""

import math
import sys

NORMAL, UNDERUSING, OVERUSING = 0, 1, 2
HOLD, INCREASE, DECREASE = 0, 1, 2
U32 = 0xFFFFFFFF
MINUS_INF = None  # an unset time


def round_half_away(x):
    r = math.floor(abs(x))
    if abs(x) - r >= 0.5:
        r += 1
    return int(r) if x >= 0 else -int(r)


def trunc(x):
    return int(x)


def as_signed32(v):
    v &= U32
    return v - (1 << 32) if v & 0x80000000 else v


class InterArrival:
    def __init__(self, group_ticks, to_ms, burst):
        self.group_ticks = group_ticks
        self.to_ms = to_ms
        self.burst = burst
        self.reset()

    @staticmethod
    def empty_group():
        return {"size": 0, "first_ts": 0, "ts": 0, "first_arrival": -1,
                "complete": -1, "last_sys": 0}

    def reset(self):
        self.cur = self.empty_group()
        self.prev = self.empty_group()
        self.reordered = 0

    def belongs_to_burst(self, ts, arrival):
        if not self.burst:
            return False
        arrival_delta = arrival - self.cur["complete"]
        ts_diff = (ts - self.cur["ts"]) & U32
        ts_delta_ms = trunc(self.to_ms * ts_diff + 0.5)
        if ts_delta_ms == 0:
            return True
        return (arrival_delta - ts_delta_ms < 0 and arrival_delta <= 5
                and arrival - self.cur["first_arrival"] < 100)

    def compute(self, ts, arrival, system, size):
        result = None
        cur = self.cur
        if cur["complete"] == -1:
            cur["ts"] = cur["first_ts"] = ts
            cur["first_arrival"] = arrival
        elif as_signed32(ts - cur["first_ts"]) < 0:
            return None
        elif (not self.belongs_to_burst(ts, arrival)
              and ((ts - cur["first_ts"]) & U32) > self.group_ticks):
            prev = self.prev
            if prev["complete"] >= 0:
                ts_delta = (cur["ts"] - prev["ts"]) & U32
                t_delta = cur["complete"] - prev["complete"]
                sys_delta = cur["last_sys"] - prev["last_sys"]
                if t_delta - sys_delta >= 3000:
                    self.reset()
                    return None
                if t_delta < 0:
                    self.reordered += 1
                    if self.reordered >= 10:
                        self.reset()
                    return None
                self.reordered = 0
                result = (ts_delta, t_delta, cur["size"] - prev["size"])
            self.prev = dict(cur)
            cur["first_ts"] = cur["ts"] = ts
            cur["first_arrival"] = arrival
            cur["size"] = 0
        else:
            diff = (ts - cur["ts"]) & U32
            if diff != 0 and (diff < 0x80000000 or (diff == 0x80000000 and ts > cur["ts"])):
                cur["ts"] = ts
        cur["size"] += size
        cur["complete"] = arrival
        cur["last_sys"] = system
        return result


class Estimator:
    def __init__(self):
        self.num_deltas = 0
        self.slope = 8.0 / 512.0
        self.offset = 0.0
        self.prev_offset = 0.0
        self.E = [[100.0, 0.0], [0.0, 1e-1]]
        self.q = [1e-13, 1e-3]
        self.avg_noise = 0.0
        self.var_noise = 50.0
        self.hist = []

    def update(self, t_delta, ts_delta, size_delta, hypothesis):
        if len(self.hist) >= 60:
            self.hist.pop(0)
        min_frame_period = min([ts_delta] + self.hist)
        self.hist.append(ts_delta)
        self.num_deltas = min(self.num_deltas + 1, 1000)
        E = self.E
        E[0][0] += self.q[0]
        E[1][1] += self.q[1]
        if ((hypothesis == OVERUSING and self.offset < self.prev_offset)
                or (hypothesis == UNDERUSING and self.offset > self.prev_offset)):
            E[1][1] += 10 * self.q[1]
        h0 = float(size_delta)
        eh0 = E[0][0] * h0 + E[0][1]
        eh1 = E[1][0] * h0 + E[1][1]
        residual = (t_delta - ts_delta) - self.slope * h0 - self.offset
        max_residual = 3.0 * math.sqrt(self.var_noise)
        clamped = residual if abs(residual) < max_residual else math.copysign(max_residual, residual)
        if hypothesis == NORMAL:
            one_minus_alpha = 0.998 if self.num_deltas > 300 else 0.99
            beta = math.pow(one_minus_alpha, min_frame_period * 30.0 / 1000.0)
            self.avg_noise = beta * self.avg_noise + (1 - beta) * clamped
            self.var_noise = (beta * self.var_noise
                              + (1 - beta) * (self.avg_noise - clamped) * (self.avg_noise - clamped))
            if self.var_noise < 1:
                self.var_noise = 1
        denom = self.var_noise + h0 * eh0 + eh1
        k0 = eh0 / denom
        k1 = eh1 / denom
        e00, e01, e10, e11 = E[0][0], E[0][1], E[1][0], E[1][1]
        E[0][0] = e00 * (1 - k0 * h0) - k0 * e10
        E[0][1] = e01 * (1 - k0 * h0) - k0 * e11
        E[1][0] = -k1 * h0 * e00 + (1 - k1) * e10
        E[1][1] = -k1 * h0 * e01 + (1 - k1) * e11
        self.slope += k0 * residual
        self.prev_offset = self.offset
        self.offset += k1 * residual


class Detector:
    def __init__(self):
        self.k_up = 0.0087
        self.k_down = 0.039
        self.time_threshold = 10.0
        self.threshold = 12.5
        self.last_update = -1
        self.prev_offset = 0.0
        self.time_over = -1.0
        self.counter = 0
        self.hypothesis = NORMAL

    def detect(self, offset, ts_delta, num_deltas, now):
        if num_deltas < 2:
            return NORMAL
        T = min(num_deltas, 60) * offset
        if T > self.threshold:
            self.time_over = ts_delta / 2 if self.time_over == -1 else self.time_over + ts_delta
            self.counter += 1
            if self.time_over > self.time_threshold and self.counter > 1 and offset >= self.prev_offset:
                self.time_over = 0.0
                self.counter = 0
                self.hypothesis = OVERUSING
        elif T < -self.threshold:
            self.time_over = -1.0
            self.counter = 0
            self.hypothesis = UNDERUSING
        else:
            self.time_over = -1.0
            self.counter = 0
            self.hypothesis = NORMAL
        self.prev_offset = offset
        if self.last_update == -1:
            self.last_update = now
        if abs(T) > self.threshold + 15:
            self.last_update = now
        else:
            k = self.k_down if abs(T) < self.threshold else self.k_up
            self.threshold += k * (abs(T) - self.threshold) * min(now - self.last_update, 100)
            self.threshold = min(max(self.threshold, 6.0), 600.0)
            self.last_update = now
        return self.hypothesis


class LinkCapacity:
    def __init__(self):
        self.estimate = None
        self.deviation = 0.4

    def dev_estimate(self):
        return math.sqrt(self.deviation * self.estimate)

    def upper(self):
        if self.estimate is None:
            return math.inf
        return trunc((self.estimate + 3 * self.dev_estimate()) * 1000)

    def lower(self):
        if self.estimate is None:
            return 0
        return trunc(max(0.0, self.estimate - 3 * self.dev_estimate()) * 1000)

    def on_overuse(self, bps):
        sample = float((bps + 500) // 1000)
        self.estimate = sample if self.estimate is None else 0.95 * self.estimate + 0.05 * sample
        error = self.estimate - sample
        self.deviation = 0.95 * self.deviation + 0.05 * error * error / max(self.estimate, 1.0)
        self.deviation = min(max(self.deviation, 0.4000000059604645), 2.5)

    def value(self):
        return trunc(self.estimate * 1000)


class Aimd:
    """Rates in bps and times in microseconds, as integers."""

    def __init__(self):
        self.min_bitrate = 5000
        self.current = 30000000
        self.latest_throughput = 30000000
        self.link = LinkCapacity()
        self.state = HOLD
        self.last_change = MINUS_INF
        self.first_throughput = MINUS_INF
        self.initialized = False
        self.beta = 0.95
        self.rtt_us = 200000

    def near_max_increase(self):
        frame = (self.current * 33333 + 4000000) // 8000000
        packets = max(1.0, math.ceil(frame / 1200.0))
        avg = round_half_away(frame / packets)
        response_us = (self.rtt_us + 100000) * 2
        return max(4000.0, float(round_half_away(avg * 8e6 / response_us)))

    def clamp(self, new, throughput):
        max_bitrate = round_half_away(round_half_away(throughput * 1.5) * (1.0 / 1.0)) + 10000
        if new > self.current and new > max_bitrate:
            new = max(self.current, max_bitrate)
        return max(new, self.min_bitrate)

    def update(self, state, throughput, at_us):
        if not self.initialized:
            if self.first_throughput is MINUS_INF:
                if throughput is not None:
                    self.first_throughput = at_us
            elif at_us - self.first_throughput > 5000000 and throughput is not None:
                self.current = throughput
                self.initialized = True
        self.current = self.change(self.current, state, throughput, at_us)
        return self.current

    def change(self, new, state, throughput_in, at_us):
        throughput = throughput_in if throughput_in is not None else self.latest_throughput
        if throughput_in is not None:
            self.latest_throughput = throughput_in
        if not self.initialized and state != OVERUSING:
            return self.current
        if state == NORMAL:
            if self.state == HOLD:
                self.last_change = at_us
                self.state = INCREASE
        elif state == OVERUSING:
            self.state = DECREASE
        else:
            self.state = HOLD
        if self.state == INCREASE:
            if throughput > self.link.upper():
                self.link.estimate = None
            if self.link.estimate is not None:
                seconds = (at_us - self.last_change) / 1e6
                new += trunc(seconds * self.near_max_increase())
            else:
                alpha = 1.08
                if self.last_change is not MINUS_INF:
                    alpha = math.pow(alpha, min((at_us - self.last_change) / 1e6, 1.0))
                new += max(round_half_away((alpha - 1.0) * new), 1000)
            self.last_change = at_us
        elif self.state == DECREASE:
            decreased = round_half_away(throughput * self.beta)
            if decreased > self.current and self.link.estimate is not None:
                decreased = round_half_away(self.link.value() * self.beta)
            new = min(self.current, decreased)
            if throughput < self.link.lower():
                self.link.estimate = None
            self.initialized = True
            self.link.on_overuse(throughput)
            self.state = HOLD
            self.last_change = at_us
        return self.clamp(new, throughput)


def main():
    inter_arrival = InterArrival(450, 1.0 / 90, True)
    estimator = Estimator()
    detector = Detector()
    aimd = Aimd()
    source = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    for index, line in enumerate(source):
        ts, arrival, size, throughput = (int(v) for v in line.split())
        deltas = inter_arrival.compute(ts, arrival, arrival, size)
        if deltas is None:
            continue
        ts_delta, t_delta, size_delta = deltas
        ts_delta_ms = ts_delta * (1.0 / 90)
        estimator.update(t_delta, ts_delta_ms, size_delta, detector.hypothesis)
        detector.detect(estimator.offset, ts_delta_ms, estimator.num_deltas, arrival)
        rate = aimd.update(detector.hypothesis, None if throughput < 0 else throughput,
                           arrival * 1000)
        print(index, ts_delta, t_delta, size_delta, repr(estimator.offset),
              repr(detector.threshold), detector.hypothesis, rate)


if __name__ == "__main__":
    main()
