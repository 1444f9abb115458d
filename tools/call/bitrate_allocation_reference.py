#!/usr/bin/python3
"""Reference model of the bitrate allocator's sharing of one rate.

Written from the allocation rules alone (low-rate, normal and maximum
regimes, even distribution, the end-to-end feedback cap), for the allocator
tests to compare against allocation by allocation.

Input (the file named by the first argument), one case per block:
    case <rate> <n_entries> <n_records>
    entry <min> <max> <priority_bitrate> <enforce 0/1> <bitrate_priority>
          <content_type> <allocated> <media_ratio>          (n_entries lines)
    record <entry index> <bitrate> <expected_fec_ratio>    (n_records lines)
n_records 0 means no feedback. Output: one line per case, the allocation of
each entry in entry order.
"""
import sys


def trunc(x):
    return int(x)


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


class Entry:
    def __init__(self, fields):
        (self.min, self.max, self.priority_bitrate, enforce, self.priority,
         self.content_type, self.allocated, self.media_ratio) = fields
        self.enforce = enforce != 0

    def last(self):
        return self.min if self.allocated == -1 else self.allocated

    def resume_threshold(self):
        b = self.min
        if self.last() == 0:
            b += max(trunc(self.min * 0.1), 20000)
        if 0 < self.media_ratio < 1:
            return trunc(b + b * (1 - self.media_ratio))
        return b


def cap(entry, d, extra, current):
    """(capped, allowed extra) under the consumers' rate d."""
    e = trunc(entry.media_ratio * float(current + extra))
    if e < 1 or d >= e or entry.media_ratio <= 0:
        return False, extra
    room = trunc(d / entry.media_ratio - current)
    return True, (min(extra, room) if room >= 1 else 0)


def by_max(entries, idx):
    return sorted(idx, key=lambda i: entries[i].max)  # stable


def even(entries, alloc, b, include_zero, mult):
    parts = [i for i in range(len(entries)) if include_zero or alloc[i] != 0]
    parts = by_max(entries, parts)
    for k, i in enumerate(parts):
        share = tdiv(b, len(parts) - k)
        total = alloc[i] + share
        b -= share
        limit = mult * entries[i].max
        if total > limit:
            b += total - limit
            total = limit
        alloc[i] = total


def low_rate(entries, rate, alloc):
    remaining = rate
    for i, e in enumerate(entries):
        alloc[i] = e.min if e.enforce else 0
        remaining -= alloc[i]
    if remaining > 0:
        for i, e in enumerate(entries):
            if not e.enforce and e.last() != 0:
                t = e.resume_threshold()
                if remaining >= t:
                    alloc[i] = t
                    remaining -= t
    if remaining > 0:
        for i, e in enumerate(entries):
            if e.last() == 0:
                t = e.resume_threshold()
                if remaining >= t:
                    alloc[i] = t
                    remaining -= t
    if remaining > 0:
        even(entries, alloc, remaining, False, 1)


def share_of(priority, psum, remaining):
    return priority / psum * remaining if psum > 0 else 0.0


def sort_key(capacity, priority):
    return capacity / priority if priority > 0 else float('inf')


def normal(entries, rate, smin, fb, alloc):
    n = len(entries)
    cap_left = [e.max - e.min for e in entries]
    remaining = rate - smin
    for i, e in enumerate(entries):
        alloc[i] = e.min
    for i, e in enumerate(entries):
        margin = e.priority_bitrate - alloc[i]
        if margin >= 1 and remaining > 0:
            extra = min(margin, remaining)
            if fb is not None and e.content_type != 0:
                capped, allowed = cap(e, fb.get(i, 0), extra, alloc[i])
                if capped and allowed < 1:
                    continue
                extra = allowed
            alloc[i] += extra
            cap_left[i] -= extra
            remaining -= extra
    if remaining == 0:
        return
    psum = 0.0
    for e in entries:
        psum += e.priority
    order = sorted(range(n), key=lambda i: sort_key(cap_left[i], entries[i].priority))
    if fb is None:
        for k, i in enumerate(order):
            share = share_of(entries[i].priority, psum, remaining)
            if share < cap_left[i]:
                for j in order[k:]:
                    alloc[j] = trunc(share_of(entries[j].priority, psum, remaining) + alloc[j])
                return
            alloc[i] += cap_left[i]
            remaining -= cap_left[i]
            psum -= entries[i].priority
        return
    for i in order:
        e = entries[i]
        share = share_of(e.priority, psum, remaining)
        if e.content_type != 0:
            capped, allowed = cap(e, fb.get(i, 0), trunc(min(share, float(cap_left[i]))), alloc[i])
            if capped:
                if allowed >= 1:
                    alloc[i] += allowed
                    remaining -= allowed
                    psum -= e.priority
                continue
        if share >= cap_left[i]:
            alloc[i] += cap_left[i]
            remaining -= cap_left[i]
        else:
            # The pool loses what the stream got, not the unrounded share.
            before = alloc[i]
            alloc[i] = trunc(share + alloc[i])
            remaining -= alloc[i] - before
        psum -= e.priority
    for i in order:
        if remaining <= 0:
            break
        e = entries[i]
        if alloc[i] < e.max:
            extra = min(remaining, e.max - alloc[i])
            capped, allowed = cap(e, fb.get(i, 0), extra, alloc[i])
            alloc[i] += allowed if capped else extra
            remaining -= allowed if capped else extra


def maximum_with_feedback(entries, rate, fb, alloc):
    remaining = rate
    for i, e in enumerate(entries):
        capped, allowed = cap(e, fb.get(i, 0), e.max, 0)
        alloc[i] = max(allowed, e.min) if capped else e.max
        remaining -= alloc[i]
    order = by_max(entries, range(len(entries)))
    for k, i in enumerate(order):
        e = entries[i]
        share = max(remaining, 0) // (len(order) - k)
        capped, allowed = cap(e, fb.get(i, 0), share, alloc[i])
        if not capped:
            alloc[i] += share
            remaining -= share
        elif allowed >= 1:
            alloc[i] += allowed
            remaining -= allowed
        if alloc[i] > 2 * e.max:
            remaining += alloc[i] - 2 * e.max
            alloc[i] = 2 * e.max


def allocate(entries, rate, records):
    n = len(entries)
    if n == 0:
        return []
    if rate == 0:
        return [0] * n
    fb = None
    if records:
        fb = {}
        for index, bitrate, fec in records:
            adjusted = trunc((1 - fec / (fec + 100.0)) * bitrate)
            if index not in fb or adjusted > fb[index]:
                fb[index] = adjusted
    smin = sum(e.min for e in entries)
    smax = sum(e.max for e in entries)
    alloc = [0] * n
    enough = rate >= smin
    if enough:
        extra = (rate - smin) // n
        enough = all(e.min + extra >= e.resume_threshold() for e in entries)
    if not enough:
        low_rate(entries, rate, alloc)
    elif rate > smax:
        if fb is not None:
            maximum_with_feedback(entries, rate, fb, alloc)
        else:
            for i, e in enumerate(entries):
                alloc[i] = e.max
            even(entries, alloc, rate - smax, True, 2)
    else:
        normal(entries, rate, smin, fb, alloc)
    return alloc


def main():
    lines = open(sys.argv[1]).read().split('\n')
    pos = 0
    out = []
    while pos < len(lines):
        head = lines[pos].split()
        pos += 1
        if not head:
            continue
        assert head[0] == 'case', head
        rate, n, m = int(head[1]), int(head[2]), int(head[3])
        entries = []
        for _ in range(n):
            f = lines[pos].split()
            pos += 1
            entries.append(Entry([int(f[1]), int(f[2]), int(f[3]), int(f[4]), float(f[5]),
                                  int(f[6]), int(f[7]), float(f[8])]))
        records = []
        for _ in range(m):
            f = lines[pos].split()
            pos += 1
            records.append((int(f[1]), int(f[2]), int(f[3])))
        out.append(' '.join(str(a) for a in allocate(entries, rate, records)))
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
