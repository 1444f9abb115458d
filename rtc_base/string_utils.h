// Small C-string helpers: bounded copy, trimming and a byte dump for logs.
//
//   char name[16];
//   rtc::strcpyn(name, sizeof(name), device_name);       // cut, always terminated
//   std::string key = rtc::string_trim("  a=b \r\n");     // "a=b"
//   RTC_LOG(LS_VERBOSE) << rtc::BytesToDebugString(data, 3);  // "Len:3 Data:01|ab|ff"
#ifndef RTC_BASE_STRING_UTILS_H_
#define RTC_BASE_STRING_UTILS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "absl/strings/string_view.h"

namespace rtc {

// Pass as the source length to copy up to the source's terminating NUL.
constexpr size_t SIZE_UNKNOWN = static_cast<size_t>(-1);

// Copies at most `buflen` - 1 bytes of `source` (all of it up to its NUL when
// `srclen` is SIZE_UNKNOWN) and terminates `buffer`. Returns the number of
// bytes copied; a `buflen` of 0 leaves `buffer` untouched and returns 0.
size_t strcpyn(char* buffer, size_t buflen, const char* source, size_t srclen = SIZE_UNKNOWN);

// `text` without the blanks, tabs, carriage returns and line feeds at either
// end.
std::string string_trim(absl::string_view text);

// "Len:<length>" followed, when there are bytes, by " Data:" and each byte as
// two lower-case hex digits separated by "|".
std::string BytesToDebugString(const uint8_t* bytes, size_t length);

}  // namespace rtc

#endif  // RTC_BASE_STRING_UTILS_H_
