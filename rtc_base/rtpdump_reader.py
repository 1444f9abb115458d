#!/usr/bin/python3
"""Reads an rtpdump file record by record, independently of the writer.

Usage: rtpdump_reader.py FILE header|records full|summary

"header" files start with the "#!rtpplay1.0" line and its 16-byte binary
part; "records" files hold records only. "full" prints one line per record:
  <record length> <packet length> <offset ms> <rtp seq> <rtp ssrc> <payload hex>
"summary" prints "records=<n> bytes=<file size> last_offset=<ms>".
Malformed input prints a line starting with "ERROR" and exits with 1.
"""
import struct
import sys


def fail(message):
    print("ERROR " + message)
    sys.exit(1)


def main():
    path, kind, detail = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    if kind == "header":
        end = data.find(b"\n")
        if end < 0 or data[:end + 1] != b"#!rtpplay1.0 0.0.0.0/0\n":
            fail("bad first line")
        pos = end + 1
        if len(data) < pos + 16:
            fail("short binary header")
        sec, usec, source, port, padding = struct.unpack(">IIIHH", data[pos:pos + 16])
        print("header %d %d %d %d %d" % (sec, usec, source, port, padding))
        pos += 16
    count = 0
    last_offset = -1
    while pos < len(data):
        if pos + 8 > len(data):
            fail("truncated record header at %d" % pos)
        record_length, packet_length, offset = struct.unpack(">HHI", data[pos:pos + 8])
        if record_length < 8 or pos + record_length > len(data):
            fail("bad record length %d at %d" % (record_length, pos))
        packet = data[pos + 8:pos + record_length]
        if packet_length != len(packet):
            fail("packet length %d for %d bytes" % (packet_length, len(packet)))
        if detail == "full":
            seq = ssrc = -1
            if len(packet) >= 12 and packet[0] >> 6 == 2:
                seq, = struct.unpack(">H", packet[2:4])
                ssrc, = struct.unpack(">I", packet[8:12])
            print("%d %d %d %d %d %s" % (record_length, packet_length, offset, seq, ssrc,
                                         packet.hex()))
        count += 1
        last_offset = offset
        pos += record_length
    if detail == "summary":
        print("records=%d bytes=%d last_offset=%d" % (count, len(data), last_offset))


if __name__ == "__main__":
    main()
