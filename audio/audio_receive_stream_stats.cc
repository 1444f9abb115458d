/*
 * Implements the stream's thread-independent quality helpers. The interval clamp and the
 * "netStats" field list forward to call-level functions of the same names.
 * AdjustBlockForPullInterval turns render and stall times plus the average pull interval into the
 * stall ratio. E2eDelaySamples collects capped samples and averages them field by field until they
 * go stale. Average leaves the samples in place, while TakeAverage returns the same figures and
 * then clears them.
 */
#include "audio/audio_receive_stream_stats.h"

#include <algorithm>

#include "call/network_stats_event.h"

namespace vrtc {
namespace internal {
namespace {

// A pull every 10 ms keeps up; 1 ms of slack before it counts.
constexpr int64_t kFastestStarvingPullMs = 12;
// Subtracted from each interval, while kFastestStarvingPullMs is where the correction starts. An
// interval of 11 leaves the block time alone, and 12 adds one twelfth of the render time.
constexpr int64_t kKeepingUpPullMs = 11;

}  // namespace

// The qualified name reaches the function in vrtc, not this one in vrtc::internal, so the call
// does not recurse.
int ClampNetworkStatsIntervalMs(int configured_ms) {
  return vrtc::ClampNetworkStatsIntervalMs(configured_ms);
}

BlockFigures AdjustBlockForPullInterval(int64_t render_ms, int64_t block_ms,
                                        int64_t average_pull_interval_ms) {
  BlockFigures figures;
  figures.render_ms = render_ms;
  figures.block_ms = block_ms;
  // For example, render 1000, block 0 and interval 22 give 0 + 1000 * 11 / 22 = 500, so the ratio
  // is 50. With block 900 the sum is 1400, which is capped to 1000, so the ratio is 100.
  if (average_pull_interval_ms >= kFastestStarvingPullMs) {
    figures.block_ms =
        std::min(render_ms, block_ms + render_ms * (average_pull_interval_ms - kKeepingUpPullMs) /
                                           average_pull_interval_ms);
  }
  // A render time of zero yields a ratio of 0 instead of a division by zero.
  figures.ratio = render_ms == 0 ? 0.0f
                                 : static_cast<float>(figures.block_ms) * 100.0f /
                                       static_cast<float>(render_ms);
  return figures;
}

void E2eDelaySamples::Add(const E2eDelayInfo& sample, int64_t now_ms) {
  E2eDelayInfo capped = sample;
  // Only the total is capped; the parts keep the values they came with.
  capped.e2e_delay_ms = std::min(capped.e2e_delay_ms, kMaxE2eMs);
  samples_.push_back(capped);
  last_sample_ms_ = now_ms;
}

E2eDelayInfo E2eDelaySamples::Average(int64_t now_ms) const {
  E2eDelayInfo average;
  // A sample exactly kStaleAfterMs old still counts: last 2000 and now 5000 averages, while now
  // 5001 returns all-zero fields and an empty server list.
  if (samples_.empty() || last_sample_ms_ + kStaleAfterMs < now_ms) return average;
  size_t servers = 0;
  // The server list takes the longest sample's length. A shorter sample adds nothing to the extra
  // positions but still counts in n, so {10, 20} and {11} average to {10, 10}.
  for (const E2eDelayInfo& s : samples_) servers = std::max(servers, s.server_elapsed_ms.size());
  average.server_elapsed_ms.assign(servers, 0);
  for (const E2eDelayInfo& s : samples_) {
    average.e2e_delay_ms += s.e2e_delay_ms;
    average.encode_elapsed_ms += s.encode_elapsed_ms;
    average.pacing_elapsed_ms += s.pacing_elapsed_ms;
    average.jitter_buffer_elapsed_ms += s.jitter_buffer_elapsed_ms;
    average.decode_elapsed_ms += s.decode_elapsed_ms;
    for (size_t i = 0; i < s.server_elapsed_ms.size(); ++i) {
      average.server_elapsed_ms[i] += s.server_elapsed_ms[i];
    }
  }
  // n is at least 1 here because the empty case returned early. Each division truncates, so (100 +
  // 5000) / 2 = 2550 and (5 + 8) / 2 = 6.
  const int64_t n = static_cast<int64_t>(samples_.size());
  average.e2e_delay_ms /= n;
  average.encode_elapsed_ms /= n;
  average.pacing_elapsed_ms /= n;
  average.jitter_buffer_elapsed_ms /= n;
  average.decode_elapsed_ms /= n;
  for (int64_t& server : average.server_elapsed_ms) server /= n;
  return average;
}

absl::optional<E2eDelayInfo> E2eDelaySamples::TakeAverage(int64_t now_ms) {
  // This repeats Average's check so that a stale or empty set gives none rather than zeros. Stale
  // samples are not cleared on this path.
  if (samples_.empty() || last_sample_ms_ + kStaleAfterMs < now_ms) return absl::nullopt;
  E2eDelayInfo average = Average(now_ms);
  samples_.clear();
  // Clearing the time makes the next Add the only reference for staleness.
  last_sample_ms_ = 0;
  return average;
}

std::vector<std::string> NetStatsEventFields(const std::string& stream_id, uint32_t remote_peer_id,
                                             const ReceiveJitterStats& worst,
                                             int max_half_rtt_ms) {
  return NetworkStatsEventFields(stream_id, remote_peer_id, "audio", worst, max_half_rtt_ms);
}

}  // namespace internal
}  // namespace vrtc
