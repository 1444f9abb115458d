// Stand-in for the audio engine library's jitter buffer until that library
// is built: the 22 imported functions over the built-in jitter buffer, with
// the engine's fixed codec table (PCMU 0, PCMA 8, G.722 9, comfort noise 13,
// L16/16000 107). What the engine answers without looking at its state
// (version, receive format, VAD switches, delay setters) it answers here too.
// Drop this file and its target when the engine library is linked instead.
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "absl/strings/match.h"
#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "modules/audio_coding/codecs/g722/audio_decoder_g722.h"
#include "modules/audio_coding/neteq/neteq_impl.h"
#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/clock.h"

namespace {

// Builds decoders by codec name, ignoring case. IsSupportedDecoder builds one and throws it away,
// and the supported list is empty.
class StandInDecoderFactory : public vrtc::AudioDecoderFactory {
 public:
  std::vector<vrtc::AudioCodecSpec> GetSupportedDecoders() override { return {}; }
  bool IsSupportedDecoder(const vrtc::SdpAudioFormat& format) override {
    return MakeAudioDecoder(format, absl::nullopt) != nullptr;
  }
  // G722 ignores the channel count, and L16 takes its rate from clockrate_hz. Any other name
  // yields nullptr.
  std::unique_ptr<vrtc::AudioDecoder> MakeAudioDecoder(
      const vrtc::SdpAudioFormat& format, absl::optional<vrtc::AudioCodecPairId>) override {
    const size_t channels = format.num_channels;
    if (absl::EqualsIgnoreCase(format.name, "PCMU"))
      return std::make_unique<vrtc::AudioDecoderPcmU>(channels);
    if (absl::EqualsIgnoreCase(format.name, "PCMA"))
      return std::make_unique<vrtc::AudioDecoderPcmA>(channels);
    if (absl::EqualsIgnoreCase(format.name, "G722"))
      return std::make_unique<vrtc::AudioDecoderG722Impl>();
    if (absl::EqualsIgnoreCase(format.name, "L16"))
      return std::make_unique<vrtc::AudioDecoderPcm16B>(format.clockrate_hz, channels);
    return nullptr;
  }
};

}  // namespace

// Handle behind the C functions. It holds a NetEqImpl at 48 kHz with muted state enabled, plus one
// frame that every audio pull reuses.
struct OveloNetEq {
  OveloNetEq() {
    vrtc::NetEq::Config config;
    config.sample_rate_hz = 48000;
    config.enable_muted_state = true;
    auto factory = rtc::make_ref_counted<StandInDecoderFactory>();
    neteq = std::make_unique<vrtc::NetEqImpl>(
        config, vrtc::NetEqImpl::Dependencies(config, vrtc::Clock::SystemInstance(), factory));
    // Fixed payload table: 0 PCMU, 8 PCMA, 9 G722, 13 CN and 107 L16 at 16 kHz. Other payload
    // types have no decoder.
    neteq->SetCodecs({{0, {"PCMU", 8000, 1}},
                      {8, {"PCMA", 8000, 1}},
                      {9, {"G722", 8000, 1}},
                      {13, {"CN", 8000, 1}},
                      {107, {"L16", 16000, 1}}});
  }
  std::unique_ptr<vrtc::NetEqImpl> neteq;
  // Reused by each get call and overwritten by GetAudio; samples are copied out of it before
  // returning.
  vrtc::AudioFrame frame;
};

extern "C" {

// Heap-allocated; release it with destroy_ovelo_netEq_c.
OveloNetEq* create_ovelo_netEq_c() { return new OveloNetEq(); }

void destroy_ovelo_netEq_c(OveloNetEq* handle) { delete handle; }

// Chooses between the two strings only by whether the handle is null.
const char* ovelo_netEq_get_version(OveloNetEq* handle) {
  return handle == nullptr ? "0.0.0.xxxxxx" : "1.1.3.1cd0e7816b";
}

int32_t ovelo_netEq_insert_packet(OveloNetEq* handle, const OveloNetEqRtpHeader* header,
                                  const OveloNetEqPacketSideInfo* side_info,
                                  const uint8_t* payload, int payload_length) {
  // Returns 0 for a null handle, and -2 when a positive length comes with a null payload.
  if (handle == nullptr) return 0;
  if (payload == nullptr && payload_length > 0) return -2;
  vrtc::ParsedRtpHeader parsed;
  parsed.marker_bit = header->marker != 0;
  parsed.payload_type = header->payload_type;
  parsed.sequence_number = header->sequence_number;
  parsed.timestamp = header->timestamp;
  parsed.ssrc = header->ssrc;
  // The count is clamped to 15. All 15 CSRC slots are copied whatever the count.
  parsed.num_csrcs = std::min<uint8_t>(header->csrc_count, 15);
  for (size_t i = 0; i < 15; ++i) parsed.arr_of_csrcs[i] = header->csrcs[i];
  parsed.padding_length = header->padding_length;
  parsed.header_length = header->header_length;
  parsed.payload_type_frequency = header->payload_type_frequency;
  vrtc::RtpPacketSideInfo info;
  // Without side_info, the default-constructed RtpPacketSideInfo goes to InsertPacket.
  if (side_info != nullptr) {
    info.value0 = side_info->value0;
    memcpy(info.bytes, side_info->bytes, sizeof(info.bytes));
    info.value1 = side_info->value1;
    info.value2 = side_info->value2;
  }
  // A zero or negative length is inserted as an empty packet and always answers 0.
  if (payload_length <= 0) {
    handle->neteq->InsertEmptyPacket(parsed);
    return 0;
  }
  // Passes on whatever InsertPacket returns.
  return handle->neteq->InsertPacket(parsed, info, payload, static_cast<size_t>(payload_length));
}

int32_t ovelo_netEq_get_audio_and_packet_info(
    OveloNetEq* handle, int desired_rate_hz, uint32_t* rtp_timestamp, int16_t* samples,
    size_t* samples_per_channel, int* sample_rate_hz, int* speech_type, int* vad_activity,
    size_t* num_channels, bool* muted, OveloNetEqPacketInfo* packet_infos,
    int* packet_info_count) {
  // Returns 0 for a null handle, -3 for a null sample buffer, and -1 when GetAudio fails.
  if (handle == nullptr) return 0;
  if (samples == nullptr) return -3;
  // The built-in jitter buffer plays at its own rate; a requested rate is
  // not honoured here (the engine resamples; -1 or 0 means "as decoded").
  (void)desired_rate_hz;
  vrtc::AudioFrame& frame = handle->frame;
  if (handle->neteq->GetAudio(&frame, muted) != 0) return -1;
  *rtp_timestamp = frame.timestamp_;
  *samples_per_channel = frame.samples_per_channel_;
  *sample_rate_hz = frame.sample_rate_hz_;
  *num_channels = frame.num_channels_;
  *speech_type = frame.speech_type_;
  *vad_activity = frame.vad_activity_;
  // The sample buffer must hold samples_per_channel_ * num_channels_ values. At 48 kHz stereo, a
  // 10 ms frame is 960 samples.
  memcpy(samples, frame.data(),
         frame.samples_per_channel_ * frame.num_channels_ * sizeof(int16_t));
  // A negative capacity counts as 0. With capacity 4 and 2 packet infos, 2 entries are written and
  // the count becomes 2.
  const size_t capacity = static_cast<size_t>(std::max(*packet_info_count, 0));
  const size_t count = std::min(capacity, frame.packet_infos_.size());
  for (size_t i = 0; i < count; ++i) {
    const vrtc::RtpPacketInfo& in = frame.packet_infos_[i];
    OveloNetEqPacketInfo& out = packet_infos[i];
    out.ssrc = in.ssrc();
    out.csrc_count = static_cast<uint32_t>(std::min<size_t>(in.csrcs().size(), 15));
    std::copy(in.csrcs().begin(), in.csrcs().begin() + out.csrc_count, out.csrcs);
    out.rtp_timestamp = in.rtp_timestamp();
    // A missing sequence number or audio level becomes 0. Milliseconds times 1000 gives
    // microseconds.
    out.sequence_number = in.sequence_number().value_or(0);
    out.receive_time_us = in.receive_time_ms() * 1000;
    out.audio_level = in.audio_level().value_or(0);
    // Side info is written only when present; otherwise that part of the entry keeps what the
    // caller passed.
    if (in.side_info()) {
      out.side_info.value0 = in.side_info()->value0;
      memcpy(out.side_info.bytes, in.side_info()->bytes, sizeof(out.side_info.bytes));
      out.side_info.value1 = in.side_info()->value1;
      out.side_info.value2 = in.side_info()->value2;
    }
  }
  *packet_info_count = static_cast<int>(count);
  return 0;
}

int32_t ovelo_netEq_remove_payload_type(OveloNetEq* handle, uint8_t payload_type) {
  // Returns 0 for a null handle, otherwise RemovePayloadType's result.
  return handle == nullptr ? 0 : handle->neteq->RemovePayloadType(payload_type);
}

void ovelo_netEq_remove_all_payload_types(OveloNetEq* handle) {
  if (handle != nullptr) handle->neteq->RemoveAllPayloadTypes();
}

// The engine only logs delay requests; its own tuning owns the limits.
bool ovelo_netEq_set_maximum_delay(OveloNetEq* handle, int) { return handle != nullptr; }
// The delay value is ignored; the answer is true for any non-null handle.
bool ovelo_netEq_set_base_minimum_delay_ms(OveloNetEq* handle, int) { return handle != nullptr; }

int32_t ovelo_netEq_get_base_minimum_delay_ms(OveloNetEq* handle) {
  return handle == nullptr ? 0 : handle->neteq->GetBaseMinimumDelayMs();
}

int32_t ovelo_netEq_target_delay_ms(OveloNetEq* handle) {
  // The target delay is capped at 36500.
  return handle == nullptr ? 0 : std::min(handle->neteq->TargetDelayMs(), 36500);
}

int32_t ovelo_netEq_filtered_current_delay_ms(OveloNetEq* handle) {
  return handle == nullptr ? 0 : handle->neteq->FilteredCurrentDelayMs();
}

int32_t ovelo_netEq_network_statistics(OveloNetEq* handle, OveloNetEqNetworkStatistics* out) {
  if (handle == nullptr) return 0;
  if (out == nullptr) return -1;
  // Value-initialized, so fields NetworkStatistics leaves unset read as zero. Only the fields
  // copied below reach out; the rest keep the caller's values.
  vrtc::NetEqNetworkStatistics in{};
  handle->neteq->NetworkStatistics(&in);
  out->current_buffer_size_ms = in.current_buffer_size_ms;
  out->preferred_buffer_size_ms = in.preferred_buffer_size_ms;
  out->jitter_peaks_found = in.jitter_peaks_found;
  out->expand_rate = in.expand_rate;
  out->speech_expand_rate = in.speech_expand_rate;
  out->preemptive_rate = in.preemptive_rate;
  out->accelerate_rate = in.accelerate_rate;
  out->secondary_decoded_rate = in.secondary_decoded_rate;
  out->secondary_discarded_rate = in.secondary_discarded_rate;
  out->mean_waiting_time_ms = in.mean_waiting_time_ms;
  out->max_waiting_time_ms = in.max_waiting_time_ms;
  return 0;
}

OveloNetEqLifetimeStatistics ovelo_netEq_get_lifetime_statistics(OveloNetEq* handle) {
  OveloNetEqLifetimeStatistics out;
  // Zeroed first, so fields not copied stay 0, and a null handle gets an all-zero record.
  memset(&out, 0, sizeof(out));
  if (handle == nullptr) return out;
  const vrtc::NetEqLifetimeStatistics in = handle->neteq->GetLifetimeStatistics();
  out.neteq_version = 1;
  out.total_samples_received = in.total_samples_received;
  out.concealed_samples = in.concealed_samples;
  out.concealment_events = in.concealment_events;
  out.jitter_buffer_delay_ms = in.jitter_buffer_delay_ms;
  out.jitter_buffer_emitted_count = in.jitter_buffer_emitted_count;
  out.inserted_samples_for_deceleration = in.inserted_samples_for_deceleration;
  out.removed_samples_for_acceleration = in.removed_samples_for_acceleration;
  out.silent_concealed_samples = in.silent_concealed_samples;
  out.fec_packets_received = in.fec_packets_received;
  out.fec_packets_discarded = in.fec_packets_discarded;
  out.delayed_packet_outage_samples = in.delayed_packet_outage_samples;
  out.relative_packet_arrival_delay_ms = in.relative_packet_arrival_delay_ms;
  // Integer division: a delay of 1050 ms gives 52 units.
  out.jitter_buffer_delay_20ms_units = in.jitter_buffer_delay_ms / 20;
  out.interruption_count = in.interruption_count;
  out.total_interruption_duration_ms = in.total_interruption_duration_ms;
  return out;
}

OveloNetEqOperationsAndState ovelo_netEq_get_operations_and_state(OveloNetEq* handle) {
  OveloNetEqOperationsAndState out;
  // Only packet_buffer_flushes and current_buffer_size_ms are filled; the rest stay zero.
  memset(&out, 0, sizeof(out));
  if (handle == nullptr) return out;
  const vrtc::NetEqOperationsAndState in = handle->neteq->GetOperationsAndState();
  out.packet_buffer_flushes = in.packet_buffer_flushes;
  out.current_buffer_size_ms = in.current_buffer_size_ms;
  return out;
}

// Both VAD switches do nothing.
void ovelo_netEq_enable_vad(OveloNetEq*) {}
void ovelo_netEq_disable_vad(OveloNetEq*) {}

int32_t ovelo_netEq_last_output_sample_rate_hz(OveloNetEq* handle) {
  return handle == nullptr ? 0 : handle->neteq->last_output_sample_rate_hz();
}

// The engine writes nothing here: callers keep what they passed.
void ovelo_netEq_get_receive_format(OveloNetEq*, int*, char*, int*, int*) {}

// The size is passed to EnableNack without a range check.
void ovelo_netEq_enable_nack(OveloNetEq* handle, uint32_t max_nack_list_size) {
  if (handle != nullptr) handle->neteq->EnableNack(max_nack_list_size);
}

void ovelo_netEq_disable_nack(OveloNetEq* handle) {
  if (handle != nullptr) handle->neteq->DisableNack();
}

void ovelo_netEq_get_nack_list(OveloNetEq* handle, int64_t round_trip_time_ms,
                               uint16_t* sequence_numbers, int* count) {
  // A null handle leaves *count and the buffer untouched.
  if (handle == nullptr) return;
  const std::vector<uint16_t> list = handle->neteq->GetNackList(round_trip_time_ms);
  // A negative capacity counts as 0. A list of 5 with *count 3 copies the first 3 and sets *count
  // to 3.
  const size_t n = std::min(list.size(), static_cast<size_t>(std::max(*count, 0)));
  std::copy(list.begin(), list.begin() + n, sequence_numbers);
  *count = static_cast<int>(n);
}

}  // extern "C"
