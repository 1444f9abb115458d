// libFuzzer target: operation sequences into the engine's packet buffer.
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/neteq/test/neteq_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  vrtc::ovelo::test::FuzzPacketBufferOnce(data, size);
  return 0;
}
