#!/usr/bin/env python3
"""Independent decoder of QZSctp packets, written from the wire layout alone.

Input: a file with one packet per line as hexadecimal text (as tshark prints
UDP payloads with -e data.data, with or without ':' separators), in the order
the packets were sent by one end.

Output, one line per packet:
  P <type> <sid> <seq> <global> <timestamp> <first> <last> <msgtype> <exts> <bodylen> [<jitter> <bitmap>]
where <exts> is "-" or comma-joined "type:len" entries and, for SACKs, the
jitter timestamp and the bitmap as hex ("-" when empty). Packets that fail a
check print "X <reason>".
Then, one line per complete message rebuilt from the DATA packets of the
file (first copy of each sequence number wins, 16-bit wrapping order):
  M <sid> <msgtype> <payload hex>
"""
import struct
import sys

HEADER = 17


def decode(raw):
    if len(raw) < HEADER:
        return None, "short"
    flags, ptype, extlen = raw[0], raw[1], raw[2]
    if flags & 0x0F:
        return None, "version"
    seq, = struct.unpack(">H", raw[3:5])
    sid, gseq, ts = struct.unpack(">III", raw[5:17])
    if HEADER + extlen > len(raw):
        return None, "extension area"
    exts = []
    off = 0
    while off + 2 <= extlen:
        etype, elen = raw[HEADER + off], raw[HEADER + off + 1]
        if elen < 2 or off + elen > extlen:
            break
        exts.append((etype, elen, raw[HEADER + off + 2:HEADER + off + elen]))
        off += elen
    body = raw[HEADER + extlen:]
    packet = {
        "type": ptype, "sid": sid, "seq": seq, "global": gseq, "ts": ts,
        "first": (flags >> 4) & 1, "last": (flags >> 5) & 1, "msgtype": flags >> 6,
        "exts": exts, "body": body,
    }
    if ptype == 3:
        if len(body) < 4:
            return None, "sack body"
        packet["jitter"], = struct.unpack(">I", body[:4])
        packet["bitmap"] = body[4:]
    return packet, None


def main():
    with open(sys.argv[1]) as source:
        lines = [line.strip().replace(":", "") for line in source if line.strip()]
    streams = {}
    for line in lines:
        packet, error = decode(bytes.fromhex(line))
        if error:
            print("X", error)
            continue
        exts = ",".join("%d:%d" % (t, l) for t, l, _ in packet["exts"]) or "-"
        fields = [packet["type"], packet["sid"], packet["seq"], packet["global"], packet["ts"],
                  packet["first"], packet["last"], packet["msgtype"], exts, len(packet["body"])]
        if packet["type"] == 3:
            fields += [packet["jitter"], packet["bitmap"].hex() or "-"]
        print("P", *fields)
        if packet["type"] in (0, 1):
            streams.setdefault(packet["sid"], {}).setdefault(packet["seq"], packet)
    for sid, by_seq in sorted(streams.items()):
        # Unwrap the 16-bit numbers in arrival order against the first one.
        unwrapped = {}
        reference = None
        for seq in by_seq:
            if reference is None:
                reference = seq
                unwrapped[seq] = seq
                continue
            d = (seq - reference) & 0xFFFF
            unwrapped[seq] = reference + (d if d < 0x8000 else d - 0x10000)
        ordered = sorted(by_seq, key=lambda s: unwrapped[s])
        current = None
        for seq in ordered:
            packet = by_seq[seq]
            if packet["first"]:
                current = [packet]
            elif current is not None and unwrapped[seq] == unwrapped[current[-1]["seq"]] + 1:
                current.append(packet)
            else:
                current = None
                continue
            if packet["last"] and current:
                payload = b"".join(p["body"] for p in current)
                print("M", sid, current[0]["msgtype"], payload.hex())
                current = None


if __name__ == "__main__":
    main()
