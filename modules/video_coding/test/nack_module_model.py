#!/usr/bin/env python3
"""An independent transcription of the NACK module's rules, run over a trace
the C++ test recorded: what the module was told (packets, RTT, jitter, timer
runs) and what it sent (NACK batches, key-frame requests). The model replays
the inputs and must send the same batches at the same times.

Trace lines:
  P <ms> <seq> <is_keyframe> <is_recovered>   a packet reached the module
  R <ms> <rtt_ms>                            UpdateRtt
  J <ms> <jitter_ms>                         UpdateJitter
  T <ms>                                     Process on the timer
  N <ms> <buffering_allowed> <seq>...        a batch the module sent
  K <ms>                                     a key frame the module asked for

Usage: nack_module_model.py TRACE [RETRY_LIMIT]
"""
import functools
import sys

MAX_PACKET_AGE = 10000
MAX_NACK_PACKETS = 1000
DEFAULT_RTT_MS = 100
SEND_NACK_DELAY_MS = 20
STALE_AFTER_MS = 3000


def ahead_of(a, b):
    """a comes after b in 16-bit wrap-around order."""
    diff = (a - b) & 0xFFFF
    if a == b:
        return False
    if diff == 0x8000:
        return a > b
    return diff < 0x8000


def oldest_first(values):
    def compare(a, b):
        if ahead_of(b, a):
            return -1
        if ahead_of(a, b):
            return 1
        return 0
    return sorted(values, key=functools.cmp_to_key(compare))


class NackModel:
    def __init__(self, retry_limit):
        self.retry_limit = retry_limit if retry_limit > 0 else 50
        self.nack = {}  # seq -> dict(send_at, created, sent, retries)
        self.keyframes = set()
        self.recovered = set()
        self.initialized = False
        self.newest = 0
        self.rtt = DEFAULT_RTT_MS
        self.rtt_set = 0
        self.jitter = 0
        self.jitter_set = 0
        self.out = []  # ("N", ms, buffering, [seqs]) or ("K", ms)

    @staticmethod
    def drop_older(container, limit):
        for value in [v for v in container if ahead_of(limit, v)]:
            if isinstance(container, dict):
                del container[value]
            else:
                container.discard(value)

    def on_packet(self, now, seq, key, recovered):
        if not self.initialized:
            self.newest = seq
            if key:
                self.keyframes.add(seq)
            self.initialized = True
            return
        if seq == self.newest:
            return
        if ahead_of(self.newest, seq):
            self.nack.pop(seq, None)
            return
        if key:
            self.keyframes.add(seq)
            self.drop_older(self.keyframes, (seq - MAX_PACKET_AGE) & 0xFFFF)
        if recovered:
            self.recovered.add(seq)
            self.drop_older(self.recovered, (seq - MAX_PACKET_AGE) & 0xFFFF)
            return
        self.add_gap(now, (self.newest + 1) & 0xFFFF, seq)
        self.newest = seq
        batch = self.batch(now, by_seq=True, by_time=False)
        if batch:
            self.out.append(("N", now, 1, batch))

    def trim_to_oldest_keyframe(self):
        while self.keyframes:
            oldest_key = oldest_first(self.keyframes)[0]
            older = [s for s in self.nack if ahead_of(oldest_key, s)]
            if older:
                for s in older:
                    del self.nack[s]
                return True
            self.keyframes.discard(oldest_key)
        return False

    def add_gap(self, now, start, end):
        self.drop_older(self.nack, (end - MAX_PACKET_AGE) & 0xFFFF)
        count = (end - start) & 0xFFFF
        while len(self.nack) + count > MAX_NACK_PACKETS and self.trim_to_oldest_keyframe():
            pass
        if len(self.nack) + count > MAX_NACK_PACKETS:
            self.nack.clear()
            self.out.append(("K", now))
            return
        seq = start
        while seq != end:
            if seq not in self.recovered:
                self.nack[seq] = {"send_at": seq, "created": now, "sent": -1, "retries": 0}
            seq = (seq + 1) & 0xFFFF

    def batch(self, now, by_seq, by_time):
        if now - self.rtt_set > STALE_AFTER_MS:
            self.rtt = DEFAULT_RTT_MS
        if now - self.jitter_set > STALE_AFTER_MS:
            self.jitter = 0
        sent = []
        for seq in oldest_first(self.nack.keys()):
            entry = self.nack[seq]
            age = now - entry["created"]
            due_seq = due_time = False
            if entry["sent"] == -1:
                due_seq = (not ahead_of(entry["send_at"], self.newest) and age > self.rtt // 3
                           and age > self.jitter // 3)
            elif entry["sent"] >= 0:
                since = now - entry["sent"]
                due_time = (since >= self.rtt + self.rtt * (entry["retries"] // 3) // 3
                            and since >= self.jitter)
            if age >= SEND_NACK_DELAY_MS and ((due_time and by_time) or (due_seq and by_seq)):
                sent.append(seq)
                entry["retries"] += 1
                entry["sent"] = now
                if entry["retries"] >= self.retry_limit:
                    del self.nack[seq]
        return sent

    def process(self, now):
        batch = self.batch(now, by_seq=False, by_time=True)
        if batch:
            self.out.append(("N", now, 0, batch))


def main():
    path = sys.argv[1]
    retry_limit = int(sys.argv[2]) if len(sys.argv) > 2 else -1
    model = NackModel(retry_limit)
    recorded = []
    with open(path) as trace:
        for line in trace:
            fields = line.split()
            if not fields:
                continue
            kind, now = fields[0], int(fields[1])
            values = [int(v) for v in fields[2:]]
            if kind == "P":
                model.on_packet(now, values[0], values[1] == 1, values[2] == 1)
            elif kind == "R":
                model.rtt, model.rtt_set = values[0], now
            elif kind == "J":
                model.jitter, model.jitter_set = values[0], now
            elif kind == "T":
                model.process(now)
            elif kind == "N":
                recorded.append(("N", now, values[0], values[1:]))
            elif kind == "K":
                recorded.append(("K", now))
    for index, (mine, theirs) in enumerate(zip(model.out, recorded)):
        if mine != theirs:
            print("batch %d differs: model %s, module %s" % (index, mine, theirs))
            return 1
    if len(model.out) != len(recorded):
        print("model sent %d batches, module %d" % (len(model.out), len(recorded)))
        return 1
    print("batches matched: %d (%d numbers)" %
          (len(recorded), sum(len(r[3]) for r in recorded if r[0] == "N")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
