// Factories over a fixed list of codec entries, tried in list order. Each
// entry is a type with static members:
//
//   struct Codec {
//     using Config = ...;
//     static absl::optional<Config> SdpToConfig(const SdpAudioFormat&);
//     static void AppendSupportedDecoders(std::vector<AudioCodecSpec>*);
//     static std::unique_ptr<AudioDecoder> MakeAudioDecoder(const Config&);
//   };
//
// (encoders: AppendSupportedEncoders, QueryAudioEncoder(Config) and
// MakeAudioEncoder(Config, payload type)). NotAdvertised<Codec> is usable
// but left out of the supported lists.
//
//   auto factory = rtc::ovelo::make_ref_counted<
//       audio_decoder_factory_template_impl::AudioDecoderFactoryT<G711, L16>>();
#ifndef SDK_OVELO_API_AUDIO_CODECS_AUDIO_CODEC_FACTORY_TEMPLATE_H_
#define SDK_OVELO_API_AUDIO_CODECS_AUDIO_CODEC_FACTORY_TEMPLATE_H_

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_factories.h"

namespace vrtc {
namespace ovelo {

// Wraps Codec with the same static members but with empty Append functions, so factories can still
// make and query it while their supported lists leave it out. Every other member forwards to Codec
// unchanged.
template <typename Codec>
struct NotAdvertised {
  using Config = typename Codec::Config;
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format) {
    return Codec::SdpToConfig(format);
  }
  static void AppendSupportedDecoders(std::vector<AudioCodecSpec>* /*specs*/) {}
  static void AppendSupportedEncoders(std::vector<AudioCodecSpec>* /*specs*/) {}
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(const Config& config) {
    return Codec::MakeAudioDecoder(config);
  }
  static AudioCodecInfo QueryAudioEncoder(const Config& config) {
    return Codec::QueryAudioEncoder(config);
  }
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(const Config& config, int payload_type) {
    return Codec::MakeAudioEncoder(config, payload_type);
  }
};

namespace audio_decoder_factory_template_impl {

// The decoder helpers recurse over the codec list at compile time, peeling off First until the
// empty list ends the chain.
template <typename... Codecs>
struct Helper;

// End of the list: nothing to append, no format is supported and no decoder is made, so a format
// that no codec takes yields false or null.
template <>
struct Helper<> {
  static void AppendSupportedDecoders(std::vector<AudioCodecSpec>* /*specs*/) {}
  static bool IsSupportedDecoder(const SdpAudioFormat& /*format*/) { return false; }
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(const SdpAudioFormat& /*format*/) {
    return nullptr;
  }
};

template <typename First, typename... Rest>
struct Helper<First, Rest...> {
  // Appends First's specs before the rest, so the supported list keeps the order of the template
  // arguments.
  static void AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs) {
    First::AppendSupportedDecoders(specs);
    Helper<Rest...>::AppendSupportedDecoders(specs);
  }
  static bool IsSupportedDecoder(const SdpAudioFormat& format) {
    // The || stops at the first codec whose SdpToConfig accepts, so later codecs are not asked.
    return First::SdpToConfig(format).has_value() || Helper<Rest...>::IsSupportedDecoder(format);
  }
  // The first codec that takes the format answers, even with none.
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(const SdpAudioFormat& format) {
    auto config = First::SdpToConfig(format);
    return config ? First::MakeAudioDecoder(*config) : Helper<Rest...>::MakeAudioDecoder(format);
  }
};

// Each virtual call starts Helper at the whole list. The factory holds no state, so its calls do
// not depend on each other.
template <typename... Codecs>
class AudioDecoderFactoryT : public AudioDecoderFactory {
 public:
  std::vector<AudioCodecSpec> GetSupportedDecoders() override {
    std::vector<AudioCodecSpec> specs;
    Helper<Codecs...>::AppendSupportedDecoders(&specs);
    return specs;
  }
  bool IsSupportedDecoder(const SdpAudioFormat& format) override {
    return Helper<Codecs...>::IsSupportedDecoder(format);
  }
  // codec_pair_id is dropped; the entries never receive it.
  std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      const SdpAudioFormat& format, absl::optional<AudioCodecPairId> /*codec_pair_id*/) override {
    return Helper<Codecs...>::MakeAudioDecoder(format);
  }
};

}  // namespace audio_decoder_factory_template_impl

namespace audio_encoder_factory_template_impl {

// The encoder helpers mirror the decoder ones and recurse over the list the same way.
template <typename... Codecs>
struct Helper;

// Empty list: no encoder info and a null encoder for formats no codec accepted.
template <>
struct Helper<> {
  static void AppendSupportedEncoders(std::vector<AudioCodecSpec>* /*specs*/) {}
  static absl::optional<AudioCodecInfo> QueryAudioEncoder(const SdpAudioFormat& /*format*/) {
    return absl::nullopt;
  }
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(int /*payload_type*/,
                                                        const SdpAudioFormat& /*format*/) {
    return nullptr;
  }
};

template <typename First, typename... Rest>
struct Helper<First, Rest...> {
  static void AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs) {
    First::AppendSupportedEncoders(specs);
    Helper<Rest...>::AppendSupportedEncoders(specs);
  }
  // An entry's QueryAudioEncoder returns a plain AudioCodecInfo, so once SdpToConfig accepts, the
  // answer is always present; nullopt comes only from the empty list.
  static absl::optional<AudioCodecInfo> QueryAudioEncoder(const SdpAudioFormat& format) {
    auto config = First::SdpToConfig(format);
    return config ? absl::optional<AudioCodecInfo>(First::QueryAudioEncoder(*config))
                  : Helper<Rest...>::QueryAudioEncoder(format);
  }
  // payload_type passes unchanged to the accepting codec; later codecs are not asked even when
  // First returns null.
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(int payload_type,
                                                        const SdpAudioFormat& format) {
    auto config = First::SdpToConfig(format);
    return config ? First::MakeAudioEncoder(*config, payload_type)
                  : Helper<Rest...>::MakeAudioEncoder(payload_type, format);
  }
};

// Same shape as the decoder factory: it holds no state, and list order decides which codec
// answers.
template <typename... Codecs>
class AudioEncoderFactoryT : public AudioEncoderFactory {
 public:
  std::vector<AudioCodecSpec> GetSupportedEncoders() override {
    std::vector<AudioCodecSpec> specs;
    Helper<Codecs...>::AppendSupportedEncoders(&specs);
    return specs;
  }
  absl::optional<AudioCodecInfo> QueryAudioEncoder(const SdpAudioFormat& format) override {
    return Helper<Codecs...>::QueryAudioEncoder(format);
  }
  std::unique_ptr<AudioEncoder> MakeAudioEncoder(
      int payload_type, const SdpAudioFormat& format,
      absl::optional<AudioCodecPairId> /*codec_pair_id*/) override {
    return Helper<Codecs...>::MakeAudioEncoder(payload_type, format);
  }
};

}  // namespace audio_encoder_factory_template_impl
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_AUDIO_CODECS_AUDIO_CODEC_FACTORY_TEMPLATE_H_
