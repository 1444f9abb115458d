# Reference model of transport-wide feedback building, written from the
# chunk rules, for transport_feedback_unittest.cc. Reads one case per line:
#   include_timestamps base_seq ref_time_us feedback_seq sender media n seq1 t1 ... seqn tn
# and prints the packet each case builds, in hex, one line per case.
import sys

WRAP_US = (1 << 24) * 64000


def round_ticks(us):
    q = (abs(us) + 125) // 250
    return q if us >= 0 else -q


def run_length(symbol, length):
    return (symbol << 13) | length


def one_bit(symbols):
    chunk = 0x8000
    for i, s in enumerate(symbols):
        chunk |= (s & 1) << (13 - i)
    return chunk


def two_bit(symbols):
    chunk = 0xC000
    for i, s in enumerate(symbols):
        chunk |= (s & 3) << (12 - 2 * i)
    return chunk


def encode_chunks(symbols):
    chunks = []
    pending = []
    same = True  # every pending symbol equals the first
    for s in symbols:
        n = len(pending)
        can_add = (n < 7 or (n < 14 and 2 not in pending and s != 2) or
                   (n < 8191 and same and pending[0] == s))
        if not can_add:
            if same:
                chunks.append(run_length(pending[0], n))
                pending = []
            elif n == 14:
                chunks.append(one_bit(pending))
                pending = []
            else:
                chunks.append(two_bit(pending[:7]))
                pending = pending[7:]
            same = all(x == pending[0] for x in pending)
        pending.append(s)
        same = same and s == pending[0]
    if pending:
        if same:
            chunks.append(run_length(pending[0], len(pending)))
        elif len(pending) >= 8:
            chunks.append(one_bit(pending))
        else:
            chunks.append(two_bit(pending))
    return chunks


def build(fields):
    include_ts, base_seq, ref_us, fb_seq, sender, media, n = fields[:7]
    pairs = [(fields[7 + 2 * i], fields[8 + 2 * i]) for i in range(n)]
    base_ticks = (ref_us % WRAP_US) // 64000
    last_us = base_ticks * 64000
    symbols, deltas = [], []
    next_seq = base_seq
    for seq, arrival in pairs:
        delta = 0
        if include_ts:
            full = (arrival - last_us) % WRAP_US
            if full > WRAP_US // 2:
                full -= WRAP_US
            delta = round_ticks(full)
            assert -32768 <= delta <= 32767
        while next_seq != seq:
            symbols.append(0)
            next_seq = (next_seq + 1) & 0xFFFF
        symbols.append(1 if 0 <= delta <= 255 else 2)
        deltas.append(delta)
        last_us += delta * 250
        next_seq = (next_seq + 1) & 0xFFFF
    body = bytearray()
    body += sender.to_bytes(4, 'big') + media.to_bytes(4, 'big')
    body += base_seq.to_bytes(2, 'big') + len(symbols).to_bytes(2, 'big')
    body += base_ticks.to_bytes(3, 'big') + bytes([fb_seq])
    for chunk in encode_chunks(symbols):
        body += chunk.to_bytes(2, 'big')
    if include_ts:
        for d in deltas:
            body += bytes([d]) if 0 <= d <= 255 else (d & 0xFFFF).to_bytes(2, 'big')
    padding = (4 - (4 + len(body)) % 4) % 4
    if padding:
        body += bytes(padding - 1) + bytes([padding])
    first = 0x80 | (0x20 if padding else 0) | 15
    words = len(body) // 4
    return bytes([first, 205]) + words.to_bytes(2, 'big') + bytes(body)


with open(sys.argv[1]) as cases:
    for line in cases:
        if line.strip():
            print(build([int(v) for v in line.split()]).hex())
