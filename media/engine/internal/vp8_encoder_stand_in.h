// Edit point for the VP8 software encoder, which the internal encoder factory
// lists first. Until the libvpx VP8 encoder is in the tree no VP8 encoder can
// be made, so this answers null; when it lands, replace the body with
// `return vrtc::CreateLibvpxVp8Encoder();` (and its include) and delete this
// note.
//
//   std::unique_ptr<vrtc::VideoEncoder> vp8 = rtcmedia::internal::CreateVp8EncoderStandIn();
#ifndef MEDIA_ENGINE_INTERNAL_VP8_ENCODER_STAND_IN_H_
#define MEDIA_ENGINE_INTERNAL_VP8_ENCODER_STAND_IN_H_

#include <memory>

#include "api/video_codecs/video_encoder.h"

namespace rtcmedia {
namespace internal {

inline std::unique_ptr<vrtc::VideoEncoder> CreateVp8EncoderStandIn() { return nullptr; }

}  // namespace internal
}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_INTERNAL_VP8_ENCODER_STAND_IN_H_
