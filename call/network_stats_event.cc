/*
 * Keeps a configured netStats period within kMinNetworkStatsIntervalMs and
 * kMaxNetworkStatsIntervalMs, and turns a worst jitter record into the event's text fields in a
 * fixed order.
 */
#include "call/network_stats_event.h"

#include <algorithm>

namespace vrtc {

// max raises a short period and min then lowers a long one, so 500 gives 2000, 15000 gives 10000
// and 4000 stays 4000.
int ClampNetworkStatsIntervalMs(int configured_ms) {
  return std::min(std::max(configured_ms, kMinNetworkStatsIntervalMs), kMaxNetworkStatsIntervalMs);
}

std::vector<std::string> NetworkStatsEventFields(const std::string& label,
                                                 uint32_t remote_peer_id,
                                                 const std::string& media_kind,
                                                 const ReceiveJitterStats& worst,
                                                 int max_half_rtt_ms) {
  // The field order is the event's format, so receivers depend on each position; every number is
  // written with std::to_string.
  return {label,
          std::to_string(remote_peer_id),
          media_kind,
          std::to_string(worst.media_span_ms),
          std::to_string(worst.expected_packets),
          std::to_string(worst.jitter90),
          std::to_string(worst.jitter95),
          std::to_string(worst.jitter100),
          std::to_string(worst.late400),
          std::to_string(worst.late800),
          std::to_string(worst.loss),
          std::to_string(max_half_rtt_ms)};
}

}  // namespace vrtc
