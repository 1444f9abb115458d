// vrtc::RtpBitrateConfigurator merges the bitrate limits negotiated in SDP
// with the ones the application sets, and says when the congestion
// controller must be told new constraints.
//
//   vrtc::RtpBitrateConfigurator configurator(initial_constraints);
//   if (auto changed = configurator.UpdateWithSdpParameters(sdp_constraints))
//     controller->SetConstraints(*changed);  // start -1: keep estimating
#ifndef CALL_RTP_BITRATE_CONFIGURATOR_H_
#define CALL_RTP_BITRATE_CONFIGURATOR_H_

#include "absl/types/optional.h"
#include "api/transport/bitrate_settings.h"

namespace vrtc {

class RtpBitrateConfigurator {
 public:
  explicit RtpBitrateConfigurator(const BitrateConstraints& initial);

  // A changed SDP start rate restarts estimation; the same SDP given twice
  // changes nothing.
  absl::optional<BitrateConstraints> UpdateWithSdpParameters(const BitrateConstraints& sdp);
  absl::optional<BitrateConstraints> UpdateWithClientPreferences(const BitrateSettings& mask);

  // The constraints last handed out, with the start rate kept.
  BitrateConstraints GetConfig() const { return bitrate_config_; }

 private:
  absl::optional<BitrateConstraints> UpdateConstraints(absl::optional<int32_t> new_start);

  BitrateConstraints bitrate_config_;
  BitrateSettings bitrate_config_mask_;
  BitrateConstraints base_bitrate_config_;
};

}  // namespace vrtc

#endif  // CALL_RTP_BITRATE_CONFIGURATOR_H_
