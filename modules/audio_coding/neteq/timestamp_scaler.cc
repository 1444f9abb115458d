/*
 * Rescales RTP timestamps into sample counts, and back, for payload types whose sample rate
 * differs from their RTP clock rate. The ratio (sample rate over clock rate) is refreshed from the
 * decoder database on every ToInternal call. A pair of references, the last external timestamp and
 * its internal match, accumulates each new delta. ToExternal therefore maps relative to the last
 * packet that ToInternal scaled.
 */
#include "modules/audio_coding/neteq/timestamp_scaler.h"

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

void TimestampScaler::ToInternal(Packet* packet) {
  if (!packet) return;
  packet->timestamp = ToInternal(packet->timestamp, packet->payload_type);
}

void TimestampScaler::ToInternal(PacketList* packet_list) {
  for (Packet& packet : *packet_list) ToInternal(&packet);
}

uint32_t TimestampScaler::ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type) {
  // The database's entry (its type is named differently in the two
  // libraries that build this file).
  const auto* info = decoder_database_.GetDecoderInfo(rtp_payload_type);
  // An unknown payload type is returned unchanged and leaves the ratio and references untouched.
  if (!info) return external_timestamp;
  // Comfort noise and DTMF follow the speech codec's scaling.
  if (!info->IsComfortNoise() && !info->IsDtmf()) {
    numerator_ = info->SampleRateHz();
    // A clock rate of 0 makes the ratio 1, so no scaling is done.
    if (info->GetFormat().clockrate_hz == 0) {
      denominator_ = numerator_;
    } else {
      denominator_ = info->GetFormat().clockrate_hz;
    }
  }
  // With a 1:1 ratio the references are not advanced either.
  if (numerator_ == denominator_) return external_timestamp;

  if (!first_packet_received_) {
    external_ref_ = external_timestamp;
    internal_ref_ = external_timestamp;
    first_packet_received_ = true;
  }
  // The wrapped difference is read as signed, so a timestamp slightly behind the reference, or
  // past the 2^32 wrap, gives a small negative delta. Example at 16000/8000: with references 500
  // and 1000, external 660 gives +160, so internal becomes 1000 + 320 = 1320.
  const int64_t external_diff =
      static_cast<int64_t>(static_cast<int32_t>(external_timestamp - external_ref_));
  internal_ref_ += static_cast<uint32_t>((external_diff * numerator_) / denominator_);
  external_ref_ = external_timestamp;
  return internal_ref_;
}

uint32_t TimestampScaler::ToExternal(uint32_t internal_timestamp) const {
  if (!first_packet_received_ || numerator_ == denominator_) return internal_timestamp;
  // Inverse of ToInternal around the same references: internal 1320 with references 1000/500 gives
  // 500 + 320 * 8000 / 16000 = 660. Division truncates toward zero.
  const int64_t internal_diff =
      static_cast<int64_t>(static_cast<int32_t>(internal_timestamp - internal_ref_));
  return external_ref_ + static_cast<uint32_t>((internal_diff * denominator_) / numerator_);
}

}  // namespace vrtc
