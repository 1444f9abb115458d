// libFuzzer entry: comfort-noise SID payloads from the fuzz bytes, each
// applied and rendered (see dtmf_cng_fuzz_target.h); a broken invariant
// ends the run.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "modules/audio_coding/neteq/test/dtmf_cng_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vrtc::test::RunComfortNoiseSids(data, size)) std::abort();
  return 0;
}
