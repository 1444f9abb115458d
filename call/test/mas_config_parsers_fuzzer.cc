// libFuzzer entry point for the adaptive subscription manager's settings
// parsers, whose texts come from the server's configuration: the input is one
// text given to the performance-profile parser and to the list parser.
// Checks every profile entry stays within its clamps and a list result is
// never empty. Built in the fuzzing configuration:
//   build-asan/call/mas_config_parsers_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "call/internal/mas_config_parsers.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  vrtc::MASPerfProfileTable profile = vrtc::BuiltInMASPerfProfile();
  vrtc::ParseMASPerfProfile(text, &profile);
  for (const vrtc::MASPerfProfile& entry : profile) {
    for (int32_t spatial : {entry.main_spatial, entry.side_spatial, entry.equal_spatial}) {
      RTC_CHECK(spatial >= 0 && spatial <= 3);
    }
    for (int32_t temporal : {entry.main_temporal, entry.side_temporal, entry.equal_temporal}) {
      RTC_CHECK(temporal >= 1 && temporal <= 3);
    }
  }
  RTC_CHECK(!vrtc::ParseMASIntList(text, {0, 1, 3}).empty());
  return 0;
}
