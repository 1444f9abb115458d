// The quality bookkeeping of an audio receive stream that does not depend on
// its threads: the network-statistics interval, the playout-stall ratio
// corrected for slow pulls, the end-to-end delay samples and the fields of
// the "netStats" event.
//
//   int interval = vrtc::internal::ClampNetworkStatsIntervalMs(config_value);
//   vrtc::internal::E2eDelaySamples e2e;
//   e2e.Add(sample, now_ms);
//   vrtc::E2eDelayInfo average = e2e.Average(now_ms);   // all 0 when stale
#ifndef AUDIO_AUDIO_RECEIVE_STREAM_STATS_H_
#define AUDIO_AUDIO_RECEIVE_STREAM_STATS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/e2e_delay_info.h"
#include "call/receive_jitter_statistics.h"

namespace vrtc {
namespace internal {

// "audio_report_network_stats_interval_ms" kept within 2000 ... 10000 ms.
int ClampNetworkStatsIntervalMs(int configured_ms);

struct BlockFigures {
  int64_t render_ms = 0;
  int64_t block_ms = 0;
  // block / render in percent; 0 without render time.
  float ratio = 0.0f;
};

// Pulls that come slower than every 11 ms starve the device: the part of each
// pull interval beyond 11 ms counts as stalled too (never more than the
// render time).
BlockFigures AdjustBlockForPullInterval(int64_t render_ms, int64_t block_ms,
                                        int64_t average_pull_interval_ms);

// End-to-end delay samples of PTP-stamped packets, averaged field by field
// (integer division); stale once 3000 ms pass without a sample.
class E2eDelaySamples {
 public:
  static constexpr int64_t kStaleAfterMs = 3000;
  // Cap of one sample's total.
  static constexpr int64_t kMaxE2eMs = 5000;

  void Add(const E2eDelayInfo& sample, int64_t now_ms);
  // The average, keeping the samples; all zero when stale or empty.
  E2eDelayInfo Average(int64_t now_ms) const;
  // The average and a fresh start; none when stale or empty.
  absl::optional<E2eDelayInfo> TakeAverage(int64_t now_ms);

 private:
  std::vector<E2eDelayInfo> samples_;
  int64_t last_sample_ms_ = 0;
};

// The "netStats" event's fields, in order: stream id, peer id, "audio", the
// worst record's media span, expected packets, jitter 90/95/100, late 400,
// late 800, loss (six decimals), and the largest half RTT.
std::vector<std::string> NetStatsEventFields(const std::string& stream_id, uint32_t remote_peer_id,
                                             const ReceiveJitterStats& worst,
                                             int max_half_rtt_ms);

}  // namespace internal
}  // namespace vrtc

#endif  // AUDIO_AUDIO_RECEIVE_STREAM_STATS_H_
