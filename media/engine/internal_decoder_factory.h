// The software video decoders: VP8 over libvpx, H.264 and H.265 over
// libavcodec (the formats SupportedH264Codecs and SupportedH265Codecs list).
// VP8 is offered so that what the internal encoder factory sends can be
// received by this same stack.
//
//   vrtc::InternalDecoderFactory factory;
//   auto decoder = factory.CreateVideoDecoder(format);   // null for VP9, High profiles
#ifndef MEDIA_ENGINE_INTERNAL_DECODER_FACTORY_H_
#define MEDIA_ENGINE_INTERNAL_DECODER_FACTORY_H_

#include <memory>
#include <vector>

#include "api/video_codecs/video_decoder_factory.h"

namespace vrtc {

class InternalDecoderFactory : public VideoDecoderFactory {
 public:
  // VP8, the four H.264 formats, then the two H.265 ones.
  std::vector<SdpVideoFormat> GetSupportedFormats() const override;
  // Null, with an error line, for a format that is not the same codec as one
  // of GetSupportedFormats (H.264 profile and packetization mode included).
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) override;
};

}  // namespace vrtc

#endif  // MEDIA_ENGINE_INTERNAL_DECODER_FACTORY_H_
