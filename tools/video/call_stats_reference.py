#!/usr/bin/python3
"""Independent transcription of the call statistics' transport-wide loss rules.

Receive side: an interval from the first to the newest transport-wide
sequence number (wrap-aware, 16 bits) yields a loss figure once it covers 200
numbers; a window of the received numbers spanning at most 1000 gives the
receive trace. Send side: expected and lost counts add up until a read with
more than 50 expected.

Input file (argv[1]): one trace per line, events separated by ';':
  "p <dt_ms> <seq>"        a received packet, after advancing the clock
  "s <dt_ms> <exp> <lost>" a send loss update
  "q <dt_ms>"              a statistics read
Output: one line per trace, one token per event:
  p -> "<span>,<loss>" (the receive trace) and ",L<percent>" when an interval
       completed; s -> "-"; q -> "Q<recv_exp>,<recv_loss>,<send_exp>,<send_loss>"
       with the losses printed with 3 decimals.
"""
import struct
import sys


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def is_newer(a, b):
    diff = (a - b) % 65536
    if diff == 32768:
        return a > b
    return a != b and diff < 32768


class Model:
    def __init__(self):
        self.now = 0
        self.first = 0
        self.newest = 0
        self.loss = 0
        self.expected = 0
        self.last_computation = 0
        self.in_interval = 0
        self.total = 0
        self.window = []  # oldest first, wrap-aware order
        self.in_window = set()  # the same numbers, for the duplicate check
        self.send_expected = 0
        self.send_lost = 0

    def position(self, s):
        """Where s goes in the window: before its first entry newer than s.

        The window holds distinct numbers in wrap-aware order spanning at most
        1000, so "newer than s" along it holds for a run at its start or at
        its end, never in between (the half of the circle newer than s is far
        wider than the window). A binary search then finds the place a scan
        for the first newer entry would, without walking up to 1000 entries
        per packet.
        """
        w = self.window
        if not w or is_newer(w[0], s):
            return 0
        lo, hi = 1, len(w)
        while lo < hi:
            mid = (lo + hi) // 2
            if is_newer(w[mid], s):
                hi = mid
            else:
                lo = mid + 1
        return lo

    def packet(self, s):
        if self.first == 0 and self.newest == 0 and self.total == 0:
            self.first = self.newest = s
        if s not in self.in_window:
            self.window.insert(self.position(s), s)
            self.in_window.add(s)
        while (self.window[-1] - self.window[0]) % 65536 >= 1001:
            self.in_window.remove(self.window.pop(0))
        self.total += 1
        self.in_interval += 1
        if is_newer(s, self.newest):
            self.newest = s
        if is_newer(self.first, s):
            self.first = s
        expected = (self.newest - self.first) % 65536
        computed = None
        if expected >= 200:
            self.expected = expected
            received = self.in_interval
            if expected < received:
                self.loss = 0
            else:
                self.loss = int(f32(f32(f32(expected - received) * f32(100.0)) / f32(expected)))
            self.first = self.newest
            self.in_interval = 0
            self.last_computation = self.now
            computed = self.loss
        if self.window:
            span = (self.window[-1] - self.window[0] + 1) % 65536
        else:
            span = 0
        window_loss = (span - len(self.window)) * 100 // span if span else 0
        token = '%d,%d' % (span, window_loss)
        if computed is not None:
            token += ',L%d' % computed
        return token

    def send(self, expected, lost):
        if expected >= 0 and lost >= 0:
            self.send_expected += expected
            self.send_lost += lost
        return '-'

    def query(self):
        recv_expected, recv_loss = self.expected, self.loss
        if self.now - self.last_computation > 5000:
            self.expected = 0
            self.loss = 0
        send_expected, send_loss = 0, 0.0
        if self.send_expected >= 51:
            loss = f32(f32(f32(self.send_lost) * f32(100.0)) / f32(self.send_expected))
            if loss < 100.0:
                send_expected, send_loss = self.send_expected, loss
            self.send_expected = 0
            self.send_lost = 0
        return 'Q%d,%.3f,%d,%.3f' % (recv_expected, float(recv_loss), send_expected, send_loss)


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            line = line.strip()
            model = Model()
            out = []
            for event in line.split(';') if line else []:
                fields = event.split()
                model.now += int(fields[1])
                if fields[0] == 'p':
                    out.append(model.packet(int(fields[2])))
                elif fields[0] == 's':
                    out.append(model.send(int(fields[2]), int(fields[3])))
                else:
                    out.append(model.query())
            print(' '.join(out))


if __name__ == '__main__':
    main()
