// The exported functions of the engine's jitter buffer: each tests the handle
// for null, then calls one operation of the handle object. Their names and
// records are those of the shared C header; the SDK library imports 22.
#include <string.h>

#include <memory>

#include "engine/neteq/src/ovelo_neteq_handle.h"
#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"

namespace {

// Converts the opaque C handle back into the object with FromHandle, the counterpart of the
// ToHandle used in CreateHandle.
ovelo::OveloNetEq* Object(OveloNetEq* handle) { return ovelo::FromHandle(handle); }

// Each call allocates a new OveloNetEqImpl wrapping a new OveloNetEqM124Impl. The caller owns the
// returned handle until it passes it to a destroy export.
OveloNetEq* CreateHandle() {
  return ovelo::ToHandle(
      new ovelo::OveloNetEqImpl(std::make_unique<ovelo::OveloNetEqM124Impl>()));
}

}  // namespace

extern "C" {

// Both create names build the handle the same way.
OveloNetEq* create_ovelo_netEq_c(void) { return CreateHandle(); }
OveloNetEq* create_ovelo_netEq(void) { return CreateHandle(); }

// Deletes the object behind the handle, which must not be used afterwards; destroy_ovelo_netEq
// forwards here, so both names free it the same way.
void destroy_ovelo_netEq_c(OveloNetEq* handle) { delete Object(handle); }
void destroy_ovelo_netEq(OveloNetEq* handle) { destroy_ovelo_netEq_c(handle); }

// A null handle gets the kNoNetEqVersion string without any call being made.
const char* ovelo_netEq_get_version(OveloNetEq* handle) {
  return handle == nullptr ? ovelo::kNoNetEqVersion : Object(handle)->GetVersion();
}

int32_t ovelo_netEq_insert_packet(OveloNetEq* handle, const OveloNetEqRtpHeader* header,
                                  const OveloNetEqPacketSideInfo* side_info,
                                  const uint8_t* payload, int payload_length) {
  // A null handle returns 0 without reading the header, the side info or the payload.
  if (handle == nullptr) return 0;
  return Object(handle)->InsertPacket(header, side_info, payload, payload_length);
}

void ovelo_netEq_insert_empty_packet(OveloNetEq* handle, const OveloNetEqRtpHeader* header) {
  if (handle != nullptr) Object(handle)->InsertEmptyPacket(header);
}

int32_t ovelo_netEq_get_audio(OveloNetEq* handle, int desired_rate_hz, uint32_t* rtp_timestamp,
                              int16_t* samples, size_t* samples_per_channel, int* sample_rate_hz,
                              int* speech_type, int* vad_activity, size_t* num_channels,
                              bool* muted) {
  // With a null handle nothing is written through any output pointer, so they keep whatever the
  // caller put there before.
  if (handle == nullptr) return 0;
  return Object(handle)->GetAudio(desired_rate_hz, rtp_timestamp, samples, samples_per_channel,
                                  sample_rate_hz, speech_type, vad_activity, num_channels,
                                  muted);
}

int32_t ovelo_netEq_get_audio_and_packet_info(
    OveloNetEq* handle, int desired_rate_hz, uint32_t* rtp_timestamp, int16_t* samples,
    size_t* samples_per_channel, int* sample_rate_hz, int* speech_type, int* vad_activity,
    size_t* num_channels, bool* muted, OveloNetEqPacketInfo* packet_infos,
    int* packet_info_count) {
  // packet_infos and packet_info_count are passed through untouched. The benchmark sets the count
  // to its array's capacity, 15, before each call.
  if (handle == nullptr) return 0;
  return Object(handle)->GetAudioAndPacketInfo(desired_rate_hz, rtp_timestamp, samples,
                                               samples_per_channel, sample_rate_hz, speech_type,
                                               vad_activity, num_channels, muted, packet_infos,
                                               packet_info_count);
}

void ovelo_netEq_clear_receive_codecs(OveloNetEq* handle) {
  if (handle != nullptr) Object(handle)->ClearReceiveCodecs();
}

void ovelo_netEq_set_receive_codecs(OveloNetEq* handle, int payload_type, const char* name,
                                    int clock_rate_hz, int num_channels) {
  if (handle != nullptr) {
    Object(handle)->SetReceiveCodecs(payload_type, name, clock_rate_hz, num_channels);
  }
}

// With a null handle none of the four outputs, the name buffer included, is written.
void ovelo_netEq_get_receive_format(OveloNetEq* handle, int* payload_type, char* name,
                                    int* clock_rate_hz, int* num_channels) {
  if (handle != nullptr) {
    Object(handle)->GetReceiveFormat(payload_type, name, clock_rate_hz, num_channels);
  }
}

void ovelo_netEq_updata_receive_codecs(OveloNetEq* handle) {
  if (handle != nullptr) Object(handle)->UpdataReceiveCodecs();
}

int32_t ovelo_netEq_remove_payload_type(OveloNetEq* handle, uint8_t payload_type) {
  return handle == nullptr ? 0 : Object(handle)->RemovePayloadType(payload_type);
}

void ovelo_netEq_remove_all_payload_types(OveloNetEq* handle) {
  if (handle != nullptr) Object(handle)->RemoveAllPayloadTypes();
}

// The && short-circuits, so a null handle yields false without a call; the other two delay setters
// do the same.
bool ovelo_netEq_set_minimum_delay(OveloNetEq* handle, int delay_ms) {
  return handle != nullptr && Object(handle)->SetMinimumDelay(delay_ms);
}

bool ovelo_netEq_set_maximum_delay(OveloNetEq* handle, int delay_ms) {
  return handle != nullptr && Object(handle)->SetMaximumDelay(delay_ms);
}

bool ovelo_netEq_set_base_minimum_delay_ms(OveloNetEq* handle, int delay_ms) {
  return handle != nullptr && Object(handle)->SetBaseMinimumDelayMs(delay_ms);
}

// Integer getters return 0 for a null handle, a value a live handle may also return.
int32_t ovelo_netEq_get_base_minimum_delay_ms(OveloNetEq* handle) {
  return handle == nullptr ? 0 : Object(handle)->GetBaseMinimumDelayMs();
}

int32_t ovelo_netEq_target_delay_ms(OveloNetEq* handle) {
  return handle == nullptr ? 0 : Object(handle)->TargetDelayMs();
}

int32_t ovelo_netEq_filtered_current_delay_ms(OveloNetEq* handle) {
  return handle == nullptr ? 0 : Object(handle)->FilteredCurrentDelayMs();
}

int32_t ovelo_netEq_network_statistics(OveloNetEq* handle, OveloNetEqNetworkStatistics* stats) {
  return handle == nullptr ? 0 : Object(handle)->NetworkStatistics(stats);
}

// For a null handle the record comes back all zero; memset clears padding bytes as well as fields.
OveloNetEqLifetimeStatistics ovelo_netEq_get_lifetime_statistics(OveloNetEq* handle) {
  if (handle != nullptr) return Object(handle)->GetLifetimeStatistics();
  OveloNetEqLifetimeStatistics zero;
  memset(&zero, 0, sizeof(zero));
  return zero;
}

// Same null rule as the lifetime statistics: a zeroed record instead of a call.
OveloNetEqOperationsAndState ovelo_netEq_get_operations_and_state(OveloNetEq* handle) {
  if (handle != nullptr) return Object(handle)->GetOperationsAndState();
  OveloNetEqOperationsAndState zero;
  memset(&zero, 0, sizeof(zero));
  return zero;
}

void ovelo_netEq_enable_vad(OveloNetEq* handle) {
  if (handle != nullptr) Object(handle)->EnableVad();
}

void ovelo_netEq_disable_vad(OveloNetEq* handle) {
  if (handle != nullptr) Object(handle)->DisableVad();
}

uint32_t ovelo_netEq_get_playout_timestamp(OveloNetEq* handle) {
  return handle == nullptr ? 0 : Object(handle)->GetPlayoutTimestamp();
}

int32_t ovelo_netEq_last_output_sample_rate_hz(OveloNetEq* handle) {
  return handle == nullptr ? 0 : Object(handle)->LastOutputSampleRateHz();
}

void ovelo_netEq_flush_buffers(OveloNetEq* handle) {
  if (handle != nullptr) Object(handle)->FlushBuffers();
}

// The size limit is passed on unchanged; the benchmark enables NACK with 250 and sizes its
// sequence-number array to match.
void ovelo_netEq_enable_nack(OveloNetEq* handle, int32_t max_nack_list_size) {
  if (handle != nullptr) Object(handle)->EnableNack(max_nack_list_size);
}

void ovelo_netEq_disable_nack(OveloNetEq* handle) {
  if (handle != nullptr) Object(handle)->DisableNack();
}

// sequence_numbers and count are handed through as they are. The benchmark resets count to its
// array's capacity of 250 before each call, and alternates the round-trip time between 100 and
// 1200 ms.
void ovelo_netEq_get_nack_list(OveloNetEq* handle, int64_t round_trip_time_ms,
                               uint16_t* sequence_numbers, int* count) {
  if (handle != nullptr) Object(handle)->GetNackList(round_trip_time_ms, sequence_numbers, count);
}

}  // extern "C"
