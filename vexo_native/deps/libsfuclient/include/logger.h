// The SFU client layer's own logger: a process-wide log handler (none at
// start) and a level (none at start). With a handler installed, trace lines
// go to the handler; debug, warning and error lines are formatted and written
// to the RTC log at info, warning and error severity with the caller's source
// position. Without a handler the layer's own lines stay silent, except the
// lines of refusals (an operation that declines malformed input), which always
// reach the RTC log.
//
//   class MyHandler : public sfuclient::Logger::LogHandlerInterface {
//     void OnLog(sfuclient::Logger::LogLevel level, char* payload, size_t len) override;
//   };
//   MyHandler handler;
//   sfuclient::Logger::SetHandler(&handler);
//   sfuclient::Logger::SetLogLevel(sfuclient::Logger::LogLevel::LOG_TRACE);
//
// Inside the layer, a file defines its class text and uses the macros:
//
//   #define SFU_CLASS "ortc"
//   SFU_TRACE();                                  // "[TRACE] ortc::fn()"
//   SFU_TYPE_ERROR("caps is not an object");      // error line, goes on
//   SFU_DEBUG("[Debug SDP] %s", text.c_str());    // "[DEBUG] ortc::fn() | ..."
//
// Lines are formatted into a buffer of 50,000 bytes per thread, so the layer
// may run on several threads at once; a longer line is cut to 49,999 bytes.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_LOGGER_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_LOGGER_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/logging.h"

namespace sfuclient {

class Logger {
 public:
  enum class LogLevel : uint8_t {
    LOG_NONE = 0,
    LOG_ERROR = 1,
    LOG_WARN = 2,
    LOG_DEBUG = 3,
    LOG_TRACE = 4,
  };

  class LogHandlerInterface {
   public:
    virtual ~LogHandlerInterface() = default;
    // `payload` holds `len` bytes followed by a NUL; it is valid during the
    // call only.
    virtual void OnLog(LogLevel level, char* payload, size_t len) = 0;
  };

  // The handler is borrowed: clear it (nullptr) before destroying it.
  static void SetHandler(LogHandlerInterface* handler);
  static LogHandlerInterface* handler();
  static void SetLogLevel(LogLevel level);
  static LogLevel level();

  static constexpr size_t kBufferSize = 50000;
};

namespace logger_internal {

bool TraceEnabled();
bool DebugEnabled();
bool WarnEnabled();
bool ErrorEnabled();

void Trace(const char* class_name, const char* function);

// Formats into the thread's buffer and writes the line to the RTC log at
// `severity` with `file`:`line`, when the RTC log admits it.
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void Write(const char* file, int line, rtc::LoggingSeverity severity, const char* format, ...);

}  // namespace logger_internal
}  // namespace sfuclient

#define SFU_TRACE()                                                    \
  do {                                                                 \
    if (::sfuclient::logger_internal::TraceEnabled())                  \
      ::sfuclient::logger_internal::Trace(SFU_CLASS, __func__);        \
  } while (0)

// The trace line under an explicit name, for steps that are not functions
// of their own.
#define SFU_TRACE_NAMED(name)                                          \
  do {                                                                 \
    if (::sfuclient::logger_internal::TraceEnabled())                  \
      ::sfuclient::logger_internal::Trace(SFU_CLASS, name);            \
  } while (0)

#define SFU_DEBUG(format, ...)                                                           \
  do {                                                                                   \
    if (::sfuclient::logger_internal::DebugEnabled())                                    \
      ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_INFO,            \
                                          "[DEBUG] %s::%s() | " format, SFU_CLASS,       \
                                          __func__, ##__VA_ARGS__);                      \
  } while (0)

#define SFU_WARN(format, ...)                                                            \
  do {                                                                                   \
    if (::sfuclient::logger_internal::WarnEnabled())                                     \
      ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_WARNING,         \
                                          "[WARN] %s::%s() | " format, SFU_CLASS,        \
                                          __func__, ##__VA_ARGS__);                      \
  } while (0)

#define SFU_ERROR(format, ...)                                                           \
  do {                                                                                   \
    if (::sfuclient::logger_internal::ErrorEnabled())                                    \
      ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_ERROR,           \
                                          "[ERROR] %s::%s() | " format, SFU_CLASS,       \
                                          __func__, ##__VA_ARGS__);                      \
  } while (0)

// The error line under an explicit function name, for helpers that report on
// behalf of their caller.
#define SFU_ERROR_NAMED(name, format, ...)                                               \
  do {                                                                                   \
    if (::sfuclient::logger_internal::ErrorEnabled())                                    \
      ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_ERROR,           \
                                          "[ERROR] %s::%s() | " format, SFU_CLASS, name, \
                                          ##__VA_ARGS__);                                \
  } while (0)

// A failed precondition: the error line, and the operation goes on.
#define SFU_TYPE_ERROR(tail) SFU_ERROR("throwing SfuClientTypeError: %s", tail)
#define SFU_TYPE_ERROR_NAMED(name, tail) \
  SFU_ERROR_NAMED(name, "throwing SfuClientTypeError: %s", tail)

// A refusal: the operation declines input it cannot use. The same error line,
// written to the RTC log whether or not a layer handler is installed.
#define SFU_REFUSE_TYPE_ERROR_NAMED(name, tail)                                          \
  ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_ERROR,               \
                                      "[ERROR] %s::%s() | throwing SfuClientTypeError: %s", \
                                      SFU_CLASS, name, tail)
#define SFU_REFUSE_TYPE_ERROR(tail) SFU_REFUSE_TYPE_ERROR_NAMED(__func__, tail)

// The error kinds refusal lines name.
namespace sfuclient {
namespace refusal_kind {
constexpr char kInvalidState[] = "SfuClientInvalidStateError";
constexpr char kTypeError[] = "SfuClientTypeError";
constexpr char kUnsupported[] = "SfuClientUnsupportedError";
}  // namespace refusal_kind
}  // namespace sfuclient

// A refusal of any error kind ("SfuClientInvalidStateError", ...), and a
// refusal line without a kind ("[ERROR] Producer::Pause() | Producer
// closed"); both always reach the RTC log.
#define SFU_REFUSE(kind, reason)                                                          \
  ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_ERROR,                \
                                      "[ERROR] %s::%s() | throwing %s: %s", SFU_CLASS,    \
                                      __func__, kind, reason)
#define SFU_REFUSE_TEXT(text)                                                             \
  ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_ERROR,                \
                                      "[ERROR] %s::%s() | %s", SFU_CLASS, __func__, text)

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_LOGGER_H_
