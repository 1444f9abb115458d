/*
 * Default bodies for two factory methods: implementations are the supported formats, and legacy
 * decoder creation drops the stream id.
 */
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace vrtc {

std::vector<SdpVideoFormat> VideoEncoderFactory::GetImplementations() const {
  return GetSupportedFormats();
}

std::unique_ptr<VideoDecoder> VideoDecoderFactory::LegacyCreateVideoDecoder(
    const SdpVideoFormat& format, const std::string& /*receive_stream_id*/) {
  return CreateVideoDecoder(format);
}

}  // namespace vrtc
