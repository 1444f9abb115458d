// Drives the fixed-ratio resampler with arbitrary rates, channel counts,
// lengths and output room: refusals must be clean and nothing may be read or
// written out of bounds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common_audio/resampler/resampler.h"

namespace {

// Reads up to `bytes` bytes as a big-endian value and advances the caller's cursor. It stops early
// when the input runs out, so {0x01} asked for 2 bytes gives 1, and an empty input gives 0.
uint32_t Take(const uint8_t*& data, size_t& size, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes && size > 0; ++i, ++data, --size)
    value = (value << 8) | *data;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kRates[] = {4000,  8000,  11000, 16000, 22000, 22050,
                               32000, 44000, 44100, 48000, 96000, 1};
  // Modulo 12 keeps each index inside the twelve-entry rate table.
  const int in_rate = kRates[Take(data, size, 1) % 12];
  const int out_rate = kRates[Take(data, size, 1) % 12];
  // Channel counts from 0 to 3, so counts the resampler refuses are reached too.
  const size_t channels = Take(data, size, 1) % 4;
  vrtc::Resampler resampler;
  // The result is not checked, because after a refused Reset every Push must still return cleanly.
  resampler.Reset(in_rate, out_rate, channels);
  while (size > 4) {
    const size_t length = Take(data, size, 2) % 2000;
    const size_t capacity = Take(data, size, 2) % 25000;
    std::vector<int16_t> in(length);
    // Only as many bytes as remain are copied; the rest of `in` stays zero.
    const size_t bytes = std::min(size, length * sizeof(int16_t));
    if (bytes > 0)
      std::memcpy(in.data(), data, bytes);
    data += bytes;
    size -= bytes;
    std::vector<int16_t> out(capacity);
    size_t out_length = 0;
    // A success that reports more samples than the room it was given is the one outcome treated as
    // a failure.
    if (resampler.Push(in.data(), length, out.data(), capacity, out_length) == 0 &&
        out_length > capacity) {
      __builtin_trap();
    }
    // This byte is only peeked at, so it also becomes the first byte of the next length.
    if (size > 0 && (*data & 1))
      resampler.ResetIfNeeded(kRates[*data % 12], out_rate, channels);
  }
  return 0;
}
