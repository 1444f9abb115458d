// The "netStats" event a receive stream raises every few seconds with the
// worst receive-jitter record of the period: the texts of its fields and the
// allowed range of the period. Audio and video receive streams share them.
//
//   const int interval_ms = vrtc::ClampNetworkStatsIntervalMs(configured_ms);
//   std::vector<std::string> fields =
//       vrtc::NetworkStatsEventFields(label, peer_id, "video", worst, max_half_rtt_ms);
//   PostRtcEvent("netStats", 0, fields);
#ifndef CALL_NETWORK_STATS_EVENT_H_
#define CALL_NETWORK_STATS_EVENT_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "call/receive_jitter_statistics.h"

namespace vrtc {

constexpr int kMinNetworkStatsIntervalMs = 2000;
constexpr int kMaxNetworkStatsIntervalMs = 10000;

// A configured period kept within kMinNetworkStatsIntervalMs ...
// kMaxNetworkStatsIntervalMs.
int ClampNetworkStatsIntervalMs(int configured_ms);

// In order: the stream's label, the remote peer id, the media kind ("audio",
// "video", "screen"), the worst record's media span, expected packets,
// jitter 90/95/100, late 400, late 800 and loss (percent, six decimals),
// and the largest half RTT of the period.
std::vector<std::string> NetworkStatsEventFields(const std::string& label,
                                                 uint32_t remote_peer_id,
                                                 const std::string& media_kind,
                                                 const ReceiveJitterStats& worst,
                                                 int max_half_rtt_ms);

}  // namespace vrtc

#endif  // CALL_NETWORK_STATS_EVENT_H_
