/*
 * Builds the fatal report text and writes it before aborting. The head holds the file, line, errno
 * and condition; an optional "(a vs. b)" operand pair and the streamed values follow it.
 * FatalCheckFailed walks the LogArgType list in step with its variadic arguments, one value per
 * type. The report goes to the Android log and standard error, and the process then sleeps for
 * g_fatal_pause_ms, a shared value that tests can set to zero, before abort().
 */
#include "rtc_base/checks.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <string>

#include "platform/android/log.h"
#include "rtc_base/internal/log_value_format.h"

namespace rtc {
namespace {

std::atomic<int> g_fatal_pause_ms{1000};

// Appends one value; an unknown type code writes the marker text and ends the
// list.
bool AppendCheckValue(std::string* out, LogArgType type, va_list* args) {
  // On an unknown type the size of the next variadic argument cannot be known, so no later value
  // can be read and the list ends here.
  if (log_internal::AppendLogValue(out, type, args, log_internal::PointerStyle::kFull)) {
    return true;
  }
  out->append("[Invalid CheckArgType]");
  return false;
}

[[noreturn]] void WriteReportAndAbort(const std::string& report) {
  __android_log_print(ANDROID_LOG_ERROR, "rtc", "%s\n", report.c_str());
  // Flushing stdout first makes earlier buffered output appear before the report.
  fflush(stdout);
  fprintf(stderr, "%s", report.c_str());
  fflush(stderr);
  const int pause_ms = g_fatal_pause_ms.load();
  // The milliseconds are split into seconds and nanoseconds: 1500 ms gives {1, 500000000}.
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
  // errno is saved before any string or snprintf work can change it.
  const int last_error = errno;
  std::string report = ReportHead(file, line, last_error, condition);
  va_list args;
  va_start(args, fmt);
  const LogArgType* type = fmt;
  // For RTC_CHECK_EQ(a, 4) with a == 3, a and b become "3" and "4", giving " (3 vs. 4)\n# ".
  if (*type == LogArgType::kLogMetadata) {
    ++type;
    std::string a, b;
    bool ok = *type != LogArgType::kEnd && AppendCheckValue(&a, *type++, &args);
    ok = ok && *type != LogArgType::kEnd && AppendCheckValue(&b, *type++, &args);
    report.append(" (").append(a).append(" vs. ").append(b).append(")\n# ");
    // If an operand was missing or had an invalid type, the trailing values are skipped as well.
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
  // The report ends with an empty message line because there are no values.
  report.append("\n# ");
  WriteReportAndAbort(report);
}

}  // namespace rtc
