// Logging of the audio engine library.
//
// Every diagnostic of the engine goes through rtc::ovelo::EmitLog, which
// builds one line ("[sss:mmm]" elapsed time, "[tid] ", "(line N): ", the
// message) and writes it to the Android log, tagged with the source file's
// name, and to standard error. Severities run 0 verbose, 1 info, 2 warning,
// 3 error, 4 none, and the threshold starts at none: a freshly loaded library
// prints nothing until its Java side asks for output. There are no sinks.
//
//   RTC_LOG(LS_WARNING) << "playout underrun, " << missing << " samples";
//   RTC_LOG_ERRNO(LS_ERROR) << "pipe write failed";   // " : [0x...] strerror"
//   RTC_LOG_TAG(LS_INFO, "OveloJava") << message;      // tag given, no line
//
// Call sites test rtc::ovelo::IsLogNoop first and build nothing when it
// answers true, so a silent statement costs two loads and two compares.
//
// This header shares the typed value lists (rtc_base/internal/log_args.h)
// with the SDK library's logger, built into this library's namespace; the
// severities and the line format are this library's own.
#ifndef SDK_OVELO_RTC_BASE_LOGGING_H_
#define SDK_OVELO_RTC_BASE_LOGGING_H_

#include <stdint.h>

#include <atomic>

#include "rtc_base/internal/log_args.h"

namespace rtc {
namespace ovelo {

enum LoggingSeverity : int32_t {
  LS_VERBOSE = 0,
  LS_INFO = 1,
  LS_WARNING = 2,
  LS_ERROR = 3,
  LS_NONE = 4,
};

// The one log entry point. `fmt` lists the type of each following value and
// ends with LogArgType::kEnd; its first element is kLogMetadata (then a
// LogMetadata), kLogMetadataErr (then a LogMetadataErr*) or kLogMetadataTag
// (then a LogMetadataTag). Any other first element makes the call do nothing.
void EmitLog(const LogArgType* fmt, ...);

namespace log_internal {
// Read without a lock on every call site; written by the setters below.
extern std::atomic<int32_t> g_debug_output_threshold;
extern std::atomic<int32_t> g_min_log_severity;

// Test seam: the millisecond clock the elapsed-time prefix reads (the
// monotonic clock unless replaced; null puts it back), and forgets the start
// time so the next stamped line starts again at 000:000.
void SetLogClockForTesting(int64_t (*now_ms)());
}  // namespace log_internal

// True when a line of `severity` would print nothing.
inline bool IsLogNoop(int32_t severity) {
  return severity < log_internal::g_debug_output_threshold.load(std::memory_order_relaxed) &&
         severity < log_internal::g_min_log_severity.load(std::memory_order_relaxed);
}
inline bool IsLogNoopVerbose() { return IsLogNoop(LS_VERBOSE); }
inline bool IsLogNoopInfo() { return IsLogNoop(LS_INFO); }
inline bool IsLogNoopWarning() { return IsLogNoop(LS_WARNING); }
inline bool IsLogNoopError() { return IsLogNoop(LS_ERROR); }

// Lines of at least `severity` print from now on; 4 silences everything.
void SetLogSeverityThreshold(int32_t severity);
int32_t GetLogSeverityThreshold();

// Prefix switches: "[<kernel thread id>] " and the "[sss:mmm]" time elapsed
// since the first stamped line.
void SetLogThreadIds(bool on);
void SetLogTimestamps(bool on);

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
}  // namespace ovelo
}  // namespace rtc

#define RTC_LOG_IS_ON(sev) (!::rtc::ovelo::IsLogNoop(::rtc::ovelo::sev))

#define RTC_LOG_INTERNAL_(enabled, first)                     \
  !(enabled) ? static_cast<void>(0)                           \
             : ::rtc::ovelo::log_internal::LogCall() &        \
                   ::rtc::ovelo::log_internal::LogStreamer<>() << (first)

// RTC_LOG(LS_INFO) << ...;
#define RTC_LOG(sev)                                                                      \
  RTC_LOG_INTERNAL_(RTC_LOG_IS_ON(sev),                                                   \
                    (::rtc::ovelo::LogMetadata{                                           \
                        __FILE__, ::rtc::ovelo::log_internal::PackLogWord(__LINE__,        \
                                                                          ::rtc::ovelo::sev)}))

// Severity given as a value rather than a name.
#define RTC_LOG_V(severity)                                                          \
  RTC_LOG_INTERNAL_(!::rtc::ovelo::IsLogNoop(severity),                              \
                    (::rtc::ovelo::LogMetadata{                                      \
                        __FILE__, ::rtc::ovelo::log_internal::PackLogWord(__LINE__,   \
                                                                          (severity))}))

// Prefixes the function name.
#define RTC_LOG_F(sev) RTC_LOG(sev) << __func__ << ": "

// Appends " : [0x%08X] <strerror(err)>".
#define RTC_LOG_ERR_N(sev, err)                                                             \
  RTC_LOG_INTERNAL_(RTC_LOG_IS_ON(sev),                                                     \
                    (::rtc::ovelo::LogMetadataErr{                                          \
                        {__FILE__,                                                          \
                         ::rtc::ovelo::log_internal::PackLogWord(__LINE__, ::rtc::ovelo::sev)}, \
                        ::rtc::ovelo::kErrorContextErrno, (err)}))
#define RTC_LOG_ERRNO(sev) RTC_LOG_ERR_N(sev, errno)

// Logs with an explicit Android tag and no source position.
#define RTC_LOG_TAG(sev, tag)                                                          \
  RTC_LOG_INTERNAL_(RTC_LOG_IS_ON(sev),                                                \
                    (::rtc::ovelo::LogMetadataTag{                                     \
                        ::rtc::ovelo::log_internal::PackLogWord(0, ::rtc::ovelo::sev), \
                        (tag)}))

#if !defined(NDEBUG)
#define RTC_DLOG(sev) RTC_LOG(sev)
#else
#define RTC_DLOG(sev) RTC_LOG_INTERNAL_(false, (::rtc::ovelo::LogMetadata{__FILE__, 0}))
#endif

#endif  // SDK_OVELO_RTC_BASE_LOGGING_H_
