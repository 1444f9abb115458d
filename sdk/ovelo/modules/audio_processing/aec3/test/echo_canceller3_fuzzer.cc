// libFuzzer entry point of the engine's echo canceller: field-trial values,
// then render and capture frames of arbitrary samples. Built in the fuzzing
// configuration; run it with scripts/fuzz.sh ovelo_aec3_echo_canceller3_fuzzer.
#include <stddef.h>
#include <stdint.h>

#include "sdk/ovelo/modules/audio_processing/aec3/test/echo_canceller3_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovelo_aec3_test::FuzzEchoCanceller3Once(data, size);
  return 0;
}
