// libFuzzer entry point of the engine's codec SDP parameter readers. Built in
// the fuzzing configuration; run it with scripts/fuzz.sh ovelo_codec_sdp_fuzzer.
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/codecs/test/codec_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovelo_codec_test::FuzzSdpOnce(data, size);
  return 0;
}
