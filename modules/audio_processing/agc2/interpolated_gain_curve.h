// The limiter's gain as a function of the input level: 1 up to the knee,
// then 32 linear pieces through the knee and the limiter region, then
// 32768 / level (saturation). Keeps statistics of the region each look-up
// falls in and logs them to histograms when the region changes.
//
//   vrtc::InterpolatedGainCurve curve("Agc2");
//   float gain = curve.LookUpGainToApply(33000.0f);
//
// Both shared libraries build this source, each into its own namespace
// (rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_AGC2_INTERPOLATED_GAIN_CURVE_H_
#define MODULES_AUDIO_PROCESSING_AGC2_INTERPOLATED_GAIN_CURVE_H_

#include <array>
#include <cstddef>
#include <string>

#include "rtc_base/system/library_namespace.h"
#include "system_wrappers/include/metrics.h"

namespace NORVANE_NAMESPACE(vrtc) {

constexpr float kLimiterKneeStart = 30057.297f;
constexpr float kLimiterKneeEnd = 33724.844f;
constexpr float kLimiterMaxInputLevelLinear = 36766.3f;
constexpr size_t kInterpolatedGainCurveTotalPoints = 32;
constexpr size_t kInterpolatedGainCurveKneePoints = 22;

class InterpolatedGainCurve {
 public:
  enum class GainCurveRegion { kIdentity = 0, kKnee = 1, kLimiter = 2, kSaturation = 3 };

  struct Stats {
    bool available = false;
    size_t look_ups_identity_region = 0;
    size_t look_ups_knee_region = 0;
    size_t look_ups_limiter_region = 0;
    size_t look_ups_saturation_region = 0;
    GainCurveRegion region = GainCurveRegion::kIdentity;
    size_t region_duration_frames = 0;
  };

  // The table: region boundaries x, slopes m and offsets q.
  static const std::array<float, kInterpolatedGainCurveTotalPoints> approximation_params_x_;
  static const std::array<float, kInterpolatedGainCurveTotalPoints> approximation_params_m_;
  static const std::array<float, kInterpolatedGainCurveTotalPoints> approximation_params_q_;

  explicit InterpolatedGainCurve(const std::string& histogram_name_prefix);
  // Logs the current region's statistics when there are any.
  ~InterpolatedGainCurve();
  InterpolatedGainCurve(const InterpolatedGainCurve&) = delete;
  InterpolatedGainCurve& operator=(const InterpolatedGainCurve&) = delete;

  Stats get_stats() const { return stats_; }

  // The gain for `input_level` (linear, int16 scale).
  float LookUpGainToApply(float input_level);

 private:
  void UpdateStats(float input_level);
  void LogRegionStats() const;

  // Null while metrics are off.
  MetricsHistogram* const identity_histogram_;
  MetricsHistogram* const knee_histogram_;
  MetricsHistogram* const limiter_histogram_;
  MetricsHistogram* const saturation_histogram_;
  Stats stats_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_INTERPOLATED_GAIN_CURVE_H_
