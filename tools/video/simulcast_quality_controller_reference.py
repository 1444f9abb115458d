#!/usr/bin/python3
"""Independent transcription of the simulcast video quality controller.

Covers the bitrate smoothing (three modes), the layer choice with the
minimum layer, the hold before the lowest layer and the reset interval, the
clarity-first frame-rate tables, the temporal split of the allocation, the
remote feedback, the codec shaping and the performance-level profiles.

Input file (argv[1]): one trace per line: a header "<mode> <clarity>
<interval_ms> <clarity_min_fps> <top_temporal_layers>" then ';' and the
events separated by ';':
  "b <dt_ms> <kbps>"                       a bitrate update
  "f <dt_ms> <scenario> <feed> <max> <min>" feedback: spatial list {max},
                                           temporal {0}, minimum layer
  "c <dt_ms>"                              shape the configured codec
  "l <dt_ms> <level>"                      a performance level
Three streams (320x180, 640x360, 1280x720, 30 fps; kbps min/target/max
50/150/200, 200/500/700, 600/1500/2500), all active, three configured, the
encoder's slot the top one. Output: one line per trace, one token per event
(see the C++ test for their form).
"""
import math
import struct
import sys

STREAMS = [
    dict(w=320, h=180, fps=30.0, tl=1, mn=50, tg=150, mx=200),
    dict(w=640, h=360, fps=30.0, tl=1, mn=200, tg=500, mx=700),
    dict(w=1280, h=720, fps=30.0, tl=1, mn=600, tg=1500, mx=2500),
]
PROFILES = {2: (720, 10), 4: (360, 20), 6: (180, 10), 8: (90, 10)}
FRACTIONS = [[1.0], [0.6, 1.0], [0.4, 0.6, 1.0], [0.25, 0.4, 0.6, 1.0]]
ACTIVE = 2  # the encoder's slot: the top configured stream


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def round_half_away(x):
    r = math.floor(x)
    if x - r >= 0.5:
        r += 1
    return int(r)


def clarity_table(stream, min_fps):
    lowest = f32(max(min_fps, 1.0))
    base = f32(stream['fps'])
    step = 3.0 if base < 20 else 5.0
    divisor = 1.0 if base == 0 else base
    table = []
    fps = f32(base - step)
    while fps >= lowest:
        def scale(kbps):
            return int(kbps * fps / divisor)
        table.append((fps, scale(stream['mn']), scale(stream['tg']), scale(stream['mx'])))
        fps = f32(fps - step)
    return table


def split(kbps, layers):
    count = min(max(layers, 1), 4)
    out = []
    prev = 0
    for j in range(count):
        cum = int(0.5 + FRACTIONS[count - 1][j] * kbps)
        out.append(cum - min(prev, cum))
        prev = cum
        if cum >= kbps:
            break
    return out


class Model:
    def __init__(self, mode, clarity, interval, min_fps, top_tl):
        self.now = 0
        self.streams = [dict(s) for s in STREAMS]
        self.streams[2]['tl'] = top_tl
        self.mode = mode
        self.clarity = clarity
        self.interval = interval
        self.min_fps = float(min_fps)
        self.hold = {0: 5000, 1: 1000, 2: 10000}[mode]
        self.calls = []
        self.reconfigs = 1
        self.last_reset = 0
        self.scenario = 0
        self.feed = True
        self.user_want = -1
        self.current = -1
        self.bitrate_layers = []
        self.feedback_max = -1
        self.feedback_s = None
        self.feedback_t = None
        self.min_down = 0
        self.requested_min = -1
        self.enter_min = -1
        self.smoothed = 0
        self.last_update = 0
        self.fps_index = -1
        self.input = None
        self.output_active = [False] * 3
        self.tables = []
        self.p_fps = self.p_side = self.p_layer = self.p_level = None

    def reconfig(self):
        self.reconfigs += 1

    def enabled(self):
        return self.scenario != 0 and self.scenario != 2 and self.feed

    def can_reset(self):
        return self.now - self.last_reset >= self.interval

    # Codec shaping, on a fresh copy of the configured codec.
    def shape(self):
        codec = [dict(s, active=True) for s in self.streams]
        if self.input is None:
            self.input = [dict(s) for s in codec]
            if self.clarity:
                self.tables = [clarity_table(s, self.min_fps) for s in codec]
        changed = False
        if self.enabled():
            self.user_want = 0
            for i, s in enumerate(codec):
                if s['active']:
                    self.user_want = i
                s['active'] = False
            top = self.user_want
            kept = []
            if self.bitrate_layers:
                top = min(top, self.bitrate_layers[-1])
                kept = list(self.bitrate_layers[:-1])
            if self.p_layer is not None:
                p = self.p_layer
                top = min(top, p)
                kept = [k for k in kept if k <= p]
                if self.p_fps is not None and 0 <= p < 3 and codec[p]['fps'] > self.p_fps:
                    codec[p]['fps'] = float(self.p_fps)
            kept.append(top)
            for k in kept:
                if 0 <= k < 3:
                    codec[k]['active'] = True
            if top != ACTIVE:
                self.move(codec, top, ACTIVE)
            changed = True
        elif self.p_layer is not None and self.p_fps is not None:
            p = self.p_layer
            for i in range(p + 1, 3):
                codec[i]['active'] = False
            high = -1
            for i in range(min(p, 2), -1, -1):
                if codec[i]['active']:
                    high = i
                    break
            if high == -1:
                if 0 <= p < 3:
                    codec[p]['active'] = True
                high = p
            if high == p and 0 <= p < 3 and codec[p]['fps'] > self.p_fps:
                codec[p]['fps'] = float(self.p_fps)
            if high != ACTIVE:
                self.move(codec, high, ACTIVE)
            changed = True
        self.output_active = [s['active'] for s in codec]
        return changed, codec

    @staticmethod
    def move(codec, frm, to):
        if frm < 0 or to < 0 or frm >= 3 or to >= 3:
            return
        codec[to] = dict(codec[frm])
        codec[frm]['active'] = False
        codec[to]['active'] = True

    def smooth(self, t):
        s = self.smoothed
        if s == 0:
            r = t
        elif self.mode == 1:
            if abs(float(s) - float(t)) > 1000000.0 or self.now - self.last_update > 1000:
                r = t
            elif s <= t:
                r = round_half_away((7.0 * s + t) / 8)
            else:
                r = round_half_away((2.0 * s + t) / 3)
        else:
            fall = (7.0 * s + t) / 8 if self.mode == 2 else (3.0 * s + t) / 4
            r = round_half_away((15.0 * s + t) / 16 if s <= t else fall)
        self.smoothed = r
        self.last_update = self.now
        return r

    def bitrate(self, kbps):
        alloc = [0, 0, 0, 0]
        if self.scenario != 1:
            return False, alloc
        if not self.enabled() or self.user_want == -1 or self.input is None:
            return False, alloc
        upper = self.user_want
        if self.feedback_max != -1 and self.feedback_max < upper:
            upper = self.feedback_max
        if self.p_layer is not None and self.p_layer < upper:
            upper = self.p_layer
        upper = min(upper, 2)
        t = kbps * 1000
        s = self.smooth(t)
        u = self.fps_index
        layer = upper
        while layer > self.min_down:
            if s >= self.input[layer]['mn'] * 1000:
                u = -1
                break
            if self.clarity:
                table = self.tables[layer] if layer < len(self.tables) else []
                if not table:
                    u = -1
                else:
                    u = len(table) - 1
                    for j, entry in enumerate(table):
                        if entry[2] * 1000 <= s:
                            u = j
                            break
                break
            layer -= 1
        if upper <= self.min_down:
            layer = upper
        if layer == 0 and self.feedback_max != 0:
            if self.enter_min == -1:
                self.enter_min = self.now
                layer = 1
            elif self.now - self.enter_min < self.hold:
                layer = 1
            layer = min(layer, 2)
        else:
            self.enter_min = -1
        if [layer] != self.bitrate_layers and self.can_reset():
            self.last_reset = self.now
            self.current = layer
            self.bitrate_layers = [layer]
            self.reconfig()
        if self.current < 0 or self.current >= 3:
            return False, alloc
        if u != self.fps_index:
            rate = self.input[self.current]['fps']
            if u >= 0 and self.current < len(self.tables) and u < len(self.tables[self.current]):
                rate = self.tables[self.current][u][0]
            self.calls.append('I%d:%d' % (self.current, int(rate)))
            self.fps_index = u
        st = self.input[self.current]
        mn, mx = st['mn'] * 1000, st['mx'] * 1000
        b = mx if s > mx else max(s, mn)
        b = min(max(b, 0), 0xFFFFFFFF)
        alloc[0] = b
        if b >= 1000:
            k = b // 1000
            for j, inc in enumerate(split(k, self.input[ACTIVE]['tl'])):
                if inc != 0:
                    alloc[j] = inc * 1000
        return True, alloc

    def set_feedback_layer(self, spatial, temporal):
        if not spatial:
            return
        m = max(spatial)
        if m == self.feedback_max and spatial == self.feedback_s and temporal == self.feedback_t:
            return
        self.feedback_max = m
        self.feedback_s = spatial
        self.feedback_t = temporal

    def set_min(self, layer):
        if layer == self.requested_min:
            return
        n = 3
        self.min_down = n - layer - 1 if 0 <= layer < n - 1 else 0
        self.requested_min = layer

    def feedback(self, scenario, feed, mx, mn):
        significant = scenario != self.scenario and (self.scenario == 0 or scenario == 0)
        self.scenario = scenario
        if feed != self.feed:
            self.feed = feed
            significant = True
        self.set_feedback_layer([mx], [0])
        self.set_min(mn)
        if significant:
            self.smoothed = 0
            self.enter_min = -1
            self.user_want = -1
            self.current = -1
            self.last_reset = self.now
            self.reconfig()

    def update_profile(self, fps, side, layer):
        if (fps, side, layer) != (self.p_fps, self.p_side, self.p_layer):
            self.p_fps, self.p_side, self.p_layer = fps, side, layer
            self.reconfig()

    def level(self, level):
        if self.p_level == level:
            return
        if self.input is None:
            return
        rows = [k for k in sorted(PROFILES) if k <= level]
        if not rows:
            self.update_profile(None, None, None)
            return
        side, fps = PROFILES[rows[-1]]
        found = -1
        for i in range(2, -1, -1):
            if min(self.input[i]['w'], self.input[i]['h']) <= side:
                found = i
                break
        if found >= 0:
            self.update_profile(fps, side, found)
            self.p_level = level
            self.last_reset = self.now
        else:
            self.update_profile(None, None, None)


def opt(v):
    return -1 if v is None else v


def run(line):
    parts = line.strip().split(';')
    mode, clarity, interval, min_fps, top_tl = (int(x) for x in parts[0].split())
    m = Model(mode, clarity, interval, min_fps, top_tl)
    out = []
    for event in parts[1:]:
        f = event.split()
        m.now += int(f[1])
        m.calls = []
        before = m.reconfigs
        if f[0] == 'b':
            ret, alloc = m.bitrate(int(f[2]))
            tok = 'B%d,%s,%d,%d,%d,%s' % (ret, '.'.join(str(x) for x in m.bitrate_layers),
                                          m.current, m.fps_index, m.smoothed,
                                          '.'.join(str(x) for x in alloc))
        elif f[0] == 'f':
            m.feedback(int(f[2]), bool(int(f[3])), int(f[4]), int(f[5]))
            tok = 'F%d' % m.min_down
        elif f[0] == 'c':
            changed, codec = m.shape()
            tok = 'C%d,%s,%d,%d' % (changed, ''.join('1' if s['active'] else '0' for s in codec),
                                    codec[ACTIVE]['w'], int(codec[ACTIVE]['fps']))
        else:
            m.level(int(f[2]))
            tok = 'L%d,%d' % (opt(m.p_layer), opt(m.p_fps))
        tok += ',R%d' % (m.reconfigs - before)
        for c in m.calls:
            tok += ',' + c
        out.append(tok)
    return ' '.join(out)


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            if line.strip():
                print(run(line))


if __name__ == '__main__':
    main()
