// libFuzzer entry point for the SFU layer's SDP utilities and SEI insertion.
// Built in the fuzzing configuration (NORVANE_FUZZERS); the first byte picks
// the function:
//   build-fuzz/vexo_native/deps/libsfuclient/sfuclient_sdp_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "vexo_native/deps/libsfuclient/src/test/sdp_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    sfuclient::test::FuzzH264SeiOnce(data + 1, size - 1);
  else
    sfuclient::test::FuzzSdpUtilitiesOnce(data + 1, size - 1);
  return 0;
}
