/*
 * Collects jitter-buffer statistics in three scopes. Interval counters are turned into Q14 rates
 * by GetNetworkStatistics and then zeroed, lifetime counters only grow, and operation counters
 * live in operations_and_state_. IncreaseCounter acts as the clock: each output period adds to the
 * interval denominator and to the lifetime received total, and advances three PeriodicUmaLogger
 * metrics. Each of those logs to a counts histogram once per 60 s and again on destruction.
 * Concealment passes through ConcealedSamplesCorrection, which keeps negative corrections as a
 * debt so lifetime concealment never drops, and GetLifetimeStatistics clamps the reported totals
 * so silent concealed <= concealed <= total received.
 */
#include "modules/audio_coding/neteq/statistics_calculator.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "modules/audio_coding/neteq/delay_manager.h"
#include "rtc_base/checks.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {

namespace {

// Waiting times kept for the min, median, mean and max of the next query; beyond this count the
// oldest is dropped.
constexpr size_t kLenWaitingTimes = 100;
// Concealment events at least this long, once decoded output was played, count as interruptions.
constexpr int kInterruptionLenMs = 150;
// Report interval of the three periodic histograms: one minute.
constexpr int kUmaIntervalMs = 60000;

// Adds a signed delta to an unsigned counter, flooring at zero: a = -300, b = 100 wraps ret above
// b and yields 0, while a = -50, b = 100 yields 50.
size_t AddIntToSizeTWithLowerCap(int a, size_t b) {
  const size_t ret = b + static_cast<size_t>(a);
  // A negative `a` larger than `b` must not wrap around.
  if (a < 0 && ret > b) return 0;
  return ret;
}

}  // namespace

StatisticsCalculator::PeriodicUmaLogger::PeriodicUmaLogger(const std::string& uma_name,
                                                           int report_interval_ms, int max_value)
    : uma_name_(uma_name), report_interval_ms_(report_interval_ms), max_value_(max_value) {}

StatisticsCalculator::PeriodicUmaLogger::~PeriodicUmaLogger() = default;

// Accumulates time; once an interval has elapsed it logs the subclass metric, lets the subclass
// reset, and carries the overshoot: timer_ at 59990 plus a 20 ms step logs and leaves 10.
void StatisticsCalculator::PeriodicUmaLogger::AdvanceClock(int step_ms) {
  timer_ += step_ms;
  if (timer_ < report_interval_ms_) return;
  LogToUma(Metric());
  Reset();
  timer_ -= report_interval_ms_;
}

void StatisticsCalculator::PeriodicUmaLogger::LogToUma(int value) const {
  // The histogram spans 1 to max_value_ in 50 buckets; when the lookup returns null the value is
  // dropped.
  MetricsHistogram* histogram = GetCountsHistogram(uma_name_, 1, max_value_, 50);
  if (histogram != nullptr) histogram->Add(value);
}

StatisticsCalculator::PeriodicUmaCount::PeriodicUmaCount(const std::string& uma_name,
                                                         int report_interval_ms, int max_value)
    : PeriodicUmaLogger(uma_name, report_interval_ms, max_value) {}

StatisticsCalculator::PeriodicUmaCount::~PeriodicUmaCount() {
  // The incomplete last interval is reported too.
  LogToUma(Metric());
}

void StatisticsCalculator::PeriodicUmaCount::RegisterSample() { ++counter_; }

int StatisticsCalculator::PeriodicUmaCount::Metric() const { return counter_; }

void StatisticsCalculator::PeriodicUmaCount::Reset() { counter_ = 0; }

StatisticsCalculator::PeriodicUmaAverage::PeriodicUmaAverage(const std::string& uma_name,
                                                             int report_interval_ms,
                                                             int max_value)
    : PeriodicUmaLogger(uma_name, report_interval_ms, max_value) {}

// As with the count, the average of the last partial interval is logged on destruction.
StatisticsCalculator::PeriodicUmaAverage::~PeriodicUmaAverage() { LogToUma(Metric()); }

void StatisticsCalculator::PeriodicUmaAverage::RegisterSample(int value) {
  sum_ += value;
  ++counter_;
}

int StatisticsCalculator::PeriodicUmaAverage::Metric() const {
  // Truncated mean; an interval with no samples logs 0 instead of dividing by zero.
  return counter_ == 0 ? 0 : static_cast<int>(sum_ / counter_);
}

void StatisticsCalculator::PeriodicUmaAverage::Reset() {
  sum_ = 0.0;
  counter_ = 0;
}

// All three metrics use the one-minute interval; 100 and 1000 are their histogram maxima.
StatisticsCalculator::StatisticsCalculator()
    : delayed_packet_outage_counter_("VRTC.Audio.DelayedPacketOutageEventsPerMinute",
                                     kUmaIntervalMs, 100),
      excess_buffer_delay_("VRTC.Audio.AverageExcessBufferDelayMs", kUmaIntervalMs, 1000),
      buffer_full_counter_("VRTC.Audio.JitterBufferFullPerMinute", kUmaIntervalMs, 100) {
  // Lifetime reports carry neteq_version 1 from construction on.
  lifetime_stats_.neteq_version = 1;
}

StatisticsCalculator::~StatisticsCalculator() = default;

// Clears only the loss numerator, the interval denominator and discarded_packets_;
// GetNetworkStatistics clears the other interval counters itself.
void StatisticsCalculator::ResetMcu() {
  discarded_packets_ = 0;
  lost_timestamps_ = 0;
  timestamps_since_last_report_ = 0;
}

// Feeds the interval expand counter and, through ConcealedSamplesCorrection, the lifetime
// concealed total; the bool adds 0 or 1 to concealment_events.
void StatisticsCalculator::ExpandedVoiceSamples(size_t num_samples,
                                                bool is_new_concealment_event) {
  expanded_speech_samples_ += num_samples;
  ConcealedSamplesCorrection(static_cast<int>(num_samples), true);
  lifetime_stats_.concealment_events += is_new_concealment_event;
}

// Noise concealment also counts toward the lifetime silent-concealment total.
void StatisticsCalculator::ExpandedNoiseSamples(size_t num_samples,
                                                bool is_new_concealment_event) {
  expanded_noise_samples_ += num_samples;
  ConcealedSamplesCorrection(static_cast<int>(num_samples), false);
  lifetime_stats_.concealment_events += is_new_concealment_event;
}

// The interval counter floors at zero, while the lifetime side turns a negative delta into a debt
// instead of subtracting.
void StatisticsCalculator::ExpandedVoiceSamplesCorrection(int num_samples) {
  expanded_speech_samples_ = AddIntToSizeTWithLowerCap(num_samples, expanded_speech_samples_);
  ConcealedSamplesCorrection(num_samples, true);
}

void StatisticsCalculator::ExpandedNoiseSamplesCorrection(int num_samples) {
  expanded_noise_samples_ = AddIntToSizeTWithLowerCap(num_samples, expanded_noise_samples_);
  ConcealedSamplesCorrection(num_samples, false);
}

// A negative count takes back samples already reported as concealed; they
// are kept as a debt that later concealment pays off first, so the lifetime
// counters never go down.
void StatisticsCalculator::ConcealedSamplesCorrection(int num_samples, bool is_voice) {
  if (num_samples < 0) {
    const size_t debt = static_cast<size_t>(-static_cast<int64_t>(num_samples));
    concealed_samples_correction_ += debt;
    // Only noise corrections owe silent samples, so a voiced correction leaves the silent total
    // free to keep growing.
    if (!is_voice) silent_concealed_samples_correction_ += debt;
    return;
  }
  // A positive count pays off the debt first and counts only the rest. With a debt of 300, 200
  // voiced samples cancel 200 and add nothing, and 150 noise samples then cancel the last 100 and
  // add 50.
  const size_t n = static_cast<size_t>(num_samples);
  const size_t canceled_out = std::min(n, concealed_samples_correction_);
  concealed_samples_correction_ -= canceled_out;
  lifetime_stats_.concealed_samples += n - canceled_out;
  if (!is_voice) {
    // The silent debt is paid separately: a noise correction of -50 followed by 60 noise samples
    // adds 10 to both totals.
    const size_t silent_canceled_out = std::min(n, silent_concealed_samples_correction_);
    silent_concealed_samples_correction_ -= silent_canceled_out;
    lifetime_stats_.silent_concealed_samples += n - silent_canceled_out;
  }
}

// Counted three times: the interval rate, the operations counter and the lifetime total; only the
// first is reset by a query.
void StatisticsCalculator::PreemptiveExpandedSamples(size_t num_samples) {
  preemptive_samples_ += num_samples;
  operations_and_state_.preemptive_samples += num_samples;
  lifetime_stats_.inserted_samples_for_deceleration += num_samples;
}

// The same three counters as preemptive expansion, here for removed samples.
void StatisticsCalculator::AcceleratedSamples(size_t num_samples) {
  accelerate_samples_ += num_samples;
  operations_and_state_.accelerate_samples += num_samples;
  lifetime_stats_.removed_samples_for_acceleration += num_samples;
}

// Primary discards go only to the operations counters, not into any rate.
void StatisticsCalculator::PacketsDiscarded(size_t num_packets) {
  operations_and_state_.discarded_primary_packets += num_packets;
}

// Secondary discards feed the interval discarded rate, converted to samples at query time, and the
// lifetime FEC total.
void StatisticsCalculator::SecondaryPacketsDiscarded(size_t num_packets) {
  discarded_secondary_packets_ += num_packets;
  lifetime_stats_.fec_packets_discarded += num_packets;
}

void StatisticsCalculator::SecondaryPacketsReceived(size_t num_packets) {
  lifetime_stats_.fec_packets_received += num_packets;
}

void StatisticsCalculator::RelativePacketArrivalDelay(size_t delay_ms) {
  lifetime_stats_.relative_packet_arrival_delay_ms += delay_ms;
}

void StatisticsCalculator::LogDelayedPacketOutageEvent(int num_samples, int fs_hz) {
  // The histogram value is in milliseconds: 4800 samples at 48000 Hz are 100 ms. Below 1000 Hz khz
  // is 0 and the histogram is skipped, but the event is still counted.
  const int khz = fs_hz / 1000;
  if (khz > 0) {
    MetricsHistogram* histogram =
        GetCountsHistogram("VRTC.Audio.DelayedPacketOutageEventMs", 1, 2000, 100);
    if (histogram != nullptr) histogram->Add(num_samples / khz);
  }
  delayed_packet_outage_counter_.RegisterSample();
  // Negative counts add nothing to the lifetime total.
  lifetime_stats_.delayed_packet_outage_samples += static_cast<uint64_t>(std::max(num_samples, 0));
}

void StatisticsCalculator::EndExpandEvent(int fs_hz) {
  // A non-positive rate returns before moving the baseline, so the next event still measures from
  // the previous end.
  if (fs_hz <= 0) return;
  RTC_DCHECK_GE(lifetime_stats_.concealed_samples, concealed_samples_at_event_end_);
  // Duration is the concealment since the previous event end: 7200 samples at 48000 Hz give 150
  // ms, which counts; 6720 give 140 ms, which does not.
  const int event_duration_ms = static_cast<int>(
      1000 * (lifetime_stats_.concealed_samples - concealed_samples_at_event_end_) /
      static_cast<uint64_t>(fs_hz));
  if (event_duration_ms >= kInterruptionLenMs && decoded_output_played_) {
    lifetime_stats_.interruption_count++;
    lifetime_stats_.total_interruption_duration_ms += event_duration_ms;
  }
  // The baseline moves whether or not the event counted.
  concealed_samples_at_event_end_ = lifetime_stats_.concealed_samples;
}

void StatisticsCalculator::IncreaseCounter(size_t num_samples, int fs_hz) {
  // Each period needs a positive rate and a whole number of milliseconds: 480 samples at 48000 Hz
  // is 10 ms, while 441 at 132300 Hz fails the check.
  RTC_CHECK_GT(fs_hz, 0);
  RTC_CHECK_EQ(1000 * num_samples % static_cast<size_t>(fs_hz), 0u);
  const int time_step_ms = static_cast<int>(1000 * num_samples / static_cast<size_t>(fs_hz));
  delayed_packet_outage_counter_.AdvanceClock(time_step_ms);
  excess_buffer_delay_.AdvanceClock(time_step_ms);
  buffer_full_counter_.AdvanceClock(time_step_ms);
  timestamps_since_last_report_ += static_cast<uint32_t>(num_samples);
  // The restart needs strictly more than 60 s: 6000 periods of 480 at 48000 Hz reach exactly
  // 2,880,000 and keep the interval, and the next period clears it.
  if (timestamps_since_last_report_ > static_cast<uint32_t>(fs_hz) * 60) {
    // A minute without a query: restart the interval, so the rates of a
    // later query do not cover hours.
    lost_timestamps_ = 0;
    timestamps_since_last_report_ = 0;
    discarded_packets_ = 0;
  }
  // Never cleared, so it also bounds the reported concealment.
  lifetime_stats_.total_samples_received += num_samples;
}

NetEqLifetimeStatistics StatisticsCalculator::GetLifetimeStatistics() const {
  // Minimums of counters that only grow, so the reported ones only grow too.
  NetEqLifetimeStatistics stats = lifetime_stats_;
  // For example, 495 concealed after 480 received reports 480.
  stats.concealed_samples = std::min(stats.concealed_samples, stats.total_samples_received);
  stats.silent_concealed_samples =
      std::min(stats.silent_concealed_samples, stats.concealed_samples);
  return stats;
}

void StatisticsCalculator::StoreWaitingTime(int waiting_time_ms) {
  // Every waiting time also feeds the per-minute average histogram.
  excess_buffer_delay_.RegisterSample(waiting_time_ms);
  // Holds at most kLenWaitingTimes values; the 101st store drops the oldest.
  if (waiting_times_.size() == kLenWaitingTimes) waiting_times_.pop_front();
  waiting_times_.push_back(waiting_time_ms);
  // Not cleared by a query.
  operations_and_state_.last_waiting_time_ms = static_cast<uint64_t>(waiting_time_ms);
}

void StatisticsCalculator::GetNetworkStatistics(int fs_hz, size_t num_samples_in_buffers,
                                                size_t samples_per_packet,
                                                NetEqNetworkStatistics* stats) {
  // A null output also skips the reset below, so all interval counters stay in place.
  if (stats == nullptr) return;
  stats->added_zero_samples = added_zero_samples_;
  // 4800 buffered samples at 48000 Hz report 100 ms; an fs_hz of 0 reports 0.
  stats->current_buffer_size_ms =
      fs_hz > 0 ? static_cast<uint16_t>(num_samples_in_buffers * 1000 / static_cast<size_t>(fs_hz))
                : 0;

  // Every rate divides by the samples played since the interval start: 1200 lost over 4800 gives
  // 4096, a quarter.
  stats->packet_loss_rate = CalculateQ14Ratio(lost_timestamps_, timestamps_since_last_report_);
  stats->accelerate_rate = CalculateQ14Ratio(accelerate_samples_, timestamps_since_last_report_);
  stats->preemptive_rate = CalculateQ14Ratio(preemptive_samples_, timestamps_since_last_report_);
  stats->expand_rate = CalculateQ14Ratio(expanded_speech_samples_ + expanded_noise_samples_,
                                         timestamps_since_last_report_);
  stats->speech_expand_rate =
      CalculateQ14Ratio(expanded_speech_samples_, timestamps_since_last_report_);
  stats->secondary_decoded_rate =
      CalculateQ14Ratio(secondary_decoded_samples_, timestamps_since_last_report_);
  // Discards are counted in packets and converted with the caller's packet size: 1 × 480 over 480
  // + 480 decoded gives 8192.
  const size_t discarded_secondary_samples = discarded_secondary_packets_ * samples_per_packet;
  stats->secondary_discarded_rate =
      CalculateQ14Ratio(discarded_secondary_samples,
                        static_cast<uint32_t>(discarded_secondary_samples +
                                              secondary_decoded_samples_));

  // -1 marks an interval with no waiting times.
  if (waiting_times_.empty()) {
    stats->mean_waiting_time_ms = -1;
    stats->median_waiting_time_ms = -1;
    stats->min_waiting_time_ms = -1;
    stats->max_waiting_time_ms = -1;
  } else {
    std::vector<int> waiting_times(waiting_times_.begin(), waiting_times_.end());
    std::sort(waiting_times.begin(), waiting_times.end());
    const size_t len = waiting_times.size();
    // A sorted copy leaves the deque's order intact. For even lengths the median averages the two
    // middle values (10, 20, 30, 40 gives 25); for odd lengths it reads the middle one twice.
    stats->median_waiting_time_ms =
        (waiting_times[(len - 1) / 2] + waiting_times[len / 2]) / 2;
    stats->min_waiting_time_ms = waiting_times.front();
    stats->max_waiting_time_ms = waiting_times.back();
    double sum = 0;
    for (int time : waiting_times) sum += time;
    // The mean truncates toward zero: 50.5 reports 50.
    stats->mean_waiting_time_ms = static_cast<int>(sum / static_cast<double>(len));
  }

  // Start a new interval.
  ResetMcu();
  // Lifetime counters, operations counters and the periodic metrics are left untouched.
  preemptive_samples_ = 0;
  accelerate_samples_ = 0;
  added_zero_samples_ = 0;
  expanded_speech_samples_ = 0;
  expanded_noise_samples_ = 0;
  secondary_decoded_samples_ = 0;
  discarded_secondary_packets_ = 0;
  waiting_times_.clear();
}

void StatisticsCalculator::PopulateDelayManagerStats(int ms_per_packet,
                                                     const DelayManager& delay_manager,
                                                     NetEqNetworkStatistics* stats) {
  if (stats == nullptr) return;
  stats->preferred_buffer_size_ms =
      static_cast<uint16_t>((delay_manager.TargetLevel() >> 8) * ms_per_packet);
  stats->jitter_peaks_found = delay_manager.PeakFound();
}

uint16_t StatisticsCalculator::CalculateQ14Ratio(size_t numerator, uint32_t denominator) {
  // A zero numerator gives 0 even over a zero denominator.
  if (numerator == 0) return 0;
  // Otherwise, a numerator at or above the denominator saturates at 16384. This includes any
  // nonzero numerator over a zero denominator, and 4800 over 4800.
  if (numerator < denominator) {
    // Numerator below the denominator keeps the result below 1.0 in Q14.
    return static_cast<uint16_t>((static_cast<uint64_t>(numerator) << 14) / denominator);
  }
  // Will not produce a fraction above 1.0.
  return 1 << 14;
}

}  // namespace vrtc
