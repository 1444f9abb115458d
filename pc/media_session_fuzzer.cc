// libFuzzer entry point for answering remote offers: the input is read as an
// SDP offer and answered (see media_session_fuzz_target_for_testing.h).
// Built in the fuzzing configuration (NORVANE_FUZZERS):
//   build-fuzz/pc/media_session_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pc/media_session_fuzz_target_for_testing.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  vrtc::media_session_fuzz::AnswerRemoteOffer(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
