// libFuzzer entry point for the Opus and multi-channel Opus configuration
// parsers over SDP parameter maps. Built in the fuzzing configuration
// (NORVANE_FUZZERS).
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/codecs/opus/test/opus_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  opus_test::FuzzOpusConfigOnce(data, size);
  return 0;
}
