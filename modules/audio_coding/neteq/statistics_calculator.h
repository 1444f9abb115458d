// Everything the built-in jitter buffer reports about itself: network
// statistics over the interval since the last query (loss, expand,
// accelerate and preemptive rates, waiting times), lifetime statistics that
// are never reset, and operation counters; plus three periodic metrics
// (delayed-packet outages per minute, average excess buffer delay,
// buffer-full events per minute).
//
//   vrtc::StatisticsCalculator stats;
//   stats.IncreaseCounter(480, 48000);          // one 10 ms output period
//   stats.ExpandedVoiceSamples(480, true);      // a new concealment
//   stats.StoreWaitingTime(40);
//   vrtc::NetEqNetworkStatistics out;
//   stats.GetNetworkStatistics(48000, buffered_samples, 960, &out);
//
// Counts are samples per channel. Used under the jitter buffer's lock.
#ifndef MODULES_AUDIO_CODING_NETEQ_STATISTICS_CALCULATOR_H_
#define MODULES_AUDIO_CODING_NETEQ_STATISTICS_CALCULATOR_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>

#include "modules/audio_coding/neteq/neteq_statistics.h"

namespace vrtc {

class DelayManager;

class StatisticsCalculator {
 public:
  StatisticsCalculator();
  StatisticsCalculator(const StatisticsCalculator&) = delete;
  StatisticsCalculator& operator=(const StatisticsCalculator&) = delete;
  virtual ~StatisticsCalculator();

  virtual void PacketsDiscarded(size_t num_packets);
  virtual void SecondaryPacketsDiscarded(size_t num_packets);
  virtual void SecondaryPacketsReceived(size_t num_packets);
  virtual void RelativePacketArrivalDelay(size_t delay_ms);
  // An outage of `num_samples` at `fs_hz` while the next packet was late.
  virtual void LogDelayedPacketOutageEvent(int num_samples, int fs_hz);

  // Concealment of speech or noise; `is_new_concealment_event` starts a new
  // concealment event.
  void ExpandedVoiceSamples(size_t num_samples, bool is_new_concealment_event);
  void ExpandedNoiseSamples(size_t num_samples, bool is_new_concealment_event);
  // Corrections of samples reported above (negative: reported too many).
  void ExpandedVoiceSamplesCorrection(int num_samples);
  void ExpandedNoiseSamplesCorrection(int num_samples);
  void PreemptiveExpandedSamples(size_t num_samples);
  void AcceleratedSamples(size_t num_samples);
  // Closes a concealment event; one of 150 ms or more after decoded output
  // was played counts as an interruption.
  void EndExpandEvent(int fs_hz);
  // One output period of `num_samples` at `fs_hz` (whole milliseconds).
  void IncreaseCounter(size_t num_samples, int fs_hz);
  void StoreWaitingTime(int waiting_time_ms);

  // Fills `stats` and starts a new interval.
  void GetNetworkStatistics(int fs_hz, size_t num_samples_in_buffers, size_t samples_per_packet,
                            NetEqNetworkStatistics* stats);
  void PopulateDelayManagerStats(int ms_per_packet, const DelayManager& delay_manager,
                                 NetEqNetworkStatistics* stats);

  // Concealment is counted when it is produced, which can run ahead of the
  // samples played out (an expansion fills more than one 10 ms period), and a
  // merge can take back voiced concealment after it was counted. Reported,
  // each counter stays a subset of the one before: silent concealed <=
  // concealed <= total received. All three still only grow.
  NetEqLifetimeStatistics GetLifetimeStatistics() const;
  NetEqOperationsAndState GetOperationsAndState() const { return operations_and_state_; }

  // Written directly by the jitter buffer.
  void set_lost_timestamps(size_t lost) { lost_timestamps_ = lost; }
  void AddLostTimestamps(size_t lost) { lost_timestamps_ += lost; }
  void set_secondary_decoded_samples(uint32_t samples) { secondary_decoded_samples_ = samples; }
  void AddSecondaryDecodedSamples(uint32_t samples) { secondary_decoded_samples_ += samples; }
  void set_decoded_output_played(bool played) { decoded_output_played_ = played; }
  NetEqLifetimeStatistics* mutable_lifetime_stats() { return &lifetime_stats_; }
  NetEqOperationsAndState* mutable_operations_and_state() { return &operations_and_state_; }
  void JitterBufferFull() { buffer_full_counter_.RegisterSample(); }
  // Zeroes the per-interval counters (the jitter buffer resets on a new codec).
  void ResetMcu();

  // A metric reported to a named counts histogram once per interval.
  class PeriodicUmaLogger {
   public:
    PeriodicUmaLogger(const std::string& uma_name, int report_interval_ms, int max_value);
    virtual ~PeriodicUmaLogger();
    void AdvanceClock(int step_ms);

   protected:
    void LogToUma(int value) const;
    virtual int Metric() const = 0;
    virtual void Reset() = 0;

    const std::string uma_name_;
    const int report_interval_ms_;
    const int max_value_;
    int timer_ = 0;
  };

  // Number of samples registered per interval.
  class PeriodicUmaCount final : public PeriodicUmaLogger {
   public:
    PeriodicUmaCount(const std::string& uma_name, int report_interval_ms, int max_value);
    ~PeriodicUmaCount() override;
    void RegisterSample();

   protected:
    int Metric() const override;
    void Reset() override;

   private:
    int counter_ = 0;
  };

  // Average of the values registered per interval.
  class PeriodicUmaAverage final : public PeriodicUmaLogger {
   public:
    PeriodicUmaAverage(const std::string& uma_name, int report_interval_ms, int max_value);
    ~PeriodicUmaAverage() override;
    void RegisterSample(int value);

   protected:
    int Metric() const override;
    void Reset() override;

   private:
    double sum_ = 0.0;
    int counter_ = 0;
  };

 private:
  // Q14 fraction numerator / denominator, 1.0 when it would reach it.
  static uint16_t CalculateQ14Ratio(size_t numerator, uint32_t denominator);
  void ConcealedSamplesCorrection(int num_samples, bool is_voice);

  NetEqLifetimeStatistics lifetime_stats_;
  NetEqOperationsAndState operations_and_state_;
  size_t concealed_samples_correction_ = 0;
  size_t silent_concealed_samples_correction_ = 0;
  size_t preemptive_samples_ = 0;
  size_t accelerate_samples_ = 0;
  size_t added_zero_samples_ = 0;
  size_t expanded_speech_samples_ = 0;
  size_t expanded_noise_samples_ = 0;
  size_t concealed_samples_at_event_end_ = 0;
  size_t discarded_packets_ = 0;
  size_t lost_timestamps_ = 0;
  uint32_t timestamps_since_last_report_ = 0;
  std::deque<int> waiting_times_;
  uint32_t secondary_decoded_samples_ = 0;
  size_t discarded_secondary_packets_ = 0;
  PeriodicUmaCount delayed_packet_outage_counter_;
  PeriodicUmaAverage excess_buffer_delay_;
  PeriodicUmaCount buffer_full_counter_;
  bool decoded_output_played_ = false;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_STATISTICS_CALCULATOR_H_
