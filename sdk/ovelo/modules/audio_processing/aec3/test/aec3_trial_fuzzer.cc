// libFuzzer entry point of the echo canceller's delay-estimation trial texts.
// Built in the fuzzing configuration; run it with
// scripts/fuzz.sh ovelo_aec3_trial_fuzzer.
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_processing/aec3/test/aec3_trial_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovelo_aec3_test::FuzzDelayTrialsOnce(data, size);
  return 0;
}
