// The audio engine library's fatal reports. Unlike the SDK library's they
// abort as soon as the report is written.
#include "rtc_base/checks.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/android/log.h"
#include "rtc_base/fatal_report.h"
#include "rtc_base/internal/log_value_format.h"
#include "rtc_base/strings/append_format.h"

namespace rtc {
namespace ovelo {
namespace {

// Appends one value; an unknown code writes the marker text and ends the list.
bool AppendCheckValue(std::string* out, LogArgType type, va_list* args) {
  // Values are appended with full pointer style. A type this call does not know gets the marker
  // text, and false tells the caller to stop reading arguments.
  if (log_internal::AppendLogValue(out, type, args, log_internal::PointerStyle::kFull)) {
    return true;
  }
  out->append("[Invalid CheckArgType]");
  return false;
}

std::string ReportHead(const char* file, int line, unsigned last_error, const char* condition) {
  std::string report;
  AppendFormat(&report, "\n\n#\n# Fatal error in: %s, line %d\n# last system error: %u\n# Check failed: %s",
               file ? file : "", line, last_error, condition ? condition : "");
  return report;
}

}  // namespace

// The report goes to the Android error log under tag "rtc", then to stderr after stdout is
// flushed, so earlier output appears before it. Then the process aborts, and this never returns.
void WriteFatalLog(const char* text) {
  __android_log_print(ANDROID_LOG_ERROR, "rtc", "%s\n", text);
  fflush(stdout);
  fputs(text, stderr);
  fflush(stderr);
  abort();
}

void FatalCheckFailed(const char* file, int line, const char* condition, const LogArgType* fmt,
                      ...) {
  // errno is read first, before building the report can change it.
  const unsigned last_error = static_cast<unsigned>(errno);
  std::string report = ReportHead(file, line, last_error, condition);
  va_list args;
  va_start(args, fmt);
  const LogArgType* type = fmt;
  bool more = true;
  // A leading metadata marker means the next two values are the compared operands, written as " (a
  // vs. b)" before the message.
  if (*type == LogArgType::kLogMetadata) {
    ++type;
    std::string a, b;
    // Each operand needs a type other than kEnd, and the short-circuit stops at the first one
    // missing or unknown.
    bool valid = *type != LogArgType::kEnd && AppendCheckValue(&a, *type++, &args);
    valid = valid && *type != LogArgType::kEnd && AppendCheckValue(&b, *type++, &args);
    if (valid) {
      report.append(" (").append(a).append(" vs. ").append(b).append(")\n# ");
    } else {
      // When an operand is missing or unknown, the rest of the message is dropped and no "\n# "
      // separator is written.
      more = false;
    }
  } else {
    report.append("\n# ");
  }
  // The remaining values are appended in order until kEnd or the first unknown type.
  for (; more && *type != LogArgType::kEnd; ++type) {
    if (!AppendCheckValue(&report, *type, &args)) break;
  }
  va_end(args);
  WriteFatalLog(report.c_str());
}

void FatalMessage(const char* file, int line, const char* message) {
  const unsigned last_error = static_cast<unsigned>(errno);
  // The message fills the "Check failed:" slot of the header.
  std::string report = ReportHead(file, line, last_error, message);
  report.append("\n# ");
  WriteFatalLog(report.c_str());
}

void UnreachableCodeReached() {
  std::string report;
  AppendFormat(&report,
               "\n\n#\n# Unreachable code reached (file and line unknown)\n# last system error: "
               "%u\n# ",
               static_cast<unsigned>(errno));
  WriteFatalLog(report.c_str());
}

}  // namespace ovelo
}  // namespace rtc
