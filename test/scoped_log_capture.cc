/*
 * Captures log output as a log sink. The constructor saves and replaces the severity threshold and
 * registers the sink, and the destructor undoes both. The three OnLogMessage overloads append
 * lines under a mutex. Every query walks the stored lines under that same mutex and returns a copy
 * or a count; counting by substring with or without a severity filter goes through CountMatching.
 */
#include "test/scoped_log_capture.h"

namespace test {

ScopedLogCapture::ScopedLogCapture(rtc::LoggingSeverity threshold)
    : previous_threshold_(rtc::GetLogSeverityThreshold()) {
  rtc::SetLogSeverityThreshold(threshold);
  rtc::AddLogSink(this);
}

ScopedLogCapture::~ScopedLogCapture() {
  // The sink is taken out before the threshold is restored, so that no more lines are delivered to
  // an object that is being destroyed.
  rtc::RemoveLogSink(this);
  rtc::SetLogSeverityThreshold(previous_threshold_);
}

std::vector<CapturedLogLine> ScopedLogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The vector is copied while the lock is held, so the caller gets a snapshot that later lines do
  // not change.
  return lines_;
}

std::vector<std::string> ScopedLogCapture::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  texts.reserve(lines_.size());
  for (const CapturedLogLine& line : lines_) texts.push_back(line.text);
  return texts;
}

std::vector<std::string> ScopedLogCapture::texts(rtc::LoggingSeverity severity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const CapturedLogLine& line : lines_) {
    if (line.severity == severity) texts.push_back(line.text);
  }
  return texts;
}

std::string ScopedLogCapture::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  // The texts are joined with no separator; each keeps the newline the logger gave it.
  for (const CapturedLogLine& line : lines_) text += line.text;
  return text;
}

bool ScopedLogCapture::Contains(const std::string& substr) const {
  // With any_severity true the severity argument is never compared, so LS_NONE only fills the
  // slot.
  return CountMatching(substr, /*any_severity=*/true, rtc::LS_NONE) > 0;
}

bool ScopedLogCapture::Contains(const std::string& substr, rtc::LoggingSeverity severity) const {
  return CountMatching(substr, /*any_severity=*/false, severity) > 0;
}

size_t ScopedLogCapture::Count(const std::string& substr) const {
  return CountMatching(substr, /*any_severity=*/true, rtc::LS_NONE);
}

size_t ScopedLogCapture::Count(const std::string& substr, rtc::LoggingSeverity severity) const {
  return CountMatching(substr, /*any_severity=*/false, severity);
}

std::vector<CapturedLogLine> ScopedLogCapture::LinesWith(const std::string& substr) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CapturedLogLine> found;
  for (const CapturedLogLine& line : lines_) {
    if (line.text.find(substr) != std::string::npos) found.push_back(line);
  }
  return found;
}

int ScopedLogCapture::SeverityOf(const std::string& substr) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const CapturedLogLine& line : lines_) {
    // The first match in arrival order decides. The enum is returned as an int so that -1 can mean
    // no match.
    if (line.text.find(substr) != std::string::npos) return line.severity;
  }
  return -1;
}

void ScopedLogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

size_t ScopedLogCapture::CountMatching(const std::string& substr, bool any_severity,
                                       rtc::LoggingSeverity severity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const CapturedLogLine& line : lines_) {
    // An empty substr is found in every text, so Count("") equals the number of lines, or of lines
    // of that severity.
    if ((any_severity || line.severity == severity) &&
        line.text.find(substr) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// The logger calls the three-argument form; the others keep lines that reach
// the sink some other way rather than dropping them.
void ScopedLogCapture::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity,
                                    const char* tag) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null tag is stored as an empty string, so the tag field is always a valid string.
  lines_.push_back({message, severity, tag != nullptr ? tag : ""});
}

void ScopedLogCapture::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) {
  OnLogMessage(message, severity, nullptr);
}

void ScopedLogCapture::OnLogMessage(const std::string& message) {
  // A line that arrives without a severity is stored as LS_NONE, so texts(LS_NONE) and Contains(s,
  // LS_NONE) find it.
  OnLogMessage(message, rtc::LS_NONE, nullptr);
}

}  // namespace test
