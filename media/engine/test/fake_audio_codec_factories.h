// Audio encoder and decoder factories that advertise a given list of codec
// specifications and know exactly those formats (matched by name, clock rate
// and channels). They make no codecs: the voice channel only asks them about
// formats.
//
//   auto encoders = rtc::make_ref_counted<rtcmedia::FakeAudioEncoderFactory>(specs);
#ifndef MEDIA_ENGINE_TEST_FAKE_AUDIO_CODEC_FACTORIES_H_
#define MEDIA_ENGINE_TEST_FAKE_AUDIO_CODEC_FACTORIES_H_

#include <memory>
#include <utility>
#include <vector>

#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder_factory.h"

namespace rtcmedia {

class FakeAudioEncoderFactory : public vrtc::AudioEncoderFactory {
 public:
  explicit FakeAudioEncoderFactory(std::vector<vrtc::AudioCodecSpec> specs)
      : specs_(std::move(specs)) {}
  std::vector<vrtc::AudioCodecSpec> GetSupportedEncoders() override { return specs_; }
  absl::optional<vrtc::AudioCodecInfo> QueryAudioEncoder(
      const vrtc::SdpAudioFormat& format) override {
    for (const vrtc::AudioCodecSpec& spec : specs_) {
      if (spec.format.Matches(format)) return spec.info;
    }
    return absl::nullopt;
  }
  std::unique_ptr<vrtc::AudioEncoder> MakeAudioEncoder(
      int, const vrtc::SdpAudioFormat&, absl::optional<vrtc::AudioCodecPairId>) override {
    return nullptr;
  }

 private:
  std::vector<vrtc::AudioCodecSpec> specs_;
};

class FakeAudioDecoderFactory : public vrtc::AudioDecoderFactory {
 public:
  explicit FakeAudioDecoderFactory(std::vector<vrtc::AudioCodecSpec> specs)
      : specs_(std::move(specs)) {}
  std::vector<vrtc::AudioCodecSpec> GetSupportedDecoders() override { return specs_; }
  bool IsSupportedDecoder(const vrtc::SdpAudioFormat& format) override {
    for (const vrtc::AudioCodecSpec& spec : specs_) {
      if (spec.format.Matches(format)) return true;
    }
    return false;
  }
  std::unique_ptr<vrtc::AudioDecoder> MakeAudioDecoder(
      const vrtc::SdpAudioFormat&, absl::optional<vrtc::AudioCodecPairId>) override {
    return nullptr;
  }

 private:
  std::vector<vrtc::AudioCodecSpec> specs_;
};

// Opus as the built-in factory advertises it: 48 kHz stereo, 6-510 kbps,
// network adaption, no comfort noise.
inline vrtc::AudioCodecSpec OpusSpec() {
  vrtc::AudioCodecInfo info(48000, 1, 32000, 6000, 510000);
  info.allow_comfort_noise = false;
  info.supports_network_adaption = true;
  return {vrtc::SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}),
          info};
}

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_TEST_FAKE_AUDIO_CODEC_FACTORIES_H_
