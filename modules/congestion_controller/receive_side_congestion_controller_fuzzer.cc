// libFuzzer target: the receive-side controller fed header and arrival
// sequences from the input (see test/receive_side_fuzz_target.h). Built in
// the fuzzing configuration:
//   build-asan/modules/congestion_controller/receive_side_congestion_controller_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include "modules/congestion_controller/test/receive_side_fuzz_target.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  vrtc::congestion_controller_test::RunReceiveSideFuzzInput(data, size);
  return 0;
}
