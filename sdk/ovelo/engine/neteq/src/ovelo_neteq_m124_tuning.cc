// The delay side of the jitter-buffer handle: the delay functions of the
// flat interface and the tuning step that moves the receiver's maximum delay
// with the round-trip time the NACK requests report.
#include <math.h>

#include <algorithm>

#include "engine/neteq/src/internal/shared_handle_state.h"
#include "engine/neteq/src/ovelo_neteq_m124_impl.h"
#include "rtc_base/logging.h"

namespace ovelo {
namespace {

// Between 0.9 and 1.1 times the limit, both ends included.
bool InBand(double value, double limit) { return value >= 0.9 * limit && value <= 1.1 * limit; }

// Exponential smoothing of a history, oldest first.
double Smoothed(const std::deque<double>& history) {
  // The seed is 0, so short histories read low: {100} gives 20, {100, 100} gives 36.
  double smoothed = 0.0;
  for (double value : history) smoothed = 0.2 * value + 0.8 * smoothed;
  return smoothed;
}

// Truncates toward zero: 1.1 * 333 = 366.3 becomes 366.
int Truncated(double value) { return static_cast<int>(value); }

}  // namespace

int CapTargetDelayMs(int target_delay_ms) { return std::min(target_delay_ms, 36500); }

// Subtracts in steps. 700 gives 200, 601 gives 101, 600 gives 300, 401 gives 101, 400 gives 200,
// 350 gives 150, and 300 or less is returned unchanged.
int ReshapeFilteredDelayMs(int filtered_delay_ms) {
  if (filtered_delay_ms > 600) return filtered_delay_ms - 500;
  if (filtered_delay_ms >= 401) return filtered_delay_ms - 300;
  if (filtered_delay_ms >= 301) return filtered_delay_ms - 200;
  return filtered_delay_ms;
}

// Only logs the value. It returns false only when there is no receiver; the same holds for the two
// setters below.
bool OveloNetEqM124Impl::SetMinimumDelay(int delay_ms) {
  if (!receiver_) return false;
  RTC_LOG(LS_INFO) << "12SetMinimumDelay:" << delay_ms;
  return true;
}

bool OveloNetEqM124Impl::SetMaximumDelay(int delay_ms) {
  if (!receiver_) return false;
  RTC_LOG(LS_INFO) << "123SetMaximumDelay:" << delay_ms;
  return true;
}

bool OveloNetEqM124Impl::SetBaseMinimumDelayMs(int delay_ms) {
  if (!receiver_) return false;
  RTC_LOG(LS_INFO) << "SetBaseMinimumDelayMs:" << delay_ms;
  return true;
}

int OveloNetEqM124Impl::GetBaseMinimumDelayMs() const {
  return receiver_ ? receiver_->GetBaseMinimumDelayMs() : 0;
}

// The receiver's target is capped at 36500 ms and reads as 0 without a receiver.
int OveloNetEqM124Impl::TargetDelayMs() const {
  return receiver_ ? CapTargetDelayMs(receiver_->TargetDelayMs()) : 0;
}

int OveloNetEqM124Impl::FilteredCurrentDelayMs() const {
  return receiver_ ? ReshapeFilteredDelayMs(receiver_->FilteredCurrentDelayMs()) : 0;
}

// Updates the jitter and loss thresholds from smoothed histories, then possibly moves one RTT band
// toward the largest RTT spread any handle has published.
void OveloNetEqM124Impl::TuneThresholdsAndBands(const NetworkConditionStats& stats) {
  // The history takes the summed jitter, not mean_jitter.
  jitter_history_.push_back(stats.jitter_sum);
  loss_history_.push_back(stats.loss_rate);
  while (jitter_history_.size() > history_length_) jitter_history_.pop_front();
  while (loss_history_.size() > history_length_) loss_history_.pop_front();

  const double jitter = Smoothed(jitter_history_);
  const double loss = Smoothed(loss_history_);
  // Thresholds move only once a full history stands behind the figure.
  if (jitter_history_.size() == history_length_) {
    // Thresholds scale multiplicatively. With a threshold of 100, a figure of 130 raises it to
    // 120, a figure of 40 lowers it to 80, and anything from 50 to 100 leaves it alone.
    if (jitter > jitter_threshold_) {
      jitter_threshold_ *= 1.2;
    } else if (jitter < 0.5 * jitter_threshold_) {
      jitter_threshold_ *= 0.8;
    }
  }
  if (loss_history_.size() == history_length_) {
    if (loss > loss_rate_threshold_) {
      loss_rate_threshold_ *= 1.2;
    } else if (loss < 0.5 * loss_rate_threshold_) {
      loss_rate_threshold_ *= 0.8;
    }
  }

  const double rtt = stats.rtt;
  // Raising needs the RTT above both rtt_threshold_ and twice the jitter threshold. Lowering needs
  // it below half of rtt_threshold_ and below the jitter threshold. With 1000 and 300, an RTT of
  // 1200 raises, 250 lowers, and 400 does neither.
  const bool raise_high = rtt > rtt_threshold_ && rtt > 2 * jitter_threshold_;
  const bool lower_low = !raise_high && rtt < 0.5 * rtt_threshold_ && rtt < jitter_threshold_;
  if (!raise_high && !lower_low) return;

  // The window's RTT spread, shared with the other handles: each band follows
  // the largest one any handle of the process measured.
  const double variance = rtt_stats_.variance();
  // The spread is the window mean plus one standard deviation; a non-positive variance counts as
  // 0.
  const double spread = rtt_stats_.mean() + (variance > 0.0 ? sqrt(variance) : 0.0);
  int32_t largest = static_cast<int32_t>(spread);
  {
    internal::SharedHandleState& shared = internal::GetSharedHandleState();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // This handle's truncated spread goes into its own slot before the maximum is taken, so
    // largest is never below it.
    shared.rtt_limits[cur_index_ % internal::SharedHandleState::kRttLimitSlots] = largest;
    for (int32_t limit : shared.rtt_limits) largest = std::max(largest, limit);
  }
  if (raise_high) {
    // A larger limit from another handle is taken as it is. Otherwise the handle's own spread is
    // scaled: 600 becomes 720. The band and rtt_threshold_ move together.
    const double value = spread < largest ? largest : 1.2 * largest;
    rtt_threshold_ = value;
    high_limit_ = value;
  } else {
    // Lowering works the same way with 0.8: an own spread of 600 gives 480.
    const double value = spread < largest ? largest : 0.8 * largest;
    rtt_threshold_ = value;
    low_limit_ = value;
  }
}

void OveloNetEqM124Impl::RaiseDelays(double factor, int receiver_base_min_delay) {
  // The base minimum is scaled from the receiver's value, so it does not compound: factor 1.1 with
  // 100 gives 110. The minimum compounds from its own field: 300, 330, 363.
  base_min_delay_ = std::min(base_min_delay_cap_, Truncated(factor * receiver_base_min_delay));
  minimum_delay_ = std::min(minimum_delay_cap_, Truncated(factor * minimum_delay_));
  // Capped by the new minimum delay, so a raise can lower the maximum (1000
  // becomes 450 when the minimum goes from 300 to 450). Kept as the engine
  // always behaved; it is most likely an old slip for max().
  maximum_delay_ =
      std::min(minimum_delay_, std::min(maximum_delay_cap_, Truncated(factor * maximum_delay_)));
}

// Raises the base minimum by 1.3 and the minimum and maximum by 1.5, keeping the maximum at least
// the new minimum. Minimum 300 and maximum 1000 become 450 and 1500 unless a cap is lower.
void OveloNetEqM124Impl::RaiseDelaysMixed(int receiver_base_min_delay) {
  base_min_delay_ = std::min(base_min_delay_cap_, Truncated(1.3 * receiver_base_min_delay));
  minimum_delay_ = std::min(minimum_delay_cap_, Truncated(1.5 * minimum_delay_));
  maximum_delay_ =
      std::max(minimum_delay_, std::min(maximum_delay_cap_, Truncated(1.5 * maximum_delay_)));
}

// The minimum scales by 0.9 (300 becomes 270), while the maximum is only clamped between its floor
// and cap, never scaled.
void OveloNetEqM124Impl::LowerDelaysGently(int receiver_base_min_delay) {
  base_min_delay_ = std::max(base_min_delay_floor_, Truncated(0.8 * receiver_base_min_delay));
  minimum_delay_ =
      std::max(minimum_delay_floor_, std::min(minimum_delay_cap_, Truncated(0.9 * minimum_delay_)));
  maximum_delay_ =
      std::max(maximum_delay_floor_, std::min(maximum_delay_cap_, maximum_delay_));
}

// The base minimum and the minimum scale by 0.7 (300 becomes 210), and the maximum by 0.9 before
// its floor applies. A receiver base of 100 gives 70, raised to the floor when the floor is
// higher.
void OveloNetEqM124Impl::LowerDelaysStrongly(int receiver_base_min_delay) {
  base_min_delay_ = std::max(base_min_delay_floor_, Truncated(0.7 * receiver_base_min_delay));
  minimum_delay_ =
      std::max(minimum_delay_floor_, std::min(minimum_delay_cap_, Truncated(0.7 * minimum_delay_)));
  maximum_delay_ = std::max(maximum_delay_floor_,
                            std::min(maximum_delay_cap_, Truncated(0.9 * maximum_delay_)));
}

// Of the three delays, only the maximum is handed to the receiver here. It is offered only when it
// differs from the last value offered.
void OveloNetEqM124Impl::ApplyAdjustment(const char* marker, const NetworkConditionStats& stats,
                                         int target_ms) {
  RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_ << marker;
  if (maximum_delay_ != applied_maximum_delay_) {
    // Recorded even if refused, so the same value is not offered again.
    applied_maximum_delay_ = maximum_delay_;
    receiver_->SetMaximumDelay(maximum_delay_);
  }
  // The maximum is already applied, so silencing info logs skips only the report below.
  if (rtc::ovelo::IsLogNoopInfo()) return;
  const double variance = rtt_stats_.variance();
  const double deviation = variance > 0.0 ? sqrt(variance) : 0.0;
  RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_ << " cur_target_delay_ms:" << target_ms
                   << " stats.rtt:" << stats.rtt << " high_limit_ * 1.1:" << high_limit_ * 1.1
                   << " high_limit_ * 0.9:" << high_limit_ * 0.9
                   << " low_limit_ * 1.1:" << low_limit_ * 1.1
                   << " low_limit_ * 0.9:" << low_limit_ * 0.9;
  RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_ << " 更新参数"
                   << " Current Stats: [Jitter:" << stats.jitter_sum
                   << ", jitter_threshold:" << jitter_threshold_ << "]\n";
  RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_ << " 更新参数"
                   << " [ Packet Loss Rate:" << stats.loss_rate
                   << "%, loss_rate_threshold:" << loss_rate_threshold_ << "]\n";
  RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_ << " 更新参数" << " [RTT=" << stats.rtt
                   << "ms, RTP Jitter=" << stats.mean_jitter << "ms]\n"
                   << " min:" << rtt_stats_.min() << " max:" << rtt_stats_.max()
                   << " mean:" << rtt_stats_.mean() << " var:" << variance
                   << " std:" << deviation << " calculateRTT:" << rtt_stats_.mean() + deviation
                   << " rtt_threshold:" << rtt_threshold_;
  RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_ << " [ RTT= " << stats.rtt
                   << " TargetDelayMs: " << target_ms
                   << " BaseMinimumDelayMs: " << receiver_->GetBaseMinimumDelayMs()
                   << "] base_min_delay: " << base_min_delay_
                   << " maximum_delay: " << maximum_delay_
                   << " minimum_delay: " << minimum_delay_;
}

// Returns the receiver's base minimum read after the decision, or 0 without a receiver. The bands
// are updated first, so the branches below compare against the just-moved limits.
int OveloNetEqM124Impl::Tune(const NetworkConditionStats& stats) {
  if (!receiver_) return 0;
  ++tuning_steps_;
  TuneThresholdsAndBands(stats);

  // The raw receiver target is used here, without the 36500 cap of TargetDelayMs().
  const int target = receiver_->TargetDelayMs();
  const double rtt = stats.rtt;
  const double high = high_limit_;
  const double low = low_limit_;
  const double t = target;
  const auto done = [this] { return receiver_->GetBaseMinimumDelayMs(); };
  const auto no_change_with = [&](const char* marker) {
    RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_ << marker;
    return done();
  };
  // Each adjustment gets the receiver's current base minimum, then ApplyAdjustment logs the marker
  // and offers the new maximum.
  const auto adjust = [&](auto&& adjustment, const char* marker) {
    adjustment(receiver_->GetBaseMinimumDelayMs());
    ApplyAdjustment(marker, stats, target);
    return done();
  };
  const auto raise = [this](double factor) {
    return [this, factor](int base) { RaiseDelays(factor, base); };
  };
  const auto raise_mixed = [this](int base) { RaiseDelaysMixed(base); };
  const auto lower_a = [this](int base) { LowerDelaysGently(base); };
  const auto lower_b = [this](int base) { LowerDelaysStrongly(base); };

  // With a high limit of 1000, the band is RTT 900 to 1100. Inside it, a target above 1100 lowers
  // gently, a target below 900 raises by 1.1, and a target within the band changes nothing.
  if (InBand(rtt, high)) {
    RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_
                     << " stats.rtt <= (high_limit_ * 1.1) && stats.rtt >= (high_limit_ * 0.9)"
                     << " stats.rtt:" << rtt;
    if (InBand(t, high)) return no_change_with(" --1\n");
    if (t > 1.1 * high) return adjust(lower_a, " --2\n");
    return adjust(raise(1.1), " --3\n");
  }
  if (rtt > 1.1 * high) {
    RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_ << " stats.rtt 属于high_limit_之上"
                     << " stats.rtt:" << rtt;
    // With the target above the band, it raises only when RTT exceeds 1.3 times the target: 2000
    // against 1200 (1560) raises, while 1200 returns with no marker.
    if (t > 1.1 * high) {
      if (rtt > 1.3 * t) return adjust(raise(1.1), " --1\n");
      return done();
    }
    if (t < 0.9 * high) return adjust(raise(1.5), " --2\n");
    // With the target inside the band, RTT 1400 against 1000 exceeds 1300 and raises by 1.5, while
    // RTT 1200 raises by 1.1.
    if (rtt > 1.3 * t) return adjust(raise(1.5), " --3\n");
    return adjust(raise(1.1), " --4\n");
  }
  // Below the high band: nothing to do while the target is short.
  if (target < 501) return done();
  // With a low limit of 300, the band is 270 to 330. A target below 270 returns with no marker.
  if (InBand(rtt, low)) {
    RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_ << " stats.rtt 属于low_limit_区间"
                     << " stats.rtt:" << rtt;
    if (InBand(t, low)) return no_change_with(" --1\n");
    if (t > 1.1 * low) return adjust(lower_a, " --2\n");
    return done();
  }
  if (rtt > 1.1 * low) {
    RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_ << " stats.rtt 位于high_limit_ ~ low_limit_之间"
                     << " stats.rtt:" << rtt;
    if (t < 0.9 * low) return adjust(raise_mixed, " --1\n");
    if (InBand(t, low)) return done();
    // RTT 800 against target 600 is under 1200 but above 780, so it raises by 1.1.
    if (rtt > 2 * t) return adjust(raise(1.5), " --2\n");
    if (rtt > 1.3 * t) return adjust(raise(1.1), " --3\n");
    return no_change_with(" --4\n");
  }
  RTC_LOG(LS_INFO) << " cur_index_:" << cur_index_ << " stats.rtt 位于low_limit_之下"
                   << " stats.rtt:" << rtt;
  if (t > 1.1 * low) return adjust(lower_b, " --1\n");
  if (t < 1.1 * low) return no_change_with(" --2\n");
  // Reached only when the target equals exactly 1.1 times the low limit, for example 550 against
  // 500; it returns with no marker.
  return done();
}

}  // namespace ovelo
