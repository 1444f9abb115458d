/*
 * Implements a process-wide logger. Call sites pass a list of argument types and a varargs payload
 * to EmitLog, which decodes the severity and line, skips the line unless it reaches the output
 * threshold or some sink's own minimum, builds the text with optional time, thread and line
 * prefixes, may echo it to the Android log and standard error, and then hands it to each
 * registered sink under a global spin lock. Registration and threshold changes recompute the
 * combined minimum held in log_internal::g_min_log_severity. A mutex-guarded map keeps the last
 * trace for each key, and each thread keeps its own last position string.
 */
#include "rtc_base/logging.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/android/log.h"
#include "rtc_base/internal/log_value_format.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/synchronization/global_spin_lock.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace log_internal {
std::atomic<int32_t> g_min_log_severity{LS_NONE};
}  // namespace log_internal

namespace {

// Process-wide logger state; made at load, never freed.
std::atomic<int32_t> g_output_threshold{LS_NONE};
std::atomic<bool> g_console_echo{false};
std::atomic<bool> g_thread_id_prefix{false};
std::atomic<bool> g_timestamp_prefix{false};
GlobalSpinLock g_log_lock;  // guards the sink list and the minimum severity

// True while this thread hands a line to the sinks, i.e. holds g_log_lock. A
// sink that logs, itself or through a callback it calls, would otherwise spin
// for ever on the lock its own thread holds; such lines go to standard error.
thread_local bool t_in_sink_dispatch = false;
std::atomic<uint64_t> g_lines_logged_from_sinks{0};

// A registered sink and the lowest severity it receives; kThresholdMinimum
// follows the output threshold.
constexpr int32_t kThresholdMinimum = -1;
struct SinkEntry {
  LogSink* sink;
  int32_t min_severity;
};

// Allocated once and never freed, so it is never destroyed during exit.
std::vector<SinkEntry>& Sinks() {
  static auto* sinks = new std::vector<SinkEntry>;
  return *sinks;
}

// The lowest own minimum of the registered sinks (LS_NONE when none has
// one). Lines below both this and the threshold are not built at all.
std::atomic<int32_t> g_lowest_sink_minimum{LS_NONE};

// With g_log_lock held: recomputes the lowest sink minimum and the severity
// below which call sites build nothing.
void UpdateMinSeverityLocked() {
  // Example: under threshold 3, sinks with minimums kThresholdMinimum and 2 give a lowest of 2 and
  // a combined minimum of 2; with no own minimums the lowest stays LS_NONE and the combined
  // minimum is min(LS_NONE, threshold).
  int32_t lowest = LS_NONE;
  for (const SinkEntry& entry : Sinks()) {
    if (entry.min_severity != kThresholdMinimum) lowest = std::min(lowest, entry.min_severity);
  }
  g_lowest_sink_minimum.store(lowest, std::memory_order_relaxed);
  log_internal::g_min_log_severity.store(
      std::min(lowest, g_output_threshold.load(std::memory_order_relaxed)),
      std::memory_order_relaxed);
}

// Long echo lines are written in numbered pieces of this size.
constexpr size_t kConsolePieceSize = 964;

int AndroidPriority(int32_t severity) {
  switch (severity) {
    case LS_SENSITIVE:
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

const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

void EchoToConsole(int32_t severity, const char* tag, const std::string& text) {
  const int priority = AndroidPriority(severity);
  const size_t length = text.size();
  // A line shorter than one piece goes out in one call; a longer one is split, so 2000 characters
  // give 3 pieces of 964, 964 and 72 characters marked [1/3] to [3/3].
  if (length < kConsolePieceSize) {
    __android_log_print(priority, tag, "%.*s", static_cast<int>(length), text.data());
  } else {
    const size_t pieces = (length + kConsolePieceSize - 1) / kConsolePieceSize;
    for (size_t i = 0; i < pieces; ++i) {
      const size_t offset = i * kConsolePieceSize;
      const size_t piece = std::min(kConsolePieceSize, length - offset);
      __android_log_print(priority, tag, "[%d/%d] %.*s", static_cast<int>(i + 1),
                          static_cast<int>(pieces), static_cast<int>(piece),
                          text.data() + offset);
    }
  }
  // The whole text also goes to standard error, unsplit, after the Android log.
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

}  // namespace

LogSink::~LogSink() = default;

// The default forms drop the tag, then the severity, so a sink that overrides only the text-only
// form still receives every line.
void LogSink::OnLogMessage(const std::string& message, LoggingSeverity severity,
                           const char* /*tag*/) {
  OnLogMessage(message, severity);
}

void LogSink::OnLogMessage(const std::string& message, LoggingSeverity /*severity*/) {
  OnLogMessage(message);
}

void EmitLog(const LogArgType* fmt, ...) {
  va_list args;
  va_start(args, fmt);

  const char* file = nullptr;
  uint32_t packed = 0;
  int32_t error_context = kErrorContextNone;
  int32_t error = 0;
  const char* given_tag = nullptr;
  // The first type says how the metadata was passed: by value, by pointer with an error code, or
  // by value with a tag and no file; any other first type ends the call with no output.
  switch (*fmt) {
    case LogArgType::kLogMetadata: {
      LogMetadata meta = va_arg(args, LogMetadata);
      file = meta.file;
      packed = meta.packed;
      break;
    }
    case LogArgType::kLogMetadataErr: {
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
  const int32_t severity = static_cast<int32_t>(packed % 8);
  const int line = static_cast<int>(packed / 8);
  const int32_t threshold = g_output_threshold.load(std::memory_order_relaxed);
  // The line is built if it reaches either the threshold or the lowest sink minimum; which sinks
  // receive it is decided per sink further down.
  if (severity < threshold &&
      severity < g_lowest_sink_minimum.load(std::memory_order_relaxed)) {
    va_end(args);
    return;
  }

  std::string text;
  text.reserve(128);
  const char* tag = "vrtcbase";
  if (g_timestamp_prefix.load(std::memory_order_relaxed)) {
    text.append("[").append(FormatLocalTime(WallClockMicros())).append("] ");
  }
  if (g_thread_id_prefix.load(std::memory_order_relaxed)) {
    text.append("[");
    text.append(std::to_string(CurrentThreadId()));
    text.append("] ");
  }
  // Only metadata that carries a file sets the tag to the file's base name and adds "(line N): ";
  // the tagged form puts no line number in the text.
  if (file != nullptr) {
    tag = BaseName(file);
    text.append("(line ");
    text.append(std::to_string(line));
    text.append("): ");
  }
  std::string extra;
  if (error_context != kErrorContextNone) {
    char buffer[16];
    // The code is printed as eight hex digits, so 13 gives "[0x0000000D]"; for errno context the
    // system's text follows it.
    snprintf(buffer, sizeof(buffer), "[0x%08X]", static_cast<unsigned>(error));
    extra = buffer;
    if (error_context == kErrorContextErrno) {
      char message[256];
      // The GNU strerror_r may return a static string instead of filling `message`.
      const char* system_text = strerror_r(error, message, sizeof(message));
      extra.append(" ").append(system_text);
    }
  }
  if (given_tag != nullptr) tag = given_tag;

  // Values are appended in the order of the type list, which ends at kEnd; the first value
  // AppendLogValue fails on stops the loop and leaves the rest unread.
  for (const LogArgType* type = fmt + 1; *type != LogArgType::kEnd; ++type) {
    if (!log_internal::AppendLogValue(&text, *type, &args,
                                      log_internal::PointerStyle::kLow32Hex)) {
      break;
    }
  }
  va_end(args);
  // The error part goes after the values, so a line reads "[time] [thread] (line N): values :
  // [0x...] text" followed by a newline.
  if (!extra.empty()) text.append(" : ").append(extra);
  text.append("\n");

  // The echo uses only the output threshold, not sink minimums, so a line built for one sink alone
  // is not echoed.
  const bool echoed = severity >= threshold && g_console_echo.load(std::memory_order_relaxed);
  if (echoed) EchoToConsole(severity, tag, text);
  // A line logged from inside a sink is counted and written to standard error once, either by the
  // echo or here, and never reaches the sinks.
  if (t_in_sink_dispatch) {
    g_lines_logged_from_sinks.fetch_add(1, std::memory_order_relaxed);
    if (!echoed) {
      fwrite(text.data(), 1, text.size(), stderr);
      fflush(stderr);
    }
    return;
  }
  GlobalSpinLockScope lock(&g_log_lock);
  t_in_sink_dispatch = true;
  for (const SinkEntry& entry : Sinks()) {
    // Sinks that follow the threshold compare with the threshold read at entry, not with any later
    // value.
    const int32_t minimum =
        entry.min_severity == kThresholdMinimum ? threshold : entry.min_severity;
    if (severity < minimum) continue;
    entry.sink->OnLogMessage(text, static_cast<LoggingSeverity>(severity), tag);
  }
  t_in_sink_dispatch = false;
}

namespace log_internal {
uint64_t LinesLoggedFromSinks() {
  return g_lines_logged_from_sinks.load(std::memory_order_relaxed);
}
}  // namespace log_internal

void SetLogSeverityThreshold(int32_t severity) {
  // The threshold is stored before the lock is taken, so EmitLog may see the new threshold before
  // the combined minimum is recomputed.
  g_output_threshold.store(severity, std::memory_order_relaxed);
  GlobalSpinLockScope lock(&g_log_lock);
  UpdateMinSeverityLocked();
}

int32_t GetLogSeverityThreshold() {
  return g_output_threshold.load(std::memory_order_relaxed);
}

void SetLogThreadIds(bool on) { g_thread_id_prefix.store(on, std::memory_order_relaxed); }

void SetLogTimestamps(bool on) { g_timestamp_prefix.store(on, std::memory_order_relaxed); }

void SetLogConsoleEcho(bool on) { g_console_echo.store(on, std::memory_order_relaxed); }

bool IsLogConsoleEchoOn() { return g_console_echo.load(std::memory_order_relaxed); }

namespace {
void AddSinkEntry(LogSink* sink, int32_t min_severity) {
  GlobalSpinLockScope lock(&g_log_lock);
  Sinks().push_back(SinkEntry{sink, min_severity});
  printf("[Log] Add Stream Streams Size:%zu\n", Sinks().size());
  UpdateMinSeverityLocked();
}
}  // namespace

void AddLogSink(LogSink* sink) { AddSinkEntry(sink, kThresholdMinimum); }

// A value below LS_SENSITIVE registers as LS_SENSITIVE, and one above LS_NONE registers as
// LS_NONE.
void AddLogSink(LogSink* sink, LoggingSeverity min_severity) {
  // Out-of-range values (from Java callers) mean "everything" or "nothing",
  // never the threshold-following marker.
  AddSinkEntry(sink, std::min<int32_t>(std::max<int32_t>(min_severity, LS_SENSITIVE), LS_NONE));
}

void RemoveLogSink(LogSink* sink) {
  GlobalSpinLockScope lock(&g_log_lock);
  auto& sinks = Sinks();
  auto it = std::find_if(sinks.begin(), sinks.end(),
                         [sink](const SinkEntry& entry) { return entry.sink == sink; });
  // Only the first entry for the sink is removed, so a sink added twice must be removed twice.
  if (it != sinks.end()) sinks.erase(it);
  printf("[Log] Remove Stream Streams Size:%zu\n", sinks.size());
  UpdateMinSeverityLocked();
}

// ---------------------------------------------------------------------------
// Last-trace registry.

namespace {

struct TraceEntry {
  int32_t code;
  std::string text;
};

struct TraceRegistryState {
  std::mutex mutex;
  bool enabled = false;
  std::map<std::string, TraceEntry> entries;
};

TraceRegistryState& TraceRegistry() {
  // Made on first use and never freed; a function-local static is built under
  // the runtime's own lock.
  static auto* state = new TraceRegistryState;
  return *state;
}

const char* AfterLastSlash(const char* file) {
  const char* slash = strrchr(file, '/');
  return slash ? slash + 1 : file;
}

}  // namespace

void LastTraceRegistry::SetEnabled(bool enabled) {
  TraceRegistryState& state = TraceRegistry();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.enabled = enabled;
}

void LastTraceRegistry::Record(const std::string& key, int32_t code,
                               const std::string& message, const char* file, int line) {
  TraceRegistryState& state = TraceRegistry();
  std::lock_guard<std::mutex> lock(state.mutex);
  // While disabled, nothing is logged or stored.
  if (!state.enabled) return;
  const std::string base = AfterLastSlash(file ? file : "");
  const std::string position = base + ":" + std::to_string(line);
  RTC_LOG(LS_INFO) << "VEXO_TRACE " << key << " " << position << " code:" << code
                   << " msg:" << message;
  // Each key keeps only its latest record, which replaces any earlier one.
  state.entries[key] = TraceEntry{code, position + " " + message};
}

bool LastTraceRegistry::GetLast(const std::string& key, int32_t* code, std::string* text) {
  TraceRegistryState& state = TraceRegistry();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Returns false without touching either output when disabled or when the key was never recorded.
  if (!state.enabled) return false;
  auto it = state.entries.find(key);
  if (it == state.entries.end()) return false;
  *code = it->second.code;
  std::string result = key + "--->" + it->second.text + " code:" + std::to_string(it->second.code);
  for (char& c : result) {
    if (c == ',') c = ';';
    if (c == '\n') c = ' ';
  }
  RTC_LOG(LS_INFO) << "VEXO_TRACE " << key << " get_last: " << result;
  *text = std::move(result);
  return true;
}

// ---------------------------------------------------------------------------
// Per-thread last position.

namespace {
thread_local std::string t_last_position;
}  // namespace

void SetThreadLastPosition(const char* file, int line) {
  // A null file is recorded as ":<line>".
  t_last_position = std::string(file ? file : "") + ":" + std::to_string(line);
}

// The pointer points into the calling thread's own string and stays valid until that thread
// records again; before any record it is an empty string.
const char* GetThreadLastPosition() { return t_last_position.c_str(); }

}  // namespace rtc
