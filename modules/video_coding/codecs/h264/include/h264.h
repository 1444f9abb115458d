// The software H.264 codecs and the H.264 formats this system decodes:
//  - H264Encoder::Create: OpenH264, one stream per instance (simulcast runs one
//    instance per stream under the simulcast encoder adapter);
//  - H264Decoder::Create: libavcodec, decoding into pooled I420 buffers;
//  - SupportedH264Codecs: Baseline and Constrained Baseline at level 3.1, with
//    packetization modes 1 and 0.
//
//   std::unique_ptr<vrtc::H264Encoder> encoder =
//       vrtc::H264Encoder::Create(rtcmedia::VideoCodec(vrtc::SdpVideoFormat("H264")));
//   std::unique_ptr<vrtc::H264Decoder> decoder = vrtc::H264Decoder::Create();
#ifndef MODULES_VIDEO_CODING_CODECS_H264_INCLUDE_H264_H_
#define MODULES_VIDEO_CODING_CODECS_H264_INCLUDE_H264_H_

#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder.h"

namespace rtcmedia {
struct VideoCodec;
}  // namespace rtcmedia

namespace vrtc {

// Four "H264" formats with "level-asymmetry-allowed" 1: profile-level-ids
// "42001f" and "42e01f", each with "packetization-mode" 1 and 0.
std::vector<SdpVideoFormat> SupportedH264Codecs();

class H264Encoder : public VideoEncoder {
 public:
  // Logs "Creating H264EncoderImpl.". The codec's packetization mode is not
  // read: every instance packetizes non-interleaved.
  static std::unique_ptr<H264Encoder> Create(const rtcmedia::VideoCodec& codec);
  ~H264Encoder() override = default;
};

class H264Decoder : public VideoDecoder {
 public:
  // Logs "Creating H264DecoderImpl.".
  static std::unique_ptr<H264Decoder> Create();
  ~H264Decoder() override = default;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_INCLUDE_H264_H_
