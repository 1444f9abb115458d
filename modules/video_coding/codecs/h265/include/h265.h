// The software H.265 decoder (libavcodec) and the H.265 formats this system
// decodes: Main ("profile-id" 1) and Main 10 ("profile-id" 2) at level 4.
// Main 10 pictures come out as 8-bit I420.
//
//   std::unique_ptr<vrtc::H265Decoder> decoder = vrtc::H265Decoder::Create();
//   std::vector<vrtc::SdpVideoFormat> formats = vrtc::SupportedH265Codecs();
#ifndef MODULES_VIDEO_CODING_CODECS_H265_INCLUDE_H265_H_
#define MODULES_VIDEO_CODING_CODECS_H265_INCLUDE_H265_H_

#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_decoder.h"

namespace vrtc {

std::vector<SdpVideoFormat> SupportedH265Codecs();

class H265Decoder : public VideoDecoder {
 public:
  // Logs "Creating H265DecoderImpl.".
  static std::unique_ptr<H265Decoder> Create();
  ~H265Decoder() override = default;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H265_INCLUDE_H265_H_
