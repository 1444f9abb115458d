/*
 * Network figures, NACK counts and peer burst-loss reports each land under their own mutex, and
 * UpdateFecAllocation, run on the worker queue, combines them. It snapshots the network figures,
 * lets UpdateFecParam move the FEC param under its hold rules, and lets UpdateBurstLossDelta step
 * the delta. SetFecParam folds param, NACK count and delta into the real param and its packet
 * ratio. The real param then splits the budget through GetProtectedBitrate and GetMediaBitrate,
 * both of which call OverheadEstimate. SetBitrateConstraints must come first: while both
 * constraints are still 0, the encoder bitrate comes out 0.
 */
#include "audio/audio_fec_controller.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "modules/rtp_rtcp/source/audio_fec_sender.h"
#include "modules/rtp_rtcp/source/rs_fec_protection_tables.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

// FEC params that loss and round-trip time step through.
constexpr int kFecParamSteps[] = {25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400};
constexpr int kFecParamStepCount = sizeof(kFecParamSteps) / sizeof(kFecParamSteps[0]);
// Sums of FEC param and burst-loss delta that the delta snaps to.
constexpr int kBurstLossSteps[] = {0, 25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400};
constexpr int kBurstLossStepCount = sizeof(kBurstLossSteps) / sizeof(kBurstLossSteps[0]);

// The burst-loss step closest to `value`; the earlier one on a tie.
int ClosestBurstLossStep(int value) {
  // Returns an index, not a value. The strict < keeps the lower step on a tie, so 225 gives index
  // 8 (200), not 9 (250).
  int best = 0;
  for (int i = 1; i < kBurstLossStepCount; ++i) {
    if (std::abs(kBurstLossSteps[i] - value) < std::abs(kBurstLossSteps[best] - value)) best = i;
  }
  return best;
}

uint32_t SaturatedUint32(float value) {
  // Zero, negative and NaN inputs all fail value > 0 and give 0. The literal below rounds to 2^32
  // as a float, so every value that reaches the cast is in range.
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

}  // namespace

AudioFecController::AudioFecController(int optimize_level, bool burst_loss_fec,
                                       const rtc::MonotonicClock* clock)
    : clock_(clock != nullptr ? clock : rtc::MonotonicClock::System()),
      optimize_level_(optimize_level),
      burst_loss_fec_(burst_loss_fec) {}

AudioFecController::~AudioFecController() = default;

// Example: 450 ms gives 2. The jump of 10 lifts even zero loss to 300 (index -1 + 10 = 9).
int AudioFecController::RttIndexMove(uint32_t rtt_ms) {
  if (rtt_ms < 200) return 0;
  if (rtt_ms < 400) return 1;
  if (rtt_ms < 600) return 2;
  if (rtt_ms < 1000) return 3;
  if (rtt_ms < 2000) return 4;
  if (rtt_ms < 5000) return 5;
  // Retransmissions are useless at this distance: FEC jumps up.
  return 10;
}

int AudioFecController::LossLevel(int loss) {
  if (loss < 0 || loss >= kLossTableSize) return 0;
  // The protection level (half the FEC param it needs at least): the audio
  // FEC sender's loss table, one copy for both.
  return rs_fec_tables::AudioLossFactor(loss);
}

int AudioFecController::FecParamFor(int loss, uint32_t rtt_ms) {
  if (loss >= kLossTableSize) return kMaxFecParam;
  const int level = LossLevel(loss);
  // -1 means no protection. It stays 0 when there is no RTT move, but any move counts from the 25
  // step, so zero loss at 250 ms gives 25.
  int index = -1;
  if (level != 0) {
    index = kFecParamStepCount - 1;
    for (int i = 0; i < kFecParamStepCount; ++i) {
      if (kFecParamSteps[i] >= 2 * level) {
        index = i;
        break;
      }
    }
  }
  index += RttIndexMove(rtt_ms);
  return index < 0 ? 0 : kFecParamSteps[std::min(index, kFecParamStepCount - 1)];
}

void AudioFecController::SetBitrateConstraints(uint32_t min_bitrate_bps, uint32_t max_bitrate_bps) {
  if (max_bitrate_bps < min_bitrate_bps) {
    // The server's pair can come inverted; the minimum is what the encoder
    // cannot go below, so it wins.
    RTC_LOG(LS_WARNING) << "[AudioFecController] SetBitrateConstraints max_bitrate_bps:"
                        << max_bitrate_bps << " below min_bitrate:" << min_bitrate_bps
                        << ", raised to the minimum";
    max_bitrate_bps = min_bitrate_bps;
  }
  min_bitrate_bps_ = min_bitrate_bps;
  max_bitrate_bps_ = max_bitrate_bps;
  encoder_bitrate_bps_ = max_bitrate_bps;
  RTC_LOG(LS_INFO) << "[AudioFecController] SetBitrateConstraints audio min_bitrate:"
                   << min_bitrate_bps << " max_bitrate_bps:" << max_bitrate_bps;
}

void AudioFecController::SetNetworkQuality(uint32_t target_bps, uint32_t rtt_ms, uint8_t loss) {
  std::lock_guard<std::mutex> lock(network_mutex_);
  target_bps_ = target_bps;
  last_rtt_ms_ = rtt_ms;
  last_loss_ = loss;
  // New samples weigh 0.1 in the loss average and 0.5 in the RTT average. UpdateFecAllocation
  // takes the larger of average and latest, so rises act at once and falls fade out.
  loss_average_ = loss_average_ * 0.9f + loss * 0.1f;
  rtt_average_ = rtt_ms * 0.5f + rtt_average_ * 0.5f;
}

void AudioFecController::ReportNetworkQuality(int rtt_ms, uint8_t loss) {
  // Negative round-trip times count as 0, and the target bitrate is left unchanged.
  const uint32_t rtt = rtt_ms > 0 ? static_cast<uint32_t>(rtt_ms) : 0;
  std::lock_guard<std::mutex> lock(network_mutex_);
  last_rtt_ms_ = rtt;
  last_loss_ = loss;
  loss_average_ = loss_average_ * 0.9f + loss * 0.1f;
  rtt_average_ = rtt * 0.5f + rtt_average_ * 0.5f;
}

void AudioFecController::OnLossAndRttUpdate(int64_t rtt_ms, uint8_t fraction_lost) {
  ReportNetworkQuality(static_cast<int>(std::min<int64_t>(rtt_ms, std::numeric_limits<int>::max())),
                       fraction_lost);
}

void AudioFecController::SetActiveNackCount(int count) {
  // SetFecParam reads this count only when the param or the burst delta changes. A new count on
  // its own leaves the real param as it was until then.
  std::lock_guard<std::mutex> lock(nack_mutex_);
  active_nack_count_ = count;
}

int AudioFecController::OverheadEstimate() {
  // The overhead is measured only at optimize level 3 and up, and only once both a sent bitrate
  // and an encoder split exist. Otherwise the average stays where it is, and 0 reads as the 20000
  // floor.
  if (optimize_level_ >= 3 && media_send_bitrate_bps_ != 0 &&
      last_split_encoder_bitrate_bps_ != 0) {
    // What the stream sends beyond what the encoder produced: headers and
    // FEC packets.
    const int64_t measured =
        static_cast<int64_t>(media_send_bitrate_bps_) - last_split_encoder_bitrate_bps_;
    // Half-step averaging with a floor. From 0, a measured 60000 gives 30000, and a second call in
    // the same update gives 45000.
    const double average = measured * 0.5 + overhead_average_bps_ * 0.5;
    overhead_average_bps_ = average >= std::numeric_limits<int>::max()
                                ? std::numeric_limits<int>::max()
                                : static_cast<int>(average);
    if (overhead_average_bps_ <= kMinOverheadBps) overhead_average_bps_ = kMinOverheadBps;
  }
  return overhead_average_bps_ > 0 ? overhead_average_bps_ : kMinOverheadBps;
}

uint32_t AudioFecController::GetProtectedBitrate(uint32_t media_bps, int level) {
  // The total is media + overhead + level% of (media + overhead + 7600). With the 20000 floor,
  // 32000 at 50 gives 32000 + 20000 + 29800 = 81800.
  const float overhead = static_cast<float>(OverheadEstimate());
  const float with_overhead = static_cast<float>(media_bps) + overhead;
  const float fec = static_cast<float>(level) / 100.0f *
                    (with_overhead + static_cast<float>(kFecPacketAllowanceBps));
  const uint64_t total = static_cast<uint64_t>(media_bps) +
                         static_cast<uint64_t>(overhead) + SaturatedUint32(fec);
  return static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

// Inverts GetProtectedBitrate: 81800 at 50 gives (81800 − 20000 − 13800) / 1.5 = 32000. A total
// that does not exceed the fixed cost gives 0.
uint32_t AudioFecController::GetMediaBitrate(uint32_t total_bps, int level) {
  const int overhead = OverheadEstimate();
  const float share = static_cast<float>(level) / 100.0f;
  const uint64_t cost =
      static_cast<uint64_t>(overhead) +
      SaturatedUint32(share * static_cast<float>(overhead + kFecPacketAllowanceBps));
  if (total_bps <= cost) return 0;
  return SaturatedUint32(static_cast<float>(total_bps - cost) / (share + 1));
}

void AudioFecController::OnBurstLossLength(const rtcp::BurstLossLengthEstimate& report) {
  std::lock_guard<std::mutex> lock(burst_mutex_);
  const int64_t now_ms = clock_->NowMillis();
  // last_burst_report_ms_ starts at 0, so on a clock already past 45 s the first report also
  // counts as coming after a silence.
  if (now_ms - last_burst_report_ms_ >= kBurstReportTimeoutMs) {
    // Reports this old describe another network.
    burst_history_.clear();
    last_delta_change_ms_ = now_ms;
    burst_history_reset_ = true;
  }
  // Stamped before the validity check, so even a dropped report keeps the peer from counting as
  // silent.
  last_burst_report_ms_ = now_ms;
  if (report.burst_loss_length_before_recovery < report.burst_loss_length_after_recovery) {
    RTC_LOG(LS_WARNING) << "[AudioFEC] [BLL] invalid burst_loss_length : burst_loss_length_before("
                        << static_cast<int>(report.burst_loss_length_before_recovery)
                        << ") is less than burst_loss_length_after("
                        << static_cast<int>(report.burst_loss_length_after_recovery)
                        << "), and drop it whose id is " << report.report_id
                        << " and meida ssrc is " << report.media_ssrc;
    return;
  }
  burst_history_.push_back(report);
  while (burst_history_.size() > kBurstHistorySize) burst_history_.pop_front();
  new_burst_report_ = true;
}

void AudioFecController::UpdateFecAllocation(uint32_t retransmission_bps, uint32_t media_send_bps) {
  const int64_t now_ms = clock_->NowMillis();
  float loss_average;
  float rtt_average;
  uint8_t last_loss;
  uint32_t last_rtt_ms;
  uint32_t target_bps;
  {
    std::lock_guard<std::mutex> lock(network_mutex_);
    loss_average = loss_average_;
    rtt_average = rtt_average_;
    last_loss = last_loss_;
    last_rtt_ms = last_rtt_ms_;
    target_bps = target_bps_;
  }
  media_send_bitrate_bps_ = media_send_bps;

  // Retransmissions come out of the same budget, so the split sees what is
  // left after them (or a token budget when they take it all).
  int64_t budget = target_bps;
  if (optimize_level_ >= 1)
    budget = retransmission_bps < target_bps ? target_bps - retransmission_bps : 5000;

  const int loss = std::max(static_cast<int>(loss_average), static_cast<int>(last_loss));
  const uint32_t rtt_ms = std::max(SaturatedUint32(rtt_average), last_rtt_ms);
  UpdateFecParam(loss, rtt_ms, now_ms);

  if (burst_loss_fec_) {
    std::lock_guard<std::mutex> lock(burst_mutex_);
    UpdateBurstLossDelta(now_ms);
  }

  const int real_fec_param = real_fec_param_;
  uint32_t encoder_bps;
  if (budget < 1) {
    encoder_bps = max_bitrate_bps_;
    effective_level_ = real_fec_param;
  } else {
    const uint32_t budget_bps =
        static_cast<uint32_t>(std::min<int64_t>(budget, std::numeric_limits<uint32_t>::max()));
    // Example at level 100 with 20000 overhead: the protected maximum of 175600 is capped at a
    // budget of 120000, giving (120000 − 47600) / 2 = 36200.
    const uint32_t media_bps = GetMediaBitrate(
        std::min(GetProtectedBitrate(max_bitrate_bps_, real_fec_param), budget_bps),
        real_fec_param);
    encoder_bps = std::min(max_bitrate_bps_, media_bps);
    if (encoder_bps >= min_bitrate_bps_) {
      effective_level_ = real_fec_param;
    } else {
      // Keep the encoder at its minimum and give the redundancy whatever
      // the budget has left.
      const uint64_t needed = static_cast<uint64_t>(OverheadEstimate()) + min_bitrate_bps_;
      // Example: a budget of 50000 at level 100 leaves media 1200, below a 16000 minimum. needed
      // is 36000, so the level becomes 14000 × 100 / 43600 = 32 and the encoder 16036.
      effective_level_ =
          needed < budget_bps
              ? static_cast<int>((budget_bps - needed) * 100 / (needed + kFecPacketAllowanceBps))
              : 0;
      encoder_bps = std::max(
          std::min(max_bitrate_bps_, GetMediaBitrate(budget_bps, effective_level_)),
          min_bitrate_bps_);
    }
  }
  encoder_bitrate_bps_ = encoder_bps;
  last_split_encoder_bitrate_bps_ = encoder_bps;
  high_loss_ = loss > 25;
}

void AudioFecController::UpdateFecParam(int loss, uint32_t rtt_ms, int64_t now_ms) {
  const int current = fec_param_;
  // Loss of 144 and up sets the maximum at once and restarts the hold, so decreases wait 10 s from
  // the last such report.
  if (loss >= kLossTableSize) {
    last_param_change_ms_ = now_ms;
    if (current == kMaxFecParam) {
      RTC_LOG(LS_SENSITIVE) << "[AudioFEC] OnNetWorkQuality rtt:" << rtt_ms << " loss:" << loss
                            << " fecParam:" << kMaxFecParam;
      return;
    }
    RTC_LOG(LS_INFO) << "[AudioFEC] OnNetWorkQuality rtt:" << rtt_ms << " loss:" << loss
                     << " fecParam:" << kMaxFecParam;
    fec_param_ = kMaxFecParam;
    SetFecParam();
    return;
  }
  const int move = RttIndexMove(rtt_ms);
  const int wanted = FecParamFor(loss, rtt_ms);
  auto log_decision = [&] {
    RTC_LOG(LS_INFO) << "[AudioFEC] OnNetWorkQuality rtt:" << rtt_ms
                     << " tFecIndexMoveForRtt:" << move << " loss:" << loss
                     << " tFecParam:" << wanted << "fecParam:" << current;
  };
  // Rises and repeats act at once and restart the hold. A fall needs more than 10 s since the last
  // change or restart.
  if (wanted >= current || now_ms > last_param_change_ms_ + kDecreaseHoldMs) {
    last_param_change_ms_ = now_ms;
    if (wanted == current) return;
    log_decision();
    fec_param_ = wanted;
    SetFecParam();
  } else if (wanted >= 40 && wanted >= current - 50) {
    // A small dip while loss persists: hold the protection a while longer.
    last_param_change_ms_ = now_ms;
    // With 150 held, a wanted 125 restarts the hold but a wanted 75 (more than 50 below) does not,
    // so 75 applies only after 10 s from that restart.
    log_decision();
  }
}

void AudioFecController::UpdateBurstLossDelta(int64_t now_ms) {
  if (burst_loss_delta_ >= 1 && now_ms - last_burst_report_ms_ >= kBurstReportTimeoutMs) {
    burst_loss_delta_ = 0;
    SetFecParam();
    last_delta_change_ms_ = now_ms;
  }
  // The interval counts from the last delta change or reset, not from the last evaluation. An
  // evaluation that leaves the delta unchanged therefore lets the next report be weighed at once.
  if (now_ms - last_delta_change_ms_ < kBurstDeltaIntervalMs) return;
  if (burst_history_reset_) {
    burst_loss_delta_ = 0;
    SetFecParam();
    burst_history_reset_ = false;
    new_burst_report_ = false;
    return;
  }
  if (!new_burst_report_) return;
  new_burst_report_ = false;
  // The new-report mark is already cleared, so a short history waits for another report.
  if (burst_history_.size() < kBurstHistorySize) return;
  unsigned longest_before = 0;
  unsigned longest_after = 0;
  for (const rtcp::BurstLossLengthEstimate& report : burst_history_) {
    longest_before = std::max<unsigned>(longest_before, report.burst_loss_length_before_recovery);
    longest_after = std::max<unsigned>(longest_after, report.burst_loss_length_after_recovery);
  }
  RTC_LOG(LS_INFO) << "[AudioFEC] [BLL] max_burst_loss_length : [" << longest_before << ","
                   << longest_after << "]";
  int delta = 0;
  if (longest_before != 0) {
    // FEC already repairs single losses; only bursts it leaves need more.
    if (longest_after < 2) return;
    delta = ComputeBurstLossDelta();
  }
  if (delta != burst_loss_delta_) {
    burst_loss_delta_ = delta;
    SetFecParam();
    last_delta_change_ms_ = now_ms;
  }
}

int AudioFecController::ComputeBurstLossDelta() const {
  // The result is one table step above param + delta, at most 300 in total. With param 100 the
  // delta runs 25, 50, 75, 100, 150, 200 and then stays at 200; with param 250 it is 50.
  const int sum = fec_param_ + burst_loss_delta_;
  if (sum >= kBurstDeltaCeiling) return std::max(kBurstDeltaCeiling - fec_param_, 0);
  int index = ClosestBurstLossStep(sum);
  if (index + 1 < kBurstLossStepCount) ++index;
  return std::max(std::min(kBurstLossSteps[index], kBurstDeltaCeiling) - fec_param_, 0);
}

void AudioFecController::SetFecParam() {
  int nack_count;
  {
    std::lock_guard<std::mutex> lock(nack_mutex_);
    nack_count = active_nack_count_;
  }
  int real = fec_param_ + 100 * nack_count;
  if (burst_loss_fec_) {
    const int delta = std::max(burst_loss_delta_, 0);
    const int wanted = fec_param_ + delta;
    // Snapping to a step no higher than 300 rewrites the stored delta, so param + delta lands on a
    // table step.
    const int snapped = kBurstLossSteps[ClosestBurstLossStep(wanted)];
    const int adjusted = std::max(std::min(snapped, kBurstDeltaCeiling) - fec_param_, 0);
    RTC_LOG(LS_INFO) << "[AudioFEC] [BLL] AdjustFecParamDelta fec_param = " << fec_param_
                     << ", delta = " << delta << ", real_fec_param = " << wanted
                     << ", adjusted_fec_param = " << snapped << ", adjusted_delta = " << adjusted;
    burst_loss_delta_ = adjusted;
    real += adjusted;
  }
  real = std::min(real, kMaxRealFecParam);
  // Example: 400 + 200 = 600 becomes 500 at optimize level 3 and stays 600 below it.
  if (real > kOptimizedMaxRealFecParam && optimize_level_ >= 3) real = kOptimizedMaxRealFecParam;

  // A level the lookup does not know, such as 225, keeps the previous packet ratio, while
  // real_fec_param_ still takes the new value.
  if (const AudioFECSender::Protection* ratio = AudioFECSender::LookUpLevel(real)) {
    if (ratio->m != fec_packets_ || ratio->move != media_packets_) {
      fec_packets_ = ratio->m;
      media_packets_ = ratio->move;
      RTC_LOG(LS_INFO) << "[AudioFEC]Fec Ratio:" << fec_param_ << " delta:" << burst_loss_delta_
                       << " M:" << fec_packets_ << " Gain:" << nack_count
                       << " Move:" << media_packets_ << " realFecParam:" << real;
    }
  } else {
    RTC_LOG(LS_ERROR) << "SetFecParam FecParam Not Support " << " Ratio:" << fec_param_
                      << " delta:" << burst_loss_delta_;
  }
  real_fec_param_ = real;
}

}  // namespace vrtc
