/*
 * Merges SDP bitrate limits with the application's mask and decides whether new constraints must
 * be handed out. Both update paths store their input, then call UpdateConstraints, which
 * recomputes min and max, returns nothing when they are unchanged and no new start rate is given,
 * and otherwise returns constraints whose start rate is -1 unless a new one was given.
 */
#include "call/rtp_bitrate_configurator.h"

#include <algorithm>

namespace vrtc {
namespace {

// The smaller of two limits where a non-positive one means "no limit".
int32_t MinPositive(int32_t a, int32_t b) {
  // Examples: MinPositive(-1, 2000000) is 2000000, and MinPositive(500000, 2000000) is 500000; two
  // non-positive limits return b.
  if (a <= 0) return b;
  if (b <= 0) return a;
  return std::min(a, b);
}

}  // namespace

RtpBitrateConfigurator::RtpBitrateConfigurator(const BitrateConstraints& initial)
    : bitrate_config_(initial), base_bitrate_config_(initial) {}

absl::optional<BitrateConstraints> RtpBitrateConfigurator::UpdateWithSdpParameters(
    const BitrateConstraints& sdp) {
  // An SDP start of -1, or one equal to the previous SDP start, restarts nothing.
  absl::optional<int32_t> new_start;
  if (sdp.start_bitrate_bps != -1 &&
      sdp.start_bitrate_bps != base_bitrate_config_.start_bitrate_bps) {
    new_start = sdp.start_bitrate_bps;
  }
  // Stored even when nothing changes, so the next comparison is with this SDP.
  base_bitrate_config_ = sdp;
  return UpdateConstraints(new_start);
}

absl::optional<BitrateConstraints> RtpBitrateConfigurator::UpdateWithClientPreferences(
    const BitrateSettings& mask) {
  bitrate_config_mask_ = mask;
  // Any start rate set in the mask counts as new, even if it was given before.
  return UpdateConstraints(mask.start_bitrate_bps);
}

absl::optional<BitrateConstraints> RtpBitrateConfigurator::UpdateConstraints(
    absl::optional<int32_t> new_start) {
  // The larger minimum wins; an unset mask minimum counts as 0.
  int32_t min_bitrate_bps =
      std::max(bitrate_config_mask_.min_bitrate_bps.value_or(0), base_bitrate_config_.min_bitrate_bps);
  int32_t max_bitrate_bps = MinPositive(bitrate_config_mask_.max_bitrate_bps.value_or(-1),
                                        base_bitrate_config_.max_bitrate_bps);
  // A minimum above the maximum yields to the maximum.
  if (max_bitrate_bps != -1 && min_bitrate_bps > max_bitrate_bps) min_bitrate_bps = max_bitrate_bps;

  if (min_bitrate_bps == bitrate_config_.min_bitrate_bps &&
      max_bitrate_bps == bitrate_config_.max_bitrate_bps && !new_start) {
    return absl::nullopt;
  }

  // Start -1 in the returned constraints tells the receiver to keep its current estimate.
  BitrateConstraints updated{min_bitrate_bps, -1, max_bitrate_bps};
  if (new_start) {
    // Raised to the minimum, then lowered to the maximum if one is set: new 100000 with min 300000
    // gives 300000.
    updated.start_bitrate_bps = MinPositive(std::max(*new_start, min_bitrate_bps), max_bitrate_bps);
    bitrate_config_ = updated;
  } else {
    // Keeps the start rate handed out earlier, so GetConfig still reports it.
    bitrate_config_ = {min_bitrate_bps, bitrate_config_.start_bitrate_bps, max_bitrate_bps};
  }
  return updated;
}

}  // namespace vrtc
