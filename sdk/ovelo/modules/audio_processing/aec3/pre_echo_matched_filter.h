// vrtc::ovelo::MatchedFilter: the engine's bank of overlapping NLMS filters
// that find the echo path delay on the decimated signals. Besides the lag of
// the best filter's peak it tracks, for the winning filter, how the
// prediction error falls along the taps; the earliest tap from which the
// error stays low is the pre-echo lag, a weak early echo path ahead of the
// main one.
//
// The per-filter pass is the SDK's filter-and-adapt kernel (SSE2 or plain);
// only the winning filter of the previous call runs the engine's pass that
// also builds the error profile (SSE2 or plain as well).
//
//   vrtc::ovelo::MatchedFilter filter(/*subblock_size=*/16, /*window_sub_blocks=*/32,
//                                     /*num_filters=*/5, /*alignment_shift_sub_blocks=*/24,
//                                     /*min_render_level=*/150.f, 0.7f, 0.7f, 0.2f,
//                                     /*detect_pre_echo=*/true,
//                                     vrtc::ovelo::DetectAec3Optimization());
//   filter.Update(render_buffer->DownsampledRender(), decimated_capture, delay_found);
//   if (auto lag = filter.BestLag()) ...   // downsampled samples
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_PRE_ECHO_MATCHED_FILTER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_PRE_ECHO_MATCHED_FILTER_H_

#include <cstddef>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "rtc_base/array_view.h"

namespace vrtc {
namespace ovelo {

struct MatchedFilterLag {
  size_t lag_samples = 0;
  size_t pre_echo_lag_samples = 0;
};

// From the trial "VRTC-Aec3PreEchoConfiguration" ("threshold:0.5,mode:3"):
// out-of-range values fall back to the defaults with an error line.
struct PreEchoSettings {
  float threshold = 0.5f;
  // 0: first sharp drop of the profile; 1: first low entry; 2: earliest
  // entry of the low run reaching the lag; 3: as 2, once 50 profile updates
  // have been made, with profiles kept over partial resets.
  int mode = 3;
};
PreEchoSettings ReadPreEchoSettings();

class MatchedFilter {
 public:
  MatchedFilter(size_t subblock_size, size_t window_sub_blocks, size_t num_filters,
                size_t alignment_shift_sub_blocks, float min_render_level, float step_initial,
                float step_converged, float match_ratio_limit, bool detect_pre_echo,
                Aec3Optimization optimization);
  MatchedFilter(const MatchedFilter&) = delete;
  MatchedFilter& operator=(const MatchedFilter&) = delete;

  // `capture`: one decimated sub-block, oldest first.
  void Update(const DownsampledRenderRing& render, rtc::ArrayView<const float> capture,
              bool delay_found);
  // Partial resets (clear_profiles false) keep the error profiles in mode 3.
  void Reset(bool clear_profiles);

  const absl::optional<MatchedFilterLag>& BestLag() const { return best_lag_; }
  size_t MaxLag() const { return filters_[0].size() + filters_.size() * filter_spacing_; }
  // One verbose line per filter with the span it covers, in ms.
  void LogFilterCoverage(int shift_band_samples, size_t down_sampling_factor) const;

  const std::vector<std::vector<float>>& filters() const { return filters_; }
  const PreEchoSettings& pre_echo_settings() const { return pre_echo_settings_; }
  int profile_updates() const { return profile_updates_; }
  // The filter that won the last update with a lag (-1 before any).
  int winner_filter() const { return previous_winner_filter_; }

 private:
  void UpdateErrorProfile(int winner, float anchor);

  const Aec3Optimization optimization_;
  const size_t subblock_size_;
  const size_t filter_spacing_;
  std::vector<std::vector<float>> filters_;
  std::vector<std::vector<float>> error_profiles_;
  std::vector<float> block_error_profile_;
  // The winning filter's render window when it wraps around the ring (vector
  // form of the profile pass only).
  std::vector<float> unwrap_buffer_;
  absl::optional<MatchedFilterLag> best_lag_;
  absl::optional<size_t> winning_lag_;
  int previous_winner_filter_ = -1;
  int profile_updates_ = 0;
  const float min_render_level_;
  const float step_initial_;
  const float step_converged_;
  const float match_ratio_limit_;
  const bool detect_pre_echo_;
  const PreEchoSettings pre_echo_settings_;
};

namespace aec3_internal {

// The index of the largest squared tap, scanning even and odd taps
// separately (ties go to the lower index, and to the even sequence).
size_t PeakSquareIndex(rtc::ArrayView<const float> h);

// The SDK kernel's pass over one sub-block that also adds, after every
// fourth tap, the squared error of the partial prediction to
// `error_profile[k / 4]`.
bool MatchedFilterCoreWithProfile(size_t x_start, float x2_threshold, float smoothing,
                                  rtc::ArrayView<const float> x, rtc::ArrayView<const float> y,
                                  rtc::ArrayView<float> h, float* error_sum,
                                  rtc::ArrayView<float> error_profile);

#if defined(__SSE2__)
// The same pass in four-lane vectors (equal up to the order of the
// additions). A window that wraps around the ring is first copied into
// `unwrap_buffer` (at least h.size() floats) so that it reads contiguously.
bool MatchedFilterCoreWithProfileSse2(size_t x_start, float x2_threshold, float smoothing,
                                      rtc::ArrayView<const float> x,
                                      rtc::ArrayView<const float> y, rtc::ArrayView<float> h,
                                      float* error_sum, rtc::ArrayView<float> error_profile,
                                      rtc::ArrayView<float> unwrap_buffer);
#endif

// The pre-echo lag from one filter's error profile (see PreEchoSettings).
size_t PreEchoLag(const PreEchoSettings& settings, rtc::ArrayView<const float> error_profile,
                  size_t lag, size_t shift);

}  // namespace aec3_internal
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_PRE_ECHO_MATCHED_FILTER_H_
