/*
 * Turns acknowledged byte counts into a smoothed throughput estimate. Update clamps each size and
 * hands it to UpdateWindow, which fills a fixed-length window and returns that window's rate in
 * kbps once enough time has passed. Update then blends each such sample into
 * bitrate_estimate_kbps_ with a variance-weighted average, where the sample's variance grows with
 * its distance from the estimate. A negative estimate means no window has completed yet; bitrate()
 * reports that as no value, and it also selects the longer initial window.
 */
#include "modules/congestion_controller/vrtc_cc/bitrate_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vrtc {
namespace {

constexpr int kInitialRateWindowMs = 500;
constexpr int kRateWindowMs = 150;
constexpr int kMinRateWindowMs = 150;
constexpr int kMaxRateWindowMs = 1000;

}  // namespace

BitrateEstimator::BitrateEstimator(const VrtcKeyValueConfig* key_value_config)
    : initial_window_ms_("initial_window_ms", kInitialRateWindowMs, kMinRateWindowMs,
                         kMaxRateWindowMs),
      noninitial_window_ms_("window_ms", kRateWindowMs, kMinRateWindowMs, kMaxRateWindowMs),
      uncertainty_scale_("scale", 10.0),
      uncertainty_scale_in_alr_("scale_alr", 10.0),
      uncertainty_symmetry_cap_("symmetry_cap", DataRate::Zero()),
      estimate_floor_("floor", DataRate::Zero()) {
  ParseFieldTrialParameters({&initial_window_ms_, &noninitial_window_ms_, &uncertainty_scale_,
                             &uncertainty_scale_in_alr_, &uncertainty_symmetry_cap_,
                             &estimate_floor_},
                            key_value_config->Lookup("VRTC-BweThroughputWindowConfig"));
}

BitrateEstimator::~BitrateEstimator() = default;

void BitrateEstimator::Update(Timestamp at_time, DataSize amount, bool in_alr) {
  // Until the first sample exists the estimate is negative, so the first window uses the initial
  // length (500 ms by default) and every later one the regular length (150 ms).
  const int rate_window_ms =
      bitrate_estimate_kbps_ < 0.f ? initial_window_ms_.Get() : noninitial_window_ms_.Get();
  // Sizes come from our own send records; clamp so a corrupt one cannot
  // overflow the window sum.
  const int bytes = static_cast<int>(std::min<int64_t>(
      std::max<int64_t>(amount.bytes(), 0), std::numeric_limits<int>::max() / 2));
  // A negative result means this call did not complete a window, so the estimate is left alone.
  const float bitrate_sample_kbps = UpdateWindow(at_time.ms(), bytes, rate_window_ms);
  if (bitrate_sample_kbps < 0.0f)
    return;
  // The first sample becomes the estimate as it is, and the variance keeps its starting value of
  // 50.
  if (bitrate_estimate_kbps_ < 0.0f) {
    bitrate_estimate_kbps_ = bitrate_sample_kbps;
    return;
  }
  // A drop inside the application-limited region is partly the sender's
  // own doing; it may be trusted less than one outside it.
  const double scale = in_alr && bitrate_sample_kbps < bitrate_estimate_kbps_
                           ? uncertainty_scale_in_alr_.Get()
                           : uncertainty_scale_.Get();
  // With symmetry_cap at its default of zero the denominator is just the estimate: an estimate of
  // 1000 kbps and a sample of 800 at scale 10 give 10 * 200 / 1000 = 2, a variance of 4.
  const float sample_uncertainty = static_cast<float>(
      scale * std::abs(bitrate_estimate_kbps_ - bitrate_sample_kbps) /
      (bitrate_estimate_kbps_ +
       std::min(bitrate_sample_kbps,
                static_cast<float>(uncertainty_symmetry_cap_.Get().bps()) / 1000.0f)));
  const float sample_var = sample_uncertainty * sample_uncertainty;
  // The estimate may have drifted since the last sample.
  const float pred_bitrate_estimate_var = bitrate_estimate_var_ + 5.f;
  // Each side is weighted by the other's variance. Continuing the example with a prior variance of
  // 50: the predicted variance is 55, the estimate becomes (4 * 1000 + 55 * 800) / 59 ≈ 813.6 kbps
  // and the new variance 4 * 55 / 59 ≈ 3.7.
  bitrate_estimate_kbps_ = (sample_var * bitrate_estimate_kbps_ +
                            pred_bitrate_estimate_var * bitrate_sample_kbps) /
                           (sample_var + pred_bitrate_estimate_var);
  // The floor is applied after the blend and does not enter the variance computed below.
  bitrate_estimate_kbps_ =
      std::max(bitrate_estimate_kbps_, static_cast<float>(estimate_floor_.Get().bps()) / 1000.0f);
  bitrate_estimate_var_ =
      sample_var * pred_bitrate_estimate_var / (sample_var + pred_bitrate_estimate_var);
}

float BitrateEstimator::UpdateWindow(int64_t now_ms, int bytes, int rate_window_ms) {
  if (now_ms < prev_time_ms_) {
    // Time went backwards: start over.
    prev_time_ms_ = -1;
    // After this reset prev_time_ms_ is -1, so the call below only records the time and starts a
    // fresh window.
    sum_ = 0;
    current_window_ms_ = 0;
  }
  if (prev_time_ms_ >= 0) {
    current_window_ms_ += now_ms - prev_time_ms_;
    // After a pause longer than a window, the bytes gathered before it no
    // longer describe one window; keep only the remainder of the span.
    if (now_ms - prev_time_ms_ > rate_window_ms) {
      sum_ = 0;
      // Example: window 500 ms, 100 ms already counted, next call 1200 ms later: 1300 ms in total,
      // kept as 1300 % 500 = 300 ms with an empty sum.
      current_window_ms_ %= rate_window_ms;
    }
  }
  prev_time_ms_ = now_ms;
  float bitrate_sample = -1.0f;
  if (current_window_ms_ >= rate_window_ms) {
    // Bytes per millisecond times 8 is kbps: 1000 bytes over 500 ms give 16. Only bytes from
    // earlier calls count; this call's bytes are added after and open the next window, and time
    // past the window length carries over.
    bitrate_sample = 8.0f * sum_ / static_cast<float>(rate_window_ms);
    current_window_ms_ -= rate_window_ms;
    sum_ = 0;
  }
  sum_ += bytes;
  return bitrate_sample;
}

absl::optional<DataRate> BitrateEstimator::bitrate() const {
  if (bitrate_estimate_kbps_ < 0.f)
    return absl::nullopt;
  return DataRate::BitsPerSec(static_cast<int64_t>(bitrate_estimate_kbps_ * 1000));
}

absl::optional<DataRate> BitrateEstimator::PeekRate() const {
  if (current_window_ms_ > 0)
    return DataRate::BitsPerSec(static_cast<int64_t>(sum_) * 8000000 / (current_window_ms_ * 1000));
  return absl::nullopt;
}

// A larger variance raises the predicted variance in Update, so the next samples get more weight
// against the estimate.
void BitrateEstimator::ExpectFastRateChange() { bitrate_estimate_var_ += 200; }

}  // namespace vrtc
