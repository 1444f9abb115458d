// The power of two that simulcast layer sizes are rounded to, when the trial
// "VRTC-NormalizeSimulcastResolution" is on and names it ("Enabled-<n>",
// n in 0..5).
//
//   absl::optional<int> exponent =
//       vrtc::NormalizeSimulcastSizeExperiment::GetBase2Exponent();
//   if (exponent) alignment = 1 << *exponent;
//
// Trial lookups answer only "Enabled"/"Disabled"/"", so an enabled trial
// carries no number and the experiment reports that none was given.
#ifndef RTC_BASE_EXPERIMENTS_NORMALIZE_SIMULCAST_SIZE_EXPERIMENT_H_
#define RTC_BASE_EXPERIMENTS_NORMALIZE_SIMULCAST_SIZE_EXPERIMENT_H_

#include <string>

#include "absl/types/optional.h"

namespace vrtc {

class NormalizeSimulcastSizeExperiment {
 public:
  // The exponent from the trial, or nothing when the trial is off or its
  // value gives none in range (with a warning).
  static absl::optional<int> GetBase2Exponent();

  // The exponent read from a trial value "Enabled-<n>"; exposed so the
  // reading rules can be tested without a trial carrying a number.
  static absl::optional<int> ParseBase2Exponent(const std::string& trial_value);
};

}  // namespace vrtc

#endif  // RTC_BASE_EXPERIMENTS_NORMALIZE_SIMULCAST_SIZE_EXPERIMENT_H_
