// Finds, once per capture block, the direct-path peak of each refined
// adaptive filter: the delay in blocks where it sits, an echo path gain, and
// whether the peak stands out of the filter's floor and has stayed at the
// same delay through 1.5 s of active render (a consistent filter). Each call
// high-passes and searches only one 64-sample region of the responses, so a
// pass over a 13-partition filter takes 13 blocks.
//
//   vrtc::FilterShapeAnalyzer analyzer(settings, /*num_capture_channels=*/1);
//   analyzer.Update(subtractor.FilterImpulseResponses(), history);
//   if (analyzer.AnyConsistent()) use(analyzer.FilterDelaysBlocks());
//
// Capture thread only. Both libraries build this file (the engine into its
// own namespace, see rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_AEC3_FILTER_SHAPE_ANALYZER_H_
#define MODULES_AUDIO_PROCESSING_AEC3_FILTER_SHAPE_ANALYZER_H_

#include <cstddef>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// Finds the direct-path peak of each refined filter, one 64-sample region
// per block, and whether it stays put while render is active.
class FilterShapeAnalyzer {
 public:
  FilterShapeAnalyzer(const Aec3Settings& settings, size_t num_capture_channels);

  void Reset();
  void Update(const std::vector<std::vector<float>>& impulse_responses,
              const RenderHistoryView& history);

  bool AnyConsistent() const;
  float MaxGain() const;
  int MinFilterDelayBlocks() const { return min_filter_delay_blocks_; }
  const std::vector<int>& FilterDelaysBlocks() const { return filter_delays_blocks_; }
  int FilterLengthBlocks() const { return channels_[0].filter_length_blocks; }
  const std::vector<std::vector<float>>& HighPassedResponses() const { return h_highpass_; }

 private:
  struct PeakDetector {
    bool significant_peak = false;
    float floor_sum = 0.f;
    float secondary_peak = 0.f;
    int floor_low_limit = 0;
    int floor_high_limit = 0;
    size_t consistency_counter = 0;
    int delay_reference = -10;
  };
  struct Channel {
    float gain = 0.f;
    size_t peak_index = 0;
    int filter_length_blocks = 0;
    bool consistent = false;
    PeakDetector detector;
  };

  void UpdateConsistency(Channel* channel, rtc::ArrayView<const float> h,
                         const Aec3Block& render_block, int delay_blocks);

  const bool bounded_erl_;
  const float default_gain_;
  const float active_render_threshold_;
  std::vector<std::vector<float>> h_highpass_;
  size_t region_start_ = 0;
  size_t region_end_ = 0;
  size_t blocks_since_reset_ = 0;
  std::vector<Channel> channels_;
  std::vector<int> filter_delays_blocks_;
  int min_filter_delay_blocks_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_FILTER_SHAPE_ANALYZER_H_
