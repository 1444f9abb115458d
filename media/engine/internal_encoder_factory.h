// The software video encoders: VP8 (libvpx) and H.264 (OpenH264), plus
// RegisterBuiltinVideoCodecProviders, which makes the built-in video encoder
// factory (api/video_codecs/builtin_video_encoder_factory.h) hand out
// simulcast proxies over this factory. vrtc::CreateBuiltinVideoEncoderFactory
// calls it; only code that builds the factory over the providers directly
// calls it itself.
//
//   vrtc::InternalEncoderFactory factory;
//   factory.GetSupportedFormats();                // VP8, then four H.264 formats
//   auto encoder = factory.CreateVideoEncoder(vrtc::SdpVideoFormat("h264"));
#ifndef MEDIA_ENGINE_INTERNAL_ENCODER_FACTORY_H_
#define MEDIA_ENGINE_INTERNAL_ENCODER_FACTORY_H_

#include <memory>
#include <vector>

#include "api/video_codecs/video_encoder_factory.h"

namespace vrtc {

class InternalEncoderFactory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override;
  CodecInfo QueryVideoEncoder(const SdpVideoFormat& format) const override;
  // By name, ignoring case: "VP8", "H264"; "VP9" answers null silently, any
  // other name null with an error line.
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) override;
};

// Installs this factory, the encoder simulcast proxy and the codec matcher
// as the built-in video encoder factory's providers. Idempotent.
void RegisterBuiltinVideoCodecProviders();

}  // namespace vrtc

#endif  // MEDIA_ENGINE_INTERNAL_ENCODER_FACTORY_H_
