// Captures the engine's log lines of one test, at info level and up.
//
//   vrtc::ovelo::test::InfoLines log;
//   tracker.OnPacket(14);
//   EXPECT_EQ(1, log.CountContaining("Packet loss detected: "));
#ifndef SDK_OVELO_ENGINE_NETEQ_TEST_INFO_LINES_H_
#define SDK_OVELO_ENGINE_NETEQ_TEST_INFO_LINES_H_

#include <string>

#include "platform/android/log.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace test {

class InfoLines {
 public:
  InfoLines() { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO); }
  ~InfoLines() { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE); }

  int CountContaining(const std::string& text) const {
    int count = 0;
    for (const auto& entry : capture_.entries()) {
      if (entry.text.find(text) != std::string::npos) ++count;
    }
    return count;
  }
  bool Contains(const std::string& text) const { return CountContaining(text) > 0; }
  void Clear() { capture_.Clear(); }

 private:
  platform::ScopedAndroidLogCapture capture_;
};

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_ENGINE_NETEQ_TEST_INFO_LINES_H_
