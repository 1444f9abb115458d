// libFuzzer entry: packets and pulls through a receiver (see
// acm_fuzz_targets.h); a broken frame contract ends the run.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "modules/audio_coding/acm2/test/acm_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vrtc::test::RunAcmReceiverInsertAndPull(data, size)) std::abort();
  return 0;
}
