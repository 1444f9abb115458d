/* The flat function interface of the audio engine library's jitter buffer
   (libovelo_engine) and the six plain records that cross it. Both the engine,
   which defines the functions, and the SDK library's jitter-buffer bridge
   (neteq_impl_v1.h), which imports 22 of them, include this one C header; no
   other type is shared, so the record offsets are part of the interface and
   are checked below at compile time in C and C++ alike.

     OveloNetEq* handle = create_ovelo_netEq_c();
     OveloNetEqRtpHeader header = {0};   // from the parsed RTP header
     OveloNetEqPacketSideInfo side_info = {0};
     ovelo_netEq_insert_packet(handle, &header, &side_info, payload, length);
     destroy_ovelo_netEq_c(handle);

   Every function accepts a null handle and then answers a fixed value (the
   version "0.0.0.xxxxxx", 0, false, or an all-zero record). One handle takes
   one call at a time; handles are independent of each other. */
#ifndef MODULES_AUDIO_CODING_NETEQ_OVELO_OVELO_NETEQ_INTERFACE_H_
#define MODULES_AUDIO_CODING_NETEQ_OVELO_OVELO_NETEQ_INTERFACE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define OVELO_NETEQ_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define OVELO_NETEQ_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

typedef struct OveloNetEq OveloNetEq;

typedef struct OveloNetEqRtpHeader {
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
} OveloNetEqRtpHeader;

typedef struct OveloNetEqPacketSideInfo {
  int32_t value0;
  uint8_t bytes[8];
  uint32_t value1;
  uint32_t value2;
} OveloNetEqPacketSideInfo;

typedef struct OveloNetEqPacketInfo {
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
} OveloNetEqPacketInfo;

typedef struct OveloNetEqNetworkStatistics {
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
} OveloNetEqNetworkStatistics;

typedef struct OveloNetEqLifetimeStatistics {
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
} OveloNetEqLifetimeStatistics;

typedef struct OveloNetEqOperationsAndState {
  uint64_t preemptive_rate;
  uint64_t accelerate_rate;
  uint64_t packet_buffer_flushes;
  uint64_t discarded_primary_packets;
  uint64_t last_waiting_time_ms;
  uint64_t current_buffer_size_ms;
  uint64_t current_frame_size_ms;
  uint8_t next_packet_available;
} OveloNetEqOperationsAndState;

OVELO_NETEQ_STATIC_ASSERT(sizeof(OveloNetEqRtpHeader) == 88, "header record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqRtpHeader, sequence_number) == 2, "header record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqRtpHeader, timestamp) == 4, "header record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqRtpHeader, ssrc) == 8, "header record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqRtpHeader, csrc_count) == 12, "header record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqRtpHeader, csrcs) == 16, "header record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqRtpHeader, padding_length) == 76, "header record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqRtpHeader, header_length) == 80, "header record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqRtpHeader, payload_type_frequency) == 84,
                          "header record");

OVELO_NETEQ_STATIC_ASSERT(sizeof(OveloNetEqPacketSideInfo) == 20, "side-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketSideInfo, bytes) == 4,
                          "side-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketSideInfo, value1) == 12,
                          "side-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketSideInfo, value2) == 16,
                          "side-information record");

OVELO_NETEQ_STATIC_ASSERT(sizeof(OveloNetEqPacketInfo) == 136, "packet-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketInfo, csrcs) == 4, "packet-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketInfo, csrc_count) == 64,
                          "packet-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketInfo, rtp_timestamp) == 68,
                          "packet-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketInfo, sequence_number) == 72,
                          "packet-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketInfo, receive_time_us) == 80,
                          "packet-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketInfo, audio_level) == 88,
                          "packet-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketInfo, absolute_capture_timestamp) == 96,
                          "packet-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketInfo, estimated_capture_clock_offset) == 104,
                          "packet-information record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqPacketInfo, side_info) == 112,
                          "packet-information record");

OVELO_NETEQ_STATIC_ASSERT(sizeof(OveloNetEqNetworkStatistics) == 48, "network statistics record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqNetworkStatistics, secondary_dred_discarded_rate) ==
                              26,
                          "network statistics record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqNetworkStatistics, added_zero_samples) == 28,
                          "network statistics record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqNetworkStatistics, mean_waiting_time_ms) == 32,
                          "network statistics record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqNetworkStatistics, max_waiting_time_ms) == 44,
                          "network statistics record");

OVELO_NETEQ_STATIC_ASSERT(sizeof(OveloNetEqLifetimeStatistics) == 152,
                          "lifetime statistics record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqLifetimeStatistics, packets_discarded) == 112,
                          "lifetime statistics record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqLifetimeStatistics, jitter_buffer_delay_20ms_units) ==
                              136,
                          "lifetime statistics record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqLifetimeStatistics, interruption_count) == 144,
                          "lifetime statistics record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqLifetimeStatistics, total_interruption_duration_ms) ==
                              148,
                          "lifetime statistics record");

OVELO_NETEQ_STATIC_ASSERT(sizeof(OveloNetEqOperationsAndState) == 64, "operations record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqOperationsAndState, current_frame_size_ms) == 48,
                          "operations record");
OVELO_NETEQ_STATIC_ASSERT(offsetof(OveloNetEqOperationsAndState, next_packet_available) == 56,
                          "operations record");

#ifdef __cplusplus
extern "C" {
#endif

/* Both make the same handle; the SDK library imports the first. */
OveloNetEq* create_ovelo_netEq_c(void);
OveloNetEq* create_ovelo_netEq(void);
/* One function under two names. */
void destroy_ovelo_netEq_c(OveloNetEq* handle);
void destroy_ovelo_netEq(OveloNetEq* handle);
const char* ovelo_netEq_get_version(OveloNetEq* handle);
/* 0 accepted or a duplicate dropped, -1 refused (a null `header` too), -2
   null payload. A null `side_info` reads as all zeros. */
int32_t ovelo_netEq_insert_packet(OveloNetEq* handle, const OveloNetEqRtpHeader* header,
                                  const OveloNetEqPacketSideInfo* side_info, const uint8_t* payload,
                                  int payload_length);
/* A null `header` is ignored. */
void ovelo_netEq_insert_empty_packet(OveloNetEq* handle, const OveloNetEqRtpHeader* header);
/* One 10 ms frame. `desired_rate_hz` -1 (or any value up to 0): no
   resampling. 0 ok, -1 receiver failure or a null output pointer (nothing
   pulled), -3 null sample buffer. */
int32_t ovelo_netEq_get_audio(OveloNetEq* handle, int desired_rate_hz, uint32_t* rtp_timestamp,
                              int16_t* samples, size_t* samples_per_channel, int* sample_rate_hz,
                              int* speech_type, int* vad_activity, size_t* num_channels,
                              bool* muted);
/* The same, then up to `*packet_info_count` entries about the packets the
   frame came from; the count is set to the entries written. A null count, or
   null entries with a count above 0, answers -1 before anything is pulled. */
int32_t ovelo_netEq_get_audio_and_packet_info(
    OveloNetEq* handle, int desired_rate_hz, uint32_t* rtp_timestamp, int16_t* samples,
    size_t* samples_per_channel, int* sample_rate_hz, int* speech_type, int* vad_activity,
    size_t* num_channels, bool* muted, OveloNetEqPacketInfo* packet_infos, int* packet_info_count);
/* The receive-codec table: entries added with set_receive_codecs reach the
   receiver with updata_receive_codecs (which replaces its registration). */
void ovelo_netEq_clear_receive_codecs(OveloNetEq* handle);
void ovelo_netEq_set_receive_codecs(OveloNetEq* handle, int payload_type, const char* name,
                                    int clock_rate_hz, int num_channels);
/* Writes nothing: callers keep what they passed. */
void ovelo_netEq_get_receive_format(OveloNetEq* handle, int* payload_type, char* name,
                                    int* clock_rate_hz, int* num_channels);
void ovelo_netEq_updata_receive_codecs(OveloNetEq* handle);
int32_t ovelo_netEq_remove_payload_type(OveloNetEq* handle, uint8_t payload_type);
void ovelo_netEq_remove_all_payload_types(OveloNetEq* handle);
/* The engine tunes its delays itself: the setters only log. */
bool ovelo_netEq_set_minimum_delay(OveloNetEq* handle, int delay_ms);
bool ovelo_netEq_set_maximum_delay(OveloNetEq* handle, int delay_ms);
bool ovelo_netEq_set_base_minimum_delay_ms(OveloNetEq* handle, int delay_ms);
int32_t ovelo_netEq_get_base_minimum_delay_ms(OveloNetEq* handle);
int32_t ovelo_netEq_target_delay_ms(OveloNetEq* handle);
int32_t ovelo_netEq_filtered_current_delay_ms(OveloNetEq* handle);
/* Fetches and clears the interval figures; -1 for a null record. */
int32_t ovelo_netEq_network_statistics(OveloNetEq* handle, OveloNetEqNetworkStatistics* stats);
OveloNetEqLifetimeStatistics ovelo_netEq_get_lifetime_statistics(OveloNetEq* handle);
OveloNetEqOperationsAndState ovelo_netEq_get_operations_and_state(OveloNetEq* handle);
void ovelo_netEq_enable_vad(OveloNetEq* handle);
void ovelo_netEq_disable_vad(OveloNetEq* handle);
uint32_t ovelo_netEq_get_playout_timestamp(OveloNetEq* handle);
int32_t ovelo_netEq_last_output_sample_rate_hz(OveloNetEq* handle);
void ovelo_netEq_flush_buffers(OveloNetEq* handle);
/* A size outside 1..500 is refused (logged). */
void ovelo_netEq_enable_nack(OveloNetEq* handle, int32_t max_nack_list_size);
void ovelo_netEq_disable_nack(OveloNetEq* handle);
/* `*count`: capacity in (a negative one counts as 0), entries written out. */
void ovelo_netEq_get_nack_list(OveloNetEq* handle, int64_t round_trip_time_ms,
                               uint16_t* sequence_numbers, int* count);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MODULES_AUDIO_CODING_NETEQ_OVELO_OVELO_NETEQ_INTERFACE_H_ */
