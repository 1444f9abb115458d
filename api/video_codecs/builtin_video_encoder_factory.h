// The built-in video encoder factory: the internal software encoders (VP8,
// H.264) behind simulcast-capable encoder proxies.
//
//   std::unique_ptr<vrtc::VideoEncoderFactory> factory = vrtc::CreateBuiltinVideoEncoderFactory();
//   auto encoder = factory->CreateVideoEncoder(vrtc::SdpVideoFormat("VP8"));
//
// The codec subsystems provide the pieces (the internal encoder factory, the
// simulcast proxy, the codec matcher) as providers, so that this factory's
// own code sits below them. CreateBuiltinVideoEncoderFactory installs the
// real providers itself (it lives in api_builtin_video_codec_factories, beside
// CreateBuiltinVideoDecoderFactory); a factory over whatever providers are
// installed (a test's, or none: it then advertises nothing and makes no
// encoder) is CreateVideoEncoderFactoryOverRegisteredProviders.
#ifndef API_VIDEO_CODECS_BUILTIN_VIDEO_ENCODER_FACTORY_H_
#define API_VIDEO_CODECS_BUILTIN_VIDEO_ENCODER_FACTORY_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/video_codecs/video_encoder_factory.h"

namespace vrtc {

struct BuiltinVideoCodecProviders {
  // The internal software encoder factory.
  std::function<std::unique_ptr<VideoEncoderFactory>()> create_internal_encoder_factory;
  // An encoder over `factory` that switches to a simulcast adapter when
  // simulcast is configured.
  std::function<std::unique_ptr<VideoEncoder>(VideoEncoderFactory* factory,
                                              const SdpVideoFormat& format)>
      create_encoder_simulcast_proxy;
  // Whether two formats name the same codec (names ignoring case; H.264
  // profile and packetization mode; VP9 profile).
  std::function<bool(const std::string& name1, const SdpVideoFormat::Parameters& params1,
                     const std::string& name2, const SdpVideoFormat::Parameters& params2)>
      is_same_codec;
};

// Replaces the providers used by factories made afterwards. Thread-safe.
void SetBuiltinVideoCodecProviders(BuiltinVideoCodecProviders providers);

class BuiltinVideoEncoderFactory : public VideoEncoderFactory {
 public:
  BuiltinVideoEncoderFactory();
  ~BuiltinVideoEncoderFactory() override;

  // The internal factory's formats.
  std::vector<SdpVideoFormat> GetSupportedFormats() const override;
  std::vector<SdpVideoFormat> GetImplementations() const override;
  // Not hardware accelerated, no internal source, for every format.
  CodecInfo QueryVideoEncoder(const SdpVideoFormat& format) const override;
  // A simulcast proxy when `format` is the same codec as one of the internal
  // formats; otherwise null, silently.
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) override;

 private:
  const BuiltinVideoCodecProviders providers_;
  const std::unique_ptr<VideoEncoderFactory> internal_encoder_factory_;
};

// The built-in factory over the real providers, which it installs first
// (vrtc::RegisterBuiltinVideoCodecProviders). Defined in
// api_builtin_video_codec_factories.
std::unique_ptr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory();

// A BuiltinVideoEncoderFactory over the providers installed now.
std::unique_ptr<VideoEncoderFactory> CreateVideoEncoderFactoryOverRegisteredProviders();

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_BUILTIN_VIDEO_ENCODER_FACTORY_H_
