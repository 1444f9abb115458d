// libFuzzer entry: the delay manager and NACK tracker over events from the
// fuzz bytes (see delay_manager_nack_fuzz_target.h); a broken
// invariant ends the run.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "modules/audio_coding/neteq/test/delay_manager_nack_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vrtc::test::RunDelayManagerNackEvents(data, size)) std::abort();
  return 0;
}
