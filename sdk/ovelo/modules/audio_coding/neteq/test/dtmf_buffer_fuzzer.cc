// libFuzzer target: telephone-event payloads and playout look-ups into the
// engine's DTMF buffer and tone generator; a broken invariant ends the run.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "modules/audio_coding/neteq/test/dtmf_buffer_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  if (!vrtc::ovelo::test::RunDtmfBufferOperations(data, size)) std::abort();
  return 0;
}
