#include "rtc_base/checks.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <string>

#include "platform/android/log.h"

namespace rtc {
namespace {

std::atomic<int> g_fatal_pause_ms{1000};

template <typename T>
void AppendFormatted(std::string* out, const char* format, T value) {
  char buffer[64];
  int n = snprintf(buffer, sizeof(buffer), format, value);
  if (n > 0) out->append(buffer, std::min<size_t>(n, sizeof(buffer) - 1));
}

// Appends one value; false (after writing the marker text for an unknown
// code) ends the list.
bool AppendCheckValue(std::string* out, LogArgType type, va_list* args) {
  switch (type) {
    case LogArgType::kInt:
      AppendFormatted(out, "%d", va_arg(*args, int));
      return true;
    case LogArgType::kLong:
      AppendFormatted(out, "%ld", va_arg(*args, long));
      return true;
    case LogArgType::kLongLong:
      AppendFormatted(out, "%lld", va_arg(*args, long long));
      return true;
    case LogArgType::kUInt:
      AppendFormatted(out, "%u", va_arg(*args, unsigned));
      return true;
    case LogArgType::kULong:
      AppendFormatted(out, "%lu", va_arg(*args, unsigned long));
      return true;
    case LogArgType::kULongLong:
      AppendFormatted(out, "%llu", va_arg(*args, unsigned long long));
      return true;
    case LogArgType::kDouble:
      AppendFormatted(out, "%g", va_arg(*args, double));
      return true;
    case LogArgType::kLongDouble:
      AppendFormatted(out, "%Lg", va_arg(*args, long double));
      return true;
    case LogArgType::kCharP: {
      const char* s = va_arg(*args, const char*);
      out->append(s ? s : "(null)");
      return true;
    }
    case LogArgType::kStdString:
      out->append(*va_arg(*args, const std::string*));
      return true;
    case LogArgType::kStringView: {
      const LogStringView* view = va_arg(*args, const LogStringView*);
      out->append(view->data, view->size);
      return true;
    }
    case LogArgType::kVoidP:
      AppendFormatted(out, "%p", va_arg(*args, const void*));
      return true;
    default:
      out->append("[Invalid CheckArgType]");
      return false;
  }
}

[[noreturn]] void WriteReportAndAbort(const std::string& report) {
  __android_log_print(ANDROID_LOG_ERROR, "rtc", "%s\n", report.c_str());
  fflush(stdout);
  fprintf(stderr, "%s", report.c_str());
  fflush(stderr);
  const int pause_ms = g_fatal_pause_ms.load();
  struct timespec pause = {pause_ms / 1000, (pause_ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
  abort();
}

std::string ReportHead(const char* file, int line, int last_error, const char* condition) {
  std::string report;
  char buffer[64];
  report.append("\n\n#\n# Fatal error in: ").append(file ? file : "");
  snprintf(buffer, sizeof(buffer), ", line %d\n# last system error: %u\n", line,
           static_cast<unsigned>(last_error));
  report.append(buffer);
  report.append("# Check failed: ").append(condition ? condition : "");
  return report;
}

}  // namespace

namespace check_internal {
void SetFatalPauseMsForTesting(int ms) { g_fatal_pause_ms.store(ms); }
}  // namespace check_internal

void FatalCheckFailed(const char* file, int line, const char* condition,
                      const LogArgType* fmt, ...) {
  const int last_error = errno;
  std::string report = ReportHead(file, line, last_error, condition);
  va_list args;
  va_start(args, fmt);
  const LogArgType* type = fmt;
  if (*type == LogArgType::kLogMetadata) {
    ++type;
    std::string a, b;
    bool ok = *type != LogArgType::kEnd && AppendCheckValue(&a, *type++, &args);
    ok = ok && *type != LogArgType::kEnd && AppendCheckValue(&b, *type++, &args);
    report.append(" (").append(a).append(" vs. ").append(b).append(")\n# ");
    if (!ok) type = nullptr;
  } else {
    report.append("\n# ");
  }
  for (; type != nullptr && *type != LogArgType::kEnd; ++type) {
    if (!AppendCheckValue(&report, *type, &args)) break;
  }
  va_end(args);
  WriteReportAndAbort(report);
}

void FatalMessage(const char* file, int line, const char* message) {
  const int last_error = errno;
  std::string report = ReportHead(file, line, last_error, message);
  report.append("\n# ");
  WriteReportAndAbort(report);
}

}  // namespace rtc
