// libFuzzer target: insertions and pulls of the engine's jitter-buffer core.
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/neteq/test/neteq_core_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  vrtc::ovelo::test::FuzzNetEqInsertionOnce(data, size);
  return 0;
}
