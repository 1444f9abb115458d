/*
 * Creates VP8 and H.264 software encoders by name, and registers the providers that let the
 * built-in encoder factory wrap this factory's encoders in simulcast proxies. Unlike the decoder
 * factory, CreateVideoEncoder matches by name only and does not check parameters against
 * GetSupportedFormats. RegisterBuiltinVideoCodecProviders has to run before a factory is built
 * over the providers.
 */
#include "media/engine/internal_encoder_factory.h"

#include "absl/strings/match.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "media/base/codec.h"
#include "media/engine/encoder_simulcast_proxy.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"
#include "rtc_base/logging.h"

namespace vrtc {

std::vector<SdpVideoFormat> InternalEncoderFactory::GetSupportedFormats() const {
  // Lists no H.265 format, although the decoder factory does.
  std::vector<SdpVideoFormat> formats = {SdpVideoFormat("VP8")};
  for (const SdpVideoFormat& format : SupportedH264Codecs()) formats.push_back(format);
  return formats;
}

VideoEncoderFactory::CodecInfo InternalEncoderFactory::QueryVideoEncoder(
    const SdpVideoFormat& /*format*/) const {
  // Gives the same answer for every format, supported or not.
  CodecInfo info;
  info.is_hardware_accelerated = false;
  info.has_internal_source = false;
  return info;
}

std::unique_ptr<VideoEncoder> InternalEncoderFactory::CreateVideoEncoder(
    const SdpVideoFormat& format) {
  if (absl::EqualsIgnoreCase(format.name, "VP8")) {
    return CreateLibvpxVp8Encoder();
  }
  // VP9 is refused without an error line, unlike unknown names.
  if (absl::EqualsIgnoreCase(format.name, "VP9")) return nullptr;
  if (absl::EqualsIgnoreCase(format.name, "H264")) {
    // The H.264 encoder receives the whole format, parameters included, wrapped as a media codec.
    return H264Encoder::Create(rtcmedia::VideoCodec(format));
  }
  RTC_LOG(LS_ERROR) << "Trying to created encoder of unsupported format " << format.name;
  return nullptr;
}

void RegisterBuiltinVideoCodecProviders() {
  BuiltinVideoCodecProviders providers;
  // Each call makes a new factory; none of these lambdas captures anything, so the providers hold
  // no state of their own.
  providers.create_internal_encoder_factory = [] {
    return std::make_unique<InternalEncoderFactory>();
  };
  // Wraps each encoder the built-in factory makes in an EncoderSimulcastProxy over the given
  // factory and format; the simulcast test shows this becoming a simulcast adapter for two H.264
  // streams.
  providers.create_encoder_simulcast_proxy = [](VideoEncoderFactory* factory,
                                                const SdpVideoFormat& format) {
    return std::unique_ptr<VideoEncoder>(std::make_unique<EncoderSimulcastProxy>(factory, format));
  };
  // Lets the built-in factory match formats with the same codec comparison the decoder factory
  // uses.
  providers.is_same_codec = [](const std::string& name1, const SdpVideoFormat::Parameters& params1,
                               const std::string& name2,
                               const SdpVideoFormat::Parameters& params2) {
    return rtcmedia::IsSameCodec(name1, params1, name2, params2);
  };
  // Replaces whatever providers were set before, so calling this again installs the same set.
  SetBuiltinVideoCodecProviders(std::move(providers));
}

}  // namespace vrtc
