// vrtc::ovelo::DecoderDatabase: one jitter buffer's table of receivable RTP
// payload types (0 to 127). Each entry keeps the negotiated audio format,
// classifies it (speech, comfort noise, DTMF, RED; names compared without
// regard to case) and makes its decoder through the decoder factory the
// first time it is needed. The table also tracks the active speech decoder
// and the active comfort-noise decoder, of which it owns one.
//
//   vrtc::ovelo::DecoderDatabase db(factory, absl::nullopt);
//   db.RegisterPayload(0, vrtc::ovelo::SdpAudioFormat("PCMU", 8000, 1));
//   bool new_decoder = false;
//   db.SetActiveDecoder(0, &new_decoder);
//   vrtc::ovelo::AudioDecoder* decoder = db.GetActiveDecoder();
//
// No lock of its own: the jitter buffer calls it under its lock.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DECODER_DATABASE_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DECODER_DATABASE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_factories.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_format.h"
#include "api/scoped_refptr.h"
#include "modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "modules/audio_coding/neteq/packet.h"

namespace vrtc {
namespace ovelo {

class DecoderDatabase {
 public:
  enum DatabaseReturnCodes {
    kOK = 0,
    kInvalidRtpPayloadType = -1,
    kDecoderExists = -4,
    kDecoderNotFound = -5,
  };

  class PayloadTypeEntry {
   public:
    PayloadTypeEntry(const SdpAudioFormat& audio_format,
                     absl::optional<AudioCodecPairId> codec_pair_id,
                     AudioDecoderFactory* factory);
    PayloadTypeEntry(PayloadTypeEntry&&);
    ~PayloadTypeEntry();

    // The decoder of a speech format, made on first use (asked again while
    // the factory cannot make one); null for comfort noise, DTMF and RED.
    AudioDecoder* GetDecoder() const;
    void DropDecoder() const { decoder_.reset(); }
    // The clock rate of comfort noise; else the decoder's rate, or the
    // format's clock rate while no decoder can be made.
    int SampleRateHz() const;
    const SdpAudioFormat& GetFormat() const { return audio_format_; }
    bool IsComfortNoise() const { return subtype_ == Subtype::kComfortNoise; }
    bool IsDtmf() const { return subtype_ == Subtype::kDtmf; }
    bool IsRed() const { return subtype_ == Subtype::kRed; }
    const std::string& get_name() const { return name_; }

   private:
    enum class Subtype : int8_t { kNormal = 0, kComfortNoise = 1, kDtmf = 2, kRed = 3 };
    static Subtype SubtypeFromFormat(const SdpAudioFormat& format);

    const std::string name_;
    const SdpAudioFormat audio_format_;
    const absl::optional<AudioCodecPairId> codec_pair_id_;
    AudioDecoderFactory* const factory_;
    mutable std::unique_ptr<AudioDecoder> decoder_;
    const absl::optional<int> cng_sample_rate_hz_;
    const Subtype subtype_;
  };
  // The entry's name in the jitter buffer's interface listings.
  using DecoderInfo = PayloadTypeEntry;

  DecoderDatabase(rtc::ovelo::scoped_refptr<AudioDecoderFactory> decoder_factory,
                  absl::optional<AudioCodecPairId> codec_pair_id);
  DecoderDatabase(const DecoderDatabase&) = delete;
  DecoderDatabase& operator=(const DecoderDatabase&) = delete;
  virtual ~DecoderDatabase();

  virtual bool Empty() const;
  virtual int Size() const;
  // Replaces the table by `codecs`: entries whose type is gone or whose
  // format changed are removed and returned (ascending); new types are
  // added; unchanged entries keep their decoders. Types outside 0..127 are
  // left out.
  virtual std::vector<int> SetCodecs(const std::map<int, SdpAudioFormat>& codecs);
  virtual int RegisterPayload(int rtp_payload_type, const SdpAudioFormat& audio_format);
  // Clears an active type equal to the removed one.
  virtual int Remove(uint8_t rtp_payload_type);
  virtual void RemoveAll();
  virtual const PayloadTypeEntry* GetDecoderInfo(uint8_t rtp_payload_type) const;
  // Makes `rtp_payload_type` (never comfort noise) the active speech type.
  // `new_decoder` tells whether it changed; the previous type's decoder is
  // destroyed then.
  virtual int SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder);
  virtual AudioDecoder* GetActiveDecoder() const;
  // Switching to another comfort-noise type starts a fresh decoder.
  virtual int SetActiveCngDecoder(uint8_t rtp_payload_type);
  virtual ComfortNoiseDecoder* GetActiveCngDecoder() const;

  AudioDecoder* GetDecoder(uint8_t rtp_payload_type) const;
  bool IsComfortNoise(uint8_t rtp_payload_type) const;
  bool IsDtmf(uint8_t rtp_payload_type) const;
  bool IsRed(uint8_t rtp_payload_type) const;
  // kOK when every packet's type is registered; else kDecoderNotFound,
  // logging the first unknown type.
  int CheckPayloadTypes(const PacketList& packet_list) const;

 private:
  // Declared first so it outlives the decoders it made: a factory may keep
  // state its decoders use until they are gone.
  const rtc::ovelo::scoped_refptr<AudioDecoderFactory> decoder_factory_;
  const absl::optional<AudioCodecPairId> codec_pair_id_;
  std::map<uint8_t, PayloadTypeEntry> decoders_;
  int active_decoder_type_ = -1;
  int active_cng_decoder_type_ = -1;
  mutable std::unique_ptr<ComfortNoiseDecoder> active_cng_decoder_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DECODER_DATABASE_H_
