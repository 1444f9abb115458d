// The echo's reverberant tail beyond the adaptive filter, modelled as an
// exponentially decaying power per frequency bin, and its estimation from
// the refined filters: how fast the tail decays (ReverbDecayTracker, only
// when the configured decay is negative) and how its spectrum relates to the
// direct path (ReverbShapeTracker).
//
//   vrtc::ReverbTailModel tail;
//   tail.UpdateReverbNoFreqShaping(render_power, /*scaling=*/1.f, /*decay=*/0.83f);
//   const auto& reverb = tail.reverb();
//
//   vrtc::ReverbEstimator estimator(settings, /*capture_channels=*/1);
//   estimator.Update(impulse_responses, frequency_responses, qualities, delays, usable,
//                    stationary_block);
//   float decay = estimator.ReverbDecay();
#ifndef MODULES_AUDIO_PROCESSING_AEC3_REVERB_MODEL_H_
#define MODULES_AUDIO_PROCESSING_AEC3_REVERB_MODEL_H_

#include <array>
#include <cstddef>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class ReverbTailModel {
 public:
  ReverbTailModel() { Reset(); }
  void Reset() { reverb_.fill(0.f); }
  // reverb = (reverb + power * scaling) * decay, for decay > 0.
  void UpdateReverbNoFreqShaping(rtc::ArrayView<const float> power, float scaling, float decay);
  // reverb = (reverb + power * shape) * decay, for decay > 0.
  void UpdateReverb(rtc::ArrayView<const float> power, rtc::ArrayView<const float> shape,
                    float decay);
  const std::array<float, kFftLengthBy2Plus1>& reverb() const { return reverb_; }

 private:
  std::array<float, kFftLengthBy2Plus1> reverb_;
};

class ReverbShapeTracker {
 public:
  // `conservative_tail`: never model the tail below the filter's last
  // partition.
  explicit ReverbShapeTracker(bool conservative_tail = false)
      : conservative_tail_(conservative_tail) {}
  void Update(const std::vector<std::array<float, kFftLengthBy2Plus1>>& frequency_response,
              int delay_blocks, const absl::optional<float>& quality, bool stationary_block);
  const std::array<float, kFftLengthBy2Plus1>& tail_response() const { return tail_response_; }
  float average_decay() const { return average_decay_; }

 private:
  bool conservative_tail_;
  float average_decay_ = 0.f;
  std::array<float, kFftLengthBy2Plus1> tail_response_{};
};

class ReverbDecayTracker {
 public:
  explicit ReverbDecayTracker(const Aec3Settings& settings);

  void Update(rtc::ArrayView<const float> impulse_response, const absl::optional<float>& quality,
              int peak_block, bool usable_linear_estimate, bool stationary_block);
  float Decay() const { return decay_; }
  // With a fixed decay, `mild` gives the near-end decay instead; an adaptive
  // estimate serves both.
  float Decay(bool mild) const { return !adaptive_ && mild ? mild_decay_ : decay_; }

  // Slope of log2 energy over the late tail, least squares on evenly spaced
  // points.
  class LateRegressor {
   public:
    void Reset(int num_points);
    void Accumulate(float z);
    bool EstimateAvailable() const { return n_ == N_ && N_ != 0; }
    float Estimate() const { return denominator_ > 0.f ? numerator_ / denominator_ : 0.f; }

   private:
    float numerator_ = 0.f;
    float denominator_ = 0.f;
    float x_ = 0.f;
    int N_ = 0;
    int n_ = 0;
  };

  // Finds where the early reflections end, from the slopes of overlapping
  // 6-block sections of the log-energy response.
  class EarlyLengthEstimator {
   public:
    explicit EarlyLengthEstimator(int num_sections);
    void Reset();
    void Accumulate(float value, float smoothing);
    int Estimate() const;
    int section_count() const { return sections_counted_; }

   private:
    std::vector<float> numerators_smooth_;
    std::vector<float> numerators_;
    int coefficients_counter_ = 0;
    int block_counter_ = 0;
    int sections_counted_ = 0;
  };

 private:
  void AnalyzeBlock(rtc::ArrayView<const float> h);
  void EstimateDecay(rtc::ArrayView<const float> h, int peak_block);
  void ResetDecayEstimation();

  const int filter_length_blocks_;
  const bool adaptive_;
  LateRegressor late_regressor_;
  EarlyLengthEstimator early_estimator_;
  int late_tail_start_block_ = 3;
  int late_tail_end_block_ = 3;
  int block_to_analyze_ = 0;
  int region_candidate_size_ = 0;
  bool region_identified_ = false;
  std::array<float, 50> previous_gains_{};
  float decay_;
  float mild_decay_;
  float tail_gain_ = 0.f;
  float smoothing_ = 0.f;
};

class ReverbEstimator {
 public:
  ReverbEstimator(const Aec3Settings& settings, size_t num_capture_channels);

  void Update(const std::vector<std::vector<float>>& impulse_responses,
              const std::vector<std::vector<std::array<float, kFftLengthBy2Plus1>>>&
                  frequency_responses,
              const std::vector<absl::optional<float>>& linear_filter_qualities,
              const std::vector<int>& filter_delays_blocks,
              const std::vector<bool>& usable_linear_estimates, bool stationary_block);

  float ReverbDecay() const { return decay_trackers_[0].Decay(); }
  float ReverbDecay(bool mild) const { return decay_trackers_[0].Decay(mild); }
  const std::array<float, kFftLengthBy2Plus1>& GetReverbFrequencyResponse() const {
    return shape_trackers_[0].tail_response();
  }

 private:
  std::vector<ReverbDecayTracker> decay_trackers_;
  std::vector<ReverbShapeTracker> shape_trackers_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_REVERB_MODEL_H_
