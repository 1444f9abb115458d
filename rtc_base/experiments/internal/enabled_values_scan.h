// Reads the numbers of a trial text of the form "Enabled-1,2.5,3" the way a
// fixed scan would, but with checked conversions: the count of leading values
// that convert, each piece converted whole and within its type's range.
//
//   int low = 0, high = 0;
//   double alpha = 0;
//   int count = vrtc::experiments_internal::ScanEnabledValues("Enabled-30,90,0.5",
//                                                            &low, &high, &alpha);
//   // count == 3
#ifndef RTC_BASE_EXPERIMENTS_INTERNAL_ENABLED_VALUES_SCAN_H_
#define RTC_BASE_EXPERIMENTS_INTERNAL_ENABLED_VALUES_SCAN_H_

#include <cmath>
#include <string>
#include <type_traits>

#include "absl/strings/match.h"
#include "absl/strings/string_view.h"
#include "rtc_base/string_to_number.h"

namespace vrtc {
namespace experiments_internal {

// Non-finite numbers ("nan", "inf") are refused: no setting means them, and
// they slip past range checks.
template <typename T>
bool ConvertPiece(absl::string_view piece, T* out) {
  absl::optional<T> value = rtc::StringToNumber<T>(piece);
  if (!value) return false;
  if (std::is_floating_point<T>::value && !std::isfinite(static_cast<double>(*value))) return false;
  *out = *value;
  return true;
}

// The number of leading outputs filled, in order; an output after the first
// piece that does not convert keeps its value. Pieces beyond the outputs are
// not looked at. 0 when the text does not start with "Enabled-".
template <typename... Outputs>
int ScanEnabledValues(absl::string_view text, Outputs*... outputs) {
  constexpr absl::string_view kPrefix = "Enabled-";
  if (!absl::StartsWith(text, kPrefix)) return 0;
  absl::string_view rest = text.substr(kPrefix.size());
  int count = 0;
  bool stopped = false;
  // Pieces are cut one at a time: only as many as there are outputs are
  // looked at, however long the text.
  auto take = [&](auto* output) {
    if (stopped) return;
    const size_t comma = rest.find(',');
    const absl::string_view piece = rest.substr(0, comma);
    if (!ConvertPiece(piece, output)) {
      stopped = true;
      return;
    }
    ++count;
    if (comma == absl::string_view::npos) {
      stopped = true;  // no pieces left
      rest = absl::string_view();
      return;
    }
    rest = rest.substr(comma + 1);
  };
  (take(outputs), ...);
  return count;
}

}  // namespace experiments_internal
}  // namespace vrtc

#endif  // RTC_BASE_EXPERIMENTS_INTERNAL_ENABLED_VALUES_SCAN_H_
