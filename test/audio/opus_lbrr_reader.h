// An LBRR-flag reader in Python, written from RFC 6716 (section 4.1's range
// decoder and section 4.2.3's SILK header flags), as an independent check of
// the Opus layers' in-band FEC detection in both libraries' tests. For each
// packet given as a hex line of the file named by its argument it prints 1
// when any LBRR flag of the first Opus frame is set, else 0.
//
//   test::CommandResult r = test::RunPythonScript(test::kOpusLbrrReaderPy, hex_lines);
#ifndef TEST_AUDIO_OPUS_LBRR_READER_H_
#define TEST_AUDIO_OPUS_LBRR_READER_H_

namespace test {

constexpr char kOpusLbrrReaderPy[] = R"(
import sys

def frames_of(p):
    toc = p[0]
    code = toc & 3
    if code == 0:
        return [p[1:]]
    if code == 1:
        n = (len(p) - 1) // 2
        return [p[1:1 + n], p[1 + n:]]
    def size_at(i):
        if p[i] < 252:
            return p[i], i + 1
        return p[i + 1] * 4 + p[i], i + 2
    if code == 2:
        n, i = size_at(1)
        return [p[i:i + n], p[i + n:]]
    fc = p[1]
    count = fc & 0x3f
    i = 2
    pad = 0
    if fc & 0x40:
        while True:
            b = p[i]
            i += 1
            pad += 254 if b == 255 else b
            if b != 255:
                break
    if fc & 0x80:
        sizes = []
        for _ in range(count - 1):
            n, i = size_at(i)
            sizes.append(n)
        end = len(p) - pad
        sizes.append(end - i - sum(sizes))
    else:
        sizes = [(len(p) - pad - i) // count] * count
    out = []
    for n in sizes:
        out.append(p[i:i + n])
        i += n
    return out

class RangeDecoder:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.rng = 128
        self.rem = self.next()
        self.val = self.rng - 1 - (self.rem >> 1)
        self.normalize()
    def next(self):
        b = self.data[self.pos] if self.pos < len(self.data) else 0
        self.pos += 1
        return b
    def normalize(self):
        while self.rng <= (1 << 23):
            self.rng <<= 8
            sym = self.rem
            self.rem = self.next()
            sym = ((sym << 8) | self.rem) >> 1
            self.val = ((self.val << 8) + (255 & ~sym)) & ((1 << 31) - 1)
    def bit_logp(self, logp):
        s = self.rng >> logp
        bit = self.val < s
        if not bit:
            self.val -= s
            self.rng = s if bit else self.rng - s
        else:
            self.rng = s
        self.normalize()
        return 1 if bit else 0

def has_lbrr(p):
    toc = p[0]
    config = toc >> 3
    if config >= 16:
        return 0  # CELT only
    frame = frames_of(p)[0]
    if len(frame) < 2:
        return 0
    ms = [10, 20, 40, 60][config % 4] if config < 12 else [10, 20][config % 2]
    silk_frames = {10: 1, 20: 1, 40: 2, 60: 3}[ms]
    channels = 2 if toc & 4 else 1
    dec = RangeDecoder(frame)
    lbrr = 0
    for _ in range(channels):
        for _ in range(silk_frames):
            dec.bit_logp(1)  # VAD flag
        lbrr |= dec.bit_logp(1)
    return lbrr

with open(sys.argv[1]) as f:
    print(''.join(str(has_lbrr(bytes.fromhex(line.strip()))) for line in f if line.strip()))
)";

}  // namespace test

#endif  // TEST_AUDIO_OPUS_LBRR_READER_H_
