/*
 * Keeps the layer's process-wide log handler and log level in two atomics, and formats each line
 * into a buffer owned by the calling thread. Trace lines go only to the installed handler. Write
 * formats a line of any severity, masks secrets in it and emits it to the RTC log, filtered only
 * by that log's minimum severity. The *Enabled predicates read both atomics: trace and debug need
 * the level set exactly to theirs, while warn and error need a numeric level at least theirs. The
 * handler pointer is stored with release and loaded with acquire, so a handler installed on one
 * thread is seen fully built on the others.
 */
#include "vexo_native/deps/libsfuclient/include/logger.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "absl/strings/string_view.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace sfuclient {
namespace {

// Stored as given and never deleted here, so the handler must stay alive as long as it is
// installed.
std::atomic<Logger::LogHandlerInterface*> g_handler{nullptr};
// Kept as the enum's underlying byte so it fits a plain atomic; it starts at LOG_NONE.
std::atomic<uint8_t> g_level{static_cast<uint8_t>(Logger::LogLevel::LOG_NONE)};

// One buffer per thread: a handler may be installed while the layer runs on
// several threads, and a shared buffer would mix their lines.
char* ThreadBuffer() {
  // Trace and Write both reuse this buffer, so a formatted line is valid only until the next line
  // is formatted on the same thread.
  thread_local char buffer[Logger::kBufferSize];
  return buffer;
}

// Compares the numeric enum values, so "at least" follows the order of Logger::LogLevel.
bool HandlerSetAndLevelAtLeast(Logger::LogLevel level) {
  return g_handler.load(std::memory_order_acquire) != nullptr &&
         g_level.load(std::memory_order_relaxed) >= static_cast<uint8_t>(level);
}

}  // namespace

void Logger::SetHandler(LogHandlerInterface* handler) {
  g_handler.store(handler, std::memory_order_release);
}

Logger::LogHandlerInterface* Logger::handler() {
  return g_handler.load(std::memory_order_acquire);
}

void Logger::SetLogLevel(LogLevel level) {
  // Relaxed is enough because the level guards no other data; a reader may see the old level for a
  // short time.
  g_level.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
}

Logger::LogLevel Logger::level() {
  return static_cast<LogLevel>(g_level.load(std::memory_order_relaxed));
}

namespace logger_internal {

// Equality, not a threshold: with the level at LOG_DEBUG, trace lines are off.
bool TraceEnabled() {
  return g_handler.load(std::memory_order_acquire) != nullptr &&
         g_level.load(std::memory_order_relaxed) ==
             static_cast<uint8_t>(Logger::LogLevel::LOG_TRACE);
}

// Equality again: with the level at LOG_TRACE, debug lines are off.
bool DebugEnabled() {
  return g_handler.load(std::memory_order_acquire) != nullptr &&
         g_level.load(std::memory_order_relaxed) ==
             static_cast<uint8_t>(Logger::LogLevel::LOG_DEBUG);
}

bool WarnEnabled() { return HandlerSetAndLevelAtLeast(Logger::LogLevel::LOG_WARN); }

bool ErrorEnabled() { return HandlerSetAndLevelAtLeast(Logger::LogLevel::LOG_ERROR); }

void Trace(const char* class_name, const char* function) {
  Logger::LogHandlerInterface* handler = g_handler.load(std::memory_order_acquire);
  if (handler == nullptr) return;
  char* buffer = ThreadBuffer();
  // snprintf returns the untruncated length. A 60000-character name gives a written value above
  // kBufferSize, which is clamped to kBufferSize - 1, the bytes actually kept before the
  // terminator.
  int written = snprintf(buffer, Logger::kBufferSize, "[TRACE] %s::%s()", class_name, function);
  // A negative result means formatting failed; the line is dropped.
  if (written < 0) return;
  const size_t len =
      static_cast<size_t>(written) < Logger::kBufferSize ? written : Logger::kBufferSize - 1;
  handler->OnLog(Logger::LogLevel::LOG_TRACE, buffer, len);
}

void Write(const char* file, int line, rtc::LoggingSeverity severity, const char* format, ...) {
  // Checked before formatting, so lines below the RTC threshold cost no formatting or masking. No
  // handler is needed here.
  if (severity < rtc::GetMinLogSeverity()) return;
  char* buffer = ThreadBuffer();
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(buffer, Logger::kBufferSize, format, args);
  va_end(args);
  if (written < 0) return;
  // Same clamp as in Trace: the length never counts past the buffer's terminator.
  const size_t len =
      static_cast<size_t>(written) < Logger::kBufferSize ? written : Logger::kBufferSize - 1;
  // The layer's debug lines carry SDP, DTLS/SRTP parameters and server
  // answers: ICE passwords and SRTP master keys are masked here, once for all.
  const std::string masked = vexo::common::MaskSecrets(absl::string_view(buffer, len));
  // Describes the variadic arguments to EmitLog: one metadata record, then one C string, then the
  // end marker.
  static constexpr rtc::LogArgType kTypes[] = {rtc::LogArgType::kLogMetadata,
                                               rtc::LogArgType::kCharP, rtc::LogArgType::kEnd};
  // The caller's file and line travel in the metadata, so the RTC log names the call site rather
  // than this file.
  const rtc::LogMetadata metadata{file, rtc::log_internal::PackLogWord(line, severity)};
  rtc::EmitLog(kTypes, metadata, masked.c_str());
}

}  // namespace logger_internal
}  // namespace sfuclient
