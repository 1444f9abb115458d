// libFuzzer entry point for a connection's and the UDP port's handling of
// network input (binding requests, responses and error responses of the
// peer, STUN servers' answers). Built in the fuzzing configuration
// (NORVANE_FUZZERS); run it with a corpus folder, for example
//   build-fuzz/p2p/base/connection_fuzzer -max_total_time=60 corpus/
#include <cstddef>
#include <cstdint>

#include "p2p/base/connection_fuzz_target_for_testing.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtcmedia::FuzzConnectionOnce(data, size);
  return 0;
}
