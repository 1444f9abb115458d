/*
 * Turns a stream of per-frame input volumes into per-minute histogram samples. The constructor
 * looks up seven count histograms under an applied or recommended name prefix. UpdateStatistics
 * compares each volume with the previous one, records every changed value and accumulates the
 * counts and sizes of decreases and increases. Every 6000th call hands the totals to
 * LogVolumeUpdateStats and clears them. If any histogram lookup fails, every update returns at
 * once.
 */
#include "modules/audio_processing/agc2/input_volume_stats_reporter.h"

#include <cmath>
#include <string>

#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

// At one update per 10 ms frame, 6000 updates span 60 s.
constexpr int kFramesIn60Seconds = 6000;


void AddIfPresent(metrics::RtcHistogram* histogram, int sample) {
  if (histogram != nullptr) histogram->Add(sample);
}

}  // namespace

InputVolumeStatsReporter::InputVolumeStatsReporter(InputVolumeType type) {
  const std::string prefix = type == InputVolumeType::kApplied ? "VRTC.Audio.Apm.AppliedInputVolume."
                                                               : "VRTC.Audio.Apm.RecommendedInputVolume.";
  // Each histogram counts from 1 to the given max in 50 buckets. The rate histograms go up to
  // 6000, the most changes one minute of calls can hold.
  auto counts = [&prefix](const char* name, int max) {
    return metrics::HistogramFactoryGetCounts(prefix + name, 1, max, 50);
  };
  histograms_ = {counts("OnChange", 255),       counts("DecreaseRate", 6000), counts("DecreaseAverage", 255),
                 counts("IncreaseRate", 6000),  counts("IncreaseAverage", 255), counts("UpdateRate", 6000),
                 counts("UpdateAverage", 255)};
  cannot_log_ = !histograms_.on_volume_change || !histograms_.decrease_rate || !histograms_.decrease_average ||
                !histograms_.increase_rate || !histograms_.increase_average || !histograms_.update_rate ||
                !histograms_.update_average;
  if (cannot_log_) RTC_LOG(LS_WARNING) << "Will not log any `" << prefix << "*` histogram stats.";
}

void InputVolumeStatsReporter::UpdateStatistics(int input_volume) {
  if (cannot_log_) return;
  // The first call has no previous volume and only records one.
  if (previous_input_volume_.has_value() && input_volume != *previous_input_volume_) {
    histograms_.on_volume_change->Add(input_volume);
    const int change = input_volume - *previous_input_volume_;
    if (change < 0) {
      ++volume_update_stats_.num_decreases;
      // Decreases are stored as positive sizes: 100 to 90 gives a change of -10 and adds 10.
      volume_update_stats_.sum_decreases -= change;
    } else {
      ++volume_update_stats_.num_increases;
      volume_update_stats_.sum_increases += change;
    }
  }
  // Every call counts, changed or not. A change made on the 6000th call is included in the report
  // that call makes.
  if (++log_volume_update_stats_counter_ >= kFramesIn60Seconds) {
    LogVolumeUpdateStats();
    volume_update_stats_ = {};
    log_volume_update_stats_counter_ = 0;
  }
  previous_input_volume_ = input_volume;
}

void InputVolumeStatsReporter::LogVolumeUpdateStats() const {
  const VolumeUpdateStats& s = volume_update_stats_;
  // Averages are rounded halves away from zero.
  auto average = [](int sum, int count) { return static_cast<int>(std::lround(static_cast<float>(sum) / count)); };
  // Rates are reported even when zero. Averages exist only when at least one change happened.
  AddIfPresent(histograms_.decrease_rate, s.num_decreases);
  if (s.num_decreases > 0) AddIfPresent(histograms_.decrease_average, average(s.sum_decreases, s.num_decreases));
  AddIfPresent(histograms_.increase_rate, s.num_increases);
  if (s.num_increases > 0) AddIfPresent(histograms_.increase_average, average(s.sum_increases, s.num_increases));
  const int num_updates = s.num_decreases + s.num_increases;
  AddIfPresent(histograms_.update_rate, num_updates);
  if (num_updates > 0) {
    AddIfPresent(histograms_.update_average, average(s.sum_decreases + s.sum_increases, num_updates));
  }
}

}  // namespace ovelo
}  // namespace vrtc
