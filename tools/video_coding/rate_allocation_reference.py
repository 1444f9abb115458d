#!/usr/bin/env python3
"""Reference model of the send-side video bitrate allocators.

Written from the rules, independently of the C++ code: the simulcast
allocator (fill-lowest-first with upswitch hysteresis, or the proportional
split, then the temporal-layer table), the SVC allocator (start bitrates by
bisection, the 0.55 geometric split, excess carried upwards, temporal split)
and the default allocator (doubling shares). The tests feed it seeded random
codecs and call sequences and compare every layer, bps for bps, and the
bandwidth-limited flag.

Input, one case per line (whitespace-separated integers unless said):
  S codec_type mode codec_min codec_max codec_active num_streams vp8_tl
    legacy stable_enabled video_hyst screen_hyst base_heavy
    [min target max active tl] x num_streams  num_calls [total stable prop] x calls
  V mode codec_max num_spatial num_temporal stable_enabled video_hyst screen_hyst
    [min target max active] x num_spatial  num_calls [total stable] x calls
  D codec_min codec_max codec_active num_streams  num_calls [total] x calls
Bitrates of the codec and its layers in kbps, of the calls in bps; the
hysteresis factors are decimal texts. Output, one line per call: the flag
(0/1) then 5 x 4 layer bitrates in bps, -1 for a layer left unset.
"""

import math
import struct
import sys

MAX_SPATIAL = 5
MAX_TEMPORAL = 4
UINT32_MAX = 0xFFFFFFFF


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def round_half_away(x):
    if x < 0:
        return -round_half_away(-x)
    fl = math.floor(x)
    return int(fl) + (1 if x - fl >= 0.5 else 0)


def clamp_u32(bps):
    return max(0, min(bps, UINT32_MAX))


class Allocation:
    def __init__(self):
        self.rates = [[None] * MAX_TEMPORAL for _ in range(MAX_SPATIAL)]
        self.limited = False

    def set(self, s, t, bps):
        self.rates[s][t] = clamp_u32(bps)

    def get(self, s, t):
        v = self.rates[s][t]
        return 0 if v is None else v

    def spatial_sum(self, s):
        return sum(v for v in self.rates[s] if v is not None)

    def line(self):
        out = [str(int(self.limited))]
        for s in range(MAX_SPATIAL):
            for t in range(MAX_TEMPORAL):
                v = self.rates[s][t]
                out.append('-1' if v is None else str(v))
        return ' '.join(out)


# ---- simulcast ----------------------------------------------------------

TL_TABLE = [
    [1.0],
    [0.6, 1.0],
    [0.4, 0.6, 1.0],
    [0.25, 0.4, 0.6, 1.0],
]
BASE_HEAVY_3 = [0.6, 0.8, 1.0]


class Simulcast:
    def __init__(self, c):
        self.c = c
        self.enabled = []  # empty before the first allocation

    def order(self):
        n = min(self.c['num_streams'], 4)
        return sorted(range(n), key=lambda i: self.c['streams'][i]['max'])

    def classic(self, total, stable, alloc):
        c = self.c
        if c['max'] != 0:
            total = min(total, c['max'] * 1000)
            stable = min(stable, c['max'] * 1000)
        if c['num_streams'] == 0:
            if c['active']:
                alloc.set(0, 0, max(c['min'] * 1000, total))
            return
        order = self.order()
        pos = 0
        while pos < len(order) and not c['streams'][order[pos]]['active']:
            pos += 1
        if pos == len(order):
            return
        first = c['streams'][order[pos]]
        total = max(total, first['min'] * 1000)
        stable = max(stable, first['min'] * 1000)
        first_alloc = not self.enabled
        if first_alloc:
            self.enabled = [False] * len(order)
        hyst = c['video_hyst'] if c['mode'] == 0 else c['screen_hyst']
        top = order[pos]
        while pos < len(order):
            idx = order[pos]
            st = c['streams'][idx]
            if not st['active']:
                self.enabled[idx] = False
                pos += 1
                continue
            needed = st['min'] * 1000
            if not first_alloc and not self.enabled[idx]:
                needed = min(st['target'] * 1000, round_half_away(hyst * (st['min'] * 1000)))
            if stable < needed:
                alloc.limited = True
                break
            self.enabled[idx] = True
            give = min(st['target'] * 1000, total)
            alloc.set(idx, 0, give)
            total -= give
            stable -= min(st['target'] * 1000, stable)
            top = idx
            pos += 1
        while pos < len(order):
            self.enabled[order[pos]] = False
            pos += 1
        if total > 0:
            st = c['streams'][top]
            cur = alloc.spatial_sum(top)
            alloc.set(top, 0, cur + min(total, st['max'] * 1000 - cur))

    def proportional(self, total, alloc):
        c = self.c
        if c['max'] != 0:
            total = min(total, c['max'] * 1000)
        if c['num_streams'] == 0:
            if c['active']:
                alloc.set(0, 0, max(c['min'] * 1000, total))
            return
        order = self.order()
        if not self.enabled:
            self.enabled = [False] * len(order)
        headroom = {}
        hsum = 0
        any_active = False
        pos = 0
        while pos < len(order):
            idx = order[pos]
            st = c['streams'][idx]
            if not st['active']:
                pos += 1
                continue
            if not any_active:
                total = max(total, st['min'] * 1000)
            any_active = True
            if total < st['min'] * 1000:
                alloc.limited = True
                break
            alloc.set(idx, 0, st['min'] * 1000)
            total -= st['min'] * 1000
            self.enabled[idx] = True
            if st['max'] >= st['min']:
                headroom[idx] = st['max'] - st['min']
                hsum += headroom[idx] * 1000
            pos += 1
        if not any_active:
            return
        while pos < len(order):
            self.enabled[order[pos]] = False
            pos += 1
        hsum_k = float((hsum + 500) // 1000)
        left_k = float((total + 500) // 1000)
        for idx in order:
            if idx not in headroom:
                self.enabled[idx] = False
                continue
            if total < 1 or hsum < 1:
                continue
            share = int(float(headroom[idx]) / hsum_k * left_k * 1000)
            cur = alloc.spatial_sum(idx)
            alloc.set(idx, 0, cur + min(share, headroom[idx] * 1000))

    def num_tl(self, sid):
        c = self.c
        if c['codec_type'] == 1 and c['num_streams'] == 0:
            n = c['vp8_tl']
        else:
            n = c['streams'][sid]['tl'] if sid < len(c['streams']) else 0
        return max(1, min(n, 4))

    def temporal(self, layer0):
        c = self.c
        out = Allocation()
        out.limited = layer0.limited
        for sid in range(max(1, min(c['num_streams'], 4))):
            l0 = layer0.get(sid, 0)
            if l0 < 1000:
                if layer0.rates[sid][0] is not None:
                    out.set(sid, 0, l0)
                continue
            target = l0 // 1000
            n = self.num_tl(sid)
            layers = [0] * 4
            if c['mode'] == 1 and c['legacy'] and sid == 0:
                layers[0] = min(target, 200)
                if n > 1:
                    upper = min(target, 1000)
                    if upper > layers[0]:
                        layers[1] = upper - layers[0]
            elif n == 1:
                layers[0] = target
            else:
                prev = 0
                for i in range(n):
                    share = BASE_HEAVY_3[i] if (n == 3 and c['base_heavy']) else TL_TABLE[n - 1][i]
                    cum = int(f32(f32(share) * f32(float(target))) + 0.5)
                    layers[i] = cum - prev
                    prev = cum
                    if cum >= target:
                        break
            for i in range(4):
                if layers[i] != 0:
                    out.set(sid, i, layers[i] * 1000)
        return out

    def allocate(self, total, stable_param, proportional):
        stable = total
        if self.c['stable_enabled'] and stable_param >= 1:
            stable = min(total, stable_param)
        layer0 = Allocation()
        if proportional:
            self.proportional(total, layer0)
        else:
            self.classic(total, stable, layer0)
        return self.temporal(layer0)


# ---- SVC -------------------------------------------------------------------

def split_bitrate(n, rate):
    if n == 0:
        return []
    denom = 0.0
    for k in range(n):
        denom += math.pow(0.55, float(k))
    parts = []
    for i in range(n):
        weighted = round_half_away(float(rate) * math.pow(0.55, float(n - 1 - i)))
        parts.append(round_half_away(float(weighted) / denom))
    parts[-1] += rate - sum(parts)
    return parts


def adjust_and_verify(layers, first, rates):
    out = []
    excess = 0
    for i, r in enumerate(rates):
        layer = layers[first + i]
        r = r + excess
        if r < layer['min'] * 1000:
            return list(rates) if len(rates) == 1 else out
        if r > layer['max'] * 1000:
            excess = r - layer['max'] * 1000
            out.append(layer['max'] * 1000)
        else:
            excess = 0
            out.append(r)
    return out


class Svc:
    def __init__(self, c):
        self.c = c
        layers = c['layers']
        n = min(c['num_spatial'], 5)
        self.first = n
        for i in range(n):
            if layers[i]['active']:
                self.first = i
                break
        self.num_active = 0
        i = self.first
        while i < n and layers[i]['active']:
            self.num_active += 1
            i += 1
        self.starts = []
        for k in range(1, self.num_active + 1):
            newest = layers[self.first + k - 1]
            if k == 1:
                rate = newest['min'] * 1000
            elif c['mode'] == 1:
                rate = newest['min'] * 1000 + sum(
                    layers[self.first + i]['target'] * 1000 for i in range(k - 1))
            else:
                lower = sum(layers[self.first + i]['min'] * 1000 for i in range(k - 1))
                upper = newest['min'] * 1000 + sum(
                    layers[self.first + i]['max'] * 1000 for i in range(k - 1))
                while upper - lower > 1:
                    attempt = (lower + upper) // 2
                    if len(adjust_and_verify(layers, self.first, split_bitrate(k, attempt))) == k:
                        upper = attempt
                    else:
                        lower = attempt
                rate = upper
            self.starts.append(rate)
        self.last_active = 0

    def enabled_layers(self, rate):
        if not self.starts:
            return 0
        n = 1
        for s in self.starts[1:]:
            if s > rate:
                break
            n += 1
        return n

    def allocate(self, total, stable_param):
        c = self.c
        layers = c['layers']
        capped = min(total, c['max'] * 1000) if c['max'] != 0 else total
        out = Allocation()
        if layers[0]['target'] == 0:
            out.set(0, 0, capped)
            return out
        if self.num_active == 0:
            return out
        if c['stable_enabled'] and stable_param >= 1:
            e = min(total, stable_param)
            hyst = c['video_hyst'] if c['mode'] == 0 else c['screen_hyst']
            n = self.enabled_layers(round_half_away(float(e) / hyst))
            if n < self.last_active:
                n = min(self.enabled_layers(e), self.last_active)
        else:
            n = self.enabled_layers(total)
        self.last_active = n
        first = self.first
        if c['mode'] != 0:
            if n == 0 or capped < layers[first]['min'] * 1000:
                out.set(first, 0, capped)
            else:
                allocated = 0
                top = None
                for sid in range(first, first + n):
                    if allocated + layers[sid]['min'] * 1000 > capped:
                        break
                    r = min(layers[sid]['target'] * 1000, capped - allocated)
                    out.set(sid, 0, r)
                    allocated += r
                    top = sid
                if top is not None and capped - allocated > 0:
                    out.set(top, 0, min(layers[top]['max'] * 1000,
                                        out.get(top, 0) + capped - allocated))
        else:
            rates = [capped] if n == 0 else adjust_and_verify(layers, first, split_bitrate(n, capped))
            t = max(1, min(c['num_temporal'], 3))
            for i, r in enumerate(rates):
                sid = first + i
                parts = split_bitrate(t, r)
                if t == 1:
                    out.set(sid, 0, parts[0])
                elif t == 2:
                    out.set(sid, 0, parts[1])
                    out.set(sid, 1, parts[0])
                else:
                    out.set(sid, 0, parts[2])
                    out.set(sid, 1, parts[0])
                    out.set(sid, 2, parts[1])
        out.limited = n < self.num_active
        return out


# ---- default -----------------------------------------------------------------

def default_allocate(c, total):
    out = Allocation()
    if total <= 0 or not c['active']:
        return out
    rate = max(total, c['min'] * 1000)
    if c['max'] != 0:
        rate = min(rate, c['max'] * 1000)
    rate = min(rate, UINT32_MAX)
    n = min(max(c['num_streams'], 1), 4)
    for i in range(n):
        out.set(i, 0, (rate << i) // ((1 << n) - 1))
    return out


def main():
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            tok = line.split()
            if not tok:
                continue
            kind, tok = tok[0], tok[1:]
            pos = [0]

            def nxt(conv=int):
                v = tok[pos[0]]
                pos[0] += 1
                return conv(v)

            if kind == 'S':
                c = {'codec_type': nxt(), 'mode': nxt(), 'min': nxt(), 'max': nxt(),
                     'active': nxt(), 'num_streams': nxt(), 'vp8_tl': nxt(), 'legacy': nxt(),
                     'stable_enabled': nxt(), 'video_hyst': nxt(float),
                     'screen_hyst': nxt(float), 'base_heavy': nxt()}
                c['streams'] = [{'min': nxt(), 'target': nxt(), 'max': nxt(), 'active': nxt(),
                                 'tl': nxt()} for _ in range(c['num_streams'])]
                alloc = Simulcast(c)
                for _ in range(nxt()):
                    total, stable, prop = nxt(), nxt(), nxt()
                    out.append(alloc.allocate(total, stable, prop).line())
            elif kind == 'V':
                c = {'mode': nxt(), 'max': nxt(), 'num_spatial': nxt(), 'num_temporal': nxt(),
                     'stable_enabled': nxt(), 'video_hyst': nxt(float),
                     'screen_hyst': nxt(float)}
                c['layers'] = [{'min': nxt(), 'target': nxt(), 'max': nxt(), 'active': nxt()}
                               for _ in range(c['num_spatial'])]
                c['layers'] += [{'min': 0, 'target': 0, 'max': 0, 'active': 0}] * (5 - c['num_spatial'])
                alloc = Svc(c)
                for _ in range(nxt()):
                    total, stable = nxt(), nxt()
                    out.append(alloc.allocate(total, stable).line())
            elif kind == 'D':
                c = {'min': nxt(), 'max': nxt(), 'active': nxt(), 'num_streams': nxt()}
                for _ in range(nxt()):
                    out.append(default_allocate(c, nxt()).line())
            else:
                raise SystemExit('unknown case kind ' + kind)
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
