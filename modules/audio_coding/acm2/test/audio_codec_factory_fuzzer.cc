// libFuzzer entry: fuzzed SDP audio formats through both built-in codec
// factories (see acm_fuzz_targets.h); a made codec that disagrees with the
// factory's own answer ends the run.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "modules/audio_coding/acm2/test/acm_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vrtc::test::RunAudioCodecFactoryQueries(data, size)) std::abort();
  return 0;
}
