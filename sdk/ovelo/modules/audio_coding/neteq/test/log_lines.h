// Captures the engine's log lines of one test, at warning level and up.
//
//   vrtc::ovelo::test::WarningLines log;
//   buffer.InsertPacket(std::move(packet));
//   EXPECT_TRUE(log.Contains("Packet buffer flushed."));
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_LOG_LINES_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_LOG_LINES_H_

#include <string>

#include "platform/android/log.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace test {

class WarningLines {
 public:
  WarningLines() { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_WARNING); }
  ~WarningLines() { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE); }

  bool Contains(const std::string& text) const {
    for (const auto& entry : capture_.entries()) {
      if (entry.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int Count() const { return static_cast<int>(capture_.entries().size()); }

 private:
  platform::ScopedAndroidLogCapture capture_;
};

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_LOG_LINES_H_
