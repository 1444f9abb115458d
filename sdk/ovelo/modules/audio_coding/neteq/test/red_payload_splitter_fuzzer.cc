// libFuzzer target: RED payloads into the engine's RED splitter.
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/neteq/test/neteq_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  vrtc::ovelo::test::FuzzSplitRedOnce(data, size);
  return 0;
}
