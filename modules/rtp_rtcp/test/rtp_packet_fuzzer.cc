// libFuzzer entry point for RTP packet parsing and extension reads. Built
// in the fuzzing configuration (NORVANE_FUZZERS); run it with a corpus folder:
//   build-fuzz/modules/rtp_rtcp/rtp_packet_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/test/rtp_packet_fuzz_target.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::test::FuzzRtpPacketOnce(data, size);
  return 0;
}
