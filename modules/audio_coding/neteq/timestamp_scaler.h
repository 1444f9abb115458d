// vrtc::TimestampScaler: maps RTP timestamps to the jitter buffer's internal
// timestamps, which count decoded samples, for codecs whose RTP clock differs
// from their sample rate (G.722: 8 kHz clock, 16 kHz audio).
//
//   vrtc::TimestampScaler scaler(decoder_database);
//   scaler.ToInternal(&packet_list);                 // on insertion
//   uint32_t rtp = scaler.ToExternal(playout_ts);    // for the caller
#ifndef MODULES_AUDIO_CODING_NETEQ_TIMESTAMP_SCALER_H_
#define MODULES_AUDIO_CODING_NETEQ_TIMESTAMP_SCALER_H_

#include <stdint.h>

#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/packet.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class TimestampScaler {
 public:
  explicit TimestampScaler(const DecoderDatabase& decoder_database)
      : decoder_database_(decoder_database) {}
  TimestampScaler(const TimestampScaler&) = delete;
  TimestampScaler& operator=(const TimestampScaler&) = delete;
  virtual ~TimestampScaler() = default;

  // Forgets the references: the next scaled packet starts a new mapping.
  virtual void Reset() { first_packet_received_ = false; }
  virtual void ToInternal(Packet* packet);
  virtual void ToInternal(PacketList* packet_list);
  virtual uint32_t ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type);
  virtual uint32_t ToExternal(uint32_t internal_timestamp) const;

 private:
  bool first_packet_received_ = false;
  int numerator_ = 1;
  int denominator_ = 1;
  uint32_t external_ref_ = 0;
  uint32_t internal_ref_ = 0;
  const DecoderDatabase& decoder_database_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_TIMESTAMP_SCALER_H_
