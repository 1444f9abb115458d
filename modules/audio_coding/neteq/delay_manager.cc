/*
 * Estimates how much audio the jitter buffer should hold, as a target level in Q8 packets (256 is
 * one packet). Update takes the arrival time from a tick-timer stopwatch and the packet length
 * from RTP timestamp and sequence steps. It corrects for losses and late packets, feeds in-order
 * delays to delay_history_ and puts the resulting relative delay into 20 ms histogram buckets.
 * CalculateTargetLevel turns the histogram quantile into packets, and LimitTargetLevel then clamps
 * it by the minimum, maximum and buffer bounds. The delay setters only recompute
 * effective_minimum_delay_ms_, which takes effect at the next Update.
 */
#include "modules/audio_coding/neteq/delay_manager.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/logging.h"
#include "rtc_base/numerics/safe_conversions.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {

namespace {

// Upper bound for SetBaseMinimumDelay, and the fallback in MinimumDelayUpperBound when the buffer
// duration or maximum delay is unknown.
constexpr int kMaxBaseMinimumDelayMs = 10000;
// 100 buckets of 20 ms cover relative delays of 0 to 1999 ms; longer delays are not added to the
// histogram.
constexpr int kDelayBuckets = 100;
constexpr int kBucketSizeMs = 20;
constexpr int kMaxReorderedPackets = 20;
constexpr int kQuarteringPeriod = 100;  // Calm packets before the one cut.
// An inter-arrival of more than this many packets breaks the calm run and restarts the shared
// count.
constexpr int kCalmIatPackets = 8;

// Counts calm packets (inter-arrival time of at most 8 packets) across all
// delay managers of the process; at 100 the next target is quartered once.
// Jitter buffers of different streams update it from different threads.
std::atomic<int> g_calm_packet_count{0};

// Wrap-aware comparison: a forward step of less than half the 32-bit range is newer, so timestamp
// 5 is newer than 0xFFFFFFF0 (diff 21). At exactly half, the plain value comparison decides, so
// only one of the two counts as newer.
bool IsNewerTimestamp(uint32_t timestamp, uint32_t prev_timestamp) {
  const uint32_t diff = timestamp - prev_timestamp;
  if (diff == 0x80000000u) return timestamp > prev_timestamp;
  return timestamp != prev_timestamp && diff < 0x80000000u;
}

// Advances the shared counter; true when this update is the one that
// quarters the target.
bool AdvanceQuarteringCounter(int iat_packets) {
  // On a failed exchange, compare_exchange_weak reloads `count` and `next` is recomputed, so each
  // update is counted once across threads. From 0, 100 calm updates bring the count to 100, and
  // only the 101st calm update returns true and writes 0.
  int count = g_calm_packet_count.load(std::memory_order_relaxed);
  while (true) {
    int next;
    bool quarter = false;
    if (iat_packets > kCalmIatPackets) {
      next = 0;
    } else if (count < kQuarteringPeriod) {
      next = count + 1;
    } else {
      next = 0;
      quarter = true;
    }
    if (g_calm_packet_count.compare_exchange_weak(count, next, std::memory_order_relaxed)) {
      return quarter;
    }
  }
}

}  // namespace

// Needs at least the percentile and the forget factor, both in range; otherwise the defaults stay.
// "Enabled-96-0.998" gives quantile 2^30 * 0.96 rounded = 1030792151 and forget factor 32768 *
// 0.998 truncated = 32702. A missing or sub-1 third value gives no start weight.
DelayHistogramConfig ParseDelayHistogramConfig(const std::string& trial_text) {
  DelayHistogramConfig config;
  double percentile = -1.0;
  double forget_factor = -1.0;
  double start_forget_weight = -1.0;
  if (sscanf(trial_text.c_str(), "Enabled-%lf-%lf-%lf", &percentile, &forget_factor,
             &start_forget_weight) >= 2 &&
      percentile >= 0.0 && percentile <= 100.0 && forget_factor >= 0.0 &&
      forget_factor <= 1.0) {
    config.quantile = static_cast<int>((1 << 30) * percentile / 100.0 + 0.5);
    config.forget_factor = static_cast<int>((1 << 15) * forget_factor);
    config.start_forget_weight =
        start_forget_weight >= 1 ? absl::make_optional(start_forget_weight) : absl::nullopt;
  }
  return config;
}

// "Enabled--5" parses -5 and is rejected; plain "Enabled" does not match at all.
absl::optional<int> ParseExtraDelayMs(const std::string& trial_text) {
  int extra_delay_ms = -1;
  if (sscanf(trial_text.c_str(), "Enabled-%d", &extra_delay_ms) == 1 && extra_delay_ms >= 0) {
    return extra_delay_ms;
  }
  return absl::nullopt;
}

std::unique_ptr<DelayManager> DelayManager::Create(size_t max_packets_in_buffer,
                                                   int base_minimum_delay_ms,
                                                   bool enable_rtx_handling,
                                                   DelayPeakDetector* peak_detector,
                                                   const TickTimer* tick_timer,
                                                   StatisticsCalculator* statistics) {
  DelayHistogramConfig config;
  if (IsFieldTrialEnabled("VRTC-Audio-NetEqDelayHistogram")) {
    config = ParseDelayHistogramConfig(FindFieldTrial("VRTC-Audio-NetEqDelayHistogram"));
  }
  RTC_LOG(LS_INFO) << "Delay histogram config:"
                   << " quantile=" << config.quantile
                   << " forget_factor=" << config.forget_factor
                   << " start_forget_weight=" << config.start_forget_weight.value_or(0);
  std::unique_ptr<Histogram> histogram(
      new Histogram(kDelayBuckets, config.forget_factor, config.start_forget_weight));

  absl::optional<int> extra_delay_ms;
  if (IsFieldTrialEnabled("VRTC-Audio-NetEqExtraDelay")) {
    extra_delay_ms = ParseExtraDelayMs(FindFieldTrial("VRTC-Audio-NetEqExtraDelay"));
    if (extra_delay_ms) {
      RTC_LOG(LS_INFO) << "NetEq extra delay in milliseconds: " << *extra_delay_ms;
    }
  }
  return std::make_unique<DelayManager>(max_packets_in_buffer, base_minimum_delay_ms,
                                        config.quantile, enable_rtx_handling, peak_detector,
                                        tick_timer, statistics, std::move(histogram),
                                        extra_delay_ms);
}

// The histogram is owned. The peak detector, tick timer and statistics (which may be null) are
// only referenced and must outlive the manager. Reset also resets the shared peak detector.
DelayManager::DelayManager(size_t max_packets_in_buffer, int base_minimum_delay_ms,
                           int histogram_quantile, bool enable_rtx_handling,
                           DelayPeakDetector* peak_detector, const TickTimer* tick_timer,
                           StatisticsCalculator* statistics,
                           std::unique_ptr<Histogram> histogram,
                           absl::optional<int> extra_delay_ms)
    : max_packets_in_buffer_(max_packets_in_buffer),
      histogram_(std::move(histogram)),
      histogram_quantile_(histogram_quantile),
      tick_timer_(tick_timer),
      statistics_(statistics),
      base_minimum_delay_ms_(base_minimum_delay_ms),
      effective_minimum_delay_ms_(base_minimum_delay_ms),
      packet_iat_stopwatch_(tick_timer->GetNewStopwatch()),
      peak_detector_(*peak_detector),
      enable_rtx_handling_(enable_rtx_handling),
      extra_delay_ms_(extra_delay_ms) {
  Reset();
}

DelayManager::~DelayManager() = default;

int DelayManager::Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz) {
  if (sample_rate_hz <= 0) return -1;

  // The first packet only sets the reference stopwatch, sequence number and timestamp.
  if (!first_packet_received_) {
    // Nothing to measure against yet.
    packet_iat_stopwatch_ = tick_timer_->GetNewStopwatch();
    last_seq_no_ = sequence_number;
    last_timestamp_ = timestamp;
    first_packet_received_ = true;
    return 0;
  }

  // The packet length from this packet and the last one, when both moved
  // forward; else the configured length.
  int packet_len_ms;
  // The packet length is derived from these steps when both the sequence number and the timestamp
  // moved forward. For example, 1920 samples over 2 sequence numbers at 48000 Hz gives 960 * 1000
  // / 48000 = 20 ms. The sequence step cannot be zero here.
  if (!IsNewerTimestamp(timestamp, last_timestamp_) ||
      !IsNewerSequenceNumber(sequence_number, last_seq_no_)) {
    packet_len_ms = packet_len_ms_;
  } else {
    const uint32_t packet_len_samp =
        (timestamp - last_timestamp_) / static_cast<uint16_t>(sequence_number - last_seq_no_);
    // 64 bits: a long timestamp jump must not wrap into a short length.
    packet_len_ms = rtc::SaturatedCastToInt(static_cast<int64_t>(
        uint64_t{packet_len_samp} * 1000 / static_cast<uint64_t>(sample_rate_hz)));
  }

  bool reordered = false;
  // With a length of 0 nothing is measured, but the reference still advances below.
  if (packet_len_ms > 0) {
    int64_t iat_ms = static_cast<int64_t>(
        std::min<uint64_t>(packet_iat_stopwatch_->ElapsedMs(), std::numeric_limits<int>::max()));
    // For example, 80 ms at 20 ms packets gives 4 packets.
    int64_t iat_packets = iat_ms / packet_len_ms;
    int64_t relative_delay = 0;
    // For example, last 2, new 6: offset 3, and 80 ms elapsed becomes 1 packet and 20 ms. That is
    // exactly on time, so the history gets 0.
    if (IsNewerSequenceNumber(sequence_number, static_cast<uint16_t>(last_seq_no_ + 1))) {
      // Lost packets in between took their share of the time.
      const uint16_t offset = static_cast<uint16_t>(sequence_number - last_seq_no_ - 1);
      iat_packets -= offset;
      iat_ms -= int64_t{offset} * packet_len_ms;
    } else if (!IsNewerSequenceNumber(sequence_number, last_seq_no_)) {
      // A late or duplicate packet: it was due `offset` packets earlier.
      const uint16_t offset = static_cast<uint16_t>(last_seq_no_ + 1 - sequence_number);
      iat_packets += offset;
      relative_delay = std::llabs(iat_ms + int64_t{offset} * packet_len_ms - packet_len_ms);
      reordered = true;
    }

    // Only in-order packets enter the history, as lateness beyond one packet length (early
    // arrivals are negative). The history's relative delay replaces the per-packet value.
    if (!reordered) {
      delay_history_.Add(rtc::SaturatedCastToInt(iat_ms - packet_len_ms), timestamp,
                         sample_rate_hz);
      relative_delay = delay_history_.RelativeDelayMs();
    }
    const int relative_delay_ms = rtc::SaturatedCastToInt(relative_delay);
    if (statistics_ != nullptr) {
      statistics_->RelativePacketArrivalDelay(static_cast<size_t>(relative_delay_ms));
    }
    // For example, 230 ms falls in bucket 11. Delays of 2000 ms or more skip the histogram, but
    // the target is still recomputed.
    const int index = relative_delay_ms / kBucketSizeMs;
    if (index < histogram_->NumBuckets()) histogram_->Add(index);

    target_level_ = CalculateTargetLevel(rtc::SaturatedCastToInt(iat_packets), reordered);
    LimitTargetLevel();
  }

  // With RTX handling, up to 20 consecutive reordered packets leave the stopwatch and reference
  // untouched. The next in-order packet is then measured against the last in-order one, and the
  // 21st reordered packet becomes the new reference.
  if (enable_rtx_handling_ && reordered && num_reordered_packets_ < kMaxReorderedPackets) {
    // Retransmitted packets arrive out of order; a run of them must not
    // disturb the measurement of the packets around them.
    ++num_reordered_packets_;
    return 0;
  }
  num_reordered_packets_ = 0;
  packet_iat_stopwatch_ = tick_timer_->GetNewStopwatch();
  last_seq_no_ = sequence_number;
  last_timestamp_ = timestamp;
  return 0;
}

// Clamps are applied in this order: minimum, then maximum, then buffer cap, then a floor of one
// packet. A later clamp wins when they conflict. For example, a 100 ms minimum with 20 ms packets
// gives 25600 / 20 = 1280.
void DelayManager::LimitTargetLevel() {
  if (packet_len_ms_ > 0 && effective_minimum_delay_ms_ > 0) {
    const int minimum_delay_packet_q8 =
        rtc::SaturatedCastToInt((int64_t{effective_minimum_delay_ms_} << 8) / packet_len_ms_);
    target_level_ = std::max(target_level_, minimum_delay_packet_q8);
  }
  if (maximum_delay_ms_ > 0 && packet_len_ms_ > 0) {
    const int maximum_delay_packet_q8 =
        rtc::SaturatedCastToInt((int64_t{maximum_delay_ms_} << 8) / packet_len_ms_);
    target_level_ = std::min(target_level_, maximum_delay_packet_q8);
  }
  // At most 75 % of the packet buffer, at least one packet.
  const int64_t max_buffer_packets_q8 = static_cast<int64_t>(3 * max_packets_in_buffer_ * 64);
  target_level_ = static_cast<int>(std::min<int64_t>(target_level_, max_buffer_packets_q8));
  target_level_ = std::max(target_level_, 1 << 8);
}

// Bucket index times 20 ms over the packet length: bucket 3 with 20 ms packets gives 3 packets.
// base_target_level_ keeps this unquartered value in whole packets. The quartering step turns 5
// into 1, and 0 is raised to 1 packet. An extra delay of 40 ms at 20 ms packets adds 512.
int DelayManager::CalculateTargetLevel(int iat_packets, bool /*reordered*/) {
  const int bucket_index = histogram_->Quantile(histogram_quantile_);
  int target_level = packet_len_ms_ > 0 ? bucket_index * kBucketSizeMs / packet_len_ms_ : 0;
  base_target_level_ = target_level;
  if (AdvanceQuarteringCounter(iat_packets)) target_level >>= 2;

  target_level_ = std::max(target_level, 1) << 8;
  if (extra_delay_ms_ && packet_len_ms_ > 0) {
    target_level_ = rtc::SaturatedCastToInt(target_level_ +
                                   (int64_t{*extra_delay_ms_} << 8) / packet_len_ms_);
  }
  return target_level_;
}

// Restarts the stopwatch so no interval spans the length change, and marks the last packet as
// CNG/DTMF.
int DelayManager::SetPacketAudioLength(int length_ms) {
  if (length_ms <= 0) {
    RTC_LOG(LS_ERROR) << "SetPacketAudioLength" << ": " << "length_ms = " << length_ms;
    return -1;
  }
  packet_len_ms_ = length_ms;
  peak_detector_.SetPacketAudioLength(packet_len_ms_);
  packet_iat_stopwatch_ = tick_timer_->GetNewStopwatch();
  last_pack_cng_or_dtmf_ = 1;
  return 0;
}

// With packet_len_ms_ at 0, LimitTargetLevel skips the delay clamps and CalculateTargetLevel
// yields one packet until a length is set. The last sequence number and timestamp are kept.
void DelayManager::Reset() {
  packet_len_ms_ = 0;
  peak_detector_.Reset();
  histogram_->Reset();
  delay_history_.Clear();
  base_target_level_ = 4;
  target_level_ = base_target_level_ << 8;
  packet_iat_stopwatch_ = tick_timer_->GetNewStopwatch();
  last_pack_cng_or_dtmf_ = 1;
}

// A null or zero flag does nothing. The target level and packet length are kept.
void DelayManager::ResetHistory(const int* reset_flag) {
  if (reset_flag == nullptr || *reset_flag == 0) return;
  peak_detector_.Reset();
  histogram_->Reset();
  delay_history_.Clear();
}

bool DelayManager::PeakFound() const { return peak_detector_.PeakFound(); }

void DelayManager::ResetPacketIatCount() {
  packet_iat_stopwatch_ = tick_timer_->GetNewStopwatch();
}

void DelayManager::BufferLimits(int* lower_limit, int* higher_limit) const {
  BufferLimits(target_level_, lower_limit, higher_limit);
}

// With 20 ms packets the window is 5120 / 20 = 256. A target of 512 gives max(640, 768) = 768,
// while 4096 gives max(5120, 4352) = 5120. On null outputs nothing is written.
void DelayManager::BufferLimits(int target_level, int* lower_limit, int* higher_limit) const {
  if (lower_limit == nullptr || higher_limit == nullptr) {
    RTC_LOG(LS_ERROR) << "BufferLimits" << ": " << "NULL pointers supplied as input";
    return;
  }
  // 20 ms in Q8 packets; without a packet length the window is wide open.
  int window_20ms = 0x7FFF;
  if (packet_len_ms_ > 0) window_20ms = (20 << 8) / packet_len_ms_;
  *lower_limit = target_level;
  *higher_limit = std::max(target_level * 5 / 4, target_level + window_20ms);
}

int DelayManager::TargetLevel() const { return target_level_; }

// CNG/DTMF sets 1, and other audio turns 1 into -1 but leaves 0 at 0.
void DelayManager::LastDecodedWasCngOrDtmf(bool it_was) {
  if (it_was) {
    last_pack_cng_or_dtmf_ = 1;
  } else if (last_pack_cng_or_dtmf_ != 0) {
    last_pack_cng_or_dtmf_ = -1;
  }
}

// Advances the reference by one (65535 wraps to 0), so the next packet is not counted as a loss.
void DelayManager::RegisterEmptyPacket() { ++last_seq_no_; }

// For 50 packets of 20 ms, 3000 / 4 = 750 ms. A duration of 3 ms or less, as with an unknown
// length, falls back to 10000.
int DelayManager::MinimumDelayUpperBound() const {
  const int64_t max_buffer_time =
      3 * static_cast<int64_t>(max_packets_in_buffer_) * packet_len_ms_;
  const int q75 = max_buffer_time > 3 ? rtc::SaturatedCastToInt(max_buffer_time / 4) : kMaxBaseMinimumDelayMs;
  const int maximum_delay_ms = maximum_delay_ms_ > 0 ? maximum_delay_ms_ : kMaxBaseMinimumDelayMs;
  return std::min(maximum_delay_ms, q75);
}

// The base is clamped to [0, bound]: a base of 10000 with a 750 ms bound counts as 750. The larger
// of that and the minimum delay wins.
void DelayManager::UpdateEffectiveMinimumDelay() {
  const int base_minimum_delay_ms =
      std::max(0, std::min(base_minimum_delay_ms_, MinimumDelayUpperBound()));
  effective_minimum_delay_ms_ = std::max(minimum_delay_ms_, base_minimum_delay_ms);
}

bool DelayManager::SetMinimumDelay(int delay_ms) {
  if (delay_ms < 0 || delay_ms > MinimumDelayUpperBound()) return false;
  minimum_delay_ms_ = delay_ms;
  UpdateEffectiveMinimumDelay();
  return true;
}

// 0 removes the maximum. Otherwise it may not fall below the minimum delay or one packet length.
bool DelayManager::SetMaximumDelay(int delay_ms) {
  if (delay_ms == 0) {
    maximum_delay_ms_ = 0;
    UpdateEffectiveMinimumDelay();
    return true;
  }
  if (delay_ms < minimum_delay_ms_ || delay_ms < packet_len_ms_) return false;
  maximum_delay_ms_ = delay_ms;
  UpdateEffectiveMinimumDelay();
  return true;
}

// Accepted up to 10000 even above MinimumDelayUpperBound; the clamp happens in
// UpdateEffectiveMinimumDelay.
bool DelayManager::SetBaseMinimumDelay(int delay_ms) {
  if (delay_ms < 0 || delay_ms > kMaxBaseMinimumDelayMs) return false;
  base_minimum_delay_ms_ = delay_ms;
  UpdateEffectiveMinimumDelay();
  return true;
}

int DelayManager::GetBaseMinimumDelay() const { return base_minimum_delay_ms_; }

int DelayManager::BaseTargetLevel() const { return base_target_level_; }

int DelayManager::last_pack_cng_or_dtmf() const { return last_pack_cng_or_dtmf_; }

void DelayManager::set_last_pack_cng_or_dtmf(int value) { last_pack_cng_or_dtmf_ = value; }

}  // namespace vrtc
