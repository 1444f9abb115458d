// printf-style appending to a growable string, for reports and text built
// piece by piece.
//
//   std::string text;
//   rtc::ovelo::AppendFormat(&text, "#%02zu pc %08x %s", index, pc, path);
#ifndef SDK_OVELO_RTC_BASE_STRINGS_APPEND_FORMAT_H_
#define SDK_OVELO_RTC_BASE_STRINGS_APPEND_FORMAT_H_

#include <string>

namespace rtc {
namespace ovelo {

// Sizes the formatted text once, grows `out` by that much and formats into
// the new room. A formatting error appends nothing.
void AppendFormat(std::string* out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace ovelo
}  // namespace rtc

#endif  // SDK_OVELO_RTC_BASE_STRINGS_APPEND_FORMAT_H_
