#!/usr/bin/python3
"""Reference values for the Base64 unit tests, computed with binascii.

Prints one case per line:
  E <bytes as hex> <Base64 text>            encoding of the bytes
  D <text as hex> <0|1> <bytes as hex|->    strict decoding of the text

A text counts as valid strict Base64 when binascii accepts it in strict mode
and it is the canonical encoding of what it decodes to (binascii does not
reject non-zero unused bits, as in "TR==").
"""
import binascii
import random

rng = random.Random(20240611)

HAND_PICKED = [
    b"", b"TWE=", b"TWE", b"TWE=\n", b"TQ==", b"TR==", b"TQ=", b"TQ", b"T",
    b"T===", b"=TWE", b"TQ=a", b"TQ==TQ==", b"TQ===", b"YWJj", b"YWJjZA==",
    b"YWJjZA=", b"YWJjZA", b"YW Jj", b"YWJj\n", b" YWJj", b"YWJj=", b"YWJj====",
    b"YW=j", b"YWJ=ZA==", b"////", b"++++", b"-_-_", b"YWJj\x00", b"\xffYWJj",
    b"AA==", b"AB==", b"AAA=", b"AAB=", b"AAE=", b"AAC=", b"AAAA",
]
INSERTIONS = [b" ", b"\n", b"\t", b"=", b"==", b"*", b"A", b"-", b"_", b"\x00", b"\xff", b"."]


def random_bytes(length):
    return bytes(rng.randrange(256) for _ in range(length))


def encode(data):
    return binascii.b2a_base64(data, newline=False)


def strict_decode(text):
    try:
        data = binascii.a2b_base64(text, strict_mode=True)
    except binascii.Error:
        return None
    return data if encode(data) == text else None


def mutations(text):
    out = []
    for _ in range(4):
        pos = rng.randrange(len(text) + 1)
        out.append(text[:pos] + rng.choice(INSERTIONS) + text[pos:])
    if text:
        for _ in range(4):
            pos = rng.randrange(len(text))
            out.append(text[:pos] + rng.choice(INSERTIONS)[:1] + text[pos + 1:])
            out.append(text[:pos] + text[pos + 1:])
        out.append(text[:-1])
        out.append(text + b"=")
    return out


def main():
    texts = list(HAND_PICKED)
    for length in range(0, 48):
        for _ in range(3):
            data = random_bytes(length)
            text = encode(data)
            print("E", data.hex() or "-", text.decode("ascii") or "-")
            texts.append(text)
            texts.extend(mutations(text))
    # Valid-looking texts with random unused bits in the last character.
    for _ in range(64):
        texts.append(b"".join(bytes([rng.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                  b"abcdefghijklmnopqrstuvwxyz0123456789+/")])
                              for _ in range(rng.choice([2, 3]))) + b"==")
    for text in texts:
        data = strict_decode(text)
        if data is None:
            print("D", text.hex() or "-", 0, "-")
        else:
            print("D", text.hex() or "-", 1, data.hex() or "-")


if __name__ == "__main__":
    main()
