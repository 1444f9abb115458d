// libFuzzer entry point for RTCP compound-packet parsing: every packet class
// by packet type, format and APP sub-type. Built in the fuzzing
// configuration (NORVANE_FUZZERS); run it with a corpus folder:
//   build-fuzz/modules/rtp_rtcp/rtcp_packet_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/test/rtcp_packet_fuzz_target.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::test::FuzzRtcpPacketOnce(data, size);
  return 0;
}
