/*
 * Provides the engine's single log path. EmitLog decodes the metadata and typed values a log
 * statement passes and builds a LogEntry on the stack. If the severity reaches the threshold, it
 * writes the formatted line to the Android log and to standard error. Global atomics hold the
 * threshold, the prefix switches, the start of the elapsed-time prefix and an optional test clock.
 * The setters near the end write these atomics, and call sites read them without a lock. Lines too
 * long for one Android log call are split into numbered pieces.
 */
#include "rtc_base/logging.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "absl/types/optional.h"
#include "platform/android/log.h"
#include "rtc_base/internal/log_value_format.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace ovelo {
namespace log_internal {
// Starts at LS_NONE (4), so no severity from 0 to 3 passes until SetLogSeverityThreshold lowers
// it.
std::atomic<int32_t> g_debug_output_threshold{LS_NONE};
// The smaller of the threshold and the sinks' minima; this library never
// registers a sink, so it follows the threshold.
std::atomic<int32_t> g_min_log_severity{LS_NONE};
}  // namespace log_internal

namespace {

std::atomic<bool> g_thread_id_prefix{false};
std::atomic<bool> g_timestamp_prefix{false};
// Nothing turns the copy to standard error off in this library.
constexpr bool kCopyToStderr = true;
constexpr int64_t kLogStartUnset = -1;
// kLogStartUnset marks that no stamped line has been made yet. The first LogEntry built with
// timestamps on swaps in its clock reading.
std::atomic<int64_t> g_log_start_ms{kLogStartUnset};
// Null means MonotonicMillis. The release store in SetLogClockForTesting pairs with the acquire
// load in LogClockMillis.
std::atomic<int64_t (*)()> g_log_clock{nullptr};

// One Android log call carries at most this much of a line; longer lines go
// out in numbered pieces.
constexpr size_t kMaxLogPieceBytes = 964;
constexpr size_t kErrorTextBytes = 1024;

vrtc::ovelo::Mutex& LogLock() {
  // The mutex is allocated once and never destroyed, so no exit-time destructor runs for it.
  static auto* lock = new vrtc::ovelo::Mutex;
  return *lock;
}

int64_t LogClockMillis() {
  int64_t (*clock)() = g_log_clock.load(std::memory_order_acquire);
  return clock ? clock() : MonotonicMillis();
}

// Any severity outside 0..3 maps to ANDROID_LOG_UNKNOWN.
int AndroidPriority(int32_t severity) {
  switch (severity) {
    case LS_VERBOSE:
      return ANDROID_LOG_VERBOSE;
    case LS_INFO:
      return ANDROID_LOG_INFO;
    case LS_WARNING:
      return ANDROID_LOG_WARN;
    case LS_ERROR:
      return ANDROID_LOG_ERROR;
    default:
      return ANDROID_LOG_UNKNOWN;
  }
}

// Keeps the text after the last '/' or '\\', so "c:\\src\\mixer.cc" gives "mixer.cc". A name with
// neither separator is returned whole.
const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

// One message being built, on the stack of the call that emits it.
class LogEntry {
 public:
  LogEntry(int32_t severity, const char* file, int line, int32_t error_context, int32_t error)
      : severity_(severity), line_(line) {
    if (g_timestamp_prefix.load(std::memory_order_relaxed)) {
      const int64_t now_ms = LogClockMillis();
      int64_t expected = kLogStartUnset;
      // The compare-exchange sets the start only while it is still unset, so concurrent first
      // lines agree on a single start. Every later line measures from that start, in milliseconds
      // scaled to microseconds.
      g_log_start_ms.compare_exchange_strong(expected, now_ms, std::memory_order_relaxed);
      timestamp_us_ = (now_ms - g_log_start_ms.load(std::memory_order_relaxed)) * 1000;
    }
    if (g_thread_id_prefix.load(std::memory_order_relaxed)) thread_id_ = CurrentThreadId();
    if (file != nullptr) {
      file_name_ = BaseName(file);
      tag_ = file_name_;
    }
    // Error 110 gives "[0x0000006E]". With errno context the system text is appended after it; any
    // other context keeps only the number.
    if (error_context != kErrorContextNone) {
      char buffer[kErrorTextBytes];
      int n = snprintf(buffer, sizeof(buffer), "[0x%08X]", static_cast<unsigned>(error));
      if (error_context == kErrorContextErrno && n > 0) {
        char message[256];
        // The GNU strerror_r may answer a static string instead of filling
        // `message`.
        const char* system_text = strerror_r(error, message, sizeof(message));
        snprintf(buffer + n, sizeof(buffer) - n, " %s", system_text);
      }
      error_text_ = buffer;
    }
  }

  void set_tag(const char* tag) { tag_ = tag; }
  std::string* text() { return &text_; }

  // Must run after every value has been appended, because the error suffix and the newline belong
  // at the end.
  void FinishText() {
    if (!error_text_.empty()) text_.append(" : ").append(error_text_);
    text_.append("\n");
  }

  // Example: 61234 ms elapsed gives "[061:234]". The seconds field widens past three digits, so
  // 1000000 ms gives "[1000:000]". The "(line N): " part is left out when no file was given, as
  // for tagged calls.
  std::string FormatLogLine() const {
    std::string line;
    line.reserve(text_.size() + 32);
    char buffer[48];
    if (timestamp_us_) {
      const long elapsed_ms = static_cast<long>(*timestamp_us_ / 1000);
      snprintf(buffer, sizeof(buffer), "[%03ld:%03ld]", elapsed_ms / 1000, elapsed_ms % 1000);
      line.append(buffer);
    }
    if (thread_id_) {
      snprintf(buffer, sizeof(buffer), "[%d] ", static_cast<int>(*thread_id_));
      line.append(buffer);
    }
    if (*file_name_ != '\0') {
      snprintf(buffer, sizeof(buffer), "(line %d): ", line_);
      line.append(buffer);
    }
    line.append(text_);
    return line;
  }

  void OutputToDebug() const {
    const std::string line = FormatLogLine();
    const int priority = AndroidPriority(severity_);
    const size_t length = line.size();
    if (length <= kMaxLogPieceBytes) {
      __android_log_print(priority, tag_, "%.*s", static_cast<int>(length), line.data());
    } else {
      // Ceiling division: a 965-byte line makes two pieces of 964 bytes and 1 byte, each prefixed
      // with "[i/n] ".
      const size_t pieces = (length + kMaxLogPieceBytes - 1) / kMaxLogPieceBytes;
      for (size_t i = 0; i < pieces; ++i) {
        const size_t offset = i * kMaxLogPieceBytes;
        const size_t piece = std::min(kMaxLogPieceBytes, length - offset);
        __android_log_print(priority, tag_, "[%d/%d] %.*s", static_cast<int>(i + 1),
                            static_cast<int>(pieces), static_cast<int>(piece),
                            line.data() + offset);
      }
    }
    // Standard error always receives the whole line unsplit.
    if (kCopyToStderr) {
      fwrite(line.data(), 1, line.size(), stderr);
      fflush(stderr);
    }
  }

 private:
  const int32_t severity_;
  absl::optional<int64_t> timestamp_us_;
  absl::optional<int32_t> thread_id_;
  const char* file_name_ = "";
  const int line_;
  // The tag used when neither a file nor a tag was given.
  const char* tag_ = "vrtcbase";
  std::string text_;
  std::string error_text_;
};

}  // namespace

void EmitLog(const LogArgType* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const char* file = nullptr;
  uint32_t packed = 0;
  int32_t error_context = kErrorContextNone;
  int32_t error = 0;
  const char* given_tag = nullptr;
  // fmt[0] decides how the first variadic argument is read. Any other code returns before any text
  // is built.
  switch (*fmt) {
    case LogArgType::kLogMetadata: {
      LogMetadata meta = va_arg(args, LogMetadata);
      file = meta.file;
      packed = meta.packed;
      break;
    }
    case LogArgType::kLogMetadataErr: {
      // This metadata kind arrives as a pointer, while the other two arrive by value, as the
      // header prescribes.
      const LogMetadataErr* meta = va_arg(args, const LogMetadataErr*);
      file = meta->meta.file;
      packed = meta->meta.packed;
      error_context = meta->error_context;
      error = meta->error;
      break;
    }
    case LogArgType::kLogMetadataTag: {
      LogMetadataTag meta = va_arg(args, LogMetadataTag);
      packed = meta.packed;
      given_tag = meta.tag;
      break;
    }
    default:
      va_end(args);
      return;
  }
  const int32_t severity = static_cast<int32_t>(packed & 7u);
  LogEntry entry(severity, file, static_cast<int>(packed >> 3), error_context, error);
  if (given_tag != nullptr) entry.set_tag(given_tag);
  for (const LogArgType* type = fmt + 1; *type != LogArgType::kEnd; ++type) {
    // An unknown code ends the list; what came before it is still output.
    if (!log_internal::AppendLogValue(entry.text(), *type, &args,
                                      log_internal::PointerStyle::kLow32Hex)) {
      break;
    }
  }
  va_end(args);
  entry.FinishText();
  // Call sites skip a statement only when it is below both globals. Here the threshold alone
  // decides, since debug output is the only destination.
  if (severity >= log_internal::g_debug_output_threshold.load(std::memory_order_relaxed)) {
    entry.OutputToDebug();
  }
}

void SetLogSeverityThreshold(int32_t severity) {
  log_internal::g_debug_output_threshold.store(severity, std::memory_order_relaxed);
  vrtc::ovelo::MutexLock lock(&LogLock());
  // Both globals get the same value because no sink ever lowers the minimum.
  log_internal::g_min_log_severity.store(severity, std::memory_order_relaxed);
}

int32_t GetLogSeverityThreshold() {
  return log_internal::g_debug_output_threshold.load(std::memory_order_relaxed);
}

void SetLogThreadIds(bool on) { g_thread_id_prefix.store(on, std::memory_order_relaxed); }

void SetLogTimestamps(bool on) { g_timestamp_prefix.store(on, std::memory_order_relaxed); }

namespace log_internal {
void SetLogClockForTesting(int64_t (*now_ms)()) {
  g_log_clock.store(now_ms, std::memory_order_release);
  // Clearing the start makes the next stamped line read 000:000 against the new clock.
  g_log_start_ms.store(kLogStartUnset, std::memory_order_relaxed);
}
}  // namespace log_internal

}  // namespace ovelo
}  // namespace rtc
