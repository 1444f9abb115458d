// Seeded runs of the adapter's fuzz target, so every test run covers random
// scripts and well-formed feedback even where libFuzzer is not built.
#include <stdint.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/congestion_controller/rtp/test/transport_feedback_adapter_fuzz_target.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// A script adding and sending packets `first`.., then one feedback block
// covering them, with every third packet missing.
std::vector<uint8_t> ScriptWithRealFeedback(uint16_t first, int count) {
  std::vector<uint8_t> script;
  for (int k = 0; k < count; ++k) {
    const uint16_t seq = static_cast<uint16_t>(first + k);
    script.insert(script.end(), {0x10, static_cast<uint8_t>(seq >> 8),
                                 static_cast<uint8_t>(seq & 0xff), 150});
    script.insert(script.end(), {0x11, static_cast<uint8_t>(seq >> 8),
                                 static_cast<uint8_t>(seq & 0xff), 8});
  }
  rtcp::TransportFeedback feedback;
  feedback.SetBase(first, 1000000);
  for (int k = 0; k < count; ++k) {
    if (k % 3 == 1) continue;
    feedback.AddReceivedPacket(static_cast<uint16_t>(first + k), 1000000 + 2000 * k);
  }
  std::vector<uint8_t> bytes(feedback.BlockLength());
  size_t index = 0;
  EXPECT_TRUE(feedback.Create(bytes.data(), &index, bytes.size(), nullptr));
  const size_t words = (bytes.size() - 4) / 4;
  script.push_back(0x33);
  script.push_back(static_cast<uint8_t>(words));
  script.insert(script.end(), bytes.begin() + 4, bytes.end());
  return script;
}

TEST(TransportFeedbackAdapterFuzzTest, RandomScriptsKeepTheAccountingSound) {
  const int32_t previous = rtc::GetMinLogSeverity();
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::mt19937 random(76);
  std::vector<uint8_t> intact = ScriptWithRealFeedback(65530, 40);
  EXPECT_EQ(rtp_cc_test::RunTransportFeedbackAdapterFuzzInput(intact.data(), intact.size()), 1);
  for (int run = 0; run < 200; ++run) {
    std::vector<uint8_t> data = ScriptWithRealFeedback(static_cast<uint16_t>(random()), 40);
    // Random edits keep most of the structure and break some of it.
    for (int edit = 0; edit < run % 8; ++edit)
      data[random() % data.size()] = static_cast<uint8_t>(random());
    std::vector<uint8_t> tail(random() % 512);
    for (uint8_t& byte : tail) byte = static_cast<uint8_t>(random());
    data.insert(data.end(), tail.begin(), tail.end());
    rtp_cc_test::RunTransportFeedbackAdapterFuzzInput(data.data(), data.size());
  }
  rtc::SetLogSeverityThreshold(previous);
}

}  // namespace
}  // namespace vrtc
