"""Reference models of the FEC codes, written from their definitions alone.

GF(2^8) with polynomial 0x14D by shift-and-XOR (no tables); the
Reed-Solomon repair rows R_r = sum_j G(r, j) * D_j with
G(r, j) = (j ^ k) / (r ^ j); decoding by Gaussian elimination over the
received rows; XOR parity with length recovery as RFC 5109 defines it; and
the expected residual loss of a k + m group under Bernoulli and
Gilbert-Elliott loss.

Input (file named by argv[1]): one case per line, fields separated by spaces.
  encode K M HEXDATA...            -> repair blocks, hex, space-separated
  decode K M ROW:HEX ...           -> the k data blocks, hex, in row order
  xor HEXPACKET...                 -> the parity of the packets: 2 bytes of
                                      XORed header bytes 0-1, 2 bytes length
                                      recovery, 4 bytes timestamp recovery,
                                      the XORed zero-padded payloads
  xorrecover HEXPARITY HEXPACKET... -> the packet the parity is missing
  bernoulli K M P                  -> expected residual media loss
  gilbert K M P_GB P_BG LOSS_GOOD LOSS_BAD -> the same, stationary start
Each answer is one line.
"""
import sys

POLY = 0x14D


def gf_mul(a, b):
    product = 0
    while b:
        if b & 1:
            product ^= a
        b >>= 1
        a <<= 1
        if a & 0x100:
            a ^= POLY
    return product


def gf_pow(a, n):
    result = 1
    while n:
        if n & 1:
            result = gf_mul(result, a)
        a = gf_mul(a, a)
        n >>= 1
    return result


def gf_inv(a):
    if a == 0:
        raise ZeroDivisionError
    return gf_pow(a, 254)


def gf_div(a, b):
    return gf_mul(a, gf_inv(b))


def element(k, r, j):
    return gf_div(j ^ k, r ^ j)


def encode(k, m, data):
    size = len(data[0])
    repair = []
    for r in range(k, k + m):
        block = [0] * size
        for j in range(k):
            g = element(k, r, j)
            dj = data[j]
            for b in range(size):
                block[b] ^= gf_mul(g, dj[b])
        repair.append(bytes(block))
    return repair


def decode(k, m, rows):
    """rows: list of (row, bytes), k of them. Returns the k data blocks."""
    size = len(rows[0][1])
    # Each received row is a linear equation over the k data blocks.
    matrix = []
    values = []
    for row, block in rows:
        if row < k:
            coeffs = [1 if j == row else 0 for j in range(k)]
        else:
            coeffs = [element(k, row, j) for j in range(k)]
        matrix.append(coeffs)
        values.append(list(block))
    for col in range(k):
        pivot = next(i for i in range(col, k) if matrix[i][col] != 0)
        matrix[col], matrix[pivot] = matrix[pivot], matrix[col]
        values[col], values[pivot] = values[pivot], values[col]
        inv = gf_inv(matrix[col][col])
        matrix[col] = [gf_mul(c, inv) for c in matrix[col]]
        values[col] = [gf_mul(v, inv) for v in values[col]]
        for i in range(k):
            if i != col and matrix[i][col]:
                f = matrix[i][col]
                matrix[i] = [a ^ gf_mul(f, b) for a, b in zip(matrix[i], matrix[col])]
                values[i] = [a ^ gf_mul(f, b) for a, b in zip(values[i], values[col])]
    return [bytes(v) for v in values]


def xor_parity(packets):
    longest = max(len(p) - 12 for p in packets)
    out = bytearray(8 + longest)
    length = 0
    for p in packets:
        out[0] ^= p[0]
        out[1] ^= p[1]
        for b in range(4, 8):
            out[b] ^= p[b]
        length ^= len(p) - 12
        for b, v in enumerate(p[12:]):
            out[8 + b] ^= v
    out[2] = length >> 8
    out[3] = length & 0xFF
    return bytes(out)


def xor_recover(parity, packets):
    acc = bytearray(parity)
    for p in packets:
        acc[0] ^= p[0]
        acc[1] ^= p[1]
        length = len(p) - 12
        acc[2] ^= length >> 8
        acc[3] ^= length & 0xFF
        for b in range(4, 8):
            acc[b] ^= p[b]
        for b, v in enumerate(p[12:]):
            acc[8 + b] ^= v
    length = acc[2] << 8 | acc[3]
    # Header bytes 0-1 and 4-7 come back; 2-3 and 8-11 (sequence number and
    # SSRC) are the receiver's to fill, shown here as zeros.
    header = bytes([acc[0], acc[1], 0, 0]) + bytes(acc[4:8]) + bytes(4)
    return header + bytes(acc[8:8 + length])


def residual_bernoulli(k, m, p):
    """Expected fraction of media packets lost after decoding: the group
    recovers everything when at most m of its k + m packets are lost,
    otherwise nothing."""
    from scipy.stats import binom
    n = k + m
    lost_media = 0.0
    for t in range(m + 1, n + 1):
        # Given t losses among n, on average t * k / n are media.
        lost_media += binom.pmf(t, n, p) * t * k / n
    return lost_media / k


def residual_gilbert(k, m, p_gb, p_bg, loss_good, loss_bad):
    """The same for a two-state Markov loss model, started in its stationary
    distribution and run over the group's k media then m repair packets."""
    import numpy as np
    n = k + m
    pi_bad = p_gb / (p_gb + p_bg)
    # dist[state][media_lost][repair_lost]
    dist = np.zeros((2, k + 1, m + 1))
    dist[0][0][0] = 1 - pi_bad
    dist[1][0][0] = pi_bad
    for i in range(n):
        new = np.zeros_like(dist)
        for state in (0, 1):
            loss = loss_bad if state == 1 else loss_good
            for a in range(k + 1):
                for b in range(m + 1):
                    mass = dist[state][a][b]
                    if mass == 0:
                        continue
                    if i < k:
                        lost = (a + 1, b)
                    else:
                        lost = (a, b + 1)
                    # This packet's fate, then the state moves on.
                    for nxt in (0, 1):
                        if state == 0:
                            move = p_gb if nxt == 1 else 1 - p_gb
                        else:
                            move = p_bg if nxt == 0 else 1 - p_bg
                        new[nxt][a][b] += mass * (1 - loss) * move
                        new[nxt][lost[0]][lost[1]] += mass * loss * move
        dist = new
    expected = 0.0
    for state in (0, 1):
        for a in range(k + 1):
            for b in range(m + 1):
                if a + b > m:
                    expected += dist[state][a][b] * a
    return expected / k


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            fields = line.split()
            if not fields:
                continue
            kind = fields[0]
            if kind == "encode":
                k, m = int(fields[1]), int(fields[2])
                data = [bytes.fromhex(h) for h in fields[3:]]
                print(" ".join(b.hex() for b in encode(k, m, data)))
            elif kind == "decode":
                k, m = int(fields[1]), int(fields[2])
                rows = []
                for item in fields[3:]:
                    row, hexdata = item.split(":")
                    rows.append((int(row), bytes.fromhex(hexdata)))
                print(" ".join(b.hex() for b in decode(k, m, rows)))
            elif kind == "xor":
                print(xor_parity([bytes.fromhex(h) for h in fields[1:]]).hex())
            elif kind == "xorrecover":
                print(xor_recover(bytes.fromhex(fields[1]),
                                  [bytes.fromhex(h) for h in fields[2:]]).hex())
            elif kind == "bernoulli":
                print("%.6f" % residual_bernoulli(int(fields[1]), int(fields[2]),
                                                  float(fields[3])))
            elif kind == "gilbert":
                args = [float(f) for f in fields[3:]]
                print("%.6f" % residual_gilbert(int(fields[1]), int(fields[2]), *args))
            else:
                print("unknown case " + kind)


if __name__ == "__main__":
    main()
