// A video encoder that puts a primary (usually hardware) encoder and a
// software encoder behind one interface, and switches to the software one
// when the primary fails to initialise or asks for it while encoding
// (VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE).
//
// With the trial "VRTC-VP8-Forced-Fallback-Encoder-v2" on, single-stream VP8
// with one temporal layer at small sizes (by default at most 320 x 240) is
// sent through the software encoder from the start; any other settings turn
// that off for the wrapper's lifetime.
//
//   std::unique_ptr<vrtc::VideoEncoder> encoder =
//       vrtc::CreateVideoEncoderSoftwareFallbackWrapper(std::move(software), std::move(hardware));
//   encoder->InitEncode(&codec, settings);
#ifndef API_VIDEO_CODECS_VIDEO_ENCODER_SOFTWARE_FALLBACK_WRAPPER_H_
#define API_VIDEO_CODECS_VIDEO_ENCODER_SOFTWARE_FALLBACK_WRAPPER_H_

#include <memory>

#include "api/video_codecs/video_encoder.h"

namespace vrtc {

std::unique_ptr<VideoEncoder> CreateVideoEncoderSoftwareFallbackWrapper(
    std::unique_ptr<VideoEncoder> sw_fallback_encoder, std::unique_ptr<VideoEncoder> hw_encoder);

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VIDEO_ENCODER_SOFTWARE_FALLBACK_WRAPPER_H_
