/*
 * Converts 16-bit linear samples to and from one-byte G.711 mu-law or A-law codes, and to and from
 * big-endian L16 byte pairs. Each G.711 encoder takes a segment from the highest set bit of the
 * magnitude, keeps four bits below it as the step, and XORs the result with a mask that carries
 * the sign; the decoders undo this arithmetically. The buffer functions loop over the per-sample
 * conversions and return the bytes or samples they wrote.
 */
#include "modules/audio_coding/codecs/g711/g711_sample_conversion.h"

namespace vrtc {
namespace g711 {
namespace {

// Index of the highest set bit; value > 0.
int TopBit(uint32_t value) {
  // __builtin_clz is undefined for 0; every caller ORs in 0xFF, so the result is at least 7.
  return 31 - __builtin_clz(value);
}

// mu-law adds this bias so that the segment boundaries fall on powers of two.
constexpr int32_t kMuLawBias = 0x84;

}  // namespace

uint8_t LinearToMuLaw(int16_t sample) {
  int32_t biased;
  uint8_t mask;
  if (sample < 0) {
    // -x - 1 rather than -x keeps -32768 in range, at the price of one step
    // of bias on negative input.
    biased = kMuLawBias - sample - 1;
    mask = 0x7F;
  } else {
    biased = kMuLawBias + sample;
    mask = 0xFF;
  }
  // For sample 0: biased is 132, and 132 | 0xFF is 255 with top bit 7, so segment 0; the step is
  // (132 >> 3) & 0x0F = 0, and 0 ^ 0xFF gives 0xFF.
  const int segment = TopBit(static_cast<uint32_t>(biased) | 0xFF) - 7;
  // Biased values of 32768 or more run past the eight segments, e.g. 32767 biases to 32899 and
  // gives code 0x80.
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  const int code = (segment << 4) | ((biased >> (segment + 3)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

int16_t MuLawToLinear(uint8_t code) {
  const int inverted = ~code & 0xFF;
  const int32_t t = (((inverted & 0x0F) << 3) + kMuLawBias) << ((inverted & 0x70) >> 4);
  return static_cast<int16_t>((inverted & 0x80) ? kMuLawBias - t : t - kMuLawBias);
}

uint8_t LinearToALaw(int16_t sample) {
  int32_t value = sample;
  uint8_t mask = 0xD5;
  if (value < 0) {
    mask = 0x55;
    value = -value - 1;
  }
  const int segment = TopBit(static_cast<uint32_t>(value) | 0xFF) - 7;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  // Segments 0 and 1 both shift by 4, so they share one step size.
  const int code = (segment << 4) | ((value >> (segment ? segment + 3 : 4)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

int16_t ALawToLinear(uint8_t code) {
  // For 0xD5: b is 0x80, so the step is 0 and the segment is 0, i becomes 8, and the set top bit
  // keeps it positive.
  const int b = code ^ 0x55;
  int32_t i = (b & 0x0F) << 4;
  const int segment = (b & 0x70) >> 4;
  if (segment != 0) {
    i = (i + 0x108) << (segment - 1);
  } else {
    i += 8;
  }
  return static_cast<int16_t>((b & 0x80) ? i : -i);
}

size_t EncodeMuLaw(const int16_t* samples, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = LinearToMuLaw(samples[i]);
  return count;
}

size_t DecodeMuLaw(const uint8_t* bytes, size_t count, int16_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = MuLawToLinear(bytes[i]);
  return count;
}

size_t EncodeALaw(const int16_t* samples, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = LinearToALaw(samples[i]);
  return count;
}

size_t DecodeALaw(const uint8_t* bytes, size_t count, int16_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = ALawToLinear(bytes[i]);
  return count;
}

size_t EncodeL16(const int16_t* samples, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t s = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<uint8_t>(s >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(s & 0xFF);
  }
  return 2 * count;
}

size_t DecodeL16(const uint8_t* bytes, size_t count, int16_t* out) {
  // An odd trailing byte is dropped: 5 bytes give 2 samples.
  const size_t samples = count / 2;
  for (size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>(static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]));
  }
  return samples;
}

}  // namespace g711
}  // namespace vrtc
