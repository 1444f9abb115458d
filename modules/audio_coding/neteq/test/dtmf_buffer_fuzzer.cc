// libFuzzer entry: DTMF buffer parse/insert/get sequences from the fuzz
// bytes (see dtmf_cng_fuzz_target.h); a broken invariant ends the run.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "modules/audio_coding/neteq/test/dtmf_cng_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vrtc::test::RunDtmfBufferOperations(data, size)) std::abort();
  return 0;
}
