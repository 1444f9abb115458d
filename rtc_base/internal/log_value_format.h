// Shared formatting of the typed values that the log entry point and the
// fatal-check report take. Not for direct use.
#ifndef RTC_BASE_INTERNAL_LOG_VALUE_FORMAT_H_
#define RTC_BASE_INTERNAL_LOG_VALUE_FORMAT_H_

#include <stdarg.h>

#include <string>

#include "rtc_base/internal/log_args.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(rtc) {
namespace log_internal {

// How a pointer value is written: log lines show its low 32 bits in hex
// without a prefix ("%x"); fatal reports show it whole ("%p").
enum class PointerStyle { kLow32Hex, kFull };

// Appends the next value of `args`, of type `type`, to `out`. Returns false,
// appending nothing and reading nothing, for a type outside 1-12.
bool AppendLogValue(std::string* out, LogArgType type, va_list* args,
                    PointerStyle pointer_style);

}  // namespace log_internal
}  // namespace rtc

#endif  // RTC_BASE_INTERNAL_LOG_VALUE_FORMAT_H_
