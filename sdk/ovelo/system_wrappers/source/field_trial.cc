/*
 * Looks up field trials in one process-wide text of "name/value/" pairs, set only through the test
 * seam. The lookup walks the pairs from the start and returns the first value whose name matches
 * exactly. IsEnabled builds on that lookup.
 */
#include "system_wrappers/include/field_trial.h"

#include <string.h>

#include <atomic>

#include "absl/strings/match.h"

namespace vrtc {
namespace ovelo {
namespace {
// Treated as fixed for the life of the process once set.
std::atomic<const char*> g_trial_text{nullptr};
}  // namespace

std::string FindFieldTrialValue(absl::string_view name) {
  const char* text_pointer = g_trial_text.load(std::memory_order_acquire);
  if (text_pointer == nullptr || *text_pointer == '\0') return "";
  const absl::string_view text(text_pointer);
  size_t position = 0;
  while (position < text.size()) {
    const size_t name_end = text.find('/', position);
    // An empty name, or no slash after the name, ends the walk with no match.
    if (name_end == absl::string_view::npos || name_end == position) break;
    const size_t value_end = text.find('/', name_end + 1);
    if (value_end == absl::string_view::npos || value_end == name_end + 1) break;
    // Only whole names match, so "A" does not match the pair "AB/x/". For "A/Enabled/B/x/",
    // looking up B skips the first pair and returns "x".
    if (text.substr(position, name_end - position) == name) {
      return std::string(text.substr(name_end + 1, value_end - name_end - 1));
    }
    position = value_end + 1;
  }
  return "";
}

namespace field_trial {

bool IsEnabled(absl::string_view name) {
  // Only the prefix is checked, so a value such as "Enabled,foo" also counts as enabled.
  return absl::StartsWith(FindFieldTrialValue(name), "Enabled");
}

void SetFieldTrialTextForTesting(const char* trial_text) {
  // The release store pairs with the acquire load in FindFieldTrialValue, so a reader sees the
  // text's bytes as they were before this store.
  g_trial_text.store(trial_text, std::memory_order_release);
}

}  // namespace field_trial
}  // namespace ovelo
}  // namespace vrtc
