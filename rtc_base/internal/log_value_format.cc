/*
 * Turns one typed variadic argument into text appended to a string, choosing the va_arg type from
 * the LogArgType code so that each read matches what the caller pushed. Numbers go through a
 * fixed-size snprintf helper, strings and views are copied from the pointers passed, and pointers
 * are written in one of two styles.
 */
#include "rtc_base/internal/log_value_format.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>

namespace NORVANE_NAMESPACE(rtc) {
namespace log_internal {
namespace {

// Numbers are formatted into a 32-byte buffer, so one number yields at most
// 31 characters.
template <typename T>
void AppendNumber(std::string* out, const char* format, T value) {
  char buffer[32];
  int n = snprintf(buffer, sizeof(buffer), format, value);
  // snprintf returns the length it would have written, so a longer result is clamped to the 31
  // characters actually in the buffer; zero or a negative error appends nothing.
  if (n > 0) out->append(buffer, std::min<size_t>(n, sizeof(buffer) - 1));
}

}  // namespace

bool AppendLogValue(std::string* out, LogArgType type, va_list* args,
                    PointerStyle pointer_style) {
  switch (type) {
    case LogArgType::kInt:
      AppendNumber(out, "%d", va_arg(*args, int));
      return true;
    case LogArgType::kLong:
      AppendNumber(out, "%ld", va_arg(*args, long));
      return true;
    case LogArgType::kLongLong:
      AppendNumber(out, "%lld", va_arg(*args, long long));
      return true;
    case LogArgType::kUInt:
      AppendNumber(out, "%u", va_arg(*args, unsigned));
      return true;
    case LogArgType::kULong:
      AppendNumber(out, "%lu", va_arg(*args, unsigned long));
      return true;
    case LogArgType::kULongLong:
      AppendNumber(out, "%llu", va_arg(*args, unsigned long long));
      return true;
    case LogArgType::kDouble:
      AppendNumber(out, "%g", va_arg(*args, double));
      return true;
    case LogArgType::kLongDouble:
      AppendNumber(out, "%Lg", va_arg(*args, long double));
      return true;
    case LogArgType::kCharP: {
      const char* s = va_arg(*args, const char*);
      out->append(s ? s : "(null)");
      return true;
    }
    case LogArgType::kStdString:
      // The argument is a pointer to a string that the caller's argument chain keeps alive for the
      // whole call.
      out->append(*va_arg(*args, const std::string*));
      return true;
    case LogArgType::kStringView: {
      const LogStringView* view = va_arg(*args, const LogStringView*);
      out->append(view->data, view->size);
      return true;
    }
    case LogArgType::kVoidP: {
      const void* pointer = va_arg(*args, const void*);
      if (pointer_style == PointerStyle::kFull) {
        AppendNumber(out, "%p", pointer);
      } else {
        // Only the low 32 bits survive the cast, so 0x1234567890 prints as "34567890".
        AppendNumber(out, "%x",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)));
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace log_internal
}  // namespace rtc
