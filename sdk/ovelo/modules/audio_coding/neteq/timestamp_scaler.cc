/*
 * Converts packet RTP timestamps between the external clock rate of the payload type and an
 * internal clock at the decoder's sample rate. Each call keeps a running reference pair, so
 * successive timestamps are scaled by the distance from the previous one. ToExternal maps back
 * from the same pair.
 */
#include "modules/audio_coding/neteq/timestamp_scaler.h"

namespace vrtc {
namespace ovelo {

void TimestampScaler::ToInternal(Packet* packet) {
  if (!packet) return;
  packet->timestamp = ToInternal(packet->timestamp, packet->payload_type);
}

void TimestampScaler::ToInternal(PacketList* packet_list) {
  for (Packet& packet : *packet_list) ToInternal(&packet);
}

uint32_t TimestampScaler::ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type) {
  const DecoderDatabase::PayloadTypeEntry* info =
      decoder_database_.GetDecoderInfo(rtp_payload_type);
  if (!info) return external_timestamp;
  // Comfort noise and DTMF keep the ratio of the last other payload type, so their timestamps
  // scale like the audio around them.
  if (!info->IsComfortNoise() && !info->IsDtmf()) {
    numerator_ = info->SampleRateHz();
    const int clockrate_hz = info->GetFormat().clockrate_hz;
    denominator_ = clockrate_hz == 0 ? numerator_ : clockrate_hz;
  }
  if (numerator_ == denominator_) return external_timestamp;

  if (!first_packet_received_) {
    external_ref_ = external_timestamp;
    internal_ref_ = external_timestamp;
    first_packet_received_ = true;
  }
  // The distance as a wrap-aware signed 32-bit value: timestamps that wrap
  // past 2^32 keep moving forward in both domains.
  const int64_t external_diff = static_cast<int32_t>(external_timestamp - external_ref_);
  external_ref_ = external_timestamp;
  // Example: sample rate 16000 and clock rate 8000 turn an external step of 160 into an internal
  // step of 320.
  internal_ref_ += static_cast<uint32_t>((external_diff * numerator_) / denominator_);
  return internal_ref_;
}

uint32_t TimestampScaler::ToExternal(uint32_t internal_timestamp) const {
  if (!first_packet_received_ || numerator_ == denominator_) return internal_timestamp;
  const int64_t internal_diff = static_cast<int32_t>(internal_timestamp - internal_ref_);
  return external_ref_ + static_cast<uint32_t>((internal_diff * denominator_) / numerator_);
}

}  // namespace ovelo
}  // namespace vrtc
