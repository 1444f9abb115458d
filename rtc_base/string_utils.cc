/*
 * Bounded copying into C buffers, trimming of ASCII whitespace and hex dumps of byte arrays for
 * logs; each function stands alone and shares no state.
 */
#include "rtc_base/string_utils.h"

#include <string.h>

#include <algorithm>

namespace rtc {

size_t strcpyn(char* buffer, size_t buflen, const char* source, size_t srclen) {
  if (buflen == 0) return 0;
  if (srclen == SIZE_UNKNOWN) srclen = strlen(source);
  // One byte of the buffer is kept for the terminator: with a 4-byte buffer and an 8-character
  // source, 3 bytes are copied.
  const size_t count = std::min(srclen, buflen - 1);
  memcpy(buffer, source, count);
  buffer[count] = '\0';
  return count;
}

std::string string_trim(absl::string_view text) {
  static constexpr char kBlanks[] = " \n\r\t";
  const size_t first = text.find_first_not_of(kBlanks);
  // Empty or all-blank input returns here, before `last - first + 1` could be computed from two
  // npos values.
  if (first == absl::string_view::npos) return std::string();
  const size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

std::string BytesToDebugString(const uint8_t* bytes, size_t length) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string result = "Len:" + std::to_string(length);
  if (length == 0) return result;
  result += " Data:";
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) result += '|';
    // High nibble first, so 0xab gives 'a' then 'b'.
    result += kHexDigits[bytes[i] >> 4];
    result += kHexDigits[bytes[i] & 0x0f];
  }
  return result;
}

}  // namespace rtc
