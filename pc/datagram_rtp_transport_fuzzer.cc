// libFuzzer entry point: datagrams, sends, acknowledgements and losses into
// the datagram RTP transport (see pc/jsep_transport_fuzz_target_for_testing.h).
// Built in the fuzzing configuration (NORVANE_FUZZERS):
//   build-asan/pc/datagram_rtp_transport_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "pc/jsep_transport_fuzz_target_for_testing.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::FeedDatagramRtpTransport(data, size);
  return 0;
}
