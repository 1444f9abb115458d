// Test support for the SFU client layer: a layer log handler that records
// what it is handed, installed with a level for the scope of a test, plus the
// RTC log lines captured meanwhile.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_ORTC_TEST_SUPPORT_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_ORTC_TEST_SUPPORT_H_

#include <mutex>
#include <string>
#include <vector>

#include "test/scoped_log_capture.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"

namespace sfuclient {
namespace test {

class RecordingLogHandler : public Logger::LogHandlerInterface {
 public:
  void OnLog(Logger::LogLevel level, char* payload, size_t len) override {
    std::lock_guard<std::mutex> lock(mutex_);
    levels_.push_back(level);
    lines_.emplace_back(payload, len);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<Logger::LogLevel> levels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Logger::LogLevel> levels_;
  std::vector<std::string> lines_;
};

// Installs `handler` (may be null) and `level` for the scope; captures the RTC
// log at `threshold`.
class ScopedLayerLogger {
 public:
  ScopedLayerLogger(Logger::LogLevel level, bool install_handler = true,
                    rtc::LoggingSeverity threshold = rtc::LS_INFO)
      : capture_(threshold) {
    Logger::SetHandler(install_handler ? &handler_ : nullptr);
    Logger::SetLogLevel(level);
  }
  ~ScopedLayerLogger() {
    Logger::SetHandler(nullptr);
    Logger::SetLogLevel(Logger::LogLevel::LOG_NONE);
  }

  // The tails of the "throwing SfuClientTypeError: " lines written to the
  // RTC log, in order.
  std::vector<std::string> ErrorTails() const {
    static const std::string kMarker = "throwing SfuClientTypeError: ";
    std::vector<std::string> tails;
    for (const std::string& text : capture_.texts(rtc::LS_ERROR)) {
      const size_t at = text.find(kMarker);
      if (at == std::string::npos) continue;
      std::string tail = text.substr(at + kMarker.size());
      while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
      tails.push_back(tail);
    }
    return tails;
  }

  const RecordingLogHandler& handler() const { return handler_; }
  const ::test::ScopedLogCapture& capture() const { return capture_; }
  void Clear() { capture_.Clear(); }

 private:
  RecordingLogHandler handler_;
  ::test::ScopedLogCapture capture_;
};

}  // namespace test
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_ORTC_TEST_SUPPORT_H_
