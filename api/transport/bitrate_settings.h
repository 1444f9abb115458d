// vrtc::BitrateSettings: the bit rates an application asks a peer
// connection's call to start from and stay within. Each is optional; an
// absent value leaves the call's own choice in place.
//
//   vrtc::BitrateSettings settings;
//   settings.max_bitrate_bps = 1500000;
//   peer_connection->SetBitrate(settings);
#ifndef API_TRANSPORT_BITRATE_SETTINGS_H_
#define API_TRANSPORT_BITRATE_SETTINGS_H_

#include <stdint.h>

#include "absl/types/optional.h"

namespace vrtc {

struct BitrateSettings {
  absl::optional<int32_t> min_bitrate_bps;
  absl::optional<int32_t> start_bitrate_bps;
  absl::optional<int32_t> max_bitrate_bps;
};

// The limits a send transport hands its congestion controller, in bps; -1
// start and maximum mean unset.
struct BitrateConstraints {
  int32_t min_bitrate_bps = 0;
  int32_t start_bitrate_bps = -1;
  int32_t max_bitrate_bps = -1;
};

}  // namespace vrtc

#endif  // API_TRANSPORT_BITRATE_SETTINGS_H_
