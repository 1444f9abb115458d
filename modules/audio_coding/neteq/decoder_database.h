// vrtc::DecoderDatabase: the jitter buffer's table of receivable RTP payload
// types. Each type maps to a DecoderInfo that keeps the negotiated format,
// classifies it (speech, comfort noise, DTMF, RED) and makes its speech
// decoder the first time it is needed. The table also tracks the active
// speech decoder and the active comfort-noise decoder, of which it owns one.
//
//   vrtc::DecoderDatabase db(decoder_factory, absl::nullopt);
//   db.RegisterPayload(0, vrtc::SdpAudioFormat("PCMU", 8000, 1));
//   bool new_decoder = false;
//   db.SetActiveDecoder(0, &new_decoder);
//   vrtc::AudioDecoder* decoder = db.GetActiveDecoder();
//
// No lock of its own: the jitter buffer calls it under its lock.
//
// The audio engine library builds this table again into its own namespace
// (rtc_base/system/library_namespace.h), over its own codec interfaces,
// packets and log.
#ifndef MODULES_AUDIO_CODING_NETEQ_DECODER_DATABASE_H_
#define MODULES_AUDIO_CODING_NETEQ_DECODER_DATABASE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#if defined(NORVANE_OVELO_ENGINE)
// The engine declares the codec pair id with its codec factories.
#include "api/audio_codecs/audio_codec_factories.h"
#else
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#endif
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_format.h"
#include "api/scoped_refptr.h"
#include "modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "modules/audio_coding/neteq/packet.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class DecoderDatabase {
 public:
  enum DatabaseReturnCodes {
    kOK = 0,
    kInvalidRtpPayloadType = -1,
    kDecoderExists = -4,
    kDecoderNotFound = -5,
  };

  class DecoderInfo {
   public:
    DecoderInfo(const SdpAudioFormat& audio_format,
                absl::optional<AudioCodecPairId> codec_pair_id,
                AudioDecoderFactory* factory);
    DecoderInfo(DecoderInfo&&);
    ~DecoderInfo();

    // The speech decoder, made on first use; none for comfort noise, DTMF
    // and RED, or when the factory cannot make one (it is asked again on
    // the next call).
    AudioDecoder* GetDecoder() const;
    void DropDecoder() const { decoder_.reset(); }

    // The comfort-noise clock rate for comfort noise; else the decoder's
    // rate, or the format's clock rate while no decoder can be made.
    int SampleRateHz() const;
    const SdpAudioFormat& GetFormat() const { return audio_format_; }

    bool IsComfortNoise() const { return subtype_ == Subtype::kComfortNoise; }
    bool IsDtmf() const { return subtype_ == Subtype::kDtmf; }
    bool IsRed() const { return subtype_ == Subtype::kRed; }
    // Whether `name` names this entry's format, ignoring case.
    bool IsType(const std::string& name) const;

    const std::string& get_name() const { return name_; }

   private:
    enum class Subtype : int8_t { kNormal = 0, kComfortNoise = 1, kDtmf = 2, kRed = 3 };
    static Subtype SubtypeFromFormat(const SdpAudioFormat& format);

    const std::string name_;
    const SdpAudioFormat audio_format_;
    const absl::optional<AudioCodecPairId> codec_pair_id_;
    AudioDecoderFactory* const factory_;
    mutable std::unique_ptr<AudioDecoder> decoder_;
    // The clock rate of a comfort-noise format; empty for other formats.
    const absl::optional<int> cng_sample_rate_hz_;
    const Subtype subtype_;
  };

  DecoderDatabase(
      const ::NORVANE_NAMESPACE(rtc)::scoped_refptr<AudioDecoderFactory>& decoder_factory,
      absl::optional<AudioCodecPairId> codec_pair_id);
  virtual ~DecoderDatabase();
  DecoderDatabase(const DecoderDatabase&) = delete;
  DecoderDatabase& operator=(const DecoderDatabase&) = delete;

  virtual bool Empty() const;
  virtual int Size() const;
  // Clears the table and both active types; the comfort-noise decoder
  // object stays.
  virtual void Reset();
  // Replaces the table by `codecs`: entries whose type is gone or whose
  // format changed are removed (and returned, ascending); new types are
  // added; unchanged entries keep their decoders.
  virtual std::vector<int> SetCodecs(const std::map<int, SdpAudioFormat>& codecs);
  // kInvalidRtpPayloadType outside 0..127, kDecoderExists for a registered
  // type (which stays as it is), else kOK.
  virtual int RegisterPayload(int rtp_payload_type, const SdpAudioFormat& audio_format);
  // kDecoderNotFound, or kOK with the entry gone and an active type equal
  // to it cleared.
  virtual int Remove(uint8_t rtp_payload_type);
  virtual void RemoveAll();
  virtual const DecoderInfo* GetDecoderInfo(uint8_t rtp_payload_type) const;
  // Makes `rtp_payload_type` (never a comfort-noise type: fatal) the active
  // speech decoder. `new_decoder` tells whether the active decoder changed;
  // the previous one is dropped then. kDecoderNotFound leaves it untouched.
  virtual int SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder);
  virtual AudioDecoder* GetActiveDecoder() const;
  // Switching between two comfort-noise types starts a fresh decoder.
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
  const ::NORVANE_NAMESPACE(rtc)::scoped_refptr<AudioDecoderFactory> decoder_factory_;
  const absl::optional<AudioCodecPairId> codec_pair_id_;
  std::map<uint8_t, DecoderInfo> decoders_;
  int active_decoder_type_ = -1;
  int active_cng_decoder_type_ = -1;
  mutable std::unique_ptr<ComfortNoiseDecoder> active_cng_decoder_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_DECODER_DATABASE_H_
