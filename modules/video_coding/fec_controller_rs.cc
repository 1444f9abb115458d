/*
 * Chooses Reed-Solomon FEC rates for delta and key frames from the reported loss fraction and RTT,
 * using the rs_fec_tables factors scaled by a redundancy limit, and hands them to the protection
 * callback. When burst collection is on, it also derives a percentile loss-burst length from the
 * per-packet loss mask, over bursts kept for 10 s. UpdateFecRates applies hold rules against the
 * last published rates, and OnGetPadding nudges those remembered rates upward. UpdateFecRates then
 * returns the part of the bitrate estimate left after the measured FEC and NACK share. lock_
 * guards the shared state; the callback pointer and the padding timestamp are atomics, and the
 * callback runs outside the lock.
 */
#include "modules/video_coding/fec_controller_rs.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/rs_fec_protection_tables.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {

// Read once per construction: settings_ is const, so later changes to the global config do not
// reach an existing controller.
FecControllerRS::Settings FecControllerRS::Settings::FromGlobalConfig() {
  const ::VexoGlobalConfig* config = ::VexoGlobalConfig::GetInstance();
  Settings settings;
  settings.burst_percentile = config->BrustLossPercentThreshold;
  settings.collect_burst_loss = config->EnableCollectBurstLossLen;
  settings.optimize_mode = config->EnableVideoFecOptimize;
  settings.smart_fec = config->EnableSmartFec;
  return settings;
}

FecControllerRS::FecControllerRS(Clock* clock, VCMProtectionCallback* protection_callback)
    : FecControllerRS(clock, protection_callback, Settings::FromGlobalConfig()) {}

FecControllerRS::FecControllerRS(Clock* clock, VCMProtectionCallback* protection_callback,
                                 const Settings& settings)
    : clock_(clock), settings_(settings), protection_callback_(protection_callback) {
  RTC_LOG(LS_INFO) << "[FecControllerRS] fecOptimize:" << settings_.optimize_mode
                   << " SmartFec:" << settings_.smart_fec
                   << " EnableCollectBurstLossLen:" << settings_.collect_burst_loss;
}

FecControllerRS::~FecControllerRS() = default;

// Ignored: the rates depend only on loss, RTT and the redundancy limit.
void FecControllerRS::SetFecAllowed(bool) {}

void FecControllerRS::UpdateNetworkStats(int64_t rtt_ms, uint8_t loss_fraction) {
  rtc::RecursiveLockScope scope(&lock_);
  UpdateNetworkStatsLocked(rtt_ms, loss_fraction);
}

// Caller holds lock_. Loss is smoothed with weight 0.1 and RTT with weight 0.5, so 200 updates at
// loss 40 and RTT 30 leave the smoothed figures at about 40 and 30.
void FecControllerRS::UpdateNetworkStatsLocked(int64_t rtt_ms, uint8_t loss_fraction) {
  last_loss_ = loss_fraction;
  // A negative RTT is clamped to 0 before the unsigned cast.
  last_rtt_ = static_cast<uint32_t>(std::max<int64_t>(rtt_ms, 0));
  smoothed_loss_ = 0.1f * loss_fraction + 0.9f * smoothed_loss_;
  smoothed_rtt_ = 0.5f * static_cast<float>(last_rtt_) + 0.5f * smoothed_rtt_;
}

void FecControllerRS::SetProtectionCallback(VCMProtectionCallback* callback) {
  protection_callback_ = callback;
}

// Both flags are ignored.
void FecControllerRS::SetProtectionMethod(bool, bool) {}

void FecControllerRS::UpdateRedundancyRate(float rate_percent) {
  RTC_LOG(LS_INFO) << "[RedundancyLimit] UpdateRedundancyRate:" << rate_percent;
  rtc::RecursiveLockScope scope(&lock_);
  redundancy_limit_ = rate_percent;
}

// Only the payload size is kept; the frame size and layer count are ignored.
void FecControllerRS::SetEncodingData(size_t, size_t, size_t, size_t max_payload_size) {
  rtc::RecursiveLockScope scope(&lock_);
  max_payload_size_ = max_payload_size;
}

size_t FecControllerRS::max_payload_size() const {
  rtc::RecursiveLockScope scope(&lock_);
  return max_payload_size_;
}

float FecControllerRS::redundancy_limit() const {
  rtc::RecursiveLockScope scope(&lock_);
  return redundancy_limit_;
}

std::vector<uint32_t> FecControllerRS::BurstsForTesting() const {
  rtc::RecursiveLockScope scope(&lock_);
  return std::vector<uint32_t>(bursts_.begin(), bursts_.end());
}

// Each burst is stored twice: in burst_history_ keyed by the time it was seen, for expiry, and in
// bursts_ by length, for the rank lookup. An entry expires when it is strictly older than
// kBurstWindowMs, so one exactly 10000 ms old stays. If the two containers disagree, both are
// emptied.
void FecControllerRS::PruneBursts(int64_t now_ms) {
  while (!burst_history_.empty() && now_ms - burst_history_.begin()->first > kBurstWindowMs) {
    const uint32_t value = burst_history_.begin()->second;
    burst_history_.erase(burst_history_.begin());
    auto it = bursts_.find(value);
    if (it == bursts_.end()) {
      RTC_LOG(LS_ERROR) << "SmartFEC Error Loss:" << value;
      bursts_.clear();
      burst_history_.clear();
      return;
    }
    bursts_.erase(it);
  }
}

// Caller holds lock_. Example: the mask {T,T,F,T,T,T,F,T} closes runs of 2 and 3, and the trailing
// 1 is not counted. Size 2 gives rank min(trunc(0.9*2), 1) = 1, which returns 3.
int FecControllerRS::MeasureBurstLength(const std::vector<bool>& mask) {
  const int64_t now_ms = clock_->NowMs();
  uint32_t run = 0;
  for (bool lost : mask) {
    if (lost) {
      ++run;
    } else if (run > 0) {
      // A run still open at the end of the mask may continue in the next
      // report, so only runs a received packet closes are counted.
      burst_history_.emplace(now_ms, run);
      bursts_.insert(run);
      run = 0;
    }
  }
  PruneBursts(now_ms);
  // No closed burst within the window gives length 0.
  if (bursts_.empty()) return 0;
  PruneBursts(clock_->NowMs());
  if (bursts_.empty()) return 0;
  const size_t size = bursts_.size();
  // The cap at size-1 keeps a percentile of 1.0 or more on the largest burst. With 5 bursts and
  // 0.9, rank trunc(4.5) = 4 is the largest.
  const size_t rank =
      std::min(static_cast<size_t>(settings_.burst_percentile * static_cast<float>(size)), size - 1);
  // The percentile sits near the top: walk from the nearer end.
  if (rank >= size / 2) {
    // Offset from the top is size-1-rank: rank 4 of 5 gives offset 0.
    return static_cast<int>(*std::next(bursts_.rbegin(), static_cast<ptrdiff_t>(size - 1 - rank)));
  }
  return static_cast<int>(*std::next(bursts_.begin(), static_cast<ptrdiff_t>(rank)));
}

// Takes lock_ itself; the lock is recursive, so UpdateFecRates can call this while holding it. In
// mode 2 and above each call also counts as a network-stats update, and loss and RTT are each the
// larger of the latest and the smoothed value. Example: after 200 updates at (30, 40), fraction 60
// at RTT 30 gives loss max(60, ~42) = 60 and a factor of 50.
int FecControllerRS::ProtectionFactor(uint8_t fraction_lost, int64_t rtt_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  if (settings_.optimize_mode < 2) {
    if (fraction_lost == 0) return 0;
    return rs_fec_tables::FactorSetA(rs_fec_tables::RttBand(rtt_ms), fraction_lost);
  }
  UpdateNetworkStatsLocked(rtt_ms, fraction_lost);
  const int loss = std::max<int>(last_loss_, static_cast<int>(smoothed_loss_));
  const int64_t rtt = std::max<int64_t>(last_rtt_, static_cast<int64_t>(smoothed_rtt_));
  if (loss == 0) return 0;
  return rs_fec_tables::FactorSetB(rs_fec_tables::RttBand(rtt), loss);
}

uint32_t FecControllerRS::UpdateFecRates(uint32_t estimated_bitrate_bps, int,
                                         uint8_t fraction_lost,
                                         std::vector<bool> loss_mask_vector,
                                         int64_t round_trip_time_ms) {
  FecProtectionParams delta_params;
  FecProtectionParams key_params;
  int delta_rate = 0;
  int key_rate = 0;
  {
    rtc::RecursiveLockScope scope(&lock_);
    const int burst_length =
        settings_.collect_burst_loss ? MeasureBurstLength(loss_mask_vector) : 0;
    const int factor = ProtectionFactor(fraction_lost, round_trip_time_ms);
    // Truncated: a limit of 100 with factor 21 gives base 21.
    const int base = static_cast<int>(redundancy_limit_ * static_cast<float>(factor) / 100.0f);
    // Continuing that example, delta is 21*255/100 = 53. Key is 21*510/100 = 107 in modes 0 and 1,
    // or trunc(base*1.5*255/100) in mode 2 and above (factor 50 gives 127 and 191).
    delta_rate = base * 255 / 100;
    key_rate = settings_.optimize_mode >= 2 ? static_cast<int>(base * 1.5 * 255 / 100)
                                            : base * 510 / 100;

    const int64_t now_ms = clock_->NowMs();
    const int old_delta_rate = last_delta_rate_;
    const int old_key_rate = last_key_rate_;
    bool publish_new = false;
    // A rate is published when nothing has been published yet, when the last publication is more
    // than kHoldMs old, or when either rate rises. Example: after (102, 204), rates of (91, 183)
    // one second later are a small step and go out at once. (40, 81) drops by more than 30 on
    // both, so (102, 204) is resent until 5 s after the last publication.
    if (last_publish_ms_ == 0 || now_ms - last_publish_ms_ > kHoldMs ||
        delta_rate > last_delta_rate_ || key_rate > last_key_rate_) {
      publish_new = true;
      last_delta_rate_ = delta_rate;
      last_key_rate_ = key_rate;
      last_publish_ms_ = now_ms;
    } else if (last_delta_rate_ > 50 && last_key_rate_ > 50 &&
               (last_delta_rate_ - delta_rate < 30 || last_key_rate_ - key_rate < 30)) {
      // A small step down is taken at once, but the remembered rates stay so
      // that a sharp drop is still held against them.
      publish_new = true;
      // Restarts the hold window even though the remembered rates stay.
      last_publish_ms_ = now_ms;
    }
    if (publish_new) {
      RTC_LOG(LS_INFO) << "[FEC] Update FecRatio Rtt:" << round_trip_time_ms
                       << " LossRate:" << int{fraction_lost} << " limit:" << redundancy_limit_
                       << " new:[" << delta_rate << ":" << key_rate << "] old:["
                       << old_delta_rate << ":" << old_key_rate << "]";
    } else {
      // Held: the remembered rates also feed the overhead floor below.
      delta_rate = last_delta_rate_;
      key_rate = last_key_rate_;
    }
    delta_params.fec_rate = delta_rate;
    delta_params.max_fec_frames = 0;
    delta_params.fec_mask_type = 0;
    delta_params.burst_loss_len = burst_length;
    // Only the delta parameters carry loss (as a fraction of 256) and RTT.
    delta_params.loss = fraction_lost / 256.0f;
    delta_params.rtt = static_cast<float>(round_trip_time_ms);
    key_params.fec_rate = key_rate;
    key_params.max_fec_frames = 0;
    key_params.fec_mask_type = 0;
    key_params.burst_loss_len = burst_length;
  }

  uint32_t sent_video_bps = 0;
  uint32_t sent_nack_bps = 0;
  uint32_t sent_fec_bps = 0;
  // Called after the lock is released. With no callback, all sent rates stay 0 and the whole
  // estimate is returned.
  if (VCMProtectionCallback* callback = protection_callback_.load()) {
    callback->ProtectionRequest(&delta_params, &key_params, &sent_video_bps,
                                            &sent_nack_bps, &sent_fec_bps);
  }
  // Overhead is (fec + nack) / (video + nack + fec); video 98 and fec 2 give 0.02.
  const double sum = static_cast<double>(sent_video_bps) + sent_nack_bps + sent_fec_bps;
  float overhead = sum > 0 ? static_cast<float>((static_cast<double>(sent_fec_bps) + sent_nack_bps) / sum)
                           : 0.0f;
  // Mode 1 and above raise a nonzero measured overhead to r/(r+255) for the smaller rate r. With r
  // = 51 that is 51/306 (about 0.167), so 1000000 bps leaves about 833333.
  if (settings_.optimize_mode >= 1) {
    const int r = std::min(delta_rate, key_rate);
    const float floor = r > 0 ? static_cast<float>(r) / static_cast<float>(r + 255) : 0.0f;
    if (overhead > 0 && overhead < floor) overhead = floor;
  }
  // Caps the overhead, so at least 15 % of the estimate is always returned.
  overhead = std::min(overhead, kMaxOverhead);
  return static_cast<uint32_t>((1.0f - overhead) * static_cast<float>(estimated_bitrate_bps));
}

// Steps at most once per interval longer than kPaddingStepMs. compare_exchange lets only one of
// several concurrent callers take the step. Each step raises both remembered rates by 1, up to
// 255; this changes what is held and what counts as a rise, but not last_publish_ms_.
void FecControllerRS::OnGetPadding() {
  const int64_t now_ms = clock_->NowMs();
  int64_t last_step_ms = last_padding_step_ms_.load();
  if (now_ms - last_step_ms <= kPaddingStepMs ||
      !last_padding_step_ms_.compare_exchange_strong(last_step_ms, now_ms)) {
    return;
  }
  rtc::RecursiveLockScope scope(&lock_);
  last_delta_rate_ = std::min(last_delta_rate_ + 1, 255);
  last_key_rate_ = std::min(last_key_rate_ + 1, 255);
  // Logs only on every tenth step.
  if (++padding_steps_ % 10 == 0) {
    RTC_LOG(LS_INFO) << "[FEC] Add 10 cycle Delta Fec Params On GetPadding delta_fec_params_last:"
                     << last_delta_rate_;
    RTC_LOG(LS_INFO) << "[FEC] Add 10 cycle Key Fec Params On GetPadding key_fec_params_last:"
                     << last_key_rate_;
  }
}

void FecControllerRS::UpdateWithEncodedData(size_t, int) {}

// The same setting also decides whether UpdateFecRates measures bursts at all.
bool FecControllerRS::UseLossVectorMask() { return settings_.collect_burst_loss; }

}  // namespace vrtc
