// The process-wide table that maps a video jitter quantile to the delay to
// use, from the remote configuration text "50:80,100:150" (key:value pairs of
// decimal integers). Estimators of every stream read it; a newly built
// estimator may replace it.
//
//   absl::optional<std::map<int, int>> table = vrtc::jitter_internal::ParseGainTable(text);
//   vrtc::jitter_internal::UpdateGainTable(text);          // logs when it changes
//   int delay_ms = vrtc::jitter_internal::MapThroughGainTable(quantile_ms);
#ifndef MODULES_VIDEO_CODING_INTERNAL_JITTER_GAIN_TABLE_H_
#define MODULES_VIDEO_CODING_INTERNAL_JITTER_GAIN_TABLE_H_

#include <map>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"

namespace vrtc {
namespace jitter_internal {

// None when a piece has no ":" or a side is not a decimal int.
absl::optional<std::map<int, int>> ParseGainTable(absl::string_view text);
// Replaces the process table with a well-formed, different `text`; an empty
// or malformed text leaves it.
void UpdateGainTable(const std::string& text);
// The value of the first entry whose key is at least `value`; `value` itself
// when there is none.
int MapThroughGainTable(int value);
// For tests: empties the process table.
void ClearGainTableForTesting();

}  // namespace jitter_internal
}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_INTERNAL_JITTER_GAIN_TABLE_H_
