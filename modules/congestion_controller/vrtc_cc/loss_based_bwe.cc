/*
 * Turns per-packet feedback into a target rate through a window of loss samples. Each Update feeds
 * every packet into loss_window_, then takes a sample: either at most once per kMinSampleInterval,
 * or once per completed send cycle when optimize and sample_cycle are both set. Once
 * kWindowSamples samples are held, it recomputes the mean, variance, minimum and slope of loss
 * over time. Classify maps those to Stable, Unstable or Limited: Limited scales the target down,
 * Stable scales it up, and Unstable leaves it. A probe rate overrides all of this, and results are
 * flagged updated only when the target or the whole loss percent changes.
 */
#include "modules/congestion_controller/vrtc_cc/loss_based_bwe.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// The minimum spacing between samples when not in cycle mode.
constexpr TimeDelta kMinSampleInterval = TimeDelta::Millis(300);
// In cycle mode the window must span at least this much clock time before it is used.
constexpr int64_t kSampleCycleMinSpanMs = 5000;
constexpr float kDeviationMargin = 0.1f;
constexpr float kLimitedMeanLoss = 0.7f;
// Limited when more than this many samples sit above the stable loss plus the margin.
constexpr int64_t kLimitedSamplesAboveStable = 11;
// The slope is in loss per second; anything steeper is treated as zero.
constexpr double kMaxLossGradient = 0.25;
constexpr TimeDelta kRegimeWarningTime = TimeDelta::Seconds(60);
// The ack-limit log line is printed once per 500 hits, counted across every instance.
constexpr int kAckLimitLogPeriod = 500;

// Shared by every estimator of the process, whichever task queue runs it; it
// only thins out a log line, so relaxed ordering is enough.
std::atomic<uint32_t> g_ack_limit_log_counter{0};

void LogPrintf(rtc::LoggingSeverity severity, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Skips formatting below the minimum severity; messages longer than 511 characters are cut off.
void LogPrintf(rtc::LoggingSeverity severity, const char* format, ...) {
  if (severity < rtc::GetMinLogSeverity())
    return;
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  RTC_LOG_V(severity) << buffer;
}

// -1 stands for an infinite rate in log lines.
long RateForLog(DataRate rate) { return rate.IsFinite() ? static_cast<long>(rate.bps()) : -1; }

// A rate from a double, saturating instead of overflowing the integer.
DataRate RateFromBps(double bps) {
  // The negated test also sends NaN to PlusInfinity, and negative values are raised to zero before
  // rounding.
  if (!(bps < 9.0e18))
    return DataRate::PlusInfinity();
  return DataRate::BitsPerSec(static_cast<int64_t>(std::llround(std::max(bps, 0.0))));
}

}  // namespace

LossBasedBweSettings LossBasedBweSettings::FromGlobalConfig(const VexoGlobalConfig& config) {
  LossBasedBweSettings settings;
  settings.optimize = config.OptimizeLossBaseBwe;
  settings.base_ack = config.OptimizeLossBaseBweBaseAck;
  settings.sample_cycle = config.OptimizeLossBaseBweSampleCycle;
  return settings;
}

LossBasedBweSettings LossBasedBweSettings::FromGlobalConfig() {
  return FromGlobalConfig(*VexoGlobalConfig::GetInstance());
}

const char* LossBasedStateName(LossBasedBwe::State state) {
  switch (state) {
    case LossBasedBwe::State::kLimited:
      return "Limited";
    case LossBasedBwe::State::kUnstable:
      return "Unstable";
    case LossBasedBwe::State::kStable:
      break;
  }
  return "Stable";
}

// The trial config and the predictor are ignored; a null clock falls back to the system clock.
LossBasedBwe::LossBasedBwe(const VrtcKeyValueConfig* /*key_value_config*/,
                           NetworkStatePredictor* /*predictor*/,
                           const LossBasedBweSettings& settings, const rtc::MonotonicClock* clock)
    : clock_(clock ? clock : rtc::MonotonicClock::System()),
      optimize_(settings.optimize != 0),
      sample_cycle_(settings.sample_cycle),
      base_ack_(settings.base_ack) {
  LogPrintf(rtc::LS_WARNING, "[%p]: created %d %s %s", static_cast<void*>(this), settings.optimize,
            base_ack_ ? "true" : "false", sample_cycle_ ? "true" : "false");
}

LossBasedBwe::~LossBasedBwe() = default;

void LossBasedBwe::SetMinBitrate(DataRate min_bitrate) {
  // An unchanged bound skips both the clamp and the log line.
  if (min_bitrate == min_bitrate_)
    return;
  min_bitrate_ = min_bitrate;
  ClampTarget();
  LogPrintf(rtc::LS_WARNING, "[%p]: Update min bitrate: %ld", static_cast<void*>(this),
            RateForLog(min_bitrate));
}

void LossBasedBwe::SetMaxBitrate(DataRate max_bitrate) {
  if (max_bitrate == max_bitrate_)
    return;
  max_bitrate_ = max_bitrate;
  ClampTarget();
  LogPrintf(rtc::LS_WARNING, "[%p]: Update max bitrate: %ld", static_cast<void*>(this),
            RateForLog(max_bitrate));
}

// For example, a target of 800 kbps with min 500 and max 300 becomes 300 kbps.
void LossBasedBwe::ClampTarget() {
  // The maximum wins when the bounds cross.
  target_ = std::min(std::max(target_, min_bitrate_), max_bitrate_);
}

// The target is only clamped here; stable_loss_, stable_ack_, alpha_ and the last reported values
// survive, and at_time_ms only picks the word used in the log.
void LossBasedBwe::Reset(int64_t at_time_ms) {
  samples_.clear();
  sum_loss_ = 0;
  mean_loss_ = 0;
  min_loss_ = 0;
  sum_ack_ = 0;
  mean_ack_ = DataRate::Zero();
  max_ack_ = DataRate::Zero();
  loss_variance_ = 0;
  loss_gradient_ = 0;
  count_up_ = 0;
  count_down_ = 0;
  state_ = State::kStable;
  regime_time_ = TimeDelta::Zero();
  limited_regime_ = false;
  ClampTarget();
  loss_window_.Reset();
  LogPrintf(rtc::LS_WARNING, "[%p]: RESET by %s", static_cast<void*>(this),
            at_time_ms != 0 ? "outside" : "inside");
}

void LossBasedBwe::OnSentPacket(int64_t transport_sequence_number) {
  loss_window_.ArmFirstSent(transport_sequence_number);
}

// Sample fields show -1 while the window is empty.
std::string LossBasedBwe::Summary() const {
  char buffer[256];
  const Sample* newest = samples_.empty() ? nullptr : &samples_.back();
  snprintf(buffer, sizeof(buffer),
           "target:%ld, max:%ld, stableSend:%ld, stableLoss:%f, send:%ld, loss:%f",
           RateForLog(target_), RateForLog(max_bitrate_), RateForLog(stable_ack_),
           static_cast<double>(stable_loss_), newest ? static_cast<long>(newest->ack_bps) : -1L,
           newest ? static_cast<double>(newest->loss) : -1.0);
  return buffer;
}

// Keeps the running sums in step with the deque, although ComputeStatistics recomputes them from
// scratch.
void LossBasedBwe::DropOldestSample() {
  sum_loss_ -= samples_.front().loss;
  sum_ack_ -= samples_.front().ack_bps;
  samples_.pop_front();
}

LossBasedBwe::Result LossBasedBwe::Update(const TransportPacketsFeedback& feedback,
                                          TimeDelta min_propagation_rtt,
                                          absl::optional<DataRate> acknowledged_bitrate,
                                          absl::optional<DataRate> probe_bitrate) {
  Result result;
  // On the probe path the feedback's packets never reach the loss window. The reported loss is the
  // last reported whole percent converted back to a fraction.
  if (probe_bitrate) {
    // A probe measured the path directly; it beats any loss statistics.
    target_ = *probe_bitrate;
    ClampTarget();
    result.updated = true;
    result.loss = static_cast<float>(last_reported_loss_percent_) / 100.0f;
    result.target = target_;
    result.state = static_cast<int32_t>(state_);
    last_reported_target_ = target_;
    LogPrintf(rtc::LS_WARNING, "[%p]: set probe bitrate %ld", static_cast<void*>(this),
              RateForLog(target_));
    return result;
  }
  if (feedback.packet_feedbacks.empty())
    return result;

  const int64_t feedback_ms = feedback.feedback_time.ms();
  bool cycle_completed = false;
  // Every packet enters the window before the sampling gate, so packets that arrive between
  // samples are still counted. The OR keeps cycle_completed set if any packet completes the cycle.
  for (const PacketResult& packet : feedback.packet_feedbacks) {
    cycle_completed |= loss_window_.Add(packet.sent_packet.sequence_number, !packet.IsReceived(),
                                        feedback_ms);
  }
  if (optimize_ && sample_cycle_) {
    if (!cycle_completed)
      return result;
  } else if (feedback.feedback_time - last_update_time_ < kMinSampleInterval) {
    return result;
  }

  absl::optional<float> loss = loss_window_.LossRate(feedback_ms);
  // Without optimize, a missing loss rate is stored as a sample of 0.
  if (optimize_ && !loss)
    return result;
  const TimeDelta since = feedback.feedback_time - last_update_time_;
  last_update_time_ = feedback.feedback_time;
  const int64_t ack_bps =
      acknowledged_bitrate && acknowledged_bitrate->IsFinite() ? acknowledged_bitrate->bps() : 0;
  // Sample times come from the clock, not from the feedback time, and the slope is fitted against
  // them.
  const int64_t now_ms = clock_->NowMillis();
  samples_.push_back(Sample{loss.value_or(0.0f), ack_bps, now_ms});
  sum_loss_ += samples_.back().loss;
  sum_ack_ += ack_bps;

  // No classification, and no change to the target, until the window holds kWindowSamples samples.
  if (samples_.size() < kWindowSamples)
    return result;
  if (!sample_cycle_) {
    if (samples_.size() > kWindowSamples)
      DropOldestSample();
  } else {
    // In cycle mode the window can grow past kWindowSamples. It sheds one sample only once it
    // spans strictly more than 5 s: with the oldest sample at 10000 and now at 15000, it proceeds
    // but keeps the extra sample.
    if (now_ms < samples_.front().time_ms + kSampleCycleMinSpanMs)
      return result;
    if (samples_.size() > kWindowSamples && now_ms > samples_.front().time_ms + kSampleCycleMinSpanMs)
      DropOldestSample();
  }

  ComputeStatistics();
  const State previous_state = state_;
  const State new_state = Classify();
  // The regime timer restarts only on a switch between limited and stable; Unstable neither
  // restarts nor ends a regime.
  if ((limited_regime_ && new_state == State::kStable) ||
      (!limited_regime_ && new_state == State::kLimited)) {
    regime_time_ = TimeDelta::Zero();
  }
  regime_time_ += since;
  if (new_state != previous_state) {
    LogPrintf(rtc::LS_WARNING, "[%p]: trend changed: %s, %s, continue %ld ms",
              static_cast<void*>(this), LossBasedStateName(new_state), Summary().c_str(),
              static_cast<long>(regime_time_.ms()));
  }
  switch (new_state) {
    case State::kLimited:
      OnLimited(since, min_propagation_rtt);
      break;
    case State::kStable:
      OnStable(since, min_propagation_rtt, acknowledged_bitrate);
      break;
    case State::kUnstable:
      break;
  }
  if (optimize_) {
    RTC_LOG(LS_SENSITIVE) << "loss based bwe-- loss:" << samples_.back().loss
                          << " ack:" << ack_bps << " gradient:" << loss_gradient_
                          << " target:" << RateForLog(target_) << " variance:" << loss_variance_
                          << " state:" << LossBasedStateName(new_state) << " alpha:" << alpha_;
  }
  state_ = new_state;

  // Floors the mean, so 0.0799 reports as 7.
  const int32_t loss_percent = static_cast<int32_t>(std::floor(mean_loss_ * 100.0f));
  // Unchanged output is suppressed even though the state was stored.
  if (target_ == last_reported_target_ && loss_percent == last_reported_loss_percent_)
    return result;
  result.updated = true;
  result.loss = mean_loss_;
  result.target = target_;
  result.state = static_cast<int32_t>(state_);
  last_reported_target_ = target_;
  last_reported_loss_percent_ = loss_percent;
  return result;
}

void LossBasedBwe::ComputeStatistics() {
  const double n = static_cast<double>(samples_.size());
  // Summed afresh over the window: a running float sum drifts with every
  // sample added and removed, and a mean that should sit exactly on a
  // class boundary would not.
  double sum_loss = 0;
  int64_t sum_ack = 0;
  for (const Sample& sample : samples_) {
    sum_loss += sample.loss;
    sum_ack += sample.ack_bps;
  }
  sum_loss_ = static_cast<float>(sum_loss);
  sum_ack_ = sum_ack;
  // A negative ack sum is clamped to zero before dividing.
  mean_ack_ = DataRate::BitsPerSec(static_cast<int64_t>(std::max<int64_t>(sum_ack_, 0) / n));
  mean_loss_ = static_cast<float>(std::max(sum_loss, 0.0) / n);
  double variance = 0;
  float min_loss = 1.0f;
  int64_t max_ack = 0;
  count_up_ = 0;
  count_down_ = 0;
  double x_mean = 0;
  const int64_t first_ms = samples_.front().time_ms;
  for (const Sample& sample : samples_) {
    variance += (sample.loss - mean_loss_) * (sample.loss - mean_loss_);
    min_loss = std::min(min_loss, sample.loss);
    max_ack = std::max(max_ack, sample.ack_bps);
    if (sample.loss > mean_loss_ + kDeviationMargin)
      ++count_up_;
    if (sample.loss < mean_loss_ - kDeviationMargin)
      ++count_down_;
    // x is each sample's time in seconds since the oldest sample.
    x_mean += (sample.time_ms - first_ms) / 1000.0;
  }
  x_mean /= n;
  loss_variance_ = variance / n;
  min_loss_ = min_loss;
  max_ack_ = DataRate::BitsPerSec(max_ack);
  double numerator = 0;
  double denominator = 0;
  for (const Sample& sample : samples_) {
    // This is the least-squares slope. Because the dx values sum to zero, multiplying by the raw
    // loss equals multiplying by its deviation from the mean. Losses 0, 0.1 and 0.2 at 0, 1 and 2
    // s give dx = -1, 0, 1, a numerator of 0.2, a denominator of 2 and a slope of 0.1 per second.
    const double dx = (sample.time_ms - first_ms) / 1000.0 - x_mean;
    numerator += dx * sample.loss;
    denominator += dx * dx;
  }
  // When every sample shares one millisecond the denominator is zero and the previous slope is
  // kept.
  if (denominator != 0) {
    loss_gradient_ = numerator / denominator;
    // A steep slope over a short span is noise, not a trend.
    if (std::fabs(loss_gradient_) > kMaxLossGradient)
      loss_gradient_ = 0;
  }
}

LossBasedBwe::State LossBasedBwe::Classify() const {
  // In optimize mode, a slope of 0.02 gives Limited, 0.001 gives Unstable, and a flat slope with
  // variance 0.006 also gives Unstable.
  if (optimize_) {
    if (loss_gradient_ > 0.015)
      return State::kLimited;
    if (loss_gradient_ > 0.00001 || loss_variance_ > 0.005)
      return State::kUnstable;
    return State::kStable;
  }
  // Without optimize, Stable means no sample is more than 0.1 away from the mean and the mean is
  // under 0.7.
  if (count_up_ == 0 && count_down_ == 0 && mean_loss_ < kLimitedMeanLoss)
    return State::kStable;
  if (mean_loss_ > kLimitedMeanLoss)
    return State::kLimited;
  int64_t above_stable = 0;
  for (const Sample& sample : samples_) {
    if (sample.loss > stable_loss_ + kDeviationMargin)
      ++above_stable;
  }
  // For example, 12 samples above stable_loss_ + 0.1 give Limited, while 11 give Unstable.
  return above_stable > kLimitedSamplesAboveStable ? State::kLimited : State::kUnstable;
}

void LossBasedBwe::OnLimited(TimeDelta since, TimeDelta min_propagation_rtt) {
  // At or below the minimum nothing is cut, but the regime still counts as limited.
  if (target_ > min_bitrate_) {
    const float latest = samples_.back().loss;
    // Above the stable loss, only the excess counts; at or below it, the whole latest loss counts.
    const float excess = latest > stable_loss_ ? latest - stable_loss_ : latest;
    const double since_s = since.us() / 1e6;
    // With an excess of 0.4 over 0.5 s, this gives 0.9^0.5 ≈ 0.949; time spans beyond 1 s count as
    // 1 s.
    const double default_alpha =
        std::pow(1.0 - 0.25 * excess, std::min(std::max(since_s, 0.0), 1.0));
    if (!optimize_) {
      alpha_ = default_alpha;
    } else if (min_propagation_rtt.IsFinite() && min_propagation_rtt > TimeDelta::Zero()) {
      // With 300 ms since the last sample and a 100 ms RTT, alpha is 0.9^3 = 0.729; it never drops
      // below 0.5.
      alpha_ = std::max(std::pow(0.9, since / min_propagation_rtt), 0.5);
    } else {
      alpha_ = std::max(default_alpha, 0.5);
    }
    // In optimize mode, a mean ack of 800 kbps with a minimum loss of 0.2 holds the target at or
    // above 1000 kbps.
    target_ = RateFromBps(target_.bps() * alpha_);
    // Never below what got through at the lowest loss: that much the path
    // carried.
    if (optimize_ && min_loss_ < 1.0f)
      target_ = std::max(target_, RateFromBps(mean_ack_.bps() / (1.0 - min_loss_)));
    ClampTarget();
  }
  limited_regime_ = true;
  // Resetting the timer after the warning limits the warning to once per 60 s of an unbroken
  // limited regime.
  if (regime_time_ > kRegimeWarningTime) {
    LogPrintf(rtc::LS_WARNING, "[%p]: not stable for %ld ms, %s", static_cast<void*>(this),
              static_cast<long>(regime_time_.ms()), Summary().c_str());
    regime_time_ = TimeDelta::Zero();
  }
}

void LossBasedBwe::OnStable(TimeDelta since, TimeDelta min_propagation_rtt,
                            absl::optional<DataRate> acknowledged_bitrate) {
  // The stable figures are recorded on every stable sample, including those where the ack limit
  // then blocks the raise.
  stable_loss_ = mean_loss_;
  stable_ack_ = mean_ack_;
  if (!optimize_ && acknowledged_bitrate && acknowledged_bitrate->IsFinite()) {
    // ack / max(1 - loss, 0.1) × 1.5: a 1000 kbps ack with a stable loss of 0.2 gives 1875 kbps.
    const DataRate limit = RateFromBps(acknowledged_bitrate->bps() /
                                       std::max(1.0 - stable_loss_, 0.1) * 1.5);
    if (target_ > limit) {
      // Far above what was delivered: raising the target further would only
      // add loss.
      if (g_ack_limit_log_counter.fetch_add(1, std::memory_order_relaxed) % kAckLimitLogPeriod ==
          0) {
        LogPrintf(rtc::LS_WARNING, "[%p]: limited by ack bitrate %ld, max to %ld, stableLoss %f",
                  static_cast<void*>(this), RateForLog(*acknowledged_bitrate), RateForLog(limit),
                  static_cast<double>(stable_loss_));
      }
      limited_regime_ = false;
      return;
    }
  }
  if (target_ < max_bitrate_) {
    // By default the exponent is the time since the last sample in seconds, capped at 1, so 0.5 s
    // raises the target by about 4.9%.
    double power = std::min(std::max(since.us() / 1e6, 0.0), 1.0);
    if (optimize_ && min_propagation_rtt.IsFinite() && min_propagation_rtt > TimeDelta::Zero()) {
      // In optimize mode the exponent is the time since the last sample over max(2 × RTT, 500 ms),
      // without the cap: 400 ms with a 100 ms RTT gives 400 / 500 = 0.8.
      power = since / std::max(min_propagation_rtt * 2, TimeDelta::Millis(500));
    }
    alpha_ = std::pow(1.1, power);
    target_ = RateFromBps(target_.bps() * alpha_);
    if (optimize_ && base_ack_ && max_ack_ > DataRate::Zero() && min_loss_ < 1.0f) {
      // Caps the raise at 3 × max ack / (1 - min loss): 1000 kbps with a minimum loss of 0.25
      // gives 4000 kbps.
      const double cap = std::round(std::round(3.0 * max_ack_.bps()) / (1.0 - min_loss_));
      target_ = std::min(target_, RateFromBps(cap));
    }
    ClampTarget();
  }
  // Any stable sample, raised or not, ends the limited regime for the timer in Update.
  limited_regime_ = false;
}

}  // namespace vrtc
