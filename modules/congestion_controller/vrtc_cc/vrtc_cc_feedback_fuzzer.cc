// libFuzzer target: transport-wide feedback reports built from the input
// drive the send-side estimators (see test/feedback_fuzz_target.h). Built in
// the fuzzing configuration:
//   build-asan/modules/congestion_controller/vrtc_cc/vrtc_cc_feedback_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include "modules/congestion_controller/vrtc_cc/test/feedback_fuzz_target.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  vrtc::vrtc_cc_test::RunFeedbackFuzzInput(data, size);
  return 0;
}
