/*
 * Implements the engine's C functions over one process-wide ScriptedOveloEngine. Inserts and audio
 * pulls append what the caller passed to its record vectors and answer from its scripted fields.
 * Create and destroy count handles, and most other calls return fixed values. Handles carry
 * nothing, so the recorded state is shared by all handles and lasts until Reset.
 */
#include "modules/audio_coding/neteq/test/scripted_ovelo_engine.h"

#include <string.h>

#include <algorithm>

// A handle exists only so that create and destroy have something to allocate. No function reads
// its field.
struct OveloNetEq {
  int unused = 0;
};

namespace test {

// The instance is allocated once and never destroyed, so calls made during static destruction
// still find it.
ScriptedOveloEngine& ScriptedOveloEngine::Get() {
  static ScriptedOveloEngine* engine = new ScriptedOveloEngine();
  return *engine;
}

}  // namespace test

using test::ScriptedOveloEngine;

extern "C" {

OveloNetEq* create_ovelo_netEq_c() {
  // Comparing creates with destroys shows whether each handle was released.
  ++ScriptedOveloEngine::Get().creates;
  return new OveloNetEq();
}

void destroy_ovelo_netEq_c(OveloNetEq* handle) {
  ++ScriptedOveloEngine::Get().destroys;
  delete handle;
}

// The answer depends only on whether the handle is null.
const char* ovelo_netEq_get_version(OveloNetEq* handle) {
  return handle == nullptr ? "0.0.0.xxxxxx" : "1.1.3.1cd0e7816b";
}

// The header and side info are dereferenced and copied, so both must be non-null. The payload
// bytes are ignored, and only their length is recorded. The scripted insert_result is returned
// whatever was passed.
int32_t ovelo_netEq_insert_packet(OveloNetEq*, const OveloNetEqRtpHeader* header,
                                  const OveloNetEqPacketSideInfo* side_info, const uint8_t*,
                                  int payload_length) {
  ScriptedOveloEngine& engine = ScriptedOveloEngine::Get();
  engine.headers.push_back(*header);
  engine.side_infos.push_back(*side_info);
  engine.payload_lengths.push_back(payload_length);
  return engine.insert_result;
}

// Records the rate asked for, and otherwise answers entirely from the script.
int32_t ovelo_netEq_get_audio_and_packet_info(OveloNetEq*, int desired_rate_hz,
                                              uint32_t* rtp_timestamp, int16_t* samples,
                                              size_t* samples_per_channel, int* sample_rate_hz,
                                              int* speech_type, int* vad_activity,
                                              size_t* num_channels, bool* muted,
                                              OveloNetEqPacketInfo* packet_infos,
                                              int* packet_info_count) {
  ScriptedOveloEngine& engine = ScriptedOveloEngine::Get();
  engine.requested_rates.push_back(desired_rate_hz);
  *rtp_timestamp = 1234;
  *samples_per_channel = engine.audio_samples_per_channel;
  *sample_rate_hz = engine.audio_rate_hz;
  *num_channels = engine.audio_channels;
  *speech_type = 0;
  *vad_activity = 0;
  *muted = false;
  // Writes no more than the frame holds, whatever it claims.
  const size_t total = std::min<size_t>(
      engine.audio_samples_per_channel * engine.audio_channels, 7680);
  // The samples form a ramp 0, 1, 2, … so the caller can see which samples it copied. 160 × 1
  // writes 160 samples, while 4000 × 2 = 8000 is capped at 7680.
  for (size_t i = 0; i < total; ++i) samples[i] = static_cast<int16_t>(i);
  // *packet_info_count is read as the caller's capacity and rewritten as the number written. A
  // capacity of 2 with 5 scripted infos gives 2.
  const int n = std::min<int>(*packet_info_count, static_cast<int>(engine.packet_infos.size()));
  for (int i = 0; i < n; ++i) packet_infos[i] = engine.packet_infos[i];
  *packet_info_count = n;
  return 0;
}

// These stubs report success or zero and record nothing.
int32_t ovelo_netEq_remove_payload_type(OveloNetEq*, uint8_t) { return 0; }
void ovelo_netEq_remove_all_payload_types(OveloNetEq*) {}
bool ovelo_netEq_set_maximum_delay(OveloNetEq*, int) { return true; }
bool ovelo_netEq_set_base_minimum_delay_ms(OveloNetEq*, int) { return true; }
int32_t ovelo_netEq_get_base_minimum_delay_ms(OveloNetEq*) { return 0; }
int32_t ovelo_netEq_target_delay_ms(OveloNetEq*) { return 0; }
int32_t ovelo_netEq_filtered_current_delay_ms(OveloNetEq*) { return 0; }

// The scripted statistics are copied out whole.
int32_t ovelo_netEq_network_statistics(OveloNetEq*, OveloNetEqNetworkStatistics* stats) {
  *stats = ScriptedOveloEngine::Get().network_statistics;
  return 0;
}

// The struct is zeroed, then two fields are set to fixed nonzero values so the caller can see them
// carried through.
OveloNetEqLifetimeStatistics ovelo_netEq_get_lifetime_statistics(OveloNetEq*) {
  OveloNetEqLifetimeStatistics out;
  memset(&out, 0, sizeof(out));
  out.neteq_version = 1;
  out.packets_discarded = 7;
  return out;
}

OveloNetEqOperationsAndState ovelo_netEq_get_operations_and_state(OveloNetEq*) {
  OveloNetEqOperationsAndState out;
  memset(&out, 0, sizeof(out));
  // The flush count is likewise fixed at a nonzero value.
  out.packet_buffer_flushes = 3;
  return out;
}

void ovelo_netEq_enable_vad(OveloNetEq*) {}
void ovelo_netEq_disable_vad(OveloNetEq*) {}

int32_t ovelo_netEq_last_output_sample_rate_hz(OveloNetEq*) {
  // The rate is returned unchecked, so a test can script values a real engine never reports.
  return ScriptedOveloEngine::Get().last_output_rate_hz;
}

void ovelo_netEq_get_receive_format(OveloNetEq*, int*, char* name, int* clock_rate_hz,
                                    int* num_channels) {
  const char* text = ScriptedOveloEngine::Get().receive_name;
  if (text == nullptr) return;
  // Fills the whole 128-byte buffer without a terminating zero.
  for (size_t i = 0; i < 128; ++i) name[i] = text[i % strlen(text)];
  *clock_rate_hz = 48000;
  *num_channels = 2;
}

void ovelo_netEq_enable_nack(OveloNetEq*, int32_t max_nack_list_size) {
  // The value is stored as unsigned, so −1 is recorded as 4294967295.
  ScriptedOveloEngine::Get().nack_max = static_cast<uint32_t>(max_nack_list_size);
}

void ovelo_netEq_disable_nack(OveloNetEq*) {}

void ovelo_netEq_get_nack_list(OveloNetEq*, int64_t, uint16_t* sequence_numbers, int* count) {
  // Claims as many entries as scripted but writes only what fits.
  const int entries = ScriptedOveloEngine::Get().nack_entries;
  // For example, 500 scripted entries with a capacity of 100 writes 100 numbers and reports 500.
  for (int i = 0; i < std::min(entries, *count); ++i) sequence_numbers[i] = static_cast<uint16_t>(i);
  *count = entries;
}

}  // extern "C"
