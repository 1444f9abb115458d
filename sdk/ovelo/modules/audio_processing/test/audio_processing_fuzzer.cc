// libFuzzer entry point of the engine's processing module (trial text,
// configurations and frames of arbitrary samples). Built in the fuzzing
// configuration; run it with scripts/fuzz.sh ovelo_audio_processing_fuzzer.
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_processing/test/audio_processing_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::ovelo::test::FuzzAudioProcessingOnce(data, size);
  return 0;
}
