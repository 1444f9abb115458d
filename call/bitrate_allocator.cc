/*
 * Splits an estimated transfer rate among registered bitrate observers and tells each one its
 * share. OnTransferRateEstimate stores the estimate, a smoothed loss fraction, the round-trip
 * time, the remote consumers' feedback and the scenario. It then runs Allocate twice over
 * entries_, once for the target rate and once for the stable rate. It builds each observer's
 * update through BaseUpdate and ScaleShares, keeps each observer's media ratio from the protection
 * bitrate the observer returns, counts pauses and may announce whether the media network is
 * available. Allocate chooses one of three strategies: a low-rate fill by minima and resume
 * thresholds, a fill above all maxima, or a priority-weighted split between min and max,
 * optionally capped by what consumers report. Adding or removing observers reallocates from the
 * last estimate and refreshes the aggregate limits passed to the limit observer.
 */
#include "call/bitrate_allocator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

using Entry = BitrateAllocator::ObserverAllocationEntry;

// Estimates and per-stream shares are logged at most once per 5 s.
constexpr int64_t kEstimateLogIntervalMs = 5000;
// An unchanged loss value is left alone for this long before smoothing runs again.
constexpr int64_t kLossSmoothingHoldMs = 900;
// Availability notices are at most 10 s apart; the weak timer cannot start within that window
// either.
constexpr int64_t kAvailabilityNoticeIntervalMs = 10000;
// Streams must stay at or below their minimum for more than this long before the network is
// reported unavailable.
constexpr int64_t kWeakBeforeUnavailableMs = 1000;
// Feedback older than this no longer caps a stream that is added.
constexpr int64_t kFeedbackMaxAgeMs = 4999;
// Floor for a screen stream's effective minimum when its range follows its send rate.
constexpr uint32_t kMinScreenBitrateBps = 200000;
// Network state reported when the estimate carries no loss-based state.
constexpr int32_t kDefaultNetworkState = 2;
// Reported downgrade layers above this are ignored.
constexpr uint16_t kMaxReportedDowngradeLayer = 12;

// Clamps into [0, UINT32_MAX]; a negative or zero rate gives 0.
uint32_t SaturatedBps(DataRate rate) {
  if (rate.bps() <= 0) return 0;
  if (rate.bps() >= static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(rate.bps());
}

// Half away from zero, so -1.5 ms is -2 ms as 1.5 ms is 2 ms.
TimeDelta RoundedToMillis(TimeDelta delta) {
  // Infinite deltas are returned unchanged instead of being rounded. Example: 1500 us gives 2 ms,
  // -1500 us gives -2 ms, and -1499 us gives -1999 / 1000 = -1 ms.
  if (!delta.IsFinite()) return delta;
  const int64_t us = delta.us();
  return TimeDelta::Millis(us >= 0 ? (us + 500) / 1000 : (us - 500) / 1000);
}

// A configured ratio of any size scales a rate without overflowing it.
uint32_t ScaledBps(uint32_t bps, double ratio) {
  const double scaled = bps * ratio;
  // Written as !(scaled > 0) so that NaN gives 0 as well as zero or negative products.
  if (!(scaled > 0)) return 0;
  if (scaled >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(scaled);
}

int64_t SaturatedInt64(double value) {
  // Bounds of about 2^63, the edges of int64_t; values at or beyond them clamp to the limit.
  if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// The feedback cap of one entry: how much of a proposed extra the remote
// consumers' report lets it take on top of its current allocation.
struct CapResult {
  // True when the consumer's rate is below the media part of current plus extra.
  bool capped;
  // Equal to the proposed extra when not capped.
  int64_t allowed_extra;
};

// protected_total is the media part (without protection) of the proposed new total. room is the
// gross rate the consumer's figure allows, minus what the entry already has. Example: ratio 0.8,
// current 300000, extra 200000 gives a protected total of 400000. A consumer at 320000 caps it,
// and room = 320000 / 0.8 - 300000 = 100000, so 100000 of the 200000 is allowed.
CapResult FeedbackCap(double media_ratio, uint32_t consumer_bps, int64_t extra, int64_t current) {
  const int64_t protected_total = SaturatedInt64(media_ratio * static_cast<double>(current + extra));
  if (protected_total < 1 || consumer_bps >= protected_total || media_ratio <= 0)
    return {false, extra};
  const int64_t room =
      SaturatedInt64(static_cast<double>(consumer_bps) / media_ratio - static_cast<double>(current));
  return {true, room >= 1 ? std::min(extra, room) : 0};
}

using ConsumerRates = std::map<BitrateAllocatorObserver*, uint32_t>;

// An observer no consumer reported on counts as 0 bps, which FeedbackCap turns into no room beyond
// the current allocation.
uint32_t ConsumerRateOf(const ConsumerRates& rates, BitrateAllocatorObserver* observer) {
  auto it = rates.find(observer);
  return it == rates.end() ? 0 : it->second;
}

// Entry indices ordered by maximum bitrate, ties in list order.
std::vector<size_t> ByMaxBitrate(const std::vector<Entry>& entries, std::vector<size_t> indices) {
  // Stable so equal maxima keep their list order, which decides who gets the integer remainders.
  std::stable_sort(indices.begin(), indices.end(), [&](size_t a, size_t b) {
    return entries[a].config.max_bitrate_bps < entries[b].config.max_bitrate_bps;
  });
  return indices;
}

// Participants, in ascending max order, each take the pool divided by the number still waiting.
// Any excess over multiplier × max goes back into the pool for the larger ones. Example: 300 over
// maxima 50, 200 and 1000, starting from 0, with multiplier 1: the first gets 100 but keeps 50,
// the second gets 250 / 2 = 125, and the third gets the last 125.
void DistributeEvenly(const std::vector<Entry>& entries, int64_t bitrate, bool include_zero,
                      int multiplier, std::vector<int64_t>* allocation) {
  std::vector<size_t> participants;
  for (size_t i = 0; i < entries.size(); ++i) {
    // With include_zero false, streams currently at 0 take nothing, so a paused stream stays
    // paused.
    if (include_zero || (*allocation)[i] != 0) participants.push_back(i);
  }
  participants = ByMaxBitrate(entries, std::move(participants));
  for (size_t k = 0; k < participants.size(); ++k) {
    const size_t i = participants[k];
    const int64_t share = bitrate / static_cast<int64_t>(participants.size() - k);
    int64_t total = (*allocation)[i] + share;
    bitrate -= share;
    const int64_t limit = static_cast<int64_t>(multiplier) * entries[i].config.max_bitrate_bps;
    if (total > limit) {
      bitrate += total - limit;
      total = limit;
    }
    (*allocation)[i] = total;
  }
}

// Enforced streams get their minimum first, even when that overdraws the pool. Then running and
// paused streams, in that order and in list order, each take their resume threshold if it still
// fits. Whatever remains is spread over every stream that got something, up to its max.
void LowRateAllocation(const std::vector<Entry>& entries, uint32_t rate,
                       std::vector<int64_t>* allocation) {
  int64_t remaining = rate;
  for (size_t i = 0; i < entries.size(); ++i) {
    (*allocation)[i] = entries[i].config.enforce_min_bitrate ? entries[i].config.min_bitrate_bps : 0;
    remaining -= (*allocation)[i];
  }
  // Streams that are running keep running before paused ones resume.
  if (remaining > 0) {
    for (size_t i = 0; i < entries.size(); ++i) {
      // Enforced streams already hold their minimum, and paused ones wait for the next pass.
      if (entries[i].config.enforce_min_bitrate || entries[i].LastAllocatedBitrate() == 0) continue;
      const int64_t threshold = entries[i].ResumeThreshold();
      if (remaining >= threshold) {
        (*allocation)[i] = threshold;
        remaining -= threshold;
      }
    }
  }
  if (remaining > 0) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].LastAllocatedBitrate() != 0) continue;
      const int64_t threshold = entries[i].ResumeThreshold();
      if (remaining >= threshold) {
        (*allocation)[i] = threshold;
        remaining -= threshold;
      }
    }
  }
  if (remaining > 0) DistributeEvenly(entries, remaining, /*include_zero=*/false, 1, allocation);
}

// Each entry first gets its max, or what its consumer allows (never below its min) when the
// feedback caps it. The rest is spread in ascending max order; each share is capped by feedback
// again and limited to twice the max.
void MaxAllocationWithFeedback(const std::vector<Entry>& entries, uint32_t rate,
                               const ConsumerRates& consumers, std::vector<int64_t>* allocation) {
  int64_t remaining = rate;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const CapResult cap = FeedbackCap(entry.media_ratio, ConsumerRateOf(consumers, entry.observer),
                                      entry.config.max_bitrate_bps, 0);
    (*allocation)[i] = cap.capped ? std::max<int64_t>(cap.allowed_extra, entry.config.min_bitrate_bps)
                                  : entry.config.max_bitrate_bps;
    remaining -= (*allocation)[i];
  }
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  order = ByMaxBitrate(entries, std::move(order));
  for (size_t k = 0; k < order.size(); ++k) {
    const Entry& entry = entries[order[k]];
    int64_t& current = (*allocation)[order[k]];
    // The min floors can overdraw the pool; a negative pool hands out nothing.
    const int64_t share = std::max<int64_t>(remaining, 0) / static_cast<int64_t>(order.size() - k);
    const CapResult cap =
        FeedbackCap(entry.media_ratio, ConsumerRateOf(consumers, entry.observer), share, current);
    current += cap.allowed_extra;
    remaining -= cap.allowed_extra;
    // The same double-max limit as the path without feedback.
    const int64_t limit = 2 * static_cast<int64_t>(entry.config.max_bitrate_bps);
    if (current > limit) {
      remaining += current - limit;
      current = limit;
    }
  }
}

// Priority weight order for the relative distribution; a zero or negative
// weight takes nothing from the weighted share and sorts last.
double CapacityPerPriority(int64_t capacity, double priority) {
  // Also catches NaN, so a bad weight sorts last.
  if (!(priority > 0)) return std::numeric_limits<double>::infinity();
  return static_cast<double>(capacity) / priority;
}

double WeightedShare(double priority, double priority_sum, int64_t remaining) {
  // Once no positive weight remains, shares are zero.
  if (!(priority_sum > 0)) return 0;
  return priority / priority_sum * static_cast<double>(remaining);
}

// Everyone starts at min, and the pool is rate minus the sum of minima, which Allocate keeps at
// zero or more. First, in list order, each stream is raised towards its priority bitrate. Then the
// streams are sorted by spare capacity per unit of weight, and each takes its weighted share of
// what is left.
void NormalAllocation(const std::vector<Entry>& entries, uint32_t rate, int64_t sum_min,
                      const ConsumerRates* consumers, std::vector<int64_t>* allocation) {
  std::vector<int64_t> capacity(entries.size());
  int64_t remaining = static_cast<int64_t>(rate) - sum_min;
  for (size_t i = 0; i < entries.size(); ++i) {
    (*allocation)[i] = entries[i].config.min_bitrate_bps;
    capacity[i] = static_cast<int64_t>(entries[i].config.max_bitrate_bps) -
                  entries[i].config.min_bitrate_bps;
  }
  auto cap_of = [&](size_t i, int64_t extra) {
    return FeedbackCap(entries[i].media_ratio, ConsumerRateOf(*consumers, entries[i].observer),
                       extra, (*allocation)[i]);
  };

  for (size_t i = 0; i < entries.size(); ++i) {
    const int64_t margin = entries[i].config.priority_bitrate_bps - (*allocation)[i];
    // Skips streams already at their priority bitrate, and all streams once the pool is empty.
    if (margin < 1 || remaining <= 0) continue;
    int64_t extra = std::min(margin, remaining);
    // Content type 0 is never capped by feedback, matching BaseUpdate, which gives it no feedback
    // fields.
    if (consumers != nullptr && entries[i].config.content_type != 0) {
      const CapResult cap = cap_of(i, extra);
      // Capped with nothing allowed skips the stream; otherwise it takes what the cap allows,
      // which is the whole extra when uncapped.
      if (cap.capped && cap.allowed_extra < 1) continue;
      extra = cap.allowed_extra;
    }
    (*allocation)[i] += extra;
    capacity[i] -= extra;
    remaining -= extra;
  }
  if (remaining == 0) return;

  std::vector<size_t> order(entries.size());
  double priority_sum = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    order[i] = i;
    priority_sum += entries[i].config.bitrate_priority;
  }
  // Ascending capacity per weight puts the streams that fill up soonest first. Once one does not
  // fill, no later one can: share_i < capacity_i gives remaining / sum < capacity_i / p_i <=
  // capacity_j / p_j.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return CapacityPerPriority(capacity[a], entries[a].config.bitrate_priority) <
           CapacityPerPriority(capacity[b], entries[b].config.bitrate_priority);
  });

  if (consumers == nullptr) {
    for (size_t k = 0; k < order.size(); ++k) {
      const size_t i = order[k];
      const double priority = entries[i].config.bitrate_priority;
      const double share = WeightedShare(priority, priority_sum, remaining);
      // Example: pool 600, A with weight 1 and capacity 100, B with weight 2 and capacity 1000.
      // A's share of 200 fills it (+100), leaving 500 and a weight sum of 2; B's share of 500 is
      // below 1000, so B gets +500.
      if (share < static_cast<double>(capacity[i])) {
        // All the rest split the same pool by weight at once; by the sort order none of them
        // exceeds its capacity.
        for (size_t r = k; r < order.size(); ++r) {
          const size_t j = order[r];
          (*allocation)[j] = SaturatedInt64(
              WeightedShare(entries[j].config.bitrate_priority, priority_sum, remaining) +
              static_cast<double>((*allocation)[j]));
        }
        return;
      }
      (*allocation)[i] += capacity[i];
      remaining -= capacity[i];
      priority_sum -= priority;
    }
    return;
  }

  for (size_t i : order) {
    const double priority = entries[i].config.bitrate_priority;
    const double share = WeightedShare(priority, priority_sum, remaining);
    if (entries[i].config.content_type != 0) {
      const int64_t proposed =
          SaturatedInt64(std::min(share, static_cast<double>(capacity[i])));
      const CapResult cap = cap_of(i, proposed);
      // A capped stream that may take nothing keeps its weight in priority_sum, so later shares
      // stay smaller and the difference is left for the final pass.
      if (cap.capped) {
        if (cap.allowed_extra >= 1) {
          (*allocation)[i] += cap.allowed_extra;
          remaining -= cap.allowed_extra;
          priority_sum -= priority;
        }
        continue;
      }
    }
    if (share >= static_cast<double>(capacity[i])) {
      (*allocation)[i] += capacity[i];
      remaining -= capacity[i];
    } else {
      // What the stream actually got leaves the pool: the share and the
      // allocation can round to one more together than the share alone.
      const int64_t before = (*allocation)[i];
      (*allocation)[i] = SaturatedInt64(share + static_cast<double>(before));
      remaining -= (*allocation)[i] - before;
    }
    priority_sum -= priority;
  }
  // What capped streams left goes to whoever can still take it.
  for (size_t i : order) {
    if (remaining <= 0) break;
    const int64_t max = entries[i].config.max_bitrate_bps;
    if ((*allocation)[i] >= max) continue;
    const int64_t extra = std::min(remaining, max - (*allocation)[i]);
    const CapResult cap = cap_of(i, extra);
    (*allocation)[i] += cap.allowed_extra;
    remaining -= cap.allowed_extra;
  }
}

}  // namespace

int64_t BitrateAllocator::ObserverAllocationEntry::LastAllocatedBitrate() const {
  // -1 means never allocated: a new stream is treated as running at its minimum.
  return allocated_bitrate_bps == -1 ? config.min_bitrate_bps : allocated_bitrate_bps;
}

int64_t BitrateAllocator::ObserverAllocationEntry::ResumeThreshold() const {
  // Example: min 300000 while paused gives 300000 + max(30000, 20000) = 330000. With media_ratio
  // 0.8 the result is 330000 + 330000 × 0.2 = 396000, which adds room for protection.
  int64_t bitrate = config.min_bitrate_bps;
  // A paused stream must see some headroom before it comes back, or it would
  // flap between paused and running on every estimate.
  if (LastAllocatedBitrate() == 0)
    bitrate += std::max<int64_t>(static_cast<int64_t>(config.min_bitrate_bps * 0.1), 20000);
  if (media_ratio > 0 && media_ratio < 1)
    return static_cast<int64_t>(bitrate + bitrate * (1 - media_ratio));
  return bitrate;
}

BitrateAllocator::Allocation BitrateAllocator::Allocate(
    const std::vector<ObserverAllocationEntry>& entries, uint32_t rate,
    std::vector<RemoteConsumerFeedback>* feedback) {
  Allocation result;
  // No entries gives an empty map; a zero rate maps every observer to 0.
  if (entries.empty()) return result;
  if (rate == 0) {
    for (const Entry& entry : entries) result[entry.observer] = 0;
    return result;
  }
  // Every consumer's report without the redundancy it expects; the records
  // keep the figure for the updates even when the rate is too low to use it.
  const bool with_feedback = feedback != nullptr && !feedback->empty();
  ConsumerRates consumers;
  if (with_feedback) {
    for (RemoteConsumerFeedback& record : *feedback) {
      const double fec = record.expected_fec_ratio;
      // Equals bitrate × 100 / (fec + 100); for example 500000 with fec 25 gives 400000.
      record.fec_adjusted_bitrate_bps =
          static_cast<uint32_t>((1 - fec / (fec + 100)) * static_cast<double>(record.bitrate_bps));
      auto it = consumers.find(record.observer);
      // Several records for one observer keep the highest adjusted rate.
      if (it == consumers.end() || record.fec_adjusted_bitrate_bps > it->second)
        consumers[record.observer] = record.fec_adjusted_bitrate_bps;
    }
  }

  // 64-bit sums: a few streams with maxima near 2^32 must not wrap.
  int64_t sum_min = 0;
  int64_t sum_max = 0;
  for (const Entry& entry : entries) {
    sum_min += entry.config.min_bitrate_bps;
    sum_max += entry.config.max_bitrate_bps;
  }
  std::vector<int64_t> allocation(entries.size(), 0);
  // Even when the rate covers all minima, an even split of the surplus must lift every stream to
  // its resume threshold. Example: two streams with min 100000, one of them paused (threshold
  // 120000 at ratio 1), and rate 230000: 100000 + 15000 is below 120000, so the low-rate path
  // runs.
  bool enough_for_all = rate >= sum_min;
  if (enough_for_all) {
    const int64_t extra = (rate - sum_min) / static_cast<int64_t>(entries.size());
    for (const Entry& entry : entries) {
      if (entry.config.min_bitrate_bps + extra < entry.ResumeThreshold()) {
        enough_for_all = false;
        break;
      }
    }
  }
  if (!enough_for_all) {
    LowRateAllocation(entries, rate, &allocation);
  } else if (rate > sum_max) {
    if (with_feedback) {
      MaxAllocationWithFeedback(entries, rate, consumers, &allocation);
    } else {
      for (size_t i = 0; i < entries.size(); ++i) allocation[i] = entries[i].config.max_bitrate_bps;
      // Without feedback every stream starts at its max, and the surplus is spread evenly up to
      // twice each max.
      DistributeEvenly(entries, rate - sum_max, /*include_zero=*/true, 2, &allocation);
    }
  } else {
    NormalAllocation(entries, rate, sum_min, with_feedback ? &consumers : nullptr, &allocation);
  }
  // Each entry gets a key, so callers can use at() for any observer in entries.
  for (size_t i = 0; i < entries.size(); ++i) result[entries[i].observer] = allocation[i];
  return result;
}

// A null config or clock falls back to the global instance or the system clock. The switches are
// copied once here, so later changes to those five fields are not seen; other config fields such
// as ScreenBitrateAllocRatio are read live.
BitrateAllocator::BitrateAllocator(LimitObserver* limit_observer, const VexoGlobalConfig* config,
                                   const Clock* clock)
    : limit_observer_(limit_observer),
      config_(config != nullptr ? config : VexoGlobalConfig::GetInstance()),
      clock_(clock != nullptr ? clock : Clock::SystemInstance()),
      switches_{config_->EnableStreamPauseProbe, config_->EnableAudioAllocateBitrate,
                config_->EnableSmoothLoss != 0, config_->EnableScreenSpecificBitrateAlloc,
                config_->ScreenSpecificBitrateAllocFactor} {}

BitrateAllocator::~BitrateAllocator() {
  // Records the pause count once, when the allocator is destroyed.
  if (MetricsHistogram* histogram =
          GetCountsHistogram("VRTC.Call.NumberOfPauseEvents", 1, 100, 50)) {
    histogram->Add(pause_event_count_);
  }
}

void BitrateAllocator::SetMediaNetworkObserver(MediaNetworkObserver* observer) {
  // Stored atomically and loaded atomically in OnTransferRateEstimate.
  media_network_observer_.store(observer);
}

void BitrateAllocator::UpdateStartRate(uint32_t start_bitrate_bps) {
  // Seeds the rate GetStartBitrate divides until a non-zero estimate replaces it.
  last_non_zero_target_bps_ = start_bitrate_bps;
}

void BitrateAllocator::SmoothLoss(float loss_ratio, int64_t now_ms) {
  const float scaled = loss_ratio * 255;
  // Maps the ratio onto 0..255; NaN or non-positive values give 0 and 1 or more gives 255.
  const int fresh = !(scaled > 0) ? 0 : (scaled >= 255 ? 255 : static_cast<int>(scaled));
  if (!switches_.smooth_loss) {
    last_loss_fraction_ = static_cast<uint8_t>(fresh);
    return;
  }
  const int old = last_loss_fraction_;
  if (last_loss_smoothing_ms_ == 0) last_loss_smoothing_ms_ = now_ms;
  // A fresh value equal to the smoothed one would blend to the same value; within the hold even
  // the timestamp stays.
  if (fresh == old && now_ms - last_loss_smoothing_ms_ < kLossSmoothingHoldMs) return;
  last_loss_fraction_ = SmoothedLossFraction(last_loss_fraction_, static_cast<uint8_t>(fresh));
  last_loss_smoothing_ms_ = now_ms;
}

uint8_t BitrateAllocator::SmoothedLossFraction(uint8_t old_fraction, uint8_t fresh_fraction) {
  // Loss is taken up quickly and let go slowly, so protection does not drop
  // after one good report.
  const int old = old_fraction;
  const int fresh = fresh_fraction;
  // Example: old 0 and fresh 80 give (80 + 0) / 8 = 10; old 80 and fresh 0 give (0 + 400) / 8 =
  // 50.
  return static_cast<uint8_t>(fresh >= old ? (fresh + 7 * old) / 8 : (3 * fresh + 5 * old) / 8);
}

bool BitrateAllocator::ScreenSpecific(const ObserverAllocationEntry& entry) const {
  // Content type 2 is the screen type this allocator treats specially.
  return switches_.screen_specific && entry.config.content_type == 2;
}

bool BitrateAllocator::ScreenRatioApplies(const ObserverAllocationEntry& entry) const {
  // The same condition as the scaling in AddObserver; the ratio path and the screen-specific path
  // can both apply to one entry.
  return !switches_.audio_allocate_bitrate && config_->ScreenBitrateAllocRatio > 0 &&
         entry.config.content_type == 2;
}

// Takes the current send rate times 1.1, with a floor of 200000. Example: sending 150000 gives
// 165000, which the floor raises to 200000. With a configured min of 300000 and factor 2, the
// range becomes 200000..400000, capped at the configured max.
void BitrateAllocator::ApplyScreenLimits(ObserverAllocationEntry* entry) const {
  uint32_t send_bps = 0;
  entry->observer->GetCurrentSendBitrate(&send_bps);
  const double scaled = static_cast<double>(static_cast<float>(send_bps)) * 1.1;
  const uint32_t current =
      std::max(kMinScreenBitrateBps,
               static_cast<uint32_t>(std::min(scaled, static_cast<double>(UINT32_MAX))));
  if (current < entry->configured_min_bitrate_bps) {
    // A screen that sends little needs little: its range follows what it sends.
    entry->config.min_bitrate_bps = current;
    const double widened = switches_.screen_factor * current;
    entry->config.max_bitrate_bps = static_cast<uint32_t>(
        std::max(0.0, std::min(widened, static_cast<double>(entry->configured_max_bitrate_bps))));
  } else {
    entry->config.min_bitrate_bps = entry->configured_min_bitrate_bps;
    entry->config.max_bitrate_bps = entry->configured_max_bitrate_bps;
  }
}

int64_t BitrateAllocator::MapScreenAllocation(const ObserverAllocationEntry& entry,
                                              int64_t allocation) const {
  // A paused screen stays paused, and one below its effective minimum gets
  // the configured minimum rather than a wrapped difference.
  if (allocation <= 0) return 0;
  const int64_t min = entry.config.min_bitrate_bps;
  const int64_t max = entry.config.max_bitrate_bps;
  // A collapsed range gives its effective minimum.
  if (min >= max) return min;
  if (allocation < min) return entry.configured_min_bitrate_bps;
  const int64_t span = static_cast<int64_t>(entry.configured_max_bitrate_bps) -
                       entry.configured_min_bitrate_bps;
  // The position in the effective range maps linearly onto the configured range. Example:
  // effective 200000..400000, configured 300000..1500000, allocation 300000: position 0.5 gives
  // 300000 + 600000 = 900000. Positions above 1 are clipped to the configured max.
  const float position = static_cast<float>(allocation - min) / static_cast<float>(max - min);
  const int64_t mapped =
      entry.configured_min_bitrate_bps + SaturatedInt64(position * static_cast<float>(span));
  return std::min<int64_t>(mapped, entry.configured_max_bitrate_bps);
}

bool BitrateAllocator::FeedbackUsable() const {
  // Feedback is used only in scenarios 1 and 2, and the enabling flag is read live.
  return config_->EnableE2eBitrateAllocate && !feedback_.empty() &&
         (scenario_ == 1 || scenario_ == 2);
}

AllocatedRateUpdate BitrateAllocator::BaseUpdate(const ObserverAllocationEntry& entry,
                                                 bool with_feedback, int32_t network_state) const {
  AllocatedRateUpdate update;
  // Fraction out of 256, so the 255 maximum reads as just under 1.
  update.packet_loss_ratio = last_loss_fraction_ / 256.0;
  update.round_trip_time = last_rtt_;
  update.bwe_period = last_bwe_period_;
  update.network_state = network_state;
  update.remote_feedback_present = with_feedback;
  if (!with_feedback || entry.config.content_type == 0) return update;
  bool first = true;
  // Over this observer's records: distinct non-negative layers in first-seen order, the largest
  // downgrade layer up to 12, and the least and greatest adjusted consumer rates clipped to
  // INT32_MAX. scenario is set only when at least one record matches.
  for (const RemoteConsumerFeedback& record : feedback_) {
    if (record.observer != entry.observer) continue;
    auto add_layer = [](int16_t layer, std::vector<uint16_t>* layers) {
      if (layer < 0) return;
      const uint16_t value = static_cast<uint16_t>(layer);
      if (std::find(layers->begin(), layers->end(), value) == layers->end())
        layers->push_back(value);
    };
    add_layer(record.spatial_layer, &update.remote_spatial_layers);
    add_layer(record.temporal_layer, &update.remote_temporal_layers);
    if (record.max_downgrade_layer <= kMaxReportedDowngradeLayer &&
        record.max_downgrade_layer > update.max_downgrade_layer)
      update.max_downgrade_layer = record.max_downgrade_layer;
    const int32_t consumer_bps =
        static_cast<int32_t>(std::min<uint32_t>(record.fec_adjusted_bitrate_bps, INT32_MAX));
    if (first || consumer_bps < update.remote_min_bitrate_bps)
      update.remote_min_bitrate_bps = consumer_bps;
    if (first || consumer_bps > update.remote_max_bitrate_bps)
      update.remote_max_bitrate_bps = consumer_bps;
    first = false;
    update.scenario = static_cast<int32_t>(scenario_);
  }
  return update;
}

// Returns the rate the media ratio is measured against: the raw target, or the mapped one for
// screen-specific entries.
int64_t BitrateAllocator::ScaleShares(const ObserverAllocationEntry& entry, int64_t target,
                                      int64_t stable, AllocatedRateUpdate* update) const {
  int64_t target_share = target;
  int64_t stable_share = stable;
  if (ScreenRatioApplies(entry)) {
    // The screen was allocated against its scaled-down limits; it gets the
    // full-size figure back.
    const double ratio = config_->ScreenBitrateAllocRatio;
    // Undoes the scaling from AddObserver: with a ratio of 0.5, an allocation of 400000 is
    // reported as 800000.
    target_share = SaturatedInt64(std::round(static_cast<double>(target) / ratio));
    stable_share = SaturatedInt64(std::round(static_cast<double>(stable) / ratio));
  }
  int64_t media_base = target;
  if (ScreenSpecific(entry)) {
    // When both paths apply, the mapping starts from the raw target and replaces the ratio result.
    target_share = MapScreenAllocation(entry, target);
    stable_share = MapScreenAllocation(entry, stable);
    media_base = target_share;
  }
  update->target_bitrate = DataRate::BitsPerSec(target_share);
  update->stable_target_bitrate = DataRate::BitsPerSec(stable_share);
  return media_base;
}

void BitrateAllocator::OnTransferRateEstimate(const TargetTransferRate& estimate,
                                              const std::vector<RemoteConsumerFeedback>* feedback,
                                              uint32_t scenario) {
  last_target_bps_ = SaturatedBps(estimate.target_rate);
  last_stable_target_bps_ = SaturatedBps(estimate.stable_target_rate);
  if (last_target_bps_ != 0) last_non_zero_target_bps_ = last_target_bps_;
  // Uses the estimate's time rounded to ms, or the clock when the time is not finite.
  const int64_t now_ms = estimate.at_time.IsFinite() ? (estimate.at_time.us() + 500) / 1000
                                                     : clock_->NowMs();
  SmoothLoss(estimate.network_estimate.loss_rate_ratio, now_ms);
  last_rtt_ = RoundedToMillis(estimate.network_estimate.round_trip_time);
  last_bwe_period_ = RoundedToMillis(estimate.network_estimate.bwe_period);
  // A null feedback pointer keeps the previous records.
  if (feedback != nullptr) feedback_ = *feedback;
  scenario_ = scenario;
  last_estimate_ms_ = now_ms;

  const bool log_estimate = now_ms > last_estimate_log_ms_ + kEstimateLogIntervalMs;
  if (log_estimate) {
    RTC_LOG(LS_INFO) << "[allocator] Current BWE:" << last_target_bps_
                     << ", stable BWE:" << last_stable_target_bps_ << ", scenario:" << scenario_;
    last_estimate_log_ms_ = now_ms;
  }
  if (switches_.screen_specific) {
    for (Entry& entry : entries_) {
      if (entry.config.content_type == 2) {
        ApplyScreenLimits(&entry);
        // Only the first screen entry has its limits refreshed.
        break;
      }
    }
  }

  const bool use_feedback = FeedbackUsable();
  std::vector<RemoteConsumerFeedback>* consumers = use_feedback ? &feedback_ : nullptr;
  // Both calls rewrite the same adjusted rates in feedback_ from the same inputs.
  const Allocation target_allocation = Allocate(entries_, last_target_bps_, consumers);
  const Allocation stable_allocation = Allocate(entries_, last_stable_target_bps_, consumers);
  const int32_t network_state =
      estimate.network_estimate.loss_based_state.value_or(kDefaultNetworkState);

  bool all_at_max = true;
  bool any_at_or_below_min = false;
  bool any_paused = false;
  for (Entry& entry : entries_) {
    const int64_t allocated = target_allocation.at(entry.observer);
    AllocatedRateUpdate update = BaseUpdate(entry, use_feedback, network_state);
    if (log_estimate) {
      RTC_LOG(LS_INFO) << "[allocator] content_type:" << entry.config.content_type
                       << ", targetBr:" << allocated
                       << ", stable_br:" << stable_allocation.at(entry.observer)
                       << ", e2e_feedback:" << use_feedback
                       << ", remote_fb minBr:" << update.remote_min_bitrate_bps
                       << ", remote_fb maxBr:" << update.remote_max_bitrate_bps;
    }
    const int64_t media_base =
        ScaleShares(entry, allocated, stable_allocation.at(entry.observer), &update);
    // The value returned is the observer's protection bitrate.
    const uint32_t protection_bps = entry.observer->OnBitrateUpdated(update);

    // The availability aggregates cover only pause-eligible entries while probing is on.
    if (switches_.pause_probe && entry.config.pause_eligible) {
      const bool paused = entry.observer->IsPaused();
      RTC_LOG(LS_SENSITIVE) << "[allocator] observer " << static_cast<const void*>(entry.observer)
                            << " max:" << entry.config.max_bitrate_bps
                            << " min:" << entry.config.min_bitrate_bps << " paused:" << paused
                            << " allocated:" << allocated << " target:" << last_target_bps_;
      all_at_max = all_at_max && allocated >= entry.config.max_bitrate_bps;
      any_at_or_below_min = any_at_or_below_min || allocated <= entry.config.min_bitrate_bps;
      any_paused = any_paused || paused;
    }

    const int64_t previous = entry.allocated_bitrate_bps;
    // Transitions are counted only under a non-zero estimate. A never-allocated entry (-1) going
    // to 0 is logged as an initial pause and is not counted.
    if (allocated > 0 && previous == 0) {
      if (last_target_bps_ != 0) ++pause_event_count_;
      RTC_LOG(LS_INFO) << "Resuming observer " << static_cast<const void*>(entry.observer)
                       << ", configured min bitrate " << entry.config.min_bitrate_bps
                       << ", current allocation " << allocated << " and protection bitrate "
                       << protection_bps;
    } else if (allocated == 0 && previous != 0) {
      if (previous > 0 && last_target_bps_ != 0) ++pause_event_count_;
      RTC_LOG(LS_INFO) << (previous > 0 ? "Pausing observer " : "Init Pausing observer ")
                       << static_cast<const void*>(entry.observer)
                       << " with configured min bitrate " << entry.config.min_bitrate_bps
                       << " and current estimate of " << last_target_bps_
                       << " and protection bitrate "
                       << static_cast<int64_t>((1 - entry.media_ratio) *
                                               entry.config.min_bitrate_bps);
    }
    // The share of the media base not spent on protection: 500000 with 100000 of protection gives
    // 0.8. A zero allocation keeps the old ratio for ResumeThreshold.
    if (allocated > 0) {
      entry.media_ratio = protection_bps == 0 || media_base <= 0
                              ? 1.0
                              : static_cast<double>(media_base - protection_bps) / media_base;
    }
    entry.allocated_bitrate_bps = allocated;
  }

  MediaNetworkObserver* network_observer = media_network_observer_.load();
  if (network_observer != nullptr && switches_.pause_probe &&
      now_ms > last_availability_notice_ms_ + kAvailabilityNoticeIntervalMs) {
    // No eligible stream is at or below its minimum: the weak timer is cleared, and the network is
    // announced available only when all are at max and some observer reports itself paused.
    if (!any_at_or_below_min) {
      weak_since_ms_ = 0;
      if (all_at_max && any_paused) {
        network_observer->OnMediaNetworkAvailable(true);
        network_unavailable_ = false;
        last_availability_notice_ms_ = now_ms;
        RTC_LOG(LS_INFO) << "[allocator] media network available again";
      }
    } else if (any_paused) {
      // A stream that paused itself says nothing about the network.
    } else if (weak_since_ms_ == 0) {
      weak_since_ms_ = now_ms;
      RTC_LOG(LS_INFO) << "[allocator] media network weak since " << now_ms;
    } else if (now_ms > weak_since_ms_ + kWeakBeforeUnavailableMs) {
      weak_since_ms_ = 0;
      last_availability_notice_ms_ = now_ms;
      network_unavailable_ = true;
      network_observer->OnMediaNetworkAvailable(false);
      RTC_LOG(LS_INFO) << "[allocator] media network unavailable";
    }
  }

  // Runs last, after every entry has its new allocated_bitrate_bps.
  UpdateAllocationLimits();
}

void BitrateAllocator::AddObserver(BitrateAllocatorObserver* observer,
                                   MediaStreamAllocationConfig config) {
  // The public overload always notifies.
  AddObserver(observer, config, /*update=*/true);
}

void BitrateAllocator::AddObserver(BitrateAllocatorObserver* observer,
                                   MediaStreamAllocationConfig config, bool update) {
  // The caller's unscaled range, kept for the screen-specific mapping and limits.
  const uint32_t caller_min = config.min_bitrate_bps;
  const uint32_t caller_max = config.max_bitrate_bps;
  const double ratio = config_->ScreenBitrateAllocRatio;
  if (!switches_.audio_allocate_bitrate && ratio > 0 && config.content_type == 2) {
    config.min_bitrate_bps = ScaledBps(config.min_bitrate_bps, ratio);
    config.max_bitrate_bps = ScaledBps(config.max_bitrate_bps, ratio);
  }
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [observer](const Entry& e) { return e.observer == observer; });
  const bool known = it != entries_.end();
  Entry* entry = nullptr;
  if (known) {
    entry = &*it;
    // A known observer keeps its media ratio and last allocation; only its config changes.
    entry->config = config;
  } else {
    entries_.push_back(Entry{observer, config});
    entry = &entries_.back();
  }
  if (ScreenSpecific(*entry)) {
    entry->configured_min_bitrate_bps = caller_min;
    entry->configured_max_bitrate_bps = caller_max;
    ApplyScreenLimits(entry);
  }
  RTC_LOG(LS_INFO) << (known ? "Updating observer " : "Adding observer ")
                   << static_cast<const void*>(observer)
                   << " bitrate_priority:" << entry->config.bitrate_priority
                   << " enforce_min_bitrate:" << entry->config.enforce_min_bitrate
                   << " pad_up_bitrate_bps:" << entry->config.pad_up_bitrate_bps
                   << " max_bitrate_bps:" << entry->config.max_bitrate_bps
                   << " min_bitrate_bps:" << entry->config.min_bitrate_bps
                   << " content_type:" << entry->config.content_type;

  // Reallocates everyone only after a non-zero target; feedback counts only if the last estimate
  // is at most 4999 ms old.
  if (update && last_target_bps_ > 0) {
    const bool use_feedback =
        FeedbackUsable() && clock_->NowMs() - last_estimate_ms_ <= kFeedbackMaxAgeMs;
    std::vector<RemoteConsumerFeedback>* consumers = use_feedback ? &feedback_ : nullptr;
    const Allocation target_allocation = Allocate(entries_, last_target_bps_, consumers);
    const Allocation stable_allocation = Allocate(entries_, last_stable_target_bps_, consumers);
    for (Entry& e : entries_) {
      const int64_t allocated = target_allocation.at(e.observer);
      AllocatedRateUpdate rate_update = BaseUpdate(e, use_feedback, kDefaultNetworkState);
      ScaleShares(e, allocated, stable_allocation.at(e.observer), &rate_update);
      const uint32_t protection_bps = e.observer->OnBitrateUpdated(rate_update);
      e.allocated_bitrate_bps = allocated;
      if (allocated > 0) {
        // Here the ratio uses the raw allocation, where the estimate path uses ScaleShares'
        // result.
        e.media_ratio = protection_bps == 0
                            ? 1.0
                            : static_cast<double>(allocated - protection_bps) / allocated;
      }
    }
  } else if (update) {
    // Before any estimate, only this observer is told, with the base fields and default rates.
    AllocatedRateUpdate rate_update = BaseUpdate(*entry, /*with_feedback=*/false,
                                                 kDefaultNetworkState);
    observer->OnBitrateUpdated(rate_update);
  }
  UpdateAllocationLimits();
}

void BitrateAllocator::RemoveObserver(BitrateAllocatorObserver* observer) {
  RTC_LOG(LS_INFO) << "Removing observer " << static_cast<const void*>(observer);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [observer](const Entry& e) { return e.observer == observer; });
  // An unknown observer changes nothing, and the limits are not recomputed.
  if (it == entries_.end()) return;
  entries_.erase(it);
  UpdateAllocationLimits();
}

int BitrateAllocator::GetStartBitrate(BitrateAllocatorObserver* observer) const {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [observer](const Entry& e) { return e.observer == observer; });
  if (it == entries_.end())
    return static_cast<int>(last_non_zero_target_bps_ / (entries_.size() + 1));
  if (it->allocated_bitrate_bps == -1)
    return static_cast<int>(last_non_zero_target_bps_ / entries_.size());
  // A stream's own last allocation, which may be 0 while paused.
  return static_cast<int>(it->allocated_bitrate_bps);
}

void BitrateAllocator::UpdateAllocationLimits() {
  int64_t min_bps = 0;
  int64_t max_bps = 0;
  int64_t padding_bps = 0;
  for (const Entry& entry : entries_) {
    const bool screen = ScreenSpecific(entry);
    int64_t padding = entry.config.pad_up_bitrate_bps;
    if (entry.config.enforce_min_bitrate) {
      // Screen-specific entries count the caller's configured range rather than the effective one.
      min_bps += screen ? entry.configured_min_bitrate_bps : entry.config.min_bitrate_bps;
    } else if (entry.allocated_bitrate_bps == 0) {
      // Probe up to what a paused stream needs to resume.
      padding = std::max(padding, entry.ResumeThreshold());
    }
    padding_bps += padding;
    max_bps += screen ? entry.configured_max_bitrate_bps : entry.config.max_bitrate_bps;
  }
  AllocationLimits limits;
  limits.min_allocatable_rate = DataRate::BitsPerSec(min_bps);
  limits.max_allocatable_rate = DataRate::BitsPerSec(max_bps);
  limits.max_padding_rate = DataRate::BitsPerSec(padding_bps);
  // The limit observer is called only when one of the three figures changes.
  if (limits.min_allocatable_rate == current_limits_.min_allocatable_rate &&
      limits.max_allocatable_rate == current_limits_.max_allocatable_rate &&
      limits.max_padding_rate == current_limits_.max_padding_rate)
    return;
  current_limits_ = limits;
  RTC_LOG(LS_INFO) << "UpdateAllocationLimits : total_requested_min_bitrate: "
                   << limits.min_allocatable_rate
                   << ", total_requested_padding_bitrate: " << limits.max_padding_rate
                   << ", total_requested_max_bitrate: " << limits.max_allocatable_rate;
  if (limit_observer_ != nullptr) limit_observer_->OnAllocationLimitsChanged(limits);
}

}  // namespace vrtc
