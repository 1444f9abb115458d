#!/usr/bin/python3
"""Reference model of the receive channel's late-packet filter.

Input (file named by argv[1]): one event per line, "P <seq>" when the jitter
buffer played out a frame whose first packet had <seq>, "R <seq>" when a packet
arrives. Output: one line per "R", "1" inserted or "0" dropped.

Sequence numbers are extended to a running 32-bit count the way RFC 3550
Appendix A.1 keeps its cycle count: each new number is placed in the cycle
that puts it nearest the last extended number seen. A packet is dropped when
its extended number lies more than 100 below the newest played-out one.
"""
import sys

SEQ_MOD = 1 << 16


def extend(seq, last_extended):
    """The extended number of seq nearest last_extended."""
    cycles = last_extended - (last_extended % SEQ_MOD)
    best = None
    for base in (cycles - SEQ_MOD, cycles, cycles + SEQ_MOD):
        candidate = base + seq
        if best is None or abs(candidate - last_extended) < abs(best - last_extended):
            best = candidate
    return best


def main():
    with open(sys.argv[1]) as f:
        events = [line.split() for line in f if line.strip()]
    max_played = None
    out = []
    for kind, value in events:
        seq = int(value)
        if kind == "P":
            if max_played is None:
                max_played = SEQ_MOD * 4 + seq
            else:
                extended = extend(seq, max_played)
                max_played = max(max_played, extended)
        else:
            if max_played is None:
                out.append("1")
                continue
            extended = extend(seq, max_played)
            out.append("0" if extended < max_played - 100 else "1")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
