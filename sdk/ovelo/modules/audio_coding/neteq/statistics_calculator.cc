/*
 * Gathers NetEq's audio statistics from calls made as decoding, concealment and time stretching
 * happen. Per-report counters feed the Q14 rates and waiting-time figures of GetNetworkStatistics,
 * which clears them. Lifetime counters only grow and are read through GetLifetimeStatistics.
 * IncreaseCounter is called with each block of output samples; it advances the report interval and
 * three periodic loggers, which write to counts histograms once per interval. Corrections that
 * take back concealment are kept as a debt against later concealment, so the lifetime counters are
 * never lowered.
 */
#include "modules/audio_coding/neteq/statistics_calculator.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "rtc_base/checks.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

// Only the last 100 waiting times are kept for the median, mean, min and max.
constexpr size_t kLenWaitingTimes = 100;
// An expand event of at least 150 ms counts as an interruption.
constexpr uint64_t kInterruptionLenMs = 150;
constexpr int kUmaIntervalMs = 60000;

// numerator / denominator in Q14, at most 1.0; 1.0 also when the
// denominator is 0 and the numerator is not.
uint16_t CalculateQ14Ratio(uint64_t numerator, uint64_t denominator) {
  if (numerator == 0) return 0;
  // Example: 4096 samples of 16384 give (4096 << 14) / 16384 = 4096, that is 0.25.
  if (numerator < denominator) return static_cast<uint16_t>((numerator << 14) / denominator);
  return 1 << 14;
}

void AddToCountsHistogram(const std::string& name, int min, int max, int buckets, int value) {
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetCounts(name, min, max, buckets);
  // When no histogram is returned, the value is dropped.
  if (histogram != nullptr) histogram->Add(value);
}

}  // namespace

StatisticsCalculator::PeriodicUmaLogger::PeriodicUmaLogger(std::string uma_name,
                                                           int report_interval_ms, int max_value)
    : uma_name_(std::move(uma_name)),
      report_interval_ms_(report_interval_ms),
      max_value_(max_value) {}

StatisticsCalculator::PeriodicUmaLogger::~PeriodicUmaLogger() = default;

void StatisticsCalculator::PeriodicUmaLogger::AdvanceClock(int step_ms) {
  timer_ += step_ms;
  // Reports at most once per call and carries the remainder: with a 60000 ms interval, a timer at
  // 59990 plus a step of 20 reports, resets and keeps 10.
  if (timer_ < report_interval_ms_) return;
  LogToUma(Metric());
  Reset();
  timer_ -= report_interval_ms_;
}

void StatisticsCalculator::PeriodicUmaLogger::LogToUma(int value) const {
  // The histogram spans 1 to max_value_ in 50 buckets.
  AddToCountsHistogram(uma_name_, 1, max_value_, 50, value);
}

StatisticsCalculator::PeriodicUmaCount::PeriodicUmaCount(std::string uma_name,
                                                         int report_interval_ms, int max_value)
    : PeriodicUmaLogger(std::move(uma_name), report_interval_ms, max_value) {}

// The unfinished last interval is reported too.
StatisticsCalculator::PeriodicUmaCount::~PeriodicUmaCount() { LogToUma(Metric()); }

StatisticsCalculator::PeriodicUmaAverage::PeriodicUmaAverage(std::string uma_name,
                                                             int report_interval_ms,
                                                             int max_value)
    : PeriodicUmaLogger(std::move(uma_name), report_interval_ms, max_value) {}

StatisticsCalculator::PeriodicUmaAverage::~PeriodicUmaAverage() { LogToUma(Metric()); }

void StatisticsCalculator::PeriodicUmaAverage::RegisterSample(int value) {
  sum_ += value;
  ++counter_;
}

int StatisticsCalculator::PeriodicUmaAverage::Metric() const {
  // The mean is truncated to int, and it is 0 before any sample.
  return counter_ == 0 ? 0 : static_cast<int>(sum_ / counter_);
}

void StatisticsCalculator::PeriodicUmaAverage::Reset() {
  sum_ = 0.0;
  counter_ = 0;
}

// Three one-minute loggers; 100, 1000 and 100 are the upper bounds of their histograms.
StatisticsCalculator::StatisticsCalculator()
    : delayed_packet_outage_counter_("VRTC.Audio.DelayedPacketOutageEventsPerMinute",
                                     kUmaIntervalMs, 100),
      excess_buffer_delay_("VRTC.Audio.AverageExcessBufferDelayMs", kUmaIntervalMs, 1000),
      buffer_full_counter_("VRTC.Audio.JitterBufferFullPerMinute", kUmaIntervalMs, 100) {}

StatisticsCalculator::~StatisticsCalculator() = default;

void StatisticsCalculator::ExpandedVoiceSamples(size_t num_samples,
                                                bool is_new_concealment_event) {
  // The per-report count and the lifetime count (through the debt) both grow; only a new event
  // adds to concealment_events, so a run of calls counts once.
  expanded_speech_samples_ += num_samples;
  ConcealedSamplesCorrection(static_cast<int>(num_samples), /*is_voice=*/true);
  lifetime_stats_.concealment_events += is_new_concealment_event ? 1 : 0;
}

void StatisticsCalculator::ExpandedNoiseSamples(size_t num_samples,
                                                bool is_new_concealment_event) {
  expanded_noise_samples_ += num_samples;
  ConcealedSamplesCorrection(static_cast<int>(num_samples), /*is_voice=*/false);
  lifetime_stats_.concealment_events += is_new_concealment_event ? 1 : 0;
}

void StatisticsCalculator::ExpandedVoiceSamplesCorrection(int num_samples) {
  // The per-report count is clamped at 0, while the lifetime figure takes the debt path.
  const int64_t corrected = static_cast<int64_t>(expanded_speech_samples_) + num_samples;
  expanded_speech_samples_ = corrected < 0 ? 0 : static_cast<uint64_t>(corrected);
  ConcealedSamplesCorrection(num_samples, /*is_voice=*/true);
}

void StatisticsCalculator::ExpandedNoiseSamplesCorrection(int num_samples) {
  const int64_t corrected = static_cast<int64_t>(expanded_noise_samples_) + num_samples;
  expanded_noise_samples_ = corrected < 0 ? 0 : static_cast<uint64_t>(corrected);
  ConcealedSamplesCorrection(num_samples, /*is_voice=*/false);
}

// Negative counts are kept as a debt that later concealment pays off first,
// so the lifetime counters never go down.
void StatisticsCalculator::ConcealedSamplesCorrection(int num_samples, bool is_voice) {
  if (num_samples < 0) {
    const uint64_t debt = static_cast<uint64_t>(-static_cast<int64_t>(num_samples));
    concealed_samples_correction_ += debt;
    // Noise corrections also add to the silent-sample debt; voice corrections add only to the
    // concealed-sample debt.
    if (!is_voice) silent_concealed_samples_correction_ += debt;
    return;
  }
  const uint64_t n = static_cast<uint64_t>(num_samples);
  // Example: a debt of 50 followed by 80 new samples cancels 50 and adds 30.
  const uint64_t cancelled = std::min(n, concealed_samples_correction_);
  concealed_samples_correction_ -= cancelled;
  lifetime_stats_.concealed_samples += n - cancelled;
  if (!is_voice) {
    const uint64_t silent_cancelled = std::min(n, silent_concealed_samples_correction_);
    silent_concealed_samples_correction_ -= silent_cancelled;
    lifetime_stats_.silent_concealed_samples += n - silent_cancelled;
  }
}

void StatisticsCalculator::EndExpandEvent(int fs_hz) {
  // A non-positive rate skips the event and keeps the marker, so those samples count toward the
  // next event.
  if (fs_hz <= 0) return;
  // Concealed samples only grow, so the difference is never negative.
  const uint64_t event_samples =
      lifetime_stats_.concealed_samples - concealed_samples_at_event_end_;
  // Example: 3200 samples at 16000 Hz give 200 ms, above the 150 ms threshold.
  const uint64_t event_duration_ms = 1000 * event_samples / static_cast<uint64_t>(fs_hz);
  // Counted only when decoded_output_played_ is set, so concealment before any decoded output
  // played is not an interruption.
  if (event_duration_ms >= kInterruptionLenMs && decoded_output_played_) {
    const int32_t duration_ms =
        static_cast<int32_t>(std::min<uint64_t>(event_duration_ms, INT32_MAX));
    lifetime_stats_.interruption_count++;
    lifetime_stats_.total_interruption_duration_ms += duration_ms;
    AddToCountsHistogram("VRTC.Audio.AudioInterruptionMs", 150, 5000, 50, duration_ms);
  }
  // The marker moves even after short events, so the next event measures only its own samples.
  concealed_samples_at_event_end_ = lifetime_stats_.concealed_samples;
}

void StatisticsCalculator::PreemptiveExpandedSamples(size_t num_samples) {
  preemptive_samples_ += num_samples;
  operations_and_state_.preemptive_samples += num_samples;
  lifetime_stats_.inserted_samples_for_deceleration += num_samples;
}

void StatisticsCalculator::AcceleratedSamples(size_t num_samples) {
  accelerate_samples_ += num_samples;
  operations_and_state_.accelerate_samples += num_samples;
  lifetime_stats_.removed_samples_for_acceleration += num_samples;
}

void StatisticsCalculator::GeneratedNoiseSamples(size_t num_samples) {
  lifetime_stats_.generated_noise_samples += num_samples;
}

void StatisticsCalculator::PacketsDiscarded(size_t num_packets) {
  lifetime_stats_.packets_discarded += num_packets;
}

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
  // Whole kHz: 48000 Hz gives 48, so 4800 samples log 100 ms; below 1000 Hz the histogram is
  // skipped, but the counters still move.
  const int khz = fs_hz / 1000;
  if (khz > 0) {
    AddToCountsHistogram("VRTC.Audio.DelayedPacketOutageEventMs", 1, 2000, 100,
                         num_samples / khz);
  }
  delayed_packet_outage_counter_.RegisterSample();
  // Negative sample counts add nothing to the lifetime total.
  lifetime_stats_.delayed_packet_outage_samples += static_cast<uint64_t>(std::max(num_samples, 0));
  lifetime_stats_.delayed_packet_outage_events += 1;
}

void StatisticsCalculator::IncreaseCounter(size_t num_samples, int fs_hz) {
  RTC_CHECK_GT(fs_hz, 0);
  // The block must be whole milliseconds: 480 samples at 48000 Hz give 10 ms, and so do 441 at
  // 44100 Hz; any other block aborts here.
  RTC_CHECK_EQ(1000 * num_samples % static_cast<size_t>(fs_hz), 0u);
  const int step_ms = static_cast<int>(1000 * num_samples / static_cast<size_t>(fs_hz));
  delayed_packet_outage_counter_.AdvanceClock(step_ms);
  excess_buffer_delay_.AdvanceClock(step_ms);
  buffer_full_counter_.AdvanceClock(step_ms);
  timestamps_since_last_report_ += static_cast<uint32_t>(num_samples);
  // A minute without a report restarts the interval, so that rates read
  // later do not cover hours.
  if (timestamps_since_last_report_ > static_cast<uint32_t>(fs_hz) * 60) {
    timestamps_since_last_report_ = 0;
  }
  lifetime_stats_.total_samples_received += num_samples;
}

void StatisticsCalculator::JitterBufferDelay(size_t num_samples, uint64_t waiting_time_ms,
                                             uint64_t target_delay_ms,
                                             uint64_t unlimited_target_delay_ms) {
  // Sums weighted by sample count; dividing by jitter_buffer_emitted_count gives the mean delay
  // per emitted sample.
  lifetime_stats_.jitter_buffer_delay_ms += waiting_time_ms * num_samples;
  lifetime_stats_.jitter_buffer_emitted_count += num_samples;
  lifetime_stats_.jitter_buffer_target_delay_ms += target_delay_ms * num_samples;
  lifetime_stats_.jitter_buffer_minimum_delay_ms += unlimited_target_delay_ms * num_samples;
}

void StatisticsCalculator::SecondaryDecodedSamples(int num_samples) {
  secondary_decoded_samples_ += static_cast<uint32_t>(num_samples);
}

// A flush counts once in the operations state and once in the per-minute full-buffer logger.
void StatisticsCalculator::FlushedPacketBuffer() {
  operations_and_state_.packet_buffer_flushes++;
  buffer_full_counter_.RegisterSample();
}

void StatisticsCalculator::ReceivedPacket() { lifetime_stats_.jitter_buffer_packets_received++; }

void StatisticsCalculator::StoreWaitingTime(int waiting_time_ms) {
  excess_buffer_delay_.RegisterSample(waiting_time_ms);
  // Drops the oldest once 100 are held.
  if (waiting_times_.size() == kLenWaitingTimes) waiting_times_.pop_front();
  waiting_times_.push_back(waiting_time_ms);
  operations_and_state_.last_waiting_time_ms = static_cast<uint64_t>(waiting_time_ms);
}

void StatisticsCalculator::GetNetworkStatistics(size_t samples_per_packet,
                                                NetEqNetworkStatistics* stats) {
  RTC_DCHECK(stats);
  const uint32_t elapsed = timestamps_since_last_report_;
  // Rates are shares of the samples since the last report: 800 expanded of 16000 give (800 << 14)
  // / 16000 = 819, about 0.05; with no elapsed samples, any nonzero count reads as 1.0.
  stats->accelerate_rate = CalculateQ14Ratio(accelerate_samples_, elapsed);
  stats->preemptive_rate = CalculateQ14Ratio(preemptive_samples_, elapsed);
  stats->expand_rate =
      CalculateQ14Ratio(expanded_speech_samples_ + expanded_noise_samples_, elapsed);
  stats->speech_expand_rate = CalculateQ14Ratio(expanded_speech_samples_, elapsed);
  stats->secondary_decoded_rate = CalculateQ14Ratio(secondary_decoded_samples_, elapsed);
  // Summed in 64 bits: discarded packets times their length outgrow 32 bits
  // on a long call.
  const uint64_t discarded_secondary_samples = discarded_secondary_packets_ * samples_per_packet;
  // The share of discarded secondary samples among all secondary samples, discarded and decoded.
  stats->secondary_discarded_rate = CalculateQ14Ratio(
      discarded_secondary_samples, discarded_secondary_samples + secondary_decoded_samples_);

  if (waiting_times_.empty()) {
    // -1 marks that no waiting time was stored since the last report.
    stats->mean_waiting_time_ms = -1;
    stats->median_waiting_time_ms = -1;
    stats->min_waiting_time_ms = -1;
    stats->max_waiting_time_ms = -1;
  } else {
    std::vector<int32_t> sorted(waiting_times_.begin(), waiting_times_.end());
    std::sort(sorted.begin(), sorted.end());
    const size_t count = sorted.size();
    // The two indices meet for an odd count (5 gives 2 and 2) and pick the middle pair for an even
    // one (4 gives 1 and 2).
    stats->median_waiting_time_ms = (sorted[(count - 1) / 2] + sorted[count / 2]) / 2;
    stats->min_waiting_time_ms = sorted.front();
    stats->max_waiting_time_ms = sorted.back();
    double sum = 0;
    for (int32_t time : sorted) sum += time;
    // Summed in double and truncated toward zero.
    stats->mean_waiting_time_ms = static_cast<int32_t>(sum / static_cast<double>(count));
  }

  // Clears every per-report figure so the next call covers a new interval; the lifetime counters
  // and the periodic loggers are untouched.
  timestamps_since_last_report_ = 0;
  preemptive_samples_ = 0;
  accelerate_samples_ = 0;
  expanded_speech_samples_ = 0;
  expanded_noise_samples_ = 0;
  secondary_decoded_samples_ = 0;
  discarded_secondary_packets_ = 0;
  waiting_times_.clear();
}

NetEqLifetimeStatistics StatisticsCalculator::GetLifetimeStatistics() const {
  // Concealment is counted when produced, which can run ahead of the output
  // played; reported, each counter stays within the one it is part of
  // (silent concealed <= concealed <= received). Minimums of counters that
  // only grow, so the reported figures only grow too.
  NetEqLifetimeStatistics stats = lifetime_stats_;
  stats.concealed_samples = std::min(stats.concealed_samples, stats.total_samples_received);
  stats.silent_concealed_samples =
      std::min(stats.silent_concealed_samples, stats.concealed_samples);
  return stats;
}

}  // namespace ovelo
}  // namespace vrtc
