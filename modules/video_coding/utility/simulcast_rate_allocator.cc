/*
 * Splits a sender's bitrate in two passes: over simulcast streams, then over each stream's
 * temporal layers. Allocate picks the stable rate, then runs either the lowest-first split or the
 * proportional split to fill temporal layer 0 of each stream. DistributeAllocationToTemporalLayers
 * then re-splits each stream's layer-0 sum into cumulative table shares. Both stream splits read
 * and rewrite stream_enabled_. The lowest-first split uses what that vector held after the
 * previous call to decide whether a stream that was off needs the hysteresis margin to return.
 */
#include "modules/video_coding/utility/simulcast_rate_allocator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "api/transport/field_trial_based_config.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Cumulative shares of a stream's bitrate carried by temporal layers 0..t,
// by layer count.
constexpr float kLayerRateAllocation[kMaxTemporalStreams][kMaxTemporalStreams] = {
    {1.0f, 1.0f, 1.0f, 1.0f},
    {0.6f, 1.0f, 1.0f, 1.0f},
    {0.4f, 0.6f, 1.0f, 1.0f},
    {0.25f, 0.4f, 0.6f, 1.0f},
};

// More of a three-layer stream in its base, for receivers that only decode
// the base at low rates.
constexpr float kBaseHeavy3TlRateAllocation[kMaxTemporalStreams] = {0.6f, 0.8f, 1.0f, 1.0f};

// Counts as on only when its value begins with "Enabled", case-sensitive; see TrialEnabled.
constexpr char kBaseHeavyTrial[] = "VRTC-UseBaseHeavyVP8TL3RateAllocation";

// VideoBitrateAllocation stores uint32 bps, so every int64 sum is clamped into [0, this] before
// SetBitrate; a negative intermediate becomes 0.
constexpr int64_t kMaxLayerBps = std::numeric_limits<uint32_t>::max();

uint32_t ToLayerBps(int64_t bps) {
  return static_cast<uint32_t>(std::max<int64_t>(0, std::min(bps, kMaxLayerBps)));
}

// Widens before multiplying, so a kbps value near the unsigned maximum cannot wrap when turned
// into bps.
int64_t KbpsToBps(unsigned int kbps) { return static_cast<int64_t>(kbps) * 1000; }

// rfind(name, 0) == 0 is a prefix test: "Enabled" and "Enabled,x" match, "enabled" and "" do not.
// A null config falls back to the process-wide trials.
bool TrialEnabled(const VrtcKeyValueConfig* field_trials, const char* name) {
  if (field_trials != nullptr) return field_trials->Lookup(name).rfind("Enabled", 0) == 0;
  return FieldTrialBasedConfig().Lookup(name).rfind("Enabled", 0) == 0;
}

}  // namespace

// The codec is copied, so later changes to the caller's VideoCodec do not reach the allocator. The
// stable-rate settings are parsed once, here, not per allocation.
SimulcastRateAllocator::SimulcastRateAllocator(const VideoCodec& codec,
                                               const VrtcKeyValueConfig* field_trials)
    : codec_(codec),
      field_trials_(field_trials),
      stable_rate_settings_(StableTargetRateExperiment::ParseFromFieldTrials(field_trials)) {}

SimulcastRateAllocator::~SimulcastRateAllocator() = default;

// The stable rate counts only when the experiment is on and a stable rate of at least 1 bps is
// given, and it is capped at the total. Otherwise it equals the total, and hysteresis is measured
// against the total. Example: total 3000 kbps and stable 950 kbps gives stable 950. The
// proportional path ignores the stable rate.
VideoBitrateAllocation SimulcastRateAllocator::Allocate(
    VideoBitrateAllocationParameters parameters) {
  const DataRate total = parameters.total_bitrate;
  DataRate stable = total;
  if (stable_rate_settings_.IsEnabled() && parameters.stable_bitrate >= DataRate::BitsPerSec(1))
    stable = std::min(total, parameters.stable_bitrate);
  VideoBitrateAllocation layer0_allocation;
  if (parameters.proportional) {
    DistributeAllocationProportionally(total, &layer0_allocation);
  } else {
    DistributeAllocationToSimulcastLayers(total, stable, &layer0_allocation);
  }
  return DistributeAllocationToTemporalLayers(layer0_allocation);
}

// Copies all kMaxSimulcastStreams records, including the unused ones past
// numberOfSimulcastStreams.
std::vector<SimulcastStream> SimulcastRateAllocator::GetSimulcastStreams() const {
  return std::vector<SimulcastStream>(codec_.simulcastStream,
                                      codec_.simulcastStream + kMaxSimulcastStreams);
}

void SimulcastRateAllocator::SetLegacyConferenceMode(bool mode) { legacy_conference_mode_ = mode; }

// Logs on every call when clamping, and Allocate reaches this more than once.
size_t SimulcastRateAllocator::NumStreams() const {
  if (codec_.numberOfSimulcastStreams > kMaxSimulcastStreams) {
    RTC_LOG(LS_WARNING) << "Codec has " << static_cast<int>(codec_.numberOfSimulcastStreams)
                        << " simulcast streams; allocating to the first " << kMaxSimulcastStreams
                        << ".";
    return kMaxSimulcastStreams;
  }
  return codec_.numberOfSimulcastStreams;
}

// Ascending maximum bitrate; stable_sort keeps equal maxima in index order. Example: maxima 700,
// 200, 2500 give the order 1, 0, 2.
std::vector<size_t> SimulcastRateAllocator::StreamsByMaxBitrate() const {
  std::vector<size_t> order(NumStreams());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return codec_.simulcastStream[a].maxBitrate < codec_.simulcastStream[b].maxBitrate;
  });
  return order;
}

// Works in order of ascending maximum. Each enabled stream gets min(target, what is left of the
// total), while the stable budget decides whether the stream is switched on at all. Example with
// kThreeStreams at 1000 kbps: 150 to the first stream (850 left), 500 to the second (350 left).
// The third needs 300 ≤ 350, so it gets min(1200, 350) = 350.
void SimulcastRateAllocator::DistributeAllocationToSimulcastLayers(
    DataRate total_bitrate, DataRate stable_bitrate, VideoBitrateAllocation* allocation) {
  int64_t left_total = total_bitrate.bps();
  int64_t left_stable = stable_bitrate.bps();
  // A codec maximum of 0 means no cap. The cap applies before the raise to the first minimum
  // below, so a minimum above the cap still wins.
  if (codec_.maxBitrate != 0) {
    left_total = std::min(left_total, KbpsToBps(codec_.maxBitrate));
    left_stable = std::min(left_stable, KbpsToBps(codec_.maxBitrate));
  }

  // Without simulcast, a single layer gets at least the codec minimum. Examples: 50 kbps becomes
  // 100, and 3000 kbps is first capped to 1000.
  if (codec_.numberOfSimulcastStreams == 0) {
    if (codec_.active)
      allocation->SetBitrate(0, 0, ToLayerBps(std::max(KbpsToBps(codec_.minBitrate), left_total)));
    return;
  }

  const std::vector<size_t> order = StreamsByMaxBitrate();
  size_t position = 0;
  while (position < order.size() && !codec_.simulcastStream[order[position]].active) ++position;
  // With every stream inactive nothing is set and bw_limited stays false.
  if (position == order.size()) return;

  const SimulcastStream& first_active = codec_.simulcastStream[order[position]];
  // The lowest active stream always reaches its minimum, even from a near-zero budget: 10 kbps
  // becomes 50.
  left_total = std::max(left_total, KbpsToBps(first_active.minBitrate));
  left_stable = std::max(left_stable, KbpsToBps(first_active.minBitrate));

  // stream_enabled_ is also filled by the proportional path, so after a proportional call a later
  // lowest-first call is not treated as the first.
  const bool first_allocation = stream_enabled_.empty();
  if (first_allocation) stream_enabled_.assign(order.size(), false);

  const double hysteresis_factor = codec_.mode == VideoCodecMode::kRealtimeVideo
                                       ? stable_rate_settings_.GetVideoHysteresisFactor()
                                       : stable_rate_settings_.GetScreenshareHysteresisFactor();
  // Starts at the first active stream, so if only it is enabled the leftover still has a home.
  size_t top_active = order[position];
  for (; position < order.size(); ++position) {
    const size_t index = order[position];
    const SimulcastStream& stream = codec_.simulcastStream[index];
    // Inactive streams are skipped without ending the loop; higher streams can still be enabled.
    if (!stream.active) {
      stream_enabled_[index] = false;
      continue;
    }
    const int64_t min_bps = KbpsToBps(stream.minBitrate);
    const int64_t target_bps = KbpsToBps(stream.targetBitrate);
    int64_t needed_bps = min_bps;
    if (!first_allocation && !stream_enabled_[index]) {
      // Coming back needs a margin over the minimum, so that a rate hovering
      // at the minimum does not switch the stream on and off.
      needed_bps = std::min(
          target_bps,
          static_cast<int64_t>(std::round(hysteresis_factor * static_cast<double>(min_bps))));
    }
    // Checked against the stable budget, not the total. Once one stream cannot be afforded, it and
    // every later stream in the order stay off, and the allocation is marked bandwidth-limited.
    if (left_stable < needed_bps) {
      allocation->set_bw_limited(true);
      break;
    }
    stream_enabled_[index] = true;
    // given never exceeds left_total, so left_total does not go negative. The stable budget is
    // reduced by at most what it holds.
    const int64_t given = std::min(target_bps, left_total);
    allocation->SetBitrate(index, 0, ToLayerBps(given));
    left_total -= given;
    left_stable -= std::min(target_bps, left_stable);
    top_active = index;
  }
  // Streams after the break point are recorded as off, so the next call applies hysteresis to
  // them.
  for (; position < order.size(); ++position) stream_enabled_[order[position]] = false;

  // With kThreeStreams at 2000 kbps, 150 + 500 + 1200 leave 150, and the top stream gets 1350. At
  // 5000 kbps, 3150 are left but the top stream is capped at 2500 kbps: 1200 + min(3150, 1300).
  if (left_total > 0) {
    // What no stream's target took goes to the top stream, up to its maximum.
    const SimulcastStream& stream = codec_.simulcastStream[top_active];
    const int64_t sum = allocation->GetSpatialLayerSum(top_active);
    allocation->SetBitrate(
        top_active, 0, ToLayerBps(sum + std::min(left_total, KbpsToBps(stream.maxBitrate) - sum)));
  }
}

// Gives every active stream its minimum in ascending-maximum order, then shares the remainder by
// each stream's headroom (max − min). No hysteresis is applied here.
void SimulcastRateAllocator::DistributeAllocationProportionally(
    DataRate total_bitrate, VideoBitrateAllocation* allocation) {
  int64_t left_total = total_bitrate.bps();
  if (codec_.maxBitrate != 0) left_total = std::min(left_total, KbpsToBps(codec_.maxBitrate));

  if (codec_.numberOfSimulcastStreams == 0) {
    if (codec_.active)
      allocation->SetBitrate(0, 0, ToLayerBps(std::max(KbpsToBps(codec_.minBitrate), left_total)));
    return;
  }

  const std::vector<size_t> order = StreamsByMaxBitrate();
  if (stream_enabled_.empty()) stream_enabled_.assign(order.size(), false);

  // Headroom above the minimum, in kbps, of each stream given its minimum.
  std::vector<int64_t> headroom_kbps(order.size(), -1);
  int64_t headroom_sum_bps = 0;
  bool any_active = false;
  size_t position = 0;
  for (; position < order.size(); ++position) {
    const size_t index = order[position];
    const SimulcastStream& stream = codec_.simulcastStream[index];
    if (!stream.active) continue;
    const int64_t min_bps = KbpsToBps(stream.minBitrate);
    // As in the lowest-first split, the first active stream's minimum raises the budget.
    if (!any_active) left_total = std::max(left_total, min_bps);
    any_active = true;
    // The first unaffordable minimum ends the pass and marks the allocation bandwidth-limited.
    // Streams after it keep headroom −1 and so get no share.
    if (left_total < min_bps) {
      allocation->set_bw_limited(true);
      break;
    }
    allocation->SetBitrate(index, 0, ToLayerBps(min_bps));
    left_total -= min_bps;
    stream_enabled_[index] = true;
    // A stream whose maximum is below its minimum still gets its minimum but no headroom entry, so
    // it takes no part in the sharing.
    if (stream.maxBitrate >= stream.minBitrate) {
      headroom_kbps[index] = static_cast<int64_t>(stream.maxBitrate) - stream.minBitrate;
      headroom_sum_bps += headroom_kbps[index] * 1000;
    }
  }
  if (!any_active) return;
  for (; position < order.size(); ++position) stream_enabled_[order[position]] = false;

  // Both sums are rounded to whole kbps: (x + 500) / 1000, so 349 999 bps becomes 350.
  const double headroom_sum_kbps = static_cast<double>((headroom_sum_bps + 500) / 1000);
  const double left_kbps = static_cast<double>((left_total + 500) / 1000);
  for (size_t index : order) {
    if (headroom_kbps[index] < 0) {
      stream_enabled_[index] = false;
      continue;
    }
    // headroom_sum_bps ≥ 1 means it is a multiple of 1000 of at least 1000, so headroom_sum_kbps
    // is at least 1 and the division below never divides by zero.
    if (left_total < 1 || headroom_sum_bps < 1) continue;
    // Example: minimums 50 and 150 from 550 kbps leave 350. Headroom 150 of 700 gets 150/700·350 =
    // 75 kbps, and 550 of 700 gets 275. Each share is capped at the stream's own headroom.
    const int64_t share_bps = static_cast<int64_t>(static_cast<double>(headroom_kbps[index]) /
                                                   headroom_sum_kbps * left_kbps * 1000);
    const int64_t sum = allocation->GetSpatialLayerSum(index);
    allocation->SetBitrate(index, 0,
                           ToLayerBps(sum + std::min(share_bps, headroom_kbps[index] * 1000)));
  }
}

// A VP8 codec without simulcast takes its count from the VP8 settings; every other case uses the
// stream record. The result lies in 1..kMaxTemporalStreams: 0 becomes 1 and 6 becomes 4, with a
// warning.
int SimulcastRateAllocator::NumTemporalStreams(size_t simulcast_id) const {
  const int count = codec_.codecType == kVideoCodecVP8 && codec_.numberOfSimulcastStreams == 0
                        ? codec_.VP8().numberOfTemporalLayers
                        : codec_.simulcastStream[simulcast_id].numberOfTemporalLayers;
  if (count > static_cast<int>(kMaxTemporalStreams)) {
    RTC_LOG(LS_WARNING) << "Stream " << simulcast_id << " asks for " << count
                        << " temporal layers; allocating to " << kMaxTemporalStreams << ".";
    return kMaxTemporalStreams;
  }
  return std::max(1, count);
}

VideoBitrateAllocation SimulcastRateAllocator::DistributeAllocationToTemporalLayers(
    const VideoBitrateAllocation& layer0_allocation) const {
  VideoBitrateAllocation allocation;
  allocation.set_bw_limited(layer0_allocation.is_bw_limited());
  // At least one pass, so the no-simulcast case, which fills stream 0, is also split.
  const size_t num_streams = std::max<size_t>(1, NumStreams());
  for (size_t simulcast_id = 0; simulcast_id < num_streams; ++simulcast_id) {
    const uint32_t layer0_bps = layer0_allocation.GetBitrate(simulcast_id, 0);
    // Below 1 kbps the value is copied only if it was set, so unset streams stay unset.
    if (layer0_bps < 1000) {
      // Less than a kbps cannot be split; it stays as it is.
      if (layer0_allocation.HasBitrate(simulcast_id, 0))
        allocation.SetBitrate(simulcast_id, 0, layer0_bps);
      continue;
    }
    // Truncated to whole kbps, so from 1500 bps only 1000 reaches the layers.
    const uint32_t target_kbps = layer0_bps / 1000;
    const int num_temporal_streams = NumTemporalStreams(simulcast_id);
    uint32_t layers_kbps[kMaxTemporalStreams] = {};
    // Example at 600 kbps: base min(600, 200) = 200, and layer 1 gets min(600, 1000) − 200 = 400.
    // At 1500 kbps layer 1 gets 800, and the 500 above 1000 kbps are not assigned.
    if (codec_.mode == VideoCodecMode::kScreensharing && legacy_conference_mode_ &&
        simulcast_id == 0) {
      // Conference-mode screen content: a sharp slow base, the rest in the
      // fast layer.
      constexpr uint32_t kBaseLayerMaxKbps = 200;
      constexpr uint32_t kTotalMaxKbps = 1000;
      layers_kbps[0] = std::min(target_kbps, kBaseLayerMaxKbps);
      if (num_temporal_streams > 1) {
        const uint32_t upper = std::min(target_kbps, kTotalMaxKbps);
        if (upper > layers_kbps[0]) layers_kbps[1] = upper - layers_kbps[0];
      }
    } else if (num_temporal_streams == 1) {
      layers_kbps[0] = target_kbps;
    } else {
      uint32_t previous = 0;
      // Each layer gets its cumulative share rounded, minus the previous cumulative value.
      // Example: 3 layers at 300 kbps give cumulative 120, 180, 300, so the layers get 120, 60,
      // 120. The last share is 1.0, so the layers always add up to target_kbps.
      for (int i = 0; i < num_temporal_streams; ++i) {
        const float share = GetTemporalRateAllocation(num_temporal_streams, i, field_trials_);
        const uint32_t cumulative =
            static_cast<uint32_t>(share * static_cast<float>(target_kbps) + 0.5);
        layers_kbps[i] = cumulative - previous;
        previous = cumulative;
        // Stops once the target is reached. Example: 3 layers at 1 kbps give cumulative round(0.4)
        // = 0 and then round(0.6) = 1, so layer 2 is never filled.
        if (cumulative >= target_kbps) break;
      }
    }
    // Zero-kbps layers are not written, so HasBitrate stays false for them.
    for (size_t i = 0; i < kMaxTemporalStreams; ++i) {
      if (layers_kbps[i] != 0) allocation.SetBitrate(simulcast_id, i, layers_kbps[i] * 1000);
    }
  }
  return allocation;
}

// Out-of-range arguments end the process through RTC_CHECK. The base-heavy trial is looked up on
// every call and changes only the three-layer row.
float SimulcastRateAllocator::GetTemporalRateAllocation(int num_layers, int temporal_id,
                                                        const VrtcKeyValueConfig* field_trials) {
  RTC_CHECK_GT(num_layers, 0);
  RTC_CHECK_LE(num_layers, static_cast<int>(kMaxTemporalStreams));
  RTC_CHECK_GE(temporal_id, 0);
  RTC_CHECK_LT(temporal_id, num_layers);
  if (num_layers == 3 && TrialEnabled(field_trials, kBaseHeavyTrial))
    return kBaseHeavy3TlRateAllocation[temporal_id];
  return kLayerRateAllocation[num_layers - 1][temporal_id];
}

}  // namespace vrtc
