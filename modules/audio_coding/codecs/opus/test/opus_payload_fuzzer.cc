// libFuzzer entry point for Opus payloads on the 1-, 2- and 6-channel
// decoders (FEC detection, duration estimates, parsing, decoding). Built in
// the fuzzing configuration (NORVANE_FUZZERS); run it with a corpus folder:
//   build-asan/modules/audio_coding/codecs/opus/opus_payload_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/codecs/opus/test/opus_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  opus_test::FuzzOpusPayloadOnce(data, size);
  return 0;
}
