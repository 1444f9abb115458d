#!/usr/bin/env python3
"""Reference model of the capture-time aligner, written from its rules.

Reads one frame a line, "<capture_us> <system_us>", and writes one line a
frame: "<translated_us> <event>", where the event is "reset" (the offset
jumped by more than 300 ms and averaging restarted), "clip" (the result was
held back to the system time), "spaced" (pushed to 1 ms after the previous
result), "short" (less than 1 ms after it and the system time too: the
system time is answered, with a warning) or "-". It then checks what every
result must hold: never later than its system time, and at least 1 ms after
the previous result unless the system time itself was closer; a breach
exits with status 1.

Integer division truncates toward zero, as the C++ code's does.
"""
import sys

RESET_THRESHOLD_US = 300_000
WINDOW = 100
MIN_INTERVAL_US = 1_000
INT64_MIN = -(1 << 63)


def div_toward_zero(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


class Aligner:
    def __init__(self):
        self.frames_seen = 0
        self.offset = 0
        self.clip_bias = 0
        self.previous = INT64_MIN
        self.previous_offset = 0

    def translate(self, capture, system):
        event = "-"
        diff = system - capture - self.offset
        if abs(diff) > RESET_THRESHOLD_US:
            self.frames_seen = 0
            self.clip_bias = 0
            event = "reset"
        if self.frames_seen < WINDOW:
            self.frames_seen += 1
        self.offset += div_toward_zero(diff, self.frames_seen)
        t = capture + self.offset - self.clip_bias
        if t > system:
            self.clip_bias = capture + self.offset - system
            result = system
            event = "clip" if event == "-" else event
        elif t >= self.previous + MIN_INTERVAL_US:
            result = t
        elif system >= self.previous + MIN_INTERVAL_US:
            result = self.previous + MIN_INTERVAL_US
            event = "spaced" if event == "-" else event
        else:
            result = system
            event = "short" if event == "-" else event
        self.previous = result
        self.previous_offset = result - capture
        return result, event


def main():
    aligner = Aligner()
    previous = None
    failures = []
    for number, line in enumerate(sys.stdin):
        if not line.strip():
            continue
        capture, system = (int(v) for v in line.split())
        result, event = aligner.translate(capture, system)
        print(result, event)
        if result > system:
            failures.append(f"frame {number}: {result} is after its system time {system}")
        if previous is not None and result < previous + MIN_INTERVAL_US and system >= previous + MIN_INTERVAL_US:
            failures.append(f"frame {number}: {result} is less than 1 ms after {previous}")
        previous = result
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
