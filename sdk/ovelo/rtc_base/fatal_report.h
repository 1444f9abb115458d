// The ends of the audio engine library's fatal paths, beside the checks of
// rtc_base/checks.h (which this library builds into its own namespace).
//
//   default:
//     rtc::ovelo::UnreachableCodeReached();
//
// A report is written to the Android log (priority error, tag "rtc") and to
// standard error whatever the log threshold, then the process aborts at once.
#ifndef SDK_OVELO_RTC_BASE_FATAL_REPORT_H_
#define SDK_OVELO_RTC_BASE_FATAL_REPORT_H_

namespace rtc {
namespace ovelo {

// Prints `text` and aborts.
[[noreturn]] void WriteFatalLog(const char* text);

// Reports code that must never run, with errno, and aborts.
[[noreturn]] void UnreachableCodeReached();

}  // namespace ovelo
}  // namespace rtc

#endif  // SDK_OVELO_RTC_BASE_FATAL_REPORT_H_
