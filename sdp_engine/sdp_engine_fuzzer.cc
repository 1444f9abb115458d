// libFuzzer entry point for the SDP engine. Built in the fuzzing
// configuration (NORVANE_FUZZERS); run it with a corpus folder, for example
//   build-fuzz/sdp_engine/sdp_engine_fuzzer -max_total_time=60 corpus/
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sdp_engine/test/sdp_fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Scan mode prints every rejected line; keep the fuzzer's output readable.
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sdpengine::test::FuzzSdpEngineOnce(data, size);
  return 0;
}
