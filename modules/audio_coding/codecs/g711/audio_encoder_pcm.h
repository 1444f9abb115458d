// Encoders of the sample-by-sample payload formats: G.711 mu-law (PCMU),
// G.711 A-law (PCMA) and 16-bit linear PCM (L16). Each collects 10 ms blocks
// of interleaved audio until a packet of `frame_size_ms` is full, then
// converts it in one pass; the packet carries the first block's timestamp.
//
//   vrtc::AudioEncoderPcmU::Config config;  // 20 ms, mono
//   config.payload_type = 0;
//   vrtc::AudioEncoderPcmU encoder(config);
//   info = encoder.Encode(rtp_timestamp, ten_ms_at_8khz, &packet);
#ifndef MODULES_AUDIO_CODING_CODECS_G711_AUDIO_ENCODER_PCM_H_
#define MODULES_AUDIO_CODING_CODECS_G711_AUDIO_ENCODER_PCM_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/span.h"
#include "api/audio_codecs/audio_encoder.h"
#include "rtc_base/buffer.h"

namespace vrtc {

class AudioEncoderPcm : public AudioEncoder {
 public:
  struct Config {
   public:
    // A frame size that is not a whole number of 10 ms blocks stops the
    // program when an encoder is made from it.
    bool IsOk() const;

    int frame_size_ms;
    size_t num_channels = 1;
    int payload_type;

   protected:
    explicit Config(int pt, int default_frame_size_ms = 20)
        : frame_size_ms(default_frame_size_ms), payload_type(pt) {}
  };

  ~AudioEncoderPcm() override;

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override;
  void Reset() override;

 protected:
  AudioEncoderPcm(const Config& config, int sample_rate_hz);

  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                         rtc::Buffer* encoded) override;

  // Converts `count` interleaved samples into `out`; returns the bytes
  // written.
  virtual size_t EncodeSamples(const int16_t* samples, size_t count, uint8_t* out) = 0;
  virtual size_t SampleWidthBytes() const = 0;
  virtual CodecType GetCodecType() const = 0;

 private:
  const int sample_rate_hz_;
  const size_t num_channels_;
  const int payload_type_;
  const size_t num_10ms_frames_per_packet_;
  const size_t full_frame_samples_;
  std::vector<int16_t> speech_buffer_;
  uint32_t first_timestamp_in_buffer_ = 0;
};

// G.711 mu-law at 8000 Hz.
class AudioEncoderPcmU final : public AudioEncoderPcm {
 public:
  struct Config : public AudioEncoderPcm::Config {
    Config() : AudioEncoderPcm::Config(0) {}
  };
  explicit AudioEncoderPcmU(const Config& config);

 protected:
  size_t EncodeSamples(const int16_t* samples, size_t count, uint8_t* out) override;
  size_t SampleWidthBytes() const override;
  CodecType GetCodecType() const override;
};

// G.711 A-law at 8000 Hz.
class AudioEncoderPcmA final : public AudioEncoderPcm {
 public:
  struct Config : public AudioEncoderPcm::Config {
    Config() : AudioEncoderPcm::Config(8) {}
  };
  explicit AudioEncoderPcmA(const Config& config);

 protected:
  size_t EncodeSamples(const int16_t* samples, size_t count, uint8_t* out) override;
  size_t SampleWidthBytes() const override;
  CodecType GetCodecType() const override;
};

// 16-bit linear PCM, high byte first, at the configured rate.
class AudioEncoderPcm16B final : public AudioEncoderPcm {
 public:
  struct Config : public AudioEncoderPcm::Config {
    Config() : AudioEncoderPcm::Config(107, 10) {}
    bool IsOk() const;
    int sample_rate_hz = 8000;
  };
  explicit AudioEncoderPcm16B(const Config& config);

 protected:
  size_t EncodeSamples(const int16_t* samples, size_t count, uint8_t* out) override;
  size_t SampleWidthBytes() const override;
  CodecType GetCodecType() const override;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_G711_AUDIO_ENCODER_PCM_H_
