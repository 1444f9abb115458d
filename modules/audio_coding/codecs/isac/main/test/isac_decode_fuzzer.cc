// libFuzzer entry point for iSAC payload decoding (layer walk, check sum,
// both band decoders). Built in the fuzzing configuration
// (NORVANE_FUZZERS); run it with a corpus folder:
//   build-fuzz/modules/audio_coding/codecs/isac/main/isac_decode_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/codecs/isac/main/test/isac_decode_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::test::FuzzIsacDecodeOnce(data, size);
  return 0;
}
