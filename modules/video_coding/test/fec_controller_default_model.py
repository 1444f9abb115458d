#!/usr/bin/python3
"""A transcription of the default FEC controller's rules, written from their
description alone, to check the C++ controller against.

Usage: fec_controller_default_model.py TABLE_GENERATOR CASES_FILE

Each line of CASES_FILE is one scenario (integers, space-separated):
  method w h layers payload delta_len key_len bps fps loss rtt limit
  video nack fec loss2 dt pad_steps
method: 0 NACK, 1 FEC, 2 NACK+FEC, 3 none. The scenario: a controller at
clock 100000 ms gets the encoding data, the method, the redundancy limit, one
delta frame and one key frame of the given lengths (0: none), then
UpdateFecRates(bps, fps, loss, rtt); then pad_steps padding requests 21 ms
apart; then, dt ms after the first update (or right after the padding when
that took longer), UpdateFecRates(bps, fps, loss2, rtt). The callback
reports the given video, NACK and FEC rates. Output per scenario:
  delta1 key1 frames1 returned1 delta2 key2 frames2 returned2
(-1 for the parameters when no request was made).
"""
import importlib.util
import math
import struct
import sys


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def sat(value, lo, hi):
    if value != value:
        return 0
    if value <= lo:
        return lo
    if value >= hi:
        return hi
    return int(value)  # toward zero


def u8(v):
    return sat(v, 0, 255)


def u16(v):
    return sat(v, 0, 65535)


def i32(v):
    return sat(v, -2 ** 31, 2 ** 31 - 1)


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


BASE_SHARE = {1: f32(1.0), 2: f32(0.6), 3: f32(0.4), 4: f32(0.25)}


class Model:
    def __init__(self, table, now):
        self.table = table
        self.method = 3
        self.rtt = 0
        self.loss_prob = 0.0
        self.kbps = 0.0
        self.fps = 0.0
        self.ppf = -1.0
        self.ppf_key = -1.0
        self.w, self.h, self.layers = 704, 576, 1
        self.history = []  # [(loss, time)], newest first, at most 10
        self.short_max = 0
        self.held_delta = self.held_key = 0
        self.last_change = 0
        self.last_padding = 0
        self.limit = f32(100.0)
        self.payload = 1460
        self.frames_fec = 1

    # Filtered loss, maximum mode.
    def filtered_loss(self, now, loss):
        if self.history and now - self.history[0][1] < 1000:
            self.short_max = max(self.short_max, loss)
        else:
            self.history.insert(0, (self.short_max if self.short_max else loss, now))
            del self.history[10:]
            self.short_max = 0
        result = self.short_max
        for value, time in self.history:
            if now - time > 10000:
                break
            result = max(result, value)
        return result

    def factors(self):
        """Key and delta factors (0..255 before conversion) and bits per frame."""
        loss255 = u8(f32(255.0 * self.loss_prob))
        layers = min(max(self.layers, 1), 4)
        w16, h16 = self.w & 0xFFFF, self.h & 0xFFFF
        base_rate = max(float(self.fps) * math.pow(2.0, -(layers - 1)), 1.0)
        bits = i32(float(self.kbps) * float(BASE_SHARE[layers]) / base_rate)
        if loss255 == 0:
            return 0, 0, bits
        area = float(w16) * h16 / 405504.0
        resolution = 1.0 / math.pow(area, 0.3) if area > 0 else float("inf")
        avg_packets = u8(1.5 + bits * 1000.0 / (8.0 * 1460))
        eff = u16(resolution * bits)
        row = 0 if eff < 10 else (trunc_div(eff - 5, 5) if eff < 250 else 49)
        column = min(loss255, 128)
        delta = self.table[row][column]
        if delta < 51 and avg_packets > 1:
            delta = 51
        delta = min(delta, 128)
        pd = u8(0.5 + self.ppf)
        pk = u8(0.5 + self.ppf_key)
        boost = max(2, pk // pd) if pd > 0 else 2
        x = boost * eff
        key_row = 0 if x == 0 else 1 + min(trunc_div(x - 5, 5), 48)
        key_table = self.table[key_row][column]
        key = min(max(column, min(int(2.0 * delta), 128), key_table), 128)
        return key, delta, bits

    @staticmethod
    def convert(x):
        return u8(min(255.0, 0.5 + 255.0 * x / (255.0 - x)))

    def method_factors(self):
        """(key, delta, max frames) of the selected method."""
        if self.method == 0:
            return 0, 0, 1
        key, delta, bits = self.factors()
        if self.method == 1:
            return self.convert(key), self.convert(delta), 1
        if self.rtt < 20:
            delta = 0
        if self.layers > 2:
            frames = 1
        else:
            base = float(self.fps) / math.pow(2.0, self.layers - 1)
            frames = min(max(i32(2.0 * base * self.rtt / 1000.0 + 0.5), 1), 6)
        area = (self.w & 0xFFFF) * (self.h & 0xFFFF)
        limit = 400 if area <= 352 * 288 else (1000 if area > 640 * 480 else 700)
        if 125 * bits < limit and self.layers <= 2 and self.rtt < 200:
            key = delta = 0
        return self.convert(key), self.convert(delta), frames

    def encoded(self, now, length, key):
        if length == 0:
            return
        if self.payload:
            packets = f32(f32(length) / f32(self.payload))
            if key:
                self.ppf_key = packets if self.ppf_key == -1.0 else self.ppf_key
            else:
                self.ppf = packets if self.ppf == -1.0 else self.ppf

    def update(self, now, bps, fps, loss, rtt, video, nack, fec):
        self.kbps = f32(bps / 1000.0)
        self.rtt = rtt
        self.fps = f32(fps if fps > 1 else 1)
        self.loss_prob = f32(self.filtered_loss(now, loss) / 255.0)
        if self.method == 3:
            return None, bps
        key, delta, frames = self.method_factors()

        def limited(factor):
            return min(max(int(f32(f32(self.limit * factor) / f32(100.0))), 0), 255)

        key_rate, delta_rate = limited(key), limited(delta)
        if (self.last_change != 0 and now <= self.last_change + 5000 and self.held_key >= key_rate
                and self.held_delta >= delta_rate):
            key_rate, delta_rate = self.held_key, self.held_delta
        else:
            self.held_key, self.held_delta, self.last_change = key_rate, delta_rate, now
        total = (video + nack + fec) & 0xFFFFFFFF
        overhead = f32(f32(nack + fec) / f32(total)) if total else 0.0
        overhead = min(overhead, f32(0.7))
        returned = int(bps * (1.0 - overhead))
        return (delta_rate, key_rate, frames), returned

    def padding(self, now):
        if now <= self.last_padding + 20:
            return
        self.last_padding = now
        if self.held_delta <= 254:
            self.held_delta += 1
        if self.held_key <= 254:
            self.held_key += 1


def main():
    location = importlib.util.spec_from_file_location("generator", sys.argv[1])
    generator = importlib.util.module_from_spec(location)
    location.loader.exec_module(generator)
    table = generator.make_table()
    out = []
    with open(sys.argv[2]) as cases:
        for line in cases:
            if not line.strip():
                continue
            (method, w, h, layers, payload, delta_len, key_len, bps, fps, loss, rtt, limit, video,
             nack, fec, loss2, dt, pad_steps) = map(int, line.split())
            now = 100000
            model = Model(table, now)
            model.w, model.h = w, h
            model.layers = layers if layers else 1
            model.payload = payload
            model.method = method
            model.limit = f32(float(limit))
            model.encoded(now, delta_len, False)
            model.encoded(now, key_len, True)
            fields = []
            for step in range(2):
                if step == 1:
                    for _ in range(pad_steps):
                        now += 21
                        model.padding(now)
                    now += max(0, dt - 21 * pad_steps)
                params, returned = model.update(now, bps, fps, loss if step == 0 else loss2, rtt, video,
                                                nack, fec)
                fields += list(params) if params else [-1, -1, -1]
                fields.append(returned)
            out.append(" ".join(str(v) for v in fields))
    print("\n".join(out))


if __name__ == "__main__":
    main()
