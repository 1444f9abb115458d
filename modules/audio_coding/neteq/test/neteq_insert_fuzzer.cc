// libFuzzer entry: packets and pulls through the whole built-in jitter
// buffer (see neteq_insert_fuzz_target.h); a broken frame contract ends the
// run.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "modules/audio_coding/neteq/test/neteq_insert_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vrtc::test::RunNetEqInsertAndPull(data, size)) std::abort();
  return 0;
}
