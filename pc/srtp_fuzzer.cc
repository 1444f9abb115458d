// libFuzzer entry point for the receive paths of SRTP, the crypto transport
// and the DTLS transport (see pc/srtp_fuzz_target_for_testing.h). Built in
// the fuzzing configuration (NORVANE_FUZZERS):
//   build-fuzz/pc/srtp_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "pc/srtp_fuzz_target_for_testing.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::FeedSrtpReceivePaths(data, size);
  return 0;
}
