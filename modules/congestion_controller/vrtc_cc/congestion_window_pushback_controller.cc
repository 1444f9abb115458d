/*
 * Scales a target bitrate down while the bytes in flight exceed the congestion window; when the
 * VRTC-AddPacingToCongestionWindowPushback value starts with "Enabled", the pacer queue counts as
 * well. The setters only store the latest values. Each UpdateTargetBitrate call compares them to
 * the window and moves encoding_rate_ratio_, which compounds across calls.
 */
#include "modules/congestion_controller/vrtc_cc/congestion_window_pushback_controller.h"

#include <algorithm>
#include <string>

#include "rtc_base/logging.h"

namespace vrtc {

CongestionWindowPushbackController::CongestionWindowPushbackController(
    const VrtcKeyValueConfig* key_value_config, const RateControlSettings& settings)
    : add_pacing_(key_value_config->Lookup("VRTC-AddPacingToCongestionWindowPushback")
                      .compare(0, 7, "Enabled") == 0),
      min_pushback_target_bitrate_bps_(settings.CongestionWindowMinPushbackTargetBitrateBps()) {}

uint32_t CongestionWindowPushbackController::UpdateTargetBitrate(uint32_t bitrate_bps) {
  // With no window set, or a zero one, the rate passes through and the ratio keeps its last value.
  if (!current_data_window_ || current_data_window_->IsZero())
    return bitrate_bps;
  int64_t total_bytes = outstanding_bytes_;
  if (add_pacing_)
    total_bytes += pacing_bytes_;
  const double fill_ratio =
      total_bytes / static_cast<double>(current_data_window_->bytes());
  // Example: a 60000-byte window holding 75000 bytes gives 1.25, so each call takes another 5 %.
  // Three calls above 1.5 leave 0.9^3 ≈ 0.73.
  if (fill_ratio > 1.5) {
    encoding_rate_ratio_ *= 0.9;
  } else if (fill_ratio > 1) {
    encoding_rate_ratio_ *= 0.95;
  } else if (fill_ratio < 0.1) {
    // The window is nearly empty: whatever pushed back is over.
    encoding_rate_ratio_ = 1.0;
  } else {
    // Between 0.1 and 1 the ratio climbs 5 % per call, never above 1.
    encoding_rate_ratio_ = std::min(encoding_rate_ratio_ * 1.05, 1.0);
  }
  const uint32_t adjusted_target_bitrate_bps =
      static_cast<uint32_t>(bitrate_bps * encoding_rate_ratio_);
  // Never push below the minimum, but do not raise a target already under it.
  const uint32_t result = adjusted_target_bitrate_bps < min_pushback_target_bitrate_bps_
                              ? std::min(bitrate_bps, min_pushback_target_bitrate_bps_)
                              : adjusted_target_bitrate_bps;
  RTC_LOG(LS_WARNING) << "delay bwe--CongestionWindowPushbackController::bps:" << result
                      << " data_window:" << current_data_window_->bytes()
                      << " outstand:" << outstanding_bytes_ << " pacing_queue:" << pacing_bytes_
                      << " rate_ratio:" << encoding_rate_ratio_
                      << " min_pushback_target_bitrate_bps_" << min_pushback_target_bitrate_bps_;
  return result;
}

}  // namespace vrtc
