#!/usr/bin/python3
"""Reference model of the transport-feedback packet loss tracker.

Input (file named by argv[1]): the first line "W <window_ms> <min_packets>
<min_pairs>", then one event per line:
  "A <seq> <send_ms>"   a sent packet is added,
  "F <seq> <arrival>"   one feedback entry (arrival -1: lost),
  "Q"                   end of a feedback batch: print the two rates.
Output: one line per "Q", "<plr> <rplr>", each a decimal or "none".

The window is kept as a plain list in sending order (new packets only ever
join at the newest end), and the counts are recounted from that list at every
query instead of being kept incrementally.
"""
import sys

HALF = 1 << 15
MOD = 1 << 16
UNACKED, RECEIVED, LOST = 0, 1, 2


def main():
    with open(sys.argv[1]) as f:
        lines = [line.split() for line in f if line.strip()]
    window_ms, min_packets, min_pairs = (int(v) for v in lines[0][1:4])
    window = []  # [seq, send_ms, status], oldest first
    out = []
    for event in lines[1:]:
        kind = event[0]
        if kind == "A":
            seq, send_ms = int(event[1]), int(event[2])
            if any(e[0] == seq for e in window) or (
                    window and (window[-1][0] - seq) % MOD <= HALF):
                window = []
            while window and (seq - window[0][0]) % MOD >= HALF:
                window.pop(0)
            window.append([seq, send_ms, UNACKED])
        elif kind == "F":
            seq, arrival = int(event[1]), int(event[2])
            index = next((i for i, e in enumerate(window) if e[0] == seq), None)
            if index is None:
                continue
            entry = window[index]
            status = LOST if arrival < 0 else RECEIVED
            if entry[2] != UNACKED and not (entry[2] == LOST and status == RECEIVED):
                continue
            entry[2] = status
            while window and entry[1] - window[0][1] > window_ms:
                window.pop(0)
        elif kind == "Q":
            received = sum(1 for e in window if e[2] == RECEIVED)
            lost = sum(1 for e in window if e[2] == LOST)
            pairs = recoverable = 0
            for a, b in zip(window, window[1:]):
                if a[2] != UNACKED and b[2] != UNACKED:
                    pairs += 1
                    if a[2] == LOST and b[2] == RECEIVED:
                        recoverable += 1
            total = received + lost
            plr = "none" if total < min_packets or total == 0 else "%.7f" % (lost / total)
            rplr = "none" if pairs < min_pairs or pairs == 0 else "%.7f" % (recoverable / pairs)
            out.append("%s %s" % (plr, rplr))
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    main()
