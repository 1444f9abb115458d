// libFuzzer target: SID payloads and generation requests into the engine's
// comfort-noise decoder.
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/neteq/test/neteq_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4000) return 0;
  vrtc::ovelo::test::FuzzComfortNoiseOnce(data, size);
  return 0;
}
