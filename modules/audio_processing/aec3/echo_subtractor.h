// The linear stage of the echo canceller: per capture channel a refined and
// a coarse partitioned filter predict the echo in band 0 of the capture
// block, and their predictions are subtracted from it. The coarse filter is
// reseeded from the refined one when it stays worse, and a refined filter
// that starts to amplify is scaled back (misadjustment recovery).
//
//   vrtc::EchoSubtractor subtractor(settings, /*render=*/1, /*capture=*/1,
//                                   vrtc::DetectAec3Optimization());
//   std::vector<vrtc::SubtractorResult> results(1);
//   detector.Update(history, delay_partitions);
//   subtractor.Process(history, capture_band0, detector, saturated, &results);
//   // results[0].e_refined is the capture with the linear echo removed
#ifndef MODULES_AUDIO_PROCESSING_AEC3_ECHO_SUBTRACTOR_H_
#define MODULES_AUDIO_PROCESSING_AEC3_ECHO_SUBTRACTOR_H_

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/filter_gains.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/partitioned_filter.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "modules/audio_processing/aec3/subtractor_result.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// Tracks the refined filter's error-to-capture power over 4-block periods;
// above 10 the filter amplifies the echo instead of removing it.
class FilterMisadjustmentTracker {
 public:
  void Update(float e2, float y2);
  bool IsAdjustmentNeeded() const { return inv_misadjustment_ > 10.f; }
  float GetMisadjustment() const;
  void Reset();
  float inverse_misadjustment() const { return inv_misadjustment_; }

 private:
  static constexpr int kBlocksToAccumulate = 4;
  int blocks_accumulated_ = 0;
  float e2_sum_ = 0.f;
  float y2_sum_ = 0.f;
  float inv_misadjustment_ = 0.f;
  int overhang_ = 0;
};

// Where one library's linear stage differs from the other's; the defaults
// are this library's own behaviour.
struct EchoSubtractorOptions {
  // Blocks after a reseed of the coarse filter during which the refined gain
  // keeps its converged leakage; 0 turns the hangover off.
  int coarse_reset_hangover_blocks = 0;
  // How much of the refined filter a reseed copies into the coarse one.
  FilterCopyLimit coarse_copy_limit = FilterCopyLimit::kMaxPartitions;
};

class EchoSubtractor {
 public:
  EchoSubtractor(const Aec3Settings& settings, size_t num_render_channels,
                 size_t num_capture_channels, Aec3Optimization optimization,
                 const EchoSubtractorOptions& options = EchoSubtractorOptions());
  EchoSubtractor(const EchoSubtractor&) = delete;
  EchoSubtractor& operator=(const EchoSubtractor&) = delete;

  // `capture_band0`: band 0 of each capture channel. `saturated_capture`
  // stops adaptation for this block.
  void Process(const RenderHistoryView& history,
               rtc::ArrayView<const std::array<float, kBlockSize>> capture_band0,
               const NarrowBandDetector& detector, bool saturated_capture,
               std::vector<SubtractorResult>* results);
  void HandleEchoPathChange(const EchoPathChange& change);
  // The end of the initial phase: filters and gains cross-fade to the
  // normal settings.
  void ExitInitialState();

  const std::vector<std::vector<std::array<float, kFftLengthBy2Plus1>>>&
  FilterFrequencyResponses() const {
    return refined_frequency_responses_;
  }
  const std::vector<std::vector<float>>& FilterImpulseResponses() const {
    return refined_impulse_responses_;
  }
  const PartitionedFilter& refined_filter(size_t ch) const { return *refined_filters_[ch]; }
  const PartitionedFilter& coarse_filter(size_t ch) const { return *coarse_filters_[ch]; }
  const RefinedFilterGain& refined_gain(size_t ch) const { return *refined_gains_[ch]; }
  const FilterMisadjustmentTracker& misadjustment(size_t ch) const {
    return misadjustment_trackers_[ch];
  }
  // Blocks in a row in which the refined error was below the coarse one.
  size_t poor_coarse_counter(size_t ch) const { return poor_coarse_counters_[ch]; }
  // Whether the last Process copied the refined filter into the coarse one.
  bool coarse_filter_reseeded(size_t ch) const { return coarse_reseeded_[ch]; }
  // Blocks left of the hangover after the last reseed.
  int coarse_reset_hangover(size_t ch) const { return coarse_reset_hangovers_[ch]; }

 private:
  BlockFft fft_;
  const Aec3Settings settings_;
  const EchoSubtractorOptions options_;
  const size_t num_capture_channels_;
  std::vector<std::unique_ptr<PartitionedFilter>> refined_filters_;
  std::vector<std::unique_ptr<PartitionedFilter>> coarse_filters_;
  std::vector<std::unique_ptr<RefinedFilterGain>> refined_gains_;
  std::vector<std::unique_ptr<CoarseFilterGain>> coarse_gains_;
  std::vector<FilterMisadjustmentTracker> misadjustment_trackers_;
  std::vector<size_t> poor_coarse_counters_;
  std::vector<bool> coarse_reseeded_;
  std::vector<int> coarse_reset_hangovers_;
  std::vector<std::vector<std::array<float, kFftLengthBy2Plus1>>> refined_frequency_responses_;
  std::vector<std::vector<float>> refined_impulse_responses_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_ECHO_SUBTRACTOR_H_
