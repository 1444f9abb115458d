// vrtc::AudioDecoderIsacT<T>: the iSAC decoder behind the audio decoder
// interface, over a core T with the iSAC functional operations as static
// members. PacketDuration reads the payload's frame length, so Decode refuses
// (-1) an output buffer too small for the packet instead of writing up to
// 1,920 samples into it.
//
//   vrtc::AudioDecoderIsacT<vrtc::IsacFloat> decoder(16000);
//   int samples = decoder.Decode(payload, size, 16000, sizeof(pcm), pcm, &type);
#ifndef API_AUDIO_CODECS_ISAC_AUDIO_DECODER_ISAC_T_H_
#define API_AUDIO_CODECS_ISAC_AUDIO_DECODER_ISAC_T_H_

#include <cstddef>
#include <cstdint>

#include "api/audio_codecs/audio_decoder.h"
#include "rtc_base/checks.h"

namespace vrtc {

template <typename T>
class AudioDecoderIsacT final : public AudioDecoder {
 public:
  explicit AudioDecoderIsacT(int sample_rate_hz) : sample_rate_hz_(sample_rate_hz) {
    struct Config {
      bool IsOk() const { return sample_rate_hz == 16000 || sample_rate_hz == 32000; }
      int sample_rate_hz;
    } config{sample_rate_hz};
    RTC_CHECK(config.IsOk()) << "Unsupported sample rate " << sample_rate_hz;
    RTC_CHECK(0 == T::Create(&isac_state_));
    T::DecoderReset(isac_state_);
    RTC_CHECK(0 == T::SetDecSampRate(isac_state_, sample_rate_hz_));
  }
  ~AudioDecoderIsacT() override { T::Free(isac_state_); }
  AudioDecoderIsacT(const AudioDecoderIsacT&) = delete;
  AudioDecoderIsacT& operator=(const AudioDecoderIsacT&) = delete;

  bool HasDecodePlc() const override { return false; }
  size_t DecodePlc(size_t num_frames, int16_t* decoded) override {
    return static_cast<size_t>(T::ConcealLoss(isac_state_, decoded, num_frames));
  }
  void Reset() override { T::DecoderReset(isac_state_); }
  int ErrorCode() override { return static_cast<int16_t>(T::LastErrorCode(isac_state_)); }
  int SampleRateHz() const override { return sample_rate_hz_; }
  size_t Channels() const override { return 1; }
  // Samples per channel the payload decodes to, or -1 when its frame length
  // cannot be read (DecodePacket then fails before writing anything).
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override {
    return T::DecodedSamples(isac_state_, encoded, encoded_len);
  }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override {
    RTC_CHECK(sample_rate_hz_ == sample_rate_hz);
    int16_t temp_type = 1;  // Default is speech.
    const int ret = T::DecodePacket(isac_state_, encoded, encoded_len, decoded, &temp_type);
    *speech_type = temp_type == 2 ? kComfortNoise : kSpeech;
    return ret;
  }

 private:
  typename T::instance_type* isac_state_ = nullptr;
  const int sample_rate_hz_;
};

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_ISAC_AUDIO_DECODER_ISAC_T_H_
