#!/usr/bin/python3
"""Independent transcription of the call's receive-time repair.

Input file (argv[1]): one trace per line, "maxrep stall tol maxstall; p s f; p s f; ..."
with every value in microseconds (p: socket packet time, s: wall clock,
f: monotonic "safe" clock). Output: one line per trace with the repaired
receive time of every packet, space separated.
"""
import sys


def reconcile(trace, maxrep, stall_threshold, tolerance, max_stall):
    last_corrected = last_packet = last_system = last_safe = -1
    total_system_passed = 0
    static_offset = 0
    small_reset_during_stall = False
    out = []
    for packet, system, safe in trace:
        stall = system - packet
        if total_system_passed < stall_threshold:
            stall = min(stall, max_stall)
        corrected = safe - stall
        if last_packet == -1 and stall < 0:
            static_offset = stall
            corrected = safe
        elif last_packet > 0:
            packet_delta = packet - last_packet
            system_delta = system - last_system
            safe_delta = safe - last_safe
            total_system_passed += stall_threshold if system_delta < 0 else system_delta
            if packet_delta < 0 and total_system_passed < stall_threshold:
                static_offset -= packet_delta
            corrected += static_offset
            forward_reset = corrected + tolerance < last_corrected
            obvious_backward = system < packet
            small_backward = (not obvious_backward) and safe_delta > system_delta + tolerance
            stall_start = packet_delta >= 0 and system_delta > packet_delta + tolerance
            stall_over = safe_delta > stall_threshold
            caught_up = packet_delta < 0 and system_delta >= 0
            if stall_start and small_backward:
                small_reset_during_stall = True
            elif stall_over or caught_up:
                small_reset_during_stall = False
            if forward_reset or obvious_backward or small_reset_during_stall:
                corrected = last_corrected + min(max(packet_delta, 0), maxrep)
        last_corrected, last_packet, last_system, last_safe = corrected, packet, system, safe
        out.append(corrected)
    return out


def main():
    with open(sys.argv[1]) as handle:
        for line in handle:
            parts = line.strip().split(';')
            maxrep, stall, tol, maxstall = (int(v) for v in parts[0].split())
            trace = [tuple(int(v) for v in item.split()) for item in parts[1:] if item.strip()]
            print(' '.join(str(v) for v in reconcile(trace, maxrep, stall, tol, maxstall)))


if __name__ == '__main__':
    main()
