#!/usr/bin/env python3
"""Writes seeds for rtp_video_stream_receiver_fuzzer from real RTP streams.

ffmpeg encodes a short test pattern (VP8 with libvpx, H.264 with libx264) and
its own RTP muxer sends the packets to a UDP socket here; each seed is the
fuzz target's input (see rtp_video_stream_receiver_fuzz_target.h): a
features byte, then one raw-RTP record per packet (the SSRC and payload type
set to the receiver's), with time advancing between frames and ffmpeg's
sender reports as RTCP records. Variants reorder and drop packets, so the
NACK and reordering paths start from real streams too.

    video/test/make_rtp_video_stream_receiver_seeds.py video/test/rtp_video_stream_receiver_fuzzer_seeds

Needs ffmpeg; the seeds are checked in, so it only runs to renew them.
"""
import os
import random
import socket
import struct
import subprocess
import sys

REMOTE_SSRC = 0x11223344  # test::kRemoteSsrc
PAYLOAD_TYPES = {"vp8": 96, "h264": 98}  # test::kVp8PayloadType, kH264PayloadType
OP_RAW_RTP, OP_RTCP, OP_ADVANCE_TIME = 1, 2, 4
FEATURE_NACK, FEATURE_GOP_FINDER = 1, 8

ENCODERS = {
    "vp8": ["-c:v", "libvpx", "-deadline", "realtime", "-b:v", "60k", "-g", "6"],
    "h264": ["-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
             "-profile:v", "baseline", "-g", "6", "-b:v", "60k",
             # Two slices a picture: key frames of several packets.
             "-x264-params", "slices=2"],
}


def capture(codec, frames=8):
    """(kind, bytes) of every RTP and RTCP packet ffmpeg sends, in order."""
    rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # RTP on an even port, RTCP on the next one, as the muxer expects.
    for port in range(41000, 42000, 2):
        try:
            rtp.bind(("127.0.0.1", port))
            rtcp.bind(("127.0.0.1", port + 1))
            break
        except OSError:
            rtp.close()
            rtcp.close()
            rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    else:
        sys.exit("no free UDP port pair on 127.0.0.1")
    port = rtp.getsockname()[1]
    command = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
               "-i", "testsrc=size=96x64:rate=15", "-frames:v", str(frames), "-pix_fmt", "yuv420p"]
    command += ENCODERS[codec]
    command += ["-f", "rtp", "-payload_type", str(PAYLOAD_TYPES[codec]),
                "rtp://127.0.0.1:%d?rtcpport=%d&pkt_size=600" % (port, port + 1)]
    sender = subprocess.Popen(command, stdout=subprocess.DEVNULL)  # not its SDP
    packets = []
    for sock in (rtp, rtcp):
        sock.settimeout(0.05)
    quiet_after_exit = 0
    while quiet_after_exit < 10:
        got = False
        for kind, sock in (("rtp", rtp), ("rtcp", rtcp)):
            try:
                packets.append((kind, sock.recv(2048)))
                got = True
            except socket.timeout:
                pass
        if not got and sender.poll() is not None:
            quiet_after_exit += 1
    if sender.wait(timeout=30) != 0:
        sys.exit("ffmpeg failed for " + codec)
    rtp.close()
    rtcp.close()
    return packets


def as_receivers(kind, packet, payload_type):
    """The packet with the receiver's SSRC (and payload type for RTP)."""
    if kind == "rtp":
        marker = packet[1] & 0x80
        return packet[:1] + bytes([marker | payload_type]) + packet[2:8] + \
            struct.pack(">I", REMOTE_SSRC) + packet[12:]
    return packet


def seed(features, packets):
    out = bytearray([features])
    last_timestamp = None
    for kind, packet in packets:
        if kind == "rtp":
            timestamp = struct.unpack(">I", packet[4:8])[0]
            if last_timestamp is not None and timestamp != last_timestamp:
                out += bytes([OP_ADVANCE_TIME, 16])  # 64 ms
            last_timestamp = timestamp
        out += bytes([OP_RAW_RTP if kind == "rtp" else OP_RTCP]) + struct.pack(">H", len(packet))
        out += packet
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(5)
    for codec in ("vp8", "h264"):
        packets = [(kind, as_receivers(kind, packet, PAYLOAD_TYPES[codec]))
                   for kind, packet in capture(codec)]
        rtp_count = sum(1 for kind, _ in packets if kind == "rtp")
        if rtp_count < 8:
            sys.exit("too few packets from ffmpeg for " + codec)
        # As sent.
        variants = {"in_order": (FEATURE_NACK, packets)}
        # Neighbours swapped (leading packets of frames late) and one packet
        # in ten lost, with NACK on and the GOP-ordering finder. The first
        # frame loses nothing, so the stream starts decodable.
        first_timestamp = next(p[4:8] for kind, p in packets if kind == "rtp")
        shuffled = list(packets)
        for i in range(1, len(shuffled) - 1, 3):
            shuffled[i], shuffled[i + 1] = shuffled[i + 1], shuffled[i]
        lossy = [(kind, p) for kind, p in shuffled
                 if kind != "rtp" or p[4:8] == first_timestamp or rng.random() >= 0.1]
        variants["reordered_lossy"] = (FEATURE_NACK | FEATURE_GOP_FINDER, lossy)
        for name, (features, stream) in variants.items():
            path = os.path.join(directory, "ffmpeg_%s_%s" % (codec, name))
            with open(path, "wb") as f:
                f.write(seed(features, stream))
            print(path, os.path.getsize(path), "bytes,",
                  sum(1 for kind, _ in stream if kind == "rtp"), "RTP packets")


if __name__ == "__main__":
    main()
