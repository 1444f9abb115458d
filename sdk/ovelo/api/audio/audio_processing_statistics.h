// What the audio engine library's processing module reports about the
// captured audio; every value is absent until the stage that measures it ran.
//
//   vrtc::ovelo::AudioProcessingStats stats = apm->GetStatistics();
//   if (stats.echo_return_loss) Report(*stats.echo_return_loss);
#ifndef SDK_OVELO_API_AUDIO_AUDIO_PROCESSING_STATISTICS_H_
#define SDK_OVELO_API_AUDIO_AUDIO_PROCESSING_STATISTICS_H_

#include <stdint.h>

#include "absl/types/optional.h"

namespace vrtc {
namespace ovelo {

struct AudioProcessingStats {
  absl::optional<bool> voice_detected;
  absl::optional<double> echo_return_loss;
  absl::optional<double> echo_return_loss_enhancement;
  absl::optional<double> divergent_filter_fraction;
  absl::optional<int32_t> delay_median_ms;
  absl::optional<int32_t> delay_standard_deviation_ms;
  absl::optional<double> residual_echo_likelihood;
  absl::optional<double> residual_echo_likelihood_recent_max;
  absl::optional<int32_t> delay_ms;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_AUDIO_AUDIO_PROCESSING_STATISTICS_H_
