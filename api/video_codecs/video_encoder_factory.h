// vrtc::VideoEncoderFactory: where the media engine gets its video encoders
// and learns which formats it may offer.
//
//   for (const vrtc::SdpVideoFormat& format : factory->GetSupportedFormats()) Offer(format);
//   std::unique_ptr<vrtc::VideoEncoder> encoder = factory->CreateVideoEncoder(negotiated);
//
// Factories are immutable after construction and may be asked from any
// thread.
#ifndef API_VIDEO_CODECS_VIDEO_ENCODER_FACTORY_H_
#define API_VIDEO_CODECS_VIDEO_ENCODER_FACTORY_H_

#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_encoder.h"

namespace vrtc {

class VideoEncoderFactory {
 public:
  struct CodecInfo {
    bool is_hardware_accelerated = false;
    bool has_internal_source = false;
  };

  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
  // Every implementation the factory can make; by default the supported
  // formats.
  virtual std::vector<SdpVideoFormat> GetImplementations() const;
  virtual CodecInfo QueryVideoEncoder(const SdpVideoFormat& format) const = 0;
  // Null when the factory cannot make an encoder for `format`.
  virtual std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) = 0;

  virtual ~VideoEncoderFactory() = default;
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VIDEO_ENCODER_FACTORY_H_
