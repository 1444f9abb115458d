// Arbitrary frames through the H.264 decoder (see decoder_fuzz_targets.h).
#include <stddef.h>
#include <stdint.h>

#include "modules/video_coding/codecs/test/decoder_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 400000) return 0;
  if (!test::FuzzH264Decoder(data, size)) __builtin_trap();
  return 0;
}
