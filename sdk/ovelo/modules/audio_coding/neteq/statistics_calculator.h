// vrtc::ovelo::StatisticsCalculator: everything one jitter buffer reports
// about itself. Network statistics cover the interval since the last report
// (rates in Q14, waiting times); lifetime statistics are never reset; the
// operations-and-state counters keep running; three periodic loggers report
// once a minute to histograms (delayed-packet outages, average excess buffer
// delay, buffer-full events).
//
//   vrtc::ovelo::StatisticsCalculator stats;
//   stats.IncreaseCounter(480, 48000);       // one 10 ms pull at 48 kHz
//   stats.ExpandedVoiceSamples(480, true);   // a new concealment event
//   stats.StoreWaitingTime(40);
//   vrtc::ovelo::NetEqNetworkStatistics out;
//   stats.GetNetworkStatistics(960, &out);   // starts a new interval
//
// Counts are samples per channel. No lock of its own: the jitter buffer
// calls it under its lock.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_STATISTICS_CALCULATOR_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_STATISTICS_CALCULATOR_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>

namespace vrtc {
namespace ovelo {

struct NetEqNetworkStatistics {
  uint16_t current_buffer_size_ms = 0;    // filled by the jitter buffer
  uint16_t preferred_buffer_size_ms = 0;  // filled by the jitter buffer
  uint16_t jitter_peaks_found = 0;        // filled by the jitter buffer
  uint16_t expand_rate = 0;               // Q14, all of these rates
  uint16_t speech_expand_rate = 0;
  uint16_t preemptive_rate = 0;
  uint16_t accelerate_rate = 0;
  uint16_t secondary_decoded_rate = 0;
  uint16_t secondary_discarded_rate = 0;
  int32_t mean_waiting_time_ms = -1;
  int32_t median_waiting_time_ms = -1;
  int32_t min_waiting_time_ms = -1;
  int32_t max_waiting_time_ms = -1;
};

struct NetEqLifetimeStatistics {
  uint64_t total_samples_received = 0;
  uint64_t concealed_samples = 0;
  uint64_t concealment_events = 0;
  uint64_t jitter_buffer_delay_ms = 0;
  uint64_t jitter_buffer_emitted_count = 0;
  uint64_t jitter_buffer_target_delay_ms = 0;
  uint64_t jitter_buffer_minimum_delay_ms = 0;
  uint64_t inserted_samples_for_deceleration = 0;
  uint64_t removed_samples_for_acceleration = 0;
  uint64_t silent_concealed_samples = 0;
  uint64_t fec_packets_received = 0;
  uint64_t fec_packets_discarded = 0;
  uint64_t packets_discarded = 0;
  uint64_t delayed_packet_outage_samples = 0;
  uint64_t delayed_packet_outage_events = 0;
  uint64_t relative_packet_arrival_delay_ms = 0;
  uint64_t jitter_buffer_packets_received = 0;
  int32_t interruption_count = 0;
  int32_t total_interruption_duration_ms = 0;
  uint64_t generated_noise_samples = 0;
};

struct NetEqOperationsAndState {
  uint64_t preemptive_samples = 0;
  uint64_t accelerate_samples = 0;
  uint64_t packet_buffer_flushes = 0;
  uint64_t last_waiting_time_ms = 0;
  // The jitter buffer fills these three when it hands the record out.
  uint64_t current_buffer_size_ms = 0;
  uint64_t current_frame_size_ms = 0;
  bool next_packet_available = false;
};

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

  // Concealment of speech or of noise only; `is_new_concealment_event`
  // starts a new concealment event.
  void ExpandedVoiceSamples(size_t num_samples, bool is_new_concealment_event);
  void ExpandedNoiseSamples(size_t num_samples, bool is_new_concealment_event);
  // Corrections of samples reported above; a negative count (a merge that
  // shortened concealment) is taken from later concealment instead of
  // making the lifetime counters go down.
  void ExpandedVoiceSamplesCorrection(int num_samples);
  void ExpandedNoiseSamplesCorrection(int num_samples);
  void DecodedOutputPlayed() { decoded_output_played_ = true; }
  // Closes a concealment event: one of 150 ms or more after decoded audio
  // was played counts as an interruption.
  void EndExpandEvent(int fs_hz);
  void PreemptiveExpandedSamples(size_t num_samples);
  void AcceleratedSamples(size_t num_samples);
  void GeneratedNoiseSamples(size_t num_samples);
  // One pull of `num_samples` at `fs_hz`; the duration must be whole
  // milliseconds.
  void IncreaseCounter(size_t num_samples, int fs_hz);
  void ResetTimestampsSinceLastReport() { timestamps_since_last_report_ = 0; }
  void JitterBufferDelay(size_t num_samples, uint64_t waiting_time_ms, uint64_t target_delay_ms,
                         uint64_t unlimited_target_delay_ms);
  void SecondaryDecodedSamples(int num_samples);
  void FlushedPacketBuffer();
  void ReceivedPacket();
  void StoreWaitingTime(int waiting_time_ms);

  // Fills the rates and waiting times of `stats` (the first three fields
  // are the jitter buffer's) and starts a new interval.
  void GetNetworkStatistics(size_t samples_per_packet, NetEqNetworkStatistics* stats);
  NetEqLifetimeStatistics GetLifetimeStatistics() const;
  NetEqOperationsAndState GetOperationsAndState() const { return operations_and_state_; }

  // A metric reported to a counts histogram at the end of every interval
  // of its own clock, and once more when it is destroyed.
  class PeriodicUmaLogger {
   public:
    PeriodicUmaLogger(std::string uma_name, int report_interval_ms, int max_value);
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

  // The number of samples registered in the interval.
  class PeriodicUmaCount final : public PeriodicUmaLogger {
   public:
    PeriodicUmaCount(std::string uma_name, int report_interval_ms, int max_value);
    ~PeriodicUmaCount() override;
    void RegisterSample() { ++counter_; }

   protected:
    int Metric() const override { return counter_; }
    void Reset() override { counter_ = 0; }

   private:
    int counter_ = 0;
  };

  // The mean of the values registered in the interval, truncated.
  class PeriodicUmaAverage final : public PeriodicUmaLogger {
   public:
    PeriodicUmaAverage(std::string uma_name, int report_interval_ms, int max_value);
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
  void ConcealedSamplesCorrection(int num_samples, bool is_voice);

  NetEqLifetimeStatistics lifetime_stats_;
  NetEqOperationsAndState operations_and_state_;
  uint64_t concealed_samples_correction_ = 0;
  uint64_t silent_concealed_samples_correction_ = 0;
  uint64_t preemptive_samples_ = 0;
  uint64_t accelerate_samples_ = 0;
  uint64_t expanded_speech_samples_ = 0;
  uint64_t expanded_noise_samples_ = 0;
  uint64_t concealed_samples_at_event_end_ = 0;
  uint32_t timestamps_since_last_report_ = 0;
  std::deque<int32_t> waiting_times_;
  uint32_t secondary_decoded_samples_ = 0;
  uint64_t discarded_secondary_packets_ = 0;
  PeriodicUmaCount delayed_packet_outage_counter_;
  PeriodicUmaAverage excess_buffer_delay_;
  PeriodicUmaCount buffer_full_counter_;
  bool decoded_output_played_ = false;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_STATISTICS_CALCULATOR_H_
