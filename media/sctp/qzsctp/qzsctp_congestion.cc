/*
 * Sets how fast DATA may be sent. Bucket grants byte requests against a per-100 ms budget derived
 * from a rate. A controller answers network events with a CCResult, and its changed flag tells the
 * caller to pass the rate to SetRate. In BBrCC every event ends in Update, which walks start-up,
 * drain, stable and time-out over the minimums, path value and peak acknowledged rate that the
 * event methods keep.
 */
#include "media/sctp/qzsctp/qzsctp_congestion.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>

#include "rtc_base/logging.h"

namespace QZSctp {
namespace {

// Equals PathValue(10000, 90), the starting minimum RTT and loss, so a new or reset controller
// begins from the value of those minimums.
constexpr double kInitialPathValue = 874173.8130713135;
// A path value older than 10 s sends Update into time-out.
constexpr int64_t kPathValueLifetimeMs = 10000;

const char* StateName(BBrCC::State state) {
  switch (state) {
    case BBrCC::kStartUp: return "StartUp";
    case BBrCC::kDrain: return "Drain";
    case BBrCC::kStable: return "Stable";
    case BBrCC::kTimeOut: return "TimeOut";
  }
  return "";
}

}  // namespace

// Steps are 1024-based: 128 bytes/s is 1024 bits and prints as 1.000Kbps.
std::string FormatBitRate(double bytes_per_second) {
  const double bits = bytes_per_second * 8;
  char text[64];
  if (bits >= 1048576)
    snprintf(text, sizeof(text), "%.3fMbps", bits / 1048576);
  else if (bits >= 1024)
    snprintf(text, sizeof(text), "%.3fKbps", bits / 1024);
  else
    snprintf(text, sizeof(text), "%.3fbps", bits);
  return text;
}

void Bucket::SetRate(int64_t rate, int64_t now_ms) {
  if (!enabled_) return;
  // A tenth of the rate, floored at 102400 bytes/s: 50000 gives 10240. Only the first rate opens a
  // cycle.
  budget_ = kCycleMs * std::max(rate, kMinPacingRate) / 1000;
  if (cycle_start_ == 0) {
    used_ = 0;
    cycle_start_ = now_ms;
  }
}

bool Bucket::Request(int64_t bytes, int64_t now_ms) {
  while (!grant_times_.empty() && grant_times_.front() < now_ms - 1000) grant_times_.pop_front();
  if (!enabled_) return true;
  // Inside the cycle a request either fits or is refused. After the cycle, the request opens a new
  // cycle at its own time and is granted whatever its size. A budget of 10240 takes ten 1000-byte
  // grants and refuses an eleventh.
  if (now_ms < cycle_start_ + kCycleMs) {
    if (used_ + bytes > budget_) return false;
    used_ += bytes;
  } else {
    RTC_LOG_V(rtc::LS_SENSITIVE) << "Bucket:" << this << " Start Next Cycle:" << used_ << "->" << budget_;
    used_ = bytes;
    cycle_start_ = now_ms;
  }
  grant_times_.push_back(now_ms);
  return true;
}

CCResult BaseCC::OnRttOrLossRate(uint32_t, LossSample, int64_t) { return {}; }
CCResult BaseCC::OnAckBandwidth(int64_t, int64_t ack_rate, int64_t) { return {true, 2 * ack_rate}; }
CCResult BaseCC::OnTick(int64_t) { return {}; }
std::string BaseCC::DescribeState(int64_t) { return ""; }

BBrCC::BBrCC() : path_value_(kInitialPathValue) { RefreshRatio(); }

double BBrCC::PathValue(double rtt_ms, double loss_percent) {
  double value = rtt_ms;
  if (loss_percent != 0) {
    // Below 100 % loss the log is negative, so the factor grows with loss: 10 % gives log10(0.1) =
    // -1, and 40 ms becomes 160.
    value = -4.0 / log10(loss_percent / 100.0) * rtt_ms;
    // Total loss divides by zero: the worst path, not the best.
    if (!std::isfinite(value) || value > 1e8) value = 1e8;
  }
  return std::max(value, 1.0);
}

void BBrCC::RefreshRatio() { ratio_ = static_cast<double>(max_ack_rate_) / path_value_; }

CCResult BBrCC::OnRttOrLossRate(uint32_t rtt_ms, LossSample loss, int64_t now_ms) {
  // Widened so adding 10 cannot wrap.
  const bool rtt_qualifies = rtt_ms <= static_cast<uint64_t>(min_rtt_) + 10;
  if (rtt_qualifies) {
    min_rtt_ = std::min(min_rtt_, rtt_ms);
    min_rtt_time_ = now_ms;
  }
  const bool loss_qualifies = loss.present && loss.percent <= min_loss_ + 5;
  if (loss_qualifies) {
    min_loss_ = std::min(min_loss_, static_cast<double>(loss.percent));
    min_loss_time_ = now_ms;
  }
  bool refreshed = false;
  // Needs a qualifying sample plus the other minimum still fresh; a sample that qualifies for both
  // is enough. A value more than 100 above the current one is ignored, and one within 100 only
  // renews its time.
  if ((rtt_qualifies && now_ms < min_loss_time_ + kPathValueLifetimeMs) ||
      (loss_qualifies && now_ms < min_rtt_time_ + kPathValueLifetimeMs)) {
    const double value = PathValue(min_rtt_, min_loss_);
    if (value <= path_value_ + 100) {
      path_value_ = std::min(path_value_, value);
      path_value_time_ = now_ms;
      RefreshRatio();
      refreshed = true;
    }
  }
  if (loss.present) {
    RTC_LOG_V(rtc::LS_SENSITIVE) << " CC OnRttOrLossRate rtt:" << rtt_ms << " loss:" << loss.percent;
  }
  return Update(now_ms, refreshed);
}

CCResult BBrCC::OnAckBandwidth(int64_t send_rate, int64_t ack_rate, int64_t now_ms) {
  RTC_LOG_V(rtc::LS_SENSITIVE) << " CC OnAckBandwidth SendBw:" << FormatBitRate(send_rate)
                          << " AckBw:" << FormatBitRate(ack_rate);
  // Samples above the peak, or within 102400 below it, renew the peak time and record their send
  // rate; the peak itself only grows.
  if (max_ack_rate_ <= ack_rate + kMinPacingRate) {
    max_ack_time_ = now_ms;
    send_rate_at_max_ = send_rate;
    max_ack_rate_ = std::max(max_ack_rate_, ack_rate);
    RefreshRatio();
  }
  return Update(now_ms, false);
}

CCResult BBrCC::OnTick(int64_t now_ms) { return Update(now_ms, false); }

void BBrCC::Reset() {
  current_rate_ = kMinPacingRate;
  min_loss_ = 90.0;
  min_rtt_ = 10000;
  path_value_ = kInitialPathValue;
  send_rate_at_max_ = 0;
  max_ack_rate_ = kMinPacingRate;
  state_ = kStartUp;
  RefreshRatio();
}

CCResult BBrCC::EnterStableRate() {
  const double max = static_cast<double>(max_ack_rate_);
  double rate = max;
  // Round 0 probes at (1 + gain) times the peak and round 1 backs off at (1 - gain); a gain of
  // 0.11 and a peak of 300000 give 333000.
  switch (stable_rounds_ % 6) {
    case 0: rate = (1 + stable_gain_) * max; break;
    case 1: rate = (1 - stable_gain_) * max; break;
    default: break;
  }
  current_rate_ = static_cast<int64_t>(rate);
  return {true, current_rate_};
}

CCResult BBrCC::Update(int64_t now_ms, bool path_refreshed) {
  // The first update asks for twice the current rate without storing it: 204800 at start.
  if (last_update_ == 0) {
    last_update_ = now_ms;
    return {true, 2 * current_rate_};
  }
  const int64_t rtt = min_rtt_;
  const int64_t half = std::min<int64_t>(rtt / 2, 200);

  const bool path_stale = now_ms - path_value_time_ > kPathValueLifetimeMs;
  if (state_ == kTimeOut || path_stale) {
    const bool was_timeout = state_ == kTimeOut;
    if (!was_timeout) {
      RTC_LOG(LS_INFO) << " CC GoTo TimeOut";
      state_ = kTimeOut;
      state_entry_ = now_ms;
    }
    const int64_t entry = state_entry_;
    // In the window without a path refresh the rate stays at the minimum, reported only on entry.
    // A refresh resumes Stable at the peak, and after the window the controller restarts.
    if (!path_refreshed && now_ms < entry + half) {
      current_rate_ = kMinPacingRate;
      if (was_timeout) return {};
      last_update_ = now_ms;
      return {true, kMinPacingRate};
    }
    if (now_ms < entry + half) {
      RTC_LOG(LS_INFO) << " CC GoTo Stable";
      state_ = kStable;
      current_rate_ = max_ack_rate_;
    } else {
      RTC_LOG(LS_INFO) << " CC GoTo StartUp";
      Reset();
    }
    min_rtt_time_ = min_loss_time_ = path_value_time_ = state_entry_ = now_ms;
    last_update_ = now_ms;
    if (state_ == kStable) return EnterStableRate();
    // StartUp continues below with its first round.
  }

  switch (state_) {
    case kStable:
      if (now_ms >= last_update_ + rtt && state_entry_ < now_ms) ++stable_rounds_;
      return {};
    case kDrain:
      // Drain ends on a path refresh since it began or after the half window; the gain is 1.1 % of
      // the loss, 0.11 at 10 %.
      if (path_value_time_ > state_entry_ || now_ms >= state_entry_ + half) {
        RTC_LOG(LS_INFO) << " CC GoTo Stable";
        state_entry_ = now_ms;
        stable_rounds_ = 0;
        last_update_ = now_ms;
        stable_gain_ = min_loss_ * 1.1 / 100;
        state_ = kStable;
        return EnterStableRate();
      }
      return {};
    case kStartUp: {
      if (now_ms < last_update_ + rtt) return {};
      // Drains when the send rate at the peak is 1.5 times the peak and the peak has stalled,
      // either under 1.2 times the current rate or not renewed for four RTTs. Otherwise it asks
      // for twice the peak.
      const bool sending_faster = send_rate_at_max_ >= 1.5 * max_ack_rate_;
      const bool plateau = max_ack_rate_ < 1.2 * current_rate_ || max_ack_time_ < now_ms - 4 * rtt;
      if (sending_faster && plateau) {
        RTC_LOG(LS_INFO) << " CC GoTo Drain MaxAckBw:" << FormatBitRate(max_ack_rate_)
                         << " SendBw:" << FormatBitRate(send_rate_at_max_)
                         << " Bw:" << FormatBitRate(current_rate_) << " StartUpGain:" << 1.2;
        state_entry_ = now_ms;
        last_update_ = now_ms;
        state_ = kDrain;
        return {true, kMinPacingRate};
      }
      RTC_LOG_V(rtc::LS_SENSITIVE) << " CC Still StartUp MaxAckBw:" << FormatBitRate(max_ack_rate_)
                              << " SendBw:" << FormatBitRate(send_rate_at_max_)
                              << " Bw:" << FormatBitRate(current_rate_) << " StartUpGain:" << 1.2;
      last_update_ = now_ms;
      current_rate_ = 2 * max_ack_rate_;
      return {true, current_rate_};
    }
    case kTimeOut:
      break;
  }
  return {};
}

std::string BBrCC::DescribeState(int64_t now_ms) {
  auto age = [now_ms](int64_t time) { return time == 0 ? 0 : now_ms - time; };
  char numbers[160];
  snprintf(numbers, sizeof(numbers), "%u [%lldms] loss:%f [%lldms] value:%f [%lldms]", min_rtt_,
           static_cast<long long>(age(min_rtt_time_)), min_loss_,
           static_cast<long long>(age(min_loss_time_)), path_value_,
           static_cast<long long>(age(path_value_time_)));
  return std::string("[") + StateName(state_) + "]Bw:" + FormatBitRate(current_rate_) +
         " MaxAckBw:" + FormatBitRate(max_ack_rate_) +
         " SendBwOnMaxAck:" + FormatBitRate(send_rate_at_max_) + " rtt:" + numbers;
}

std::unique_ptr<CCInterface> CreateController(int32_t type) {
  if (type == 1) return std::make_unique<BaseCC>();
  if (type == 2) return std::make_unique<BBrCC>();
  return nullptr;
}

}  // namespace QZSctp
