// vrtc::ovelo::InputVolumeStatsReporter: how often and by how much the
// microphone volume changes, applied or recommended, reported to histograms
// every 60 s of 10 ms updates.
//
//   vrtc::ovelo::InputVolumeStatsReporter applied(
//       vrtc::ovelo::InputVolumeStatsReporter::InputVolumeType::kApplied);
//   applied.UpdateStatistics(volume);   // every 10 ms
//
// Without a histogram store it logs one warning and stays silent.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_INPUT_VOLUME_STATS_REPORTER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_INPUT_VOLUME_STATS_REPORTER_H_

#include "absl/types/optional.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {

class InputVolumeStatsReporter {
 public:
  enum class InputVolumeType { kApplied, kRecommended };
  struct VolumeUpdateStats {
    int num_decreases = 0;
    int num_increases = 0;
    int sum_decreases = 0;
    int sum_increases = 0;
  };

  explicit InputVolumeStatsReporter(InputVolumeType type);
  InputVolumeStatsReporter(const InputVolumeStatsReporter&) = delete;
  InputVolumeStatsReporter& operator=(const InputVolumeStatsReporter&) = delete;

  void UpdateStatistics(int input_volume);
  VolumeUpdateStats volume_update_stats() const { return volume_update_stats_; }

 private:
  void LogVolumeUpdateStats() const;

  VolumeUpdateStats volume_update_stats_;
  struct Histograms {
    metrics::RtcHistogram* on_volume_change;
    metrics::RtcHistogram* decrease_rate;
    metrics::RtcHistogram* decrease_average;
    metrics::RtcHistogram* increase_rate;
    metrics::RtcHistogram* increase_average;
    metrics::RtcHistogram* update_rate;
    metrics::RtcHistogram* update_average;
  } histograms_;
  bool cannot_log_ = false;
  int log_volume_update_stats_counter_ = 0;
  absl::optional<int> previous_input_volume_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_INPUT_VOLUME_STATS_REPORTER_H_
