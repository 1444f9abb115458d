// Seeded runs of the feedback fuzz target, so every test run covers random
// and hand-picked peer reports even where libFuzzer is not built.
#include <stdint.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/congestion_controller/vrtc_cc/test/feedback_fuzz_target.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

TEST(VrtcCcFeedbackFuzzTest, RandomReportsKeepTheEstimatorsSound) {
  const int32_t previous = rtc::GetMinLogSeverity();
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::mt19937 random(75);
  for (int run = 0; run < 200; ++run) {
    std::vector<uint8_t> data(random() % 4096);
    for (uint8_t& byte : data)
      byte = static_cast<uint8_t>(random());
    vrtc_cc_test::RunFeedbackFuzzInput(data.data(), data.size());
  }
  // Extremes: every byte 0xff (lost probes, widest gaps) and every byte 0.
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xff}, uint8_t{0x7f}}) {
    const std::vector<uint8_t> data(3000, fill);
    vrtc_cc_test::RunFeedbackFuzzInput(data.data(), data.size());
  }
  rtc::SetLogSeverityThreshold(previous);
}

}  // namespace
}  // namespace vrtc
