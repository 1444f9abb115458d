// vrtc::AudioProcessingStats: what the audio processing module reports about
// its work, each figure optional (absent when not measured).
//
//   vrtc::AudioProcessingStats stats = apm->GetStatistics(true);
//   if (stats.echo_return_loss_enhancement) Show(*stats.echo_return_loss_enhancement);
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_STATISTICS_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_STATISTICS_H_

#include <stdint.h>

#include <string>

#include "absl/types/optional.h"

namespace vrtc {

struct AudioProcessingStats {
  absl::optional<int32_t> output_rms_dbfs;
  absl::optional<bool> voice_detected;
  absl::optional<double> echo_return_loss;
  absl::optional<double> echo_return_loss_enhancement;
  absl::optional<double> divergent_filter_fraction;
  absl::optional<int32_t> delay_median_ms;
  absl::optional<int32_t> delay_standard_deviation_ms;
  absl::optional<double> residual_echo_likelihood;
  absl::optional<double> residual_echo_likelihood_recent_max;
  absl::optional<int32_t> delay_ms;
  // Reserved figures: reported as 0, "" and 0 while remote tracks exist.
  absl::optional<int64_t> reserved_value1;
  absl::optional<int64_t> reserved_value2;
  absl::optional<int64_t> reserved_value3;
  std::string reserved_text;
  absl::optional<int32_t> reserved_int;
  absl::optional<int32_t> aec_mode;
  // Processor time of the last capture chunk.
  absl::optional<double> capture_processing_time_ms;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_STATISTICS_H_
