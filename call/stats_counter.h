// Periodic statistics counters: a stream of samples becomes one value per
// process interval (2 s unless said otherwise), and those periodic values
// are summarised as {number, min, average, max}.
//
//   vrtc::AvgCounter delay(clock, /*observer=*/nullptr, /*include_empty_intervals=*/false);
//   delay.Add(send_delay_ms);                  // any number per interval
//   vrtc::AggregatedStats stats = delay.ProcessAndGetStats();
//   RTC_LOG(LS_INFO) << "SendDelay " << stats.ToString();
//
//   vrtc::RateAccCounter bytes(clock, nullptr, /*include_empty_intervals=*/true);
//   bytes.Set(total_bytes_sent, ssrc);         // growth per second per interval
//
// Not thread-safe: the owner serialises calls.
#ifndef CALL_STATS_COUNTER_H_
#define CALL_STATS_COUNTER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "system_wrappers/include/clock.h"

namespace vrtc {

struct AggregatedStats {
  std::string ToString() const;
  // Every value but the number of samples multiplied by `multiplier`.
  std::string ToStringWithMultiplier(int multiplier) const;

  int64_t num_samples = 0;
  int min = -1;
  int max = -1;
  int average = -1;
};

// Receives every periodic value as it is produced.
class StatsCounterObserver {
 public:
  virtual void OnMetricUpdated(int sample) = 0;
  virtual ~StatsCounterObserver() = default;
};

// The running summary of a series of values.
class AggregatedCounter {
 public:
  void Add(int sample);
  // The summary with its rounded average.
  AggregatedStats ComputeStats();
  bool Empty() const { return stats_.num_samples == 0; }
  int last_sample() const { return last_sample_; }

 private:
  void Compute();

  int last_sample_ = 0;
  int64_t sum_ = 0;
  AggregatedStats stats_;
};

class StatsCounter {
 public:
  virtual ~StatsCounter();
  StatsCounter(const StatsCounter&) = delete;
  StatsCounter& operator=(const StatsCounter&) = delete;

  // The value of the samples of the current interval; false without one.
  virtual bool GetMetric(int* metric) const = 0;
  // What an interval without samples reports when empty intervals count.
  virtual int GetValueForEmptyInterval() const = 0;

  // The summary so far; samples of the running interval are not included.
  AggregatedStats GetStats();
  // The same, after closing the intervals that have passed.
  AggregatedStats ProcessAndGetStats();
  // Empty intervals are not reported while paused.
  void ProcessAndPause();
  // The pause ends with the first sample at least `min_pause_time_ms` later.
  void ProcessAndPauseForDuration(int64_t min_pause_time_ms);
  void ProcessAndStopPause();

 protected:
  StatsCounter(Clock* clock, int64_t process_intervals_ms, bool include_empty_intervals,
               StatsCounterObserver* observer);

  void Add(int sample);
  void Set(int64_t sample, uint32_t stream_id);
  void SetLast(int64_t sample, uint32_t stream_id);

  struct StreamSamples {
    int max;
    int64_t count = 0;
    int64_t sum = 0;
    int64_t last_sum = 0;
  };
  struct Samples {
    int64_t total_count = 0;
    std::map<uint32_t, StreamSamples> streams;
  };

  const bool include_empty_intervals_;
  const int64_t process_intervals_ms_;
  AggregatedCounter aggregated_counter_;
  Samples samples_;

 private:
  void TryProcess();
  void ReportMetricToAggregatedCounter(int value, int64_t num_values_to_add);
  void ResetSamples();
  void ResumeIfMinTimePassed();

  Clock* const clock_;
  const std::unique_ptr<StatsCounterObserver> observer_;
  int64_t last_process_time_ms_ = -1;
  bool paused_ = false;
  int64_t pause_time_ms_ = -1;
  int64_t min_pause_time_ms_ = 0;
};

// The rounded mean of an interval's samples.
class AvgCounter : public StatsCounter {
 public:
  // Takes ownership of `observer` (may be null).
  AvgCounter(Clock* clock, StatsCounterObserver* observer, bool include_empty_intervals);
  void Add(int sample);

 private:
  bool GetMetric(int* metric) const override;
  // An empty interval repeats the last periodic value.
  int GetValueForEmptyInterval() const override;
};

// The largest sample of an interval.
class MaxCounter : public StatsCounter {
 public:
  MaxCounter(Clock* clock, StatsCounterObserver* observer, int64_t process_intervals_ms);
  void Add(int sample);

 private:
  bool GetMetric(int* metric) const override;
  int GetValueForEmptyInterval() const override;
};

// The sum of an interval's samples per second.
class RateCounter : public StatsCounter {
 public:
  RateCounter(Clock* clock, StatsCounterObserver* observer, bool include_empty_intervals);
  void Add(int sample);

 private:
  bool GetMetric(int* metric) const override;
  int GetValueForEmptyInterval() const override;
};

// The growth per second of accumulating per-stream totals.
class RateAccCounter : public StatsCounter {
 public:
  RateAccCounter(Clock* clock, StatsCounterObserver* observer, bool include_empty_intervals);
  void Set(int64_t sample, uint32_t stream_id);
  // The total before the first Set, so that the first interval counts only
  // what was added in it.
  void SetLast(int64_t sample, uint32_t stream_id);

 private:
  bool GetMetric(int* metric) const override;
  int GetValueForEmptyInterval() const override;
};

}  // namespace vrtc

#endif  // CALL_STATS_COUNTER_H_
