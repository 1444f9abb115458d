// Collects what the logger writes while a test scope runs. On construction it
// sets the logger's severity threshold and adds a sink that records every
// line with its severity and tag; on destruction it takes the sink out and
// puts the previous threshold back, so tests neither see each other's lines
// nor leave the logger noisier than they found it.
//
//   test::ScopedLogCapture log(rtc::LS_INFO);
//   DoSomethingThatLogs();
//   EXPECT_TRUE(log.Contains("joined room"));
//   EXPECT_THAT(log.texts(rtc::LS_WARNING), IsEmpty());
//
// Lines may arrive on any thread; every accessor returns a copy taken under
// the capture's own lock, so a test may poll while other threads still log.
#ifndef TEST_SCOPED_LOG_CAPTURE_H_
#define TEST_SCOPED_LOG_CAPTURE_H_

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"

namespace test {

struct CapturedLogLine {
  std::string text;  // as the logger finished it, prefix and newline included
  rtc::LoggingSeverity severity;
  std::string tag;  // empty when the logger passed none
};

class ScopedLogCapture : private rtc::LogSink {
 public:
  explicit ScopedLogCapture(rtc::LoggingSeverity threshold = rtc::LS_INFO);
  ~ScopedLogCapture() override;
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<CapturedLogLine> lines() const;
  // The texts of all lines, or of the lines of one severity, in order.
  std::vector<std::string> texts() const;
  std::vector<std::string> texts(rtc::LoggingSeverity severity) const;
  // Every captured text run together, for matchers over the whole output.
  std::string text() const;

  // Whether / how many lines contain `substr` (of one severity, if given).
  bool Contains(const std::string& substr) const;
  bool Contains(const std::string& substr, rtc::LoggingSeverity severity) const;
  size_t Count(const std::string& substr) const;
  size_t Count(const std::string& substr, rtc::LoggingSeverity severity) const;
  // The lines containing `substr`, in order.
  std::vector<CapturedLogLine> LinesWith(const std::string& substr) const;
  // The severity of the first line containing `substr`, or -1 if none does.
  int SeverityOf(const std::string& substr) const;

  // Forgets what was captured so far; capturing goes on.
  void Clear();

 private:
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity,
                    const char* tag) override;
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override;
  void OnLogMessage(const std::string& message) override;

  size_t CountMatching(const std::string& substr, bool any_severity,
                       rtc::LoggingSeverity severity) const;

  const int32_t previous_threshold_;
  mutable std::mutex mutex_;
  std::vector<CapturedLogLine> lines_;
};

}  // namespace test

#endif  // TEST_SCOPED_LOG_CAPTURE_H_
