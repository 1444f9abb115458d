// libFuzzer target: transport-wide feedback bytes from the peer, parsed by
// the RTCP code, interleaved with added and sent packets (see
// test/transport_feedback_adapter_fuzz_target.h).
#include <stddef.h>
#include <stdint.h>

#include "modules/congestion_controller/rtp/test/transport_feedback_adapter_fuzz_target.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  vrtc::rtp_cc_test::RunTransportFeedbackAdapterFuzzInput(data, size);
  return 0;
}
