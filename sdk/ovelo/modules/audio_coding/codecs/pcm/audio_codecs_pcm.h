// The engine's sample-by-sample codecs: L16 (16-bit linear PCM, network byte
// order) and G.711 mu-law ("PCMU") and A-law ("PCMA"), with their factory
// entries. Decoders keep no state; payloads are cut into 20 to 40 ms frames
// and a trailing partial sample frame is ignored. Encoders gather 10 ms
// blocks until a packet of the configured frame size is full.
//
//   vrtc::ovelo::AudioDecoderPcmU decoder(/*num_channels=*/1);
//   auto frames = decoder.ParsePayload(std::move(payload), rtp_timestamp);
//
//   vrtc::ovelo::AudioEncoderPcmU::Config config;  // 20 ms, mono
//   config.payload_type = 0;
//   vrtc::ovelo::AudioEncoderPcmU encoder(config);
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_CODECS_PCM_AUDIO_CODECS_PCM_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_CODECS_PCM_AUDIO_CODECS_PCM_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"

namespace vrtc {
namespace ovelo {

// Decodes L16, two bytes per sample with the high byte first: 0x12 0x34 gives 0x1234 and 0xFF 0xFE
// gives -2.
class AudioDecoderPcm16B final : public AudioDecoder {
 public:
  // `sample_rate_hz` is 8000, 16000, 32000 or 48000.
  AudioDecoderPcm16B(int sample_rate_hz, size_t num_channels);
  std::vector<ParseResult> ParsePayload(rtc::ovelo::Buffer&& payload, uint32_t timestamp) override;
  void Reset() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  // Returns the int16 samples written, all channels counted; a trailing incomplete sample frame is
  // skipped, so 6 stereo bytes give 2 samples and the output past them is left as it was.
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;

 private:
  const int sample_rate_hz_;
  const size_t num_channels_;
};

// The G.711 decoders at 8000 Hz; `kMuLaw` selects PCMU.
class AudioDecoderG711Base : public AudioDecoder {
 public:
  // Frame timestamps count samples per channel: 640 stereo bytes become two 20 ms frames at
  // `timestamp` and `timestamp` + 160.
  std::vector<ParseResult> ParsePayload(rtc::ovelo::Buffer&& payload, uint32_t timestamp) override;
  void Reset() override;
  // Counts only whole sample frames: 321 stereo bytes give 160.
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  // Protected: only AudioDecoderPcmU (true) and AudioDecoderPcmA (false) build it.
  AudioDecoderG711Base(bool mu_law, size_t num_channels)
      : mu_law_(mu_law), num_channels_(num_channels) {}
  // One byte per sample: 7 stereo bytes give 6 samples and leave decoded[6] as it was.
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;

 private:
  // True selects mu-law, false A-law.
  const bool mu_law_;
  const size_t num_channels_;
};

class AudioDecoderPcmU final : public AudioDecoderG711Base {
 public:
  explicit AudioDecoderPcmU(size_t num_channels) : AudioDecoderG711Base(true, num_channels) {}
};

class AudioDecoderPcmA final : public AudioDecoderG711Base {
 public:
  explicit AudioDecoderPcmA(size_t num_channels) : AudioDecoderG711Base(false, num_channels) {}
};

// Base of the sample-by-sample encoders; subclasses supply the conversion through EncodeCall, its
// byte width through BytesPerSample, and the type that EncodedInfo reports.
class AudioEncoderPcm : public AudioEncoder {
 public:
  // Only a subclass Config can construct it, and that fixes the default payload type and frame
  // size; callers overwrite fields afterwards, e.g. frame_size_ms = 30 and num_channels = 2.
  struct Config {
    bool IsOk() const;
    int frame_size_ms;
    size_t num_channels = 1;
    int payload_type;

   protected:
    explicit Config(int pt, int default_frame_size_ms)
        : frame_size_ms(default_frame_size_ms), payload_type(pt) {}
  };

  ~AudioEncoderPcm() override;

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  // Stereo PCMU reports 128000: 8000 samples/s × 2 channels × 8 bits.
  int GetTargetBitrate() const override;
  void Reset() override;
  // Both ends equal the configured frame size: a 30 ms encoder gives {30, 30}.
  absl::optional<std::pair<int64_t, int64_t>> GetFrameLengthRange() const override;

 protected:
  AudioEncoderPcm(const Config& config, int sample_rate_hz);
  // Each call takes one 10 ms block and reports 0 bytes until the packet is full. Example: 30 ms
  // stereo PCMU fed blocks at 1000, 1080 and 1160 reports 0, 0, then 480 bytes stamped 1000.
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                         rtc::ovelo::Buffer* encoded) override;
  // Converts `count` interleaved samples; returns the bytes written.
  virtual size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) = 0;
  // 1 for G.711, 2 for L16.
  virtual size_t BytesPerSample() const = 0;
  virtual CodecType GetCodecType() const = 0;

 private:
  const int sample_rate_hz_;
  const size_t num_channels_;
  const int payload_type_;
  // For example 3 for a 30 ms frame.
  const size_t num_10ms_frames_per_packet_;
  const size_t full_frame_samples_;
  // Interleaved samples of the packet still being gathered.
  std::vector<int16_t> speech_buffer_;
  // Timestamp of the oldest buffered block, reported as the packet's encoded timestamp.
  uint32_t first_timestamp_in_buffer_ = 0;
};

class AudioEncoderPcmU final : public AudioEncoderPcm {
 public:
  struct Config : public AudioEncoderPcm::Config {
    Config() : AudioEncoderPcm::Config(0, 20) {}
  };
  // The sample rate is always 8000 Hz, whatever the configuration.
  explicit AudioEncoderPcmU(const Config& config) : AudioEncoderPcm(config, 8000) {}

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 1; }
  CodecType GetCodecType() const override { return CodecType::kPcmU; }
};

class AudioEncoderPcmA final : public AudioEncoderPcm {
 public:
  struct Config : public AudioEncoderPcm::Config {
    Config() : AudioEncoderPcm::Config(8, 20) {}
  };
  explicit AudioEncoderPcmA(const Config& config) : AudioEncoderPcm(config, 8000) {}

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 1; }
  CodecType GetCodecType() const override { return CodecType::kPcmA; }
};

class AudioEncoderPcm16B final : public AudioEncoderPcm {
 public:
  struct Config : public AudioEncoderPcm::Config {
    // The 10 ms default matches AudioEncoderL16::Config's frame size default.
    Config() : AudioEncoderPcm::Config(107, 10) {}
  };
  // Unlike the G.711 encoders, it takes its sample rate from the caller.
  AudioEncoderPcm16B(const Config& config, int sample_rate_hz)
      : AudioEncoderPcm(config, sample_rate_hz) {}

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 2; }
  // L16 has no CodecType of its own.
  CodecType GetCodecType() const override { return CodecType::kOther; }
};

// Factory entries (see api/audio_codecs/audio_codec_factory_template.h).
struct AudioDecoderL16 {
  struct Config {
    int sample_rate_hz = 8000;
    int num_channels = 1;
  };
  // The name matches in any case, and "l16" at 48000 Hz with 24 channels is accepted; 44100 Hz, 0
  // channels or 25 channels give nullopt.
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs);
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(const Config& config);
};

struct AudioEncoderL16 {
  struct Config {
    int sample_rate_hz = 8000;
    int num_channels = 1;
    int frame_size_ms = 10;
  };
  // The ptime parameter sets frame_size_ms, e.g. 25 → 20, 5 → 10, 200 → 60; a missing, zero,
  // negative or non-numeric ptime keeps the 10 ms default.
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs);
  static AudioCodecInfo QueryAudioEncoder(const Config& config);
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(const Config& config, int payload_type);
};

struct AudioDecoderG711 {
  struct Config {
    enum class Type { kPcmU = 0, kPcmA = 1 };
    Type type;
    int num_channels;
  };
  // Needs 8000 Hz, so 16000 Hz gives nullopt; the name matches in any case ("pcma"), and stereo is
  // allowed.
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs);
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(const Config& config);
};

struct AudioEncoderG711 {
  struct Config {
    enum class Type { kPcmU = 0, kPcmA = 1 };
    Type type = Type::kPcmU;
    // int, where SdpAudioFormat counts in size_t: a count beyond int range, such as 2^33, gives
    // nullopt.
    int num_channels = 1;
    int frame_size_ms = 20;
  };
  // Same ptime rule as L16, but the default is 20 ms: "25" → 20, "5" → 10, "200" → 60, while an
  // absent ptime, "0", "-10" or "x" give 20.
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs);
  static AudioCodecInfo QueryAudioEncoder(const Config& config);
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(const Config& config, int payload_type);
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_CODECS_PCM_AUDIO_CODECS_PCM_H_
