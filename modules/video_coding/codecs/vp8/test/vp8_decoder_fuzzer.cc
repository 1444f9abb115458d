// libFuzzer entry: arbitrary frames, key flag set and not, through the VP8
// decoder (see vp8_decoder_fuzz_target.h); an answer a peer's bytes must not
// cause ends the run.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "modules/video_coding/codecs/vp8/test/vp8_decoder_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!test::RunVp8DecoderOps(data, size)) std::abort();
  return 0;
}
