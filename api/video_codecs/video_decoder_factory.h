// vrtc::VideoDecoderFactory: where the media engine gets its video decoders.
//
//   std::unique_ptr<vrtc::VideoDecoder> decoder = factory->CreateVideoDecoder(format);
#ifndef API_VIDEO_CODECS_VIDEO_DECODER_FACTORY_H_
#define API_VIDEO_CODECS_VIDEO_DECODER_FACTORY_H_

#include <memory>
#include <string>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_decoder.h"

namespace vrtc {

class VideoDecoderFactory {
 public:
  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
  // Null when the factory cannot make a decoder for `format`.
  virtual std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) = 0;
  // For a given receive stream; by default the stream id is not used.
  virtual std::unique_ptr<VideoDecoder> LegacyCreateVideoDecoder(
      const SdpVideoFormat& format, const std::string& receive_stream_id);

  virtual ~VideoDecoderFactory() = default;
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VIDEO_DECODER_FACTORY_H_
