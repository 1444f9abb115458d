#!/usr/bin/python3
"""Reads an rtpdump file as the receive channel's RTP dump writes it.

File: the text line "#!rtpplay1.0 <address>/<port>\\n", then a 16-byte binary
part (start seconds, start microseconds, source, port, padding). Each record:
16-bit big-endian record length (header included), 16-bit big-endian length
of the original packet, 32-bit big-endian ms offset, then the stored bytes.

Prints one line per record: "<offset_ms> <original_length> <stored_hex>".
"""
import struct
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    end = data.index(b"\n") + 1
    if not data.startswith(b"#!rtpplay1.0 "):
        sys.exit("not an rtpdump file")
    pos = end + 16
    while pos < len(data):
        record_length, original_length, offset = struct.unpack_from(">HHI", data, pos)
        if record_length < 8 or pos + record_length > len(data):
            sys.exit("truncated record at %d" % pos)
        stored = data[pos + 8:pos + record_length]
        print("%d %d %s" % (offset, original_length, stored.hex()))
        pos += record_length


if __name__ == "__main__":
    main()
