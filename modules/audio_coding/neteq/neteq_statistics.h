// The three statistics records of an audio jitter buffer: network statistics
// over the interval since the last query, lifetime statistics that are never
// reset, and counters of operations and state. The built-in jitter buffer
// fills them from its StatisticsCalculator; the receiver copies them into
// its own statistics.
//
//   vrtc::NetEqNetworkStatistics stats;   // zero-initialised
//   calculator.GetNetworkStatistics(48000, buffered, 960, &stats);
//   double loss = stats.packet_loss_rate / 16384.0;
//
// Rates are Q14 fractions (16384 = 1.0).
#ifndef MODULES_AUDIO_CODING_NETEQ_NETEQ_STATISTICS_H_
#define MODULES_AUDIO_CODING_NETEQ_NETEQ_STATISTICS_H_

#include <stdint.h>

namespace vrtc {

struct NetEqNetworkStatistics {
  uint16_t current_buffer_size_ms = 0;
  uint16_t preferred_buffer_size_ms = 0;
  uint16_t jitter_peaks_found = 0;
  uint16_t packet_loss_rate = 0;
  uint16_t expand_rate = 0;
  uint16_t speech_expand_rate = 0;
  uint16_t preemptive_rate = 0;
  uint16_t accelerate_rate = 0;
  uint16_t secondary_decoded_rate = 0;
  uint16_t secondary_discarded_rate = 0;
  // Written only by the audio engine library's jitter buffer.
  uint16_t secondary_inbandfec_decoded_rate = 0;
  uint16_t secondary_inbandfec_discarded_rate = 0;
  uint16_t secondary_dred_decoded_rate = 0;
  uint16_t secondary_dred_discarded_rate = 0;
  uint64_t added_zero_samples = 0;
  // -1 when no waiting time was recorded.
  int32_t mean_waiting_time_ms = 0;
  int32_t median_waiting_time_ms = 0;
  int32_t min_waiting_time_ms = 0;
  int32_t max_waiting_time_ms = 0;
};

struct NetEqLifetimeStatistics {
  // Which jitter buffer produced the record; the built-in one writes 1.
  uint64_t neteq_version = 0;
  uint64_t total_samples_received = 0;
  uint64_t concealed_samples = 0;
  uint64_t concealment_events = 0;
  uint64_t jitter_buffer_delay_ms = 0;
  uint64_t jitter_buffer_emitted_count = 0;
  uint64_t inserted_samples_for_deceleration = 0;
  uint64_t removed_samples_for_acceleration = 0;
  uint64_t silent_concealed_samples = 0;
  uint64_t fec_packets_received = 0;
  uint64_t fec_packets_discarded = 0;
  uint64_t inbandfec_packets_received = 0;
  uint64_t inbandfec_packets_discarded = 0;
  uint64_t dred_packets_received = 0;
  uint64_t dred_packets_discarded = 0;
  uint64_t delayed_packet_outage_samples = 0;
  uint64_t relative_packet_arrival_delay_ms = 0;
  uint64_t jitter_buffer_packets_received = 0;
  int32_t interruption_count = 0;
  int32_t total_interruption_duration_ms = 0;
};

struct NetEqOperationsAndState {
  uint64_t preemptive_samples = 0;
  uint64_t accelerate_samples = 0;
  uint64_t packet_buffer_flushes = 0;
  uint64_t discarded_primary_packets = 0;
  uint64_t last_waiting_time_ms = 0;
  uint64_t current_buffer_size_ms = 0;
  uint64_t current_frame_size_ms = 0;
  bool next_packet_available = false;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_NETEQ_STATISTICS_H_
