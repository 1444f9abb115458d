// Test helpers shared by the thread tests: capture of log lines and of events
// raised through the event hook, both restored on scope exit.
#ifndef RTC_BASE_THREADS_TEST_SUPPORT_H_
#define RTC_BASE_THREADS_TEST_SUPPORT_H_

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"

namespace rtc {
namespace testing {

struct CapturedLine {
  std::string text;
  LoggingSeverity severity;
};

// Sets the log threshold and collects every line, from any thread.
class ScopedLogCapture : public LogSink {
 public:
  explicit ScopedLogCapture(LoggingSeverity threshold = LS_SENSITIVE) {
    SetLogSeverityThreshold(threshold);
    AddLogSink(this);
  }
  ~ScopedLogCapture() override {
    RemoveLogSink(this);
    SetLogSeverityThreshold(LS_NONE);
  }

  void OnLogMessage(const std::string& message, LoggingSeverity severity,
                    const char* /*tag*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({message, severity});
  }
  void OnLogMessage(const std::string& message) override { OnLogMessage(message, LS_NONE, ""); }

  std::vector<CapturedLine> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines containing `text`.
  std::vector<CapturedLine> LinesWith(const std::string& text) const {
    std::vector<CapturedLine> found;
    for (const CapturedLine& line : Lines()) {
      if (line.text.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};

struct CapturedEvent {
  std::string type;
  int32_t code;
  std::vector<std::string> fields;
};

// Installs an event hook that records every event; removes it on exit. Every
// thread that might raise events must be quiet before the capture ends.
class ScopedEventCapture {
 public:
  ScopedEventCapture() {
    SetRtcEventHook([this](const std::string& type, int32_t code,
                           std::vector<std::string>& fields) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({type, code, fields});
    });
  }
  ~ScopedEventCapture() { SetRtcEventHook(nullptr); }

  std::vector<CapturedEvent> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

}  // namespace testing
}  // namespace rtc

#endif  // RTC_BASE_THREADS_TEST_SUPPORT_H_
