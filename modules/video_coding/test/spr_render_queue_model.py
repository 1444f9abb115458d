#!/usr/bin/env python3
"""Reference model of the smart-perception render queue under a stalling
renderer, written from the queue's rules rather than from the C++: the
release decision with its stall-driven cushion, release order, hold delays
and statistics, the render stream's single pending wake-up, the renderer's
stall statistics, and a renderer whose call blocks for a while every few
seconds.

Reads a trace from the file named by argv[1]:
  P start max_cached block_ms ratio_pct stat_block_ms fps_threshold render_delay
    stall_every stall_len first_stall stats_every
  F arrival id render      one decoded frame (in arrival order)
  E end                    run the render stream until this time
and prints one line per event of the render stream:
  I id decision target     a frame inserted
  R now id                 a frame released to the renderer
  S now rate dropped hold  statistics taken
"""
import heapq
import struct
import sys


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


class Rate:
    """Frames per second over the last 1000 ms."""

    def __init__(self):
        self.oldest = None
        self.samples = []

    def erase(self, now):
        if self.oldest is None:
            return
        new_oldest = now - 1000 + 1
        if new_oldest <= self.oldest:
            return
        self.samples = [t for t in self.samples if t >= new_oldest]
        self.oldest = new_oldest

    def update(self, now):
        if self.oldest is not None and now < self.oldest:
            return
        self.erase(now)
        if self.oldest is None:
            self.oldest = now
        self.samples.append(now)

    def rate(self, now):
        if self.oldest is None:
            return None
        self.erase(now)
        active = now - self.oldest + 1
        n = len(self.samples)
        if n == 0 or active <= 1 or (n == 1 and active < 1000):
            return None
        scale = f32(f32(1000.0) / f32(active))
        return int(f32(f32(f32(n) * scale) + f32(0.5)))


class BlockStat:
    """The renderer's stall statistics: calls at least the threshold apart
    count as a stall lasting their distance."""

    def __init__(self, threshold, fps_threshold):
        self.threshold = threshold
        self.fps_threshold = fps_threshold
        self.count = 0
        self.block = 0
        self.last = 0
        self.period_start = 0
        self.has_frames = False
        self.frames = 0
        self.reported_until = 0

    def rendered(self, now):
        self.has_frames = True
        if self.period_start == 0:
            self.last = now
            self.period_start = now
            return
        if now >= self.last + self.threshold:
            if self.reported_until > self.last:
                self.block += max(now - self.reported_until, 0)
            else:
                self.count += 1
                self.block += now - self.last
        self.last = now
        self.frames += 1

    def stats(self, now, reset):
        elapsed = block = count = 0
        without_frames = False
        if self.period_start != 0 and self.has_frames:
            elapsed = now - self.period_start
            block = self.block
            if self.frames < self.fps_threshold * elapsed / 1000.0:
                block = 0
                count = 0
            else:
                count = self.count
        elif self.period_start != 0:
            elapsed = now - self.period_start
            block = elapsed
            count = 1 if elapsed else 0
            without_frames = True
        block = min(block, elapsed)
        result = (max(elapsed, 0), max(block, 0), count & 0xFFFF)
        if reset:
            self.count = 0
            self.block = 0
            self.has_frames = False
            self.frames = 0
            if self.period_start != 0:
                self.period_start = now
                if without_frames:
                    self.reported_until = now
        return result


class SprQueue:
    def __init__(self, max_cached, block_ms, ratio_pct, stat, render_delay):
        self.max_cached = max_cached
        self.block_ms = block_ms
        self.ratio_threshold = f32(ratio_pct if ratio_pct > 0 else 5.0)
        per_second = 1000 // block_ms if block_ms else 0
        rate = int(f32(f32(f32(f32(100.0) - self.ratio_threshold) * f32(per_second)) / f32(100.0)))
        self.min_rate = 2 if rate < 3 else rate
        self.stat = stat
        self.render_delay = render_delay if 10 <= render_delay <= 500 else 10
        self.frames = {}  # id -> [render ms, enqueue ms, held]
        self.dropped = 0
        self.avg_block = 0
        self.smoothed = f32(0.0)
        self.snapshot = (0, 0, 0)
        self.target = 0
        self.rate_counter = Rate()
        self.released = 0
        self.last_stats = 0
        self.hold_total = 0
        self.hold_count = 0
        self.last_release = 0
        self.last_id = None

    def decision(self, now):
        render_rate = self.rate_counter.rate(now) or 0
        since = now - self.last_release
        if since > self.block_ms - 15:
            return 1
        if self.stat is not None:
            self.snapshot = self.stat.stats(now, self.snapshot[0] > 10000)
        elapsed, blocked, count = self.snapshot
        ratio = f32(f32(f32(blocked) * f32(100.0)) / f32(elapsed)) if count and elapsed else f32(0.0)
        if elapsed > 1000 or ratio > self.smoothed:
            current = blocked // count if count else 0
            if self.avg_block < current:
                self.avg_block = (3 * self.avg_block + current) // 4
            else:
                self.avg_block = (15 * self.avg_block + current) // 16
            if ratio > self.smoothed:
                self.smoothed = f32(f32(ratio + f32(3 * self.smoothed)) * f32(0.25))
            else:
                self.smoothed = f32(f32(ratio + f32(15 * self.smoothed)) * f32(0.0625))
        cost = int(f32(f32(self.smoothed / self.ratio_threshold) * f32(self.avg_block)))
        target = min((cost // self.block_ms if self.block_ms > 0 else 0) + 1, self.max_cached)
        self.target = target
        size = len(self.frames)
        adjusted = max(self.min_rate, (render_rate + 2 * (size - target)) & 0xFFFF)
        if size < target:
            return 0
        if size > target + 20:
            return 2
        if size > target and since >= 11:
            return 1
        return 1 if since > 500 // adjusted else 0

    def insert(self, now, frame_id, render):
        if self.frames and render + 500 < now:
            self.dropped += 1
            return 2
        if render > now + 10000:
            self.dropped += 1
            return 2
        d = self.decision(now)
        if d == 2:
            return d
        if frame_id not in self.frames:
            self.frames[frame_id] = [render, now, d == 0]
        return d

    def next_id(self):
        ids = sorted(self.frames)
        if self.last_id is not None:
            after = [i for i in ids if i > self.last_id]
            if after:
                return after[0]
        return ids[0]

    def take(self, now):
        if not self.frames:
            return None
        frame_id = self.next_id()
        render, enqueued, held = self.frames.pop(frame_id)
        self.released += 1
        self.rate_counter.update(now)
        self.last_release = now
        self.last_id = frame_id
        hold = now - enqueued if held else 0
        if self.hold_count >= 1000:
            self.hold_total = 0
            self.hold_count = 0
        self.hold_total += hold
        self.hold_count += 1
        return frame_id

    def ms_until_next(self, now):
        if not self.frames:
            return 100
        t = self.frames[self.next_id()][0] - self.render_delay - now
        return 10 if t < 0 else t

    def take_stats(self, now):
        if now == self.last_stats:
            rate = 0
        elif self.last_stats != 0:
            rate = int(self.released / ((now - self.last_stats) / 1000.0))
        else:
            rate = self.rate_counter.rate(now) or 0
        hold = self.hold_total // self.hold_count if self.hold_count else 0
        self.hold_total = 0
        self.hold_count = 0
        result = (rate, self.dropped, hold)
        self.released = 0
        self.dropped = 0
        self.last_stats = now
        return result


def main():
    frames = []
    end = 0
    with open(sys.argv[1]) as trace:
        for line in trace:
            f = line.split()
            if not f:
                continue
            if f[0] == 'P':
                (start, max_cached, block_ms, ratio, stat_block_ms, fps_threshold, render_delay,
                 stall_every, stall_len, first_stall, stats_every) = f[1:]
                start, max_cached, block_ms = int(start), int(max_cached), int(block_ms)
                ratio = float(ratio)
                stall_every, stall_len = int(stall_every), int(stall_len)
                next_stall, stats_every = int(first_stall), int(stats_every)
                stat = BlockStat(int(stat_block_ms), int(fps_threshold))
                queue = SprQueue(max_cached, block_ms, ratio, stat, int(render_delay))
            elif f[0] == 'F':
                frames.append((int(f[1]), int(f[2]), int(f[3])))
            elif f[0] == 'E':
                end = int(f[1])

    out = []
    tasks = []
    seq = [0]

    def post(due, kind, payload):
        seq[0] += 1
        heapq.heappush(tasks, (due, seq[0], kind, payload))

    for arrival, frame_id, render in frames:
        post(arrival, 'insert', (frame_id, render))
    for t in range(start + stats_every, end, stats_every):
        post(t, 'stats', None)

    state = {'now': start, 'pending': -1, 'generation': 0, 'next_stall': next_stall}

    def render_frame(frame_id):
        out.append('R %d %d' % (state['now'], frame_id))
        if state['now'] >= state['next_stall']:
            # The renderer's call blocks; the render stream waits with it.
            state['now'] += stall_len
            state['next_stall'] += stall_every
        stat.rendered(state['now'])

    def schedule(delay):
        # A frame due this very millisecond is looked at a millisecond later.
        wakeup = state['now'] + max(delay, 1)
        if state['pending'] >= 0 and state['pending'] <= wakeup:
            return
        state['pending'] = wakeup
        state['generation'] += 1
        post(wakeup, 'wakeup', state['generation'])

    def dequeue(force):
        if force or queue.decision(state['now']) == 1:
            frame_id = queue.take(state['now'])
            if frame_id is not None:
                render_frame(frame_id)
        if queue.frames:
            schedule(queue.ms_until_next(state['now']))

    while tasks:
        due, _, kind, payload = heapq.heappop(tasks)
        if due > end:
            break
        state['now'] = max(state['now'], due)
        if kind == 'insert':
            d = queue.insert(state['now'], payload[0], payload[1])
            out.append('I %d %d %d' % (payload[0], d, queue.target))
            dequeue(d == 1)
        elif kind == 'wakeup':
            if payload != state['generation']:
                continue
            state['pending'] = -1
            dequeue(False)
        else:
            rate, dropped, hold = queue.take_stats(state['now'])
            out.append('S %d %d %d %d' % (state['now'], rate, dropped, hold))
    print('\n'.join(out))


main()
