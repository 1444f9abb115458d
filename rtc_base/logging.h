// Logging for the whole SDK library.
//
// Every line goes through one entry point, rtc::EmitLog, which prefixes it
// (optional local time, kernel thread id, "(line N): "), echoes it to the
// Android log and standard error when console echo is on, and hands it to the
// registered rtc::LogSink objects. Call sites compare the severity with the
// process-wide minimum first, so a disabled statement costs one load and one
// compare and builds nothing.
//
//   RTC_LOG(LS_INFO) << "joined room " << room_id;
//   RTC_LOG_ERRNO(LS_ERROR) << "bind failed";     // appends " : [0x...] strerror"
//   RTC_LOG_TAG(LS_WARNING, "VEXO") << "no audio";  // Android tag "VEXO"
//
// The logger starts silent (threshold 5, "none") until
// rtc::SetLogSeverityThreshold is called.
#ifndef RTC_BASE_LOGGING_H_
#define RTC_BASE_LOGGING_H_

#include <stdint.h>

#include <atomic>
#include <string>

#include "rtc_base/internal/log_args.h"

namespace rtc {

enum LoggingSeverity : int32_t {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5,
};

// Receives every finished line that passes the output threshold. Sinks are
// borrowed: whoever adds one removes it before destroying it. Sinks are called
// with the logger's spin lock held, so they must not take long, nor add or
// remove sinks. A line logged from inside a sink call (by the sink or by a
// callback it makes) is written to standard error instead of to the sinks.
class LogSink {
 public:
  LogSink() = default;
  virtual ~LogSink();
  // The form the logger calls; forwards to the two-argument form by default.
  virtual void OnLogMessage(const std::string& message, LoggingSeverity severity,
                            const char* tag);
  // Forwards to the one-argument form by default.
  virtual void OnLogMessage(const std::string& message, LoggingSeverity severity);
  virtual void OnLogMessage(const std::string& message) = 0;
};

// The one log entry point. `fmt` lists the type of each following value and
// ends with LogArgType::kEnd; its first element is kLogMetadata (then a
// LogMetadata), kLogMetadataErr (then a LogMetadataErr*) or kLogMetadataTag
// (then a LogMetadataTag). Any other first element makes the call do nothing.
void EmitLog(const LogArgType* fmt, ...);

namespace log_internal {
extern std::atomic<int32_t> g_min_log_severity;

// How many lines were logged from inside a sink call (by the sink itself or a
// callback it made). They reach standard error, never the sinks.
uint64_t LinesLoggedFromSinks();
}  // namespace log_internal

// The severity below which call sites build nothing.
inline int32_t GetMinLogSeverity() {
  return log_internal::g_min_log_severity.load(std::memory_order_relaxed);
}

// Sets the output threshold and the minimum severity together.
void SetLogSeverityThreshold(int32_t severity);
int32_t GetLogSeverityThreshold();

// Prefix switches: "[<local time>] " and "[<kernel thread id>] ".
void SetLogThreadIds(bool on);
void SetLogTimestamps(bool on);

// Echo to the Android log and standard error. Off until the global
// configuration turns it on.
void SetLogConsoleEcho(bool on);
bool IsLogConsoleEchoOn();

// A sink added twice is called twice; removal takes out the first match.
// A sink added without a minimum receives what passes the output threshold;
// one added with a minimum receives every line at or above that minimum,
// whatever the threshold (lines are then built down to the lowest minimum of
// any sink, but the console echo still follows the threshold).
void AddLogSink(LogSink* sink);
void AddLogSink(LogSink* sink, LoggingSeverity min_severity);
void RemoveLogSink(LogSink* sink);

// The last trace recorded per key, read back by the Java logging bridge.
// Starts disabled; while disabled, Record does nothing and GetLast fails.
class LastTraceRegistry {
 public:
  static void SetEnabled(bool enabled);
  static void Record(const std::string& key, int32_t code, const std::string& message,
                     const char* file, int line);
  // On success `text` is "<key>---><file>:<line> <message> code:<code>" with
  // "," turned into ";" and line breaks into blanks.
  static bool GetLast(const std::string& key, int32_t* code, std::string* text);
};

// Per-thread "file:line" of the last interesting position (send failures).
void SetThreadLastPosition(const char* file, int line);
const char* GetThreadLastPosition();

namespace log_internal {

// Lets the whole streaming expression sit in one branch of ?: with void type.
class LogCall final {
 public:
  template <typename... Ts>
  void operator&(const LogStreamer<Ts...>& streamer) {
    auto emit = [](const LogArgType* types, auto... values) { EmitLog(types, values...); };
    streamer.Call(emit);
  }
};

constexpr uint32_t PackLogWord(int line, int severity) {
  return static_cast<uint32_t>(line) * 8u + static_cast<uint32_t>(severity);
}

}  // namespace log_internal
}  // namespace rtc

#define RTC_LOG_IS_ON(sev) (::rtc::sev >= ::rtc::GetMinLogSeverity())

#define RTC_LOG_INTERNAL_(enabled, first)                     \
  !(enabled) ? static_cast<void>(0)                           \
             : ::rtc::log_internal::LogCall() &               \
                   ::rtc::log_internal::LogStreamer<>() << (first)

// RTC_LOG(LS_INFO) << ...;
#define RTC_LOG(sev)                                                      \
  RTC_LOG_INTERNAL_(RTC_LOG_IS_ON(sev),                                   \
                    (::rtc::LogMetadata{__FILE__, ::rtc::log_internal::PackLogWord( \
                                                      __LINE__, ::rtc::sev)}))

// Severity given as a value rather than a name.
#define RTC_LOG_V(severity)                                                   \
  RTC_LOG_INTERNAL_((severity) >= ::rtc::GetMinLogSeverity(),                 \
                    (::rtc::LogMetadata{__FILE__, ::rtc::log_internal::PackLogWord( \
                                                      __LINE__, (severity))}))

// Prefixes the function name.
#define RTC_LOG_F(sev) RTC_LOG(sev) << __func__ << ": "

// Appends " : [0x%08X] <strerror(err)>".
#define RTC_LOG_ERR_N(sev, err)                                                   \
  RTC_LOG_INTERNAL_(                                                              \
      RTC_LOG_IS_ON(sev),                                                         \
      (::rtc::LogMetadataErr{                                                     \
          {__FILE__, ::rtc::log_internal::PackLogWord(__LINE__, ::rtc::sev)},      \
          ::rtc::kErrorContextErrno, (err)}))
#define RTC_LOG_ERRNO(sev) RTC_LOG_ERR_N(sev, errno)

// Logs with an explicit Android tag and no source position.
#define RTC_LOG_TAG(sev, tag)                                                 \
  RTC_LOG_INTERNAL_(RTC_LOG_IS_ON(sev),                                       \
                    (::rtc::LogMetadataTag{                                   \
                        ::rtc::log_internal::PackLogWord(0, ::rtc::sev), (tag)}))

#if !defined(NDEBUG)
#define RTC_DLOG(sev) RTC_LOG(sev)
#else
#define RTC_DLOG(sev) RTC_LOG_INTERNAL_(false, (::rtc::LogMetadata{__FILE__, 0}))
#endif

#endif  // RTC_BASE_LOGGING_H_
