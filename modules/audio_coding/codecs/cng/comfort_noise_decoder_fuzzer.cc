// Arbitrary SID payloads into the comfort-noise decoder, each followed by
// noise generation of a length the input picks (including more than the
// decoder takes).
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "modules/audio_coding/codecs/cng/comfort_noise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4000) return 0;
  vrtc::ComfortNoiseDecoder decoder;
  std::vector<int16_t> out(700);
  size_t offset = 0;
  bool new_period = true;
  while (offset + 2 <= size) {
    // Two bytes steer: SID length (0..31) and samples to generate / 8.
    const size_t sid_length = data[offset] & 31;
    const size_t samples = std::min<size_t>(700, 8u * data[offset + 1]);
    offset += 2;
    const size_t take = std::min(sid_length, size - offset);
    if (take > 0) decoder.ApplySid(absl::MakeConstSpan(data + offset, take));
    offset += take;
    const bool ok = decoder.Generate(absl::MakeSpan(out.data(), samples), new_period);
    if (ok != (samples <= 640)) __builtin_trap();
    new_period = false;
  }
  return 0;
}
