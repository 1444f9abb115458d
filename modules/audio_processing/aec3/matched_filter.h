// A bank of short NLMS filters that correlate the downsampled capture signal
// against the downsampled render history at staggered lags; each filter
// reports the lag of its strongest tap and how well it predicts the capture.
//
//   vrtc::MatchedFilterBank bank(/*sub_block_size=*/16, /*window_sub_blocks=*/32,
//                                /*num_filters=*/10, /*alignment_shift_sub_blocks=*/24,
//                                /*excitation_limit=*/150.f, 0.7f, 0.2f,
//                                vrtc::DetectAec3Optimization());
//   bank.Update(render_buffer->DownsampledHistory(), decimated_capture);
//   for (const auto& lag : bank.LagEstimates()) ...
#ifndef MODULES_AUDIO_PROCESSING_AEC3_MATCHED_FILTER_H_
#define MODULES_AUDIO_PROCESSING_AEC3_MATCHED_FILTER_H_

#include <cstddef>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

struct MatchedFilterLagEstimate {
  float accuracy = 0.f;
  bool reliable = false;
  size_t lag = 0;  // downsampled samples
  bool updated = false;
};

class MatchedFilterBank {
 public:
  MatchedFilterBank(size_t sub_block_size, size_t window_sub_blocks, size_t num_filters,
                    size_t alignment_shift_sub_blocks, float excitation_limit, float smoothing,
                    float detection_threshold, Aec3Optimization optimization);
  MatchedFilterBank(const MatchedFilterBank&) = delete;
  MatchedFilterBank& operator=(const MatchedFilterBank&) = delete;

  // Adapts every filter to `capture` (one downsampled sub-block, oldest
  // first) against the render ring at its read position.
  void Update(const DownsampledRenderRing& render, rtc::ArrayView<const float> capture);
  void Reset();

  const std::vector<MatchedFilterLagEstimate>& LagEstimates() const { return lag_estimates_; }
  // Largest lag any filter can report, in downsampled samples.
  size_t MaxFilterLag() const {
    return (filters_.size() - 1) * filter_spacing_ + filters_[0].size() - 1;
  }
  const std::vector<std::vector<float>>& filters() const { return filters_; }

 private:
  const size_t sub_block_size_;
  const size_t filter_spacing_;
  const float excitation_limit_;
  const float smoothing_;
  const float detection_threshold_;
  const Aec3Optimization optimization_;
  std::vector<std::vector<float>> filters_;
  std::vector<MatchedFilterLagEstimate> lag_estimates_;
};

namespace aec3_internal {

// One filter's pass over a sub-block: for each capture sample, predict it
// from the taps over the render ring starting at x_start (walking forward,
// wrapping), and when the render is strong enough and the capture not
// saturated, move the taps towards the error. x_start moves back one sample
// per capture sample. Returns whether any tap moved; adds e^2 to *error_sum.
bool MatchedFilterCorePlain(size_t x_start, float x2_threshold, float smoothing,
                            rtc::ArrayView<const float> x, rtc::ArrayView<const float> y,
                            rtc::ArrayView<float> h, float* error_sum);
#if defined(__SSE2__)
bool MatchedFilterCoreSse2(size_t x_start, float x2_threshold, float smoothing,
                           rtc::ArrayView<const float> x, rtc::ArrayView<const float> y,
                           rtc::ArrayView<float> h, float* error_sum);
#endif

}  // namespace aec3_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_MATCHED_FILTER_H_
