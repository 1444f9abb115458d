/*
 * Turns a stream of samples into one periodic value per fixed interval, and keeps a running
 * {count, min, average, max} summary of those values. StatsCounter holds the per-stream sums,
 * counts and maxima of the open interval. Each Add or Set first calls TryProcess, which closes
 * every whole interval that has passed and asks the subclass's GetMetric for one value. It can pad
 * the skipped intervals with GetValueForEmptyInterval, feeds the results to AggregatedCounter and
 * the observer, and then clears the samples. The first sample anchors the interval grid, and a
 * pause stops the padding until a later sample resumes counting.
 */
#include "call/stats_counter.h"

#include <algorithm>
#include <limits>
#include <string>


namespace vrtc {
namespace {
constexpr int64_t kDefaultProcessIntervalMs = 2000;
// Starting value for a stream's maximum, so that any real sample replaces it in std::max.
constexpr int kLowestSample = std::numeric_limits<int>::min();
}  // namespace

std::string AggregatedStats::ToString() const { return ToStringWithMultiplier(1); }

// Each value is widened to int64_t before the multiply, so a large value times the multiplier does
// not overflow int; a max of 30 with multiplier 8 prints 240.
std::string AggregatedStats::ToStringWithMultiplier(int multiplier) const {
  return "periodic_samples:" + std::to_string(num_samples) + ", {min:" +
         std::to_string(static_cast<int64_t>(min) * multiplier) +
         ", avg:" + std::to_string(static_cast<int64_t>(average) * multiplier) +
         ", max:" + std::to_string(static_cast<int64_t>(max) * multiplier) + "}";
}

void AggregatedCounter::Add(int sample) {
  last_sample_ = sample;
  sum_ += sample;
  ++stats_.num_samples;
  // The first sample replaces the -1 defaults; without this, a series of positive samples would
  // keep min at -1.
  if (stats_.num_samples == 1) {
    stats_.min = sample;
    stats_.max = sample;
  }
  stats_.min = std::min(sample, stats_.min);
  stats_.max = std::max(sample, stats_.max);
}

AggregatedStats AggregatedCounter::ComputeStats() {
  Compute();
  return stats_;
}

void AggregatedCounter::Compute() {
  if (stats_.num_samples == 0) return;
  // Rounds to nearest by adding half the count first: a sum of 31 over 2 samples gives (31 + 1) /
  // 2 = 16. With no samples the average stays -1.
  stats_.average = static_cast<int>((sum_ + stats_.num_samples / 2) / stats_.num_samples);
}

StatsCounter::StatsCounter(Clock* clock, int64_t process_intervals_ms,
                           bool include_empty_intervals, StatsCounterObserver* observer)
    : include_empty_intervals_(include_empty_intervals),
      process_intervals_ms_(process_intervals_ms),
      clock_(clock),
      observer_(observer) {}

StatsCounter::~StatsCounter() = default;

AggregatedStats StatsCounter::GetStats() { return aggregated_counter_.ComputeStats(); }

AggregatedStats StatsCounter::ProcessAndGetStats() {
  // Before the first sample there is no interval grid, and TryProcess would anchor one at the time
  // of this query, so the call is skipped.
  if (last_process_time_ms_ != -1) TryProcess();
  return GetStats();
}

void StatsCounter::ProcessAndPause() {
  if (last_process_time_ms_ != -1) TryProcess();
  paused_ = true;
  // ResumeIfMinTimePassed measures the minimum pause from this time.
  pause_time_ms_ = clock_->NowMs();
}

void StatsCounter::ProcessAndPauseForDuration(int64_t min_pause_time_ms) {
  ProcessAndPause();
  min_pause_time_ms_ = min_pause_time_ms;
}

void StatsCounter::ProcessAndStopPause() {
  if (last_process_time_ms_ != -1) TryProcess();
  paused_ = false;
  min_pause_time_ms_ = 0;
}

void StatsCounter::Add(int sample) {
  // Processing comes before recording, so the sample lands in the interval that holds the current
  // time, not in one that is being closed.
  TryProcess();
  // Add keeps every sample in stream 0, created on first use with its max at kLowestSample.
  StreamSamples& stream = samples_.streams.emplace(0u, StreamSamples{kLowestSample}).first->second;
  ++stream.count;
  stream.sum += sample;
  stream.max = std::max(stream.max, sample);
  ++samples_.total_count;
  ResumeIfMinTimePassed();
}

void StatsCounter::Set(int64_t sample, uint32_t stream_id) {
  StreamSamples& stream =
      samples_.streams.emplace(stream_id, StreamSamples{kLowestSample}).first->second;
  // A total that did not move is no sign of activity: it must not end a
  // pause.
  if (paused_ && sample == stream.last_sum) return;
  TryProcess();
  // ResetSamples clears entries in place and never erases one, so this lookup returns the same
  // stream entry that was found above.
  StreamSamples& current =
      samples_.streams.emplace(stream_id, StreamSamples{kLowestSample}).first->second;
  // Set takes an accumulating total, so the interval keeps the latest total rather than adding the
  // totals together.
  current.sum = sample;
  ++current.count;
  ++samples_.total_count;
  ResumeIfMinTimePassed();
}

void StatsCounter::SetLast(int64_t sample, uint32_t stream_id) {
  // Only the baseline changes and count stays 0, so a stream that has only had SetLast yields no
  // growth until it is Set.
  samples_.streams.emplace(stream_id, StreamSamples{kLowestSample}).first->second.last_sum = sample;
}

void StatsCounter::ResumeIfMinTimePassed() {
  // A plain ProcessAndPause leaves the minimum at 0, so the first sample after it ends the pause.
  if (paused_ && clock_->NowMs() - pause_time_ms_ >= min_pause_time_ms_) {
    paused_ = false;
    min_pause_time_ms_ = 0;
  }
}

void StatsCounter::ReportMetricToAggregatedCounter(int value, int64_t num_values_to_add) {
  for (int64_t i = 0; i < num_values_to_add; ++i) {
    aggregated_counter_.Add(value);
    // The observer receives every copy, each padded empty-interval value included.
    if (observer_) observer_->OnMetricUpdated(value);
  }
}

void StatsCounter::ResetSamples() {
  for (auto& entry : samples_.streams) {
    StreamSamples& stream = entry.second;
    // The closing total becomes the baseline for the next interval's growth. A stream that had no
    // sample keeps its older baseline, so growth across silent intervals is still counted once it
    // is Set again.
    if (stream.count > 0) stream.last_sum = stream.sum;
    stream.sum = 0;
    stream.count = 0;
    stream.max = kLowestSample;
  }
  samples_.total_count = 0;
}

void StatsCounter::TryProcess() {
  const int64_t now_ms = clock_->NowMs();
  // The first call anchors the grid, so intervals run from the time of the first sample.
  if (last_process_time_ms_ == -1) last_process_time_ms_ = now_ms;
  const int64_t elapsed_ms = now_ms - last_process_time_ms_;
  if (elapsed_ms < process_intervals_ms_) return;
  const int64_t num_intervals = elapsed_ms / process_intervals_ms_;
  // The grid moves by whole intervals only: with 2000 ms intervals, last at 0 and now at 8500,
  // four intervals close and last becomes 8000, leaving 500 ms inside the open interval.
  last_process_time_ms_ += num_intervals * process_intervals_ms_;

  int metric;
  // All samples collected so far are reported as a single value, which stands for the first of the
  // closed intervals.
  if (GetMetric(&metric)) ReportMetricToAggregatedCounter(metric, 1);

  if (include_empty_intervals_ && !paused_ && !aggregated_counter_.Empty()) {
    // When samples were present, one closed interval has already reported them. Samples up to
    // 8000, with the last processing at 2000, give 3 intervals: one real value and 2 padded
    // values. Padding waits for a first real value in the aggregated counter.
    const int64_t empty_intervals = samples_.total_count == 0 ? num_intervals : num_intervals - 1;
    ReportMetricToAggregatedCounter(GetValueForEmptyInterval(), empty_intervals);
  }
  ResetSamples();
}

AvgCounter::AvgCounter(Clock* clock, StatsCounterObserver* observer, bool include_empty_intervals)
    : StatsCounter(clock, kDefaultProcessIntervalMs, include_empty_intervals, observer) {}

void AvgCounter::Add(int sample) { StatsCounter::Add(sample); }

bool AvgCounter::GetMetric(int* metric) const {
  int64_t count = 0;
  int64_t sum = 0;
  for (const auto& entry : samples_.streams) {
    count += entry.second.count;
    sum += entry.second.sum;
  }
  // Rounded mean over all streams: samples 10 and 20 give (30 + 1) / 2 = 15.
  if (count == 0) return false;
  *metric = static_cast<int>((sum + count / 2) / count);
  return true;
}

int AvgCounter::GetValueForEmptyInterval() const { return aggregated_counter_.last_sample(); }

MaxCounter::MaxCounter(Clock* clock, StatsCounterObserver* observer, int64_t process_intervals_ms)
    : StatsCounter(clock, process_intervals_ms, /*include_empty_intervals=*/false, observer) {}

void MaxCounter::Add(int sample) { StatsCounter::Add(sample); }

bool MaxCounter::GetMetric(int* metric) const {
  if (samples_.total_count == 0) return false;
  int max = kLowestSample;
  // Stream maxima are reset to kLowestSample, so a stream with no sample in this interval never
  // wins.
  for (const auto& entry : samples_.streams) max = std::max(max, entry.second.max);
  *metric = max;
  return true;
}

int MaxCounter::GetValueForEmptyInterval() const { return 0; }

RateCounter::RateCounter(Clock* clock, StatsCounterObserver* observer, bool include_empty_intervals)
    : StatsCounter(clock, kDefaultProcessIntervalMs, include_empty_intervals, observer) {}

void RateCounter::Add(int sample) { StatsCounter::Add(sample); }

bool RateCounter::GetMetric(int* metric) const {
  if (samples_.total_count == 0) return false;
  int64_t sum = 0;
  for (const auto& entry : samples_.streams) sum += entry.second.sum;
  *metric = static_cast<int>((sum * 1000 + process_intervals_ms_ / 2) / process_intervals_ms_);
  return true;
}

int RateCounter::GetValueForEmptyInterval() const { return 0; }

RateAccCounter::RateAccCounter(Clock* clock, StatsCounterObserver* observer,
                               bool include_empty_intervals)
    : StatsCounter(clock, kDefaultProcessIntervalMs, include_empty_intervals, observer) {}

void RateAccCounter::Set(int64_t sample, uint32_t stream_id) { StatsCounter::Set(sample, stream_id); }

void RateAccCounter::SetLast(int64_t sample, uint32_t stream_id) {
  StatsCounter::SetLast(sample, stream_id);
}

bool RateAccCounter::GetMetric(int* metric) const {
  int64_t diff = 0;
  bool any = false;
  for (const auto& entry : samples_.streams) {
    const StreamSamples& stream = entry.second;
    // A stream counts only if it was Set in this interval and its total did not fall; a lower
    // total is skipped rather than counted as negative growth.
    if (stream.count > 0 && stream.sum - stream.last_sum >= 0) {
      diff += stream.sum - stream.last_sum;
      any = true;
    }
  }
  // Zero growth is reported only when empty intervals count; otherwise it is treated as an
  // interval without data.
  if (!any || (diff == 0 && !include_empty_intervals_)) return false;
  *metric = static_cast<int>((diff * 1000 + process_intervals_ms_ / 2) / process_intervals_ms_);
  return true;
}

int RateAccCounter::GetValueForEmptyInterval() const { return 0; }

}  // namespace vrtc
