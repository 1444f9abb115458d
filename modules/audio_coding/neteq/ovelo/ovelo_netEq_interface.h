// The flat function interface of the audio engine library's jitter buffer,
// as the jitter-buffer bridge (neteq_impl_v1.h) imports it: 22 functions
// over an opaque handle and six plain records. The two libraries share no
// other type, so the record offsets are part of the interface and checked
// below.
//
//   OveloNetEq* handle = create_ovelo_netEq_c();
//   OveloNetEqRtpHeader header = {};   // from the parsed RTP header
//   ovelo_netEq_insert_packet(handle, &header, &side_info, payload, length);
//   destroy_ovelo_netEq_c(handle);
//
// Every function returns 0, or does nothing, for a null handle.
#ifndef MODULES_AUDIO_CODING_NETEQ_OVELO_OVELO_NETEQ_INTERFACE_H_
#define MODULES_AUDIO_CODING_NETEQ_OVELO_OVELO_NETEQ_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

struct OveloNetEq;

struct OveloNetEqRtpHeader {
  uint8_t marker;
  uint8_t payload_type;
  uint16_t sequence_number;
  uint32_t timestamp;
  uint32_t ssrc;
  uint8_t csrc_count;
  uint32_t csrcs[15];
  uint32_t padding_length;
  uint32_t header_length;
  int32_t payload_type_frequency;
};

struct OveloNetEqPacketSideInfo {
  int32_t value0;
  uint8_t bytes[8];
  uint32_t value1;
  uint32_t value2;
};

struct OveloNetEqPacketInfo {
  uint32_t ssrc;
  uint32_t csrcs[15];
  uint32_t csrc_count;
  uint32_t rtp_timestamp;
  uint16_t sequence_number;
  int64_t receive_time_us;
  uint8_t audio_level;
  int64_t absolute_capture_timestamp;
  int64_t estimated_capture_clock_offset;
  OveloNetEqPacketSideInfo side_info;
};

struct OveloNetEqNetworkStatistics {
  uint16_t current_buffer_size_ms;
  uint16_t preferred_buffer_size_ms;
  uint16_t jitter_peaks_found;
  uint16_t packet_loss_rate;
  uint16_t expand_rate;
  uint16_t speech_expand_rate;
  uint16_t preemptive_rate;
  uint16_t accelerate_rate;
  uint16_t secondary_decoded_rate;
  uint16_t secondary_discarded_rate;
  uint16_t secondary_inbandfec_decoded_rate;
  uint16_t secondary_inbandfec_discarded_rate;
  uint16_t secondary_dred_decoded_rate;
  uint16_t secondary_dred_discarded_rate;
  uint32_t added_zero_samples;
  int32_t mean_waiting_time_ms;
  int32_t median_waiting_time_ms;
  int32_t min_waiting_time_ms;
  int32_t max_waiting_time_ms;
};

struct OveloNetEqLifetimeStatistics {
  uint64_t neteq_version;
  uint64_t total_samples_received;
  uint64_t concealed_samples;
  uint64_t concealment_events;
  uint64_t jitter_buffer_delay_ms;
  uint64_t jitter_buffer_emitted_count;
  uint64_t inserted_samples_for_deceleration;
  uint64_t removed_samples_for_acceleration;
  uint64_t silent_concealed_samples;
  uint64_t fec_packets_received;
  uint64_t fec_packets_discarded;
  uint64_t inbandfec_packets_received;
  uint64_t inbandfec_packets_discarded;
  uint64_t dred_packets_received;
  uint64_t packets_discarded;
  uint64_t delayed_packet_outage_samples;
  uint64_t relative_packet_arrival_delay_ms;
  uint64_t jitter_buffer_delay_20ms_units;
  int32_t interruption_count;
  int32_t total_interruption_duration_ms;
};

struct OveloNetEqOperationsAndState {
  uint64_t preemptive_rate;
  uint64_t accelerate_rate;
  uint64_t packet_buffer_flushes;
  uint64_t discarded_primary_packets;
  uint64_t last_waiting_time_ms;
  uint64_t current_buffer_size_ms;
  uint64_t current_frame_size_ms;
  uint8_t next_packet_available;
};

static_assert(sizeof(OveloNetEqRtpHeader) == 88, "header record");
static_assert(offsetof(OveloNetEqRtpHeader, sequence_number) == 2, "header record");
static_assert(offsetof(OveloNetEqRtpHeader, timestamp) == 4, "header record");
static_assert(offsetof(OveloNetEqRtpHeader, ssrc) == 8, "header record");
static_assert(offsetof(OveloNetEqRtpHeader, csrc_count) == 12, "header record");
static_assert(offsetof(OveloNetEqRtpHeader, csrcs) == 16, "header record");
static_assert(offsetof(OveloNetEqRtpHeader, padding_length) == 76, "header record");
static_assert(offsetof(OveloNetEqRtpHeader, header_length) == 80, "header record");
static_assert(offsetof(OveloNetEqRtpHeader, payload_type_frequency) == 84, "header record");

static_assert(sizeof(OveloNetEqPacketSideInfo) == 20, "side-information record");
static_assert(offsetof(OveloNetEqPacketSideInfo, bytes) == 4, "side-information record");
static_assert(offsetof(OveloNetEqPacketSideInfo, value1) == 12, "side-information record");
static_assert(offsetof(OveloNetEqPacketSideInfo, value2) == 16, "side-information record");

static_assert(sizeof(OveloNetEqPacketInfo) == 136, "packet-information record");
static_assert(offsetof(OveloNetEqPacketInfo, csrcs) == 4, "packet-information record");
static_assert(offsetof(OveloNetEqPacketInfo, csrc_count) == 64, "packet-information record");
static_assert(offsetof(OveloNetEqPacketInfo, rtp_timestamp) == 68, "packet-information record");
static_assert(offsetof(OveloNetEqPacketInfo, sequence_number) == 72, "packet-information record");
static_assert(offsetof(OveloNetEqPacketInfo, receive_time_us) == 80, "packet-information record");
static_assert(offsetof(OveloNetEqPacketInfo, audio_level) == 88, "packet-information record");
static_assert(offsetof(OveloNetEqPacketInfo, absolute_capture_timestamp) == 96,
              "packet-information record");
static_assert(offsetof(OveloNetEqPacketInfo, estimated_capture_clock_offset) == 104,
              "packet-information record");
static_assert(offsetof(OveloNetEqPacketInfo, side_info) == 112, "packet-information record");

static_assert(sizeof(OveloNetEqNetworkStatistics) == 48, "network statistics record");
static_assert(offsetof(OveloNetEqNetworkStatistics, secondary_dred_discarded_rate) == 26,
              "network statistics record");
static_assert(offsetof(OveloNetEqNetworkStatistics, added_zero_samples) == 28,
              "network statistics record");
static_assert(offsetof(OveloNetEqNetworkStatistics, mean_waiting_time_ms) == 32,
              "network statistics record");
static_assert(offsetof(OveloNetEqNetworkStatistics, max_waiting_time_ms) == 44,
              "network statistics record");

static_assert(sizeof(OveloNetEqLifetimeStatistics) == 152, "lifetime statistics record");
static_assert(offsetof(OveloNetEqLifetimeStatistics, packets_discarded) == 112,
              "lifetime statistics record");
static_assert(offsetof(OveloNetEqLifetimeStatistics, jitter_buffer_delay_20ms_units) == 136,
              "lifetime statistics record");
static_assert(offsetof(OveloNetEqLifetimeStatistics, interruption_count) == 144,
              "lifetime statistics record");
static_assert(offsetof(OveloNetEqLifetimeStatistics, total_interruption_duration_ms) == 148,
              "lifetime statistics record");

static_assert(sizeof(OveloNetEqOperationsAndState) == 64, "operations record");
static_assert(offsetof(OveloNetEqOperationsAndState, current_frame_size_ms) == 48,
              "operations record");
static_assert(offsetof(OveloNetEqOperationsAndState, next_packet_available) == 56,
              "operations record");

extern "C" {

OveloNetEq* create_ovelo_netEq_c();
void destroy_ovelo_netEq_c(OveloNetEq* handle);
const char* ovelo_netEq_get_version(OveloNetEq* handle);
int32_t ovelo_netEq_insert_packet(OveloNetEq* handle, const OveloNetEqRtpHeader* header,
                                  const OveloNetEqPacketSideInfo* side_info,
                                  const uint8_t* payload, int payload_length);
// `desired_rate_hz` -1: no resampling.
int32_t ovelo_netEq_get_audio_and_packet_info(
    OveloNetEq* handle, int desired_rate_hz, uint32_t* rtp_timestamp, int16_t* samples,
    size_t* samples_per_channel, int* sample_rate_hz, int* speech_type, int* vad_activity,
    size_t* num_channels, bool* muted, OveloNetEqPacketInfo* packet_infos, int* packet_info_count);
int32_t ovelo_netEq_remove_payload_type(OveloNetEq* handle, uint8_t payload_type);
void ovelo_netEq_remove_all_payload_types(OveloNetEq* handle);
bool ovelo_netEq_set_maximum_delay(OveloNetEq* handle, int delay_ms);
bool ovelo_netEq_set_base_minimum_delay_ms(OveloNetEq* handle, int delay_ms);
int32_t ovelo_netEq_get_base_minimum_delay_ms(OveloNetEq* handle);
int32_t ovelo_netEq_target_delay_ms(OveloNetEq* handle);
int32_t ovelo_netEq_filtered_current_delay_ms(OveloNetEq* handle);
int32_t ovelo_netEq_network_statistics(OveloNetEq* handle, OveloNetEqNetworkStatistics* stats);
OveloNetEqLifetimeStatistics ovelo_netEq_get_lifetime_statistics(OveloNetEq* handle);
OveloNetEqOperationsAndState ovelo_netEq_get_operations_and_state(OveloNetEq* handle);
void ovelo_netEq_enable_vad(OveloNetEq* handle);
void ovelo_netEq_disable_vad(OveloNetEq* handle);
int32_t ovelo_netEq_last_output_sample_rate_hz(OveloNetEq* handle);
void ovelo_netEq_get_receive_format(OveloNetEq* handle, int* payload_type, char* name,
                                    int* clock_rate_hz, int* num_channels);
void ovelo_netEq_enable_nack(OveloNetEq* handle, uint32_t max_nack_list_size);
void ovelo_netEq_disable_nack(OveloNetEq* handle);
void ovelo_netEq_get_nack_list(OveloNetEq* handle, int64_t round_trip_time_ms,
                               uint16_t* sequence_numbers, int* count);

}  // extern "C"

#endif  // MODULES_AUDIO_CODING_NETEQ_OVELO_OVELO_NETEQ_INTERFACE_H_
