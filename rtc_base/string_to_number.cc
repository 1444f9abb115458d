#include "rtc_base/string_to_number.h"

#include <errno.h>
#include <stdlib.h>

#include <string>

namespace rtc {
namespace string_to_number_internal {
namespace {

// The C conversions need a terminated string and report through errno; the
// caller's errno is kept so a conversion between a failing system call and its
// log line does not hide the real error.
class ErrnoScope {
 public:
  ErrnoScope() : saved_(errno) { errno = 0; }
  ~ErrnoScope() { errno = saved_; }
  ErrnoScope(const ErrnoScope&) = delete;
  ErrnoScope& operator=(const ErrnoScope&) = delete;

 private:
  int saved_;
};

// strtoll/strtoull skip leading blanks and accept "+": both are refused here.
bool StartsLikeInteger(absl::string_view text) {
  return !text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
}

long double StrToFloat(const char* text, char** end, long double*) {
  return strtold(text, end);
}
double StrToFloat(const char* text, char** end, double*) {
  return strtod(text, end);
}
float StrToFloat(const char* text, char** end, float*) {
  return strtof(text, end);
}

}  // namespace

absl::optional<int64_t> ParseSigned(absl::string_view text, int base) {
  if (!StartsLikeInteger(text)) return absl::nullopt;
  const std::string terminated(text);
  ErrnoScope errno_scope;
  char* end = nullptr;
  const long long value = strtoll(terminated.c_str(), &end, base);
  if (errno != 0 || end != terminated.c_str() + terminated.size()) return absl::nullopt;
  return static_cast<int64_t>(value);
}

absl::optional<uint64_t> ParseUnsigned(absl::string_view text, int base) {
  if (!StartsLikeInteger(text)) return absl::nullopt;
  const std::string terminated(text);
  ErrnoScope errno_scope;
  char* end = nullptr;
  const unsigned long long value = strtoull(terminated.c_str(), &end, base);
  if (errno != 0 || end != terminated.c_str() + terminated.size()) return absl::nullopt;
  // strtoull negates "-1" into the largest value; only "-0" is a real unsigned.
  if (terminated[0] == '-' && value != 0) return absl::nullopt;
  return static_cast<uint64_t>(value);
}

template <typename T>
absl::optional<T> ParseFloatingPoint(absl::string_view text) {
  if (text.empty()) return absl::nullopt;
  const std::string terminated(text);
  ErrnoScope errno_scope;
  char* end = nullptr;
  const T value = StrToFloat(terminated.c_str(), &end, static_cast<T*>(nullptr));
  if (errno != 0 || end != terminated.c_str() + terminated.size()) return absl::nullopt;
  return value;
}

template absl::optional<float> ParseFloatingPoint(absl::string_view text);
template absl::optional<double> ParseFloatingPoint(absl::string_view text);
template absl::optional<long double> ParseFloatingPoint(absl::string_view text);

}  // namespace string_to_number_internal
}  // namespace rtc
