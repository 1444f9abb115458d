/*
 * Appends printf-formatted text to a string in two vsnprintf passes: one measures, the other
 * writes in place.
 */
#include "rtc_base/strings/append_format.h"

#include <stdarg.h>
#include <stdio.h>

namespace rtc {
namespace ovelo {

void AppendFormat(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list sizing;
  // Measuring consumes a va_list, so the first pass works on a copy and the second uses the
  // original.
  va_copy(sizing, args);
  const int length = vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length > 0) {
    const size_t old_size = out->size();
    // The extra byte is room for the terminating null vsnprintf writes; the next resize drops it
    // again.
    out->resize(old_size + static_cast<size_t>(length) + 1);
    vsnprintf(&(*out)[old_size], static_cast<size_t>(length) + 1, format, args);
    out->resize(old_size + static_cast<size_t>(length));
  }
  va_end(args);
}

}  // namespace ovelo
}  // namespace rtc
