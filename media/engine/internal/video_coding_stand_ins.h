// Small stand-ins for video-coding and video-stream services the encoder
// stream factory needs and that have not landed in this tree yet: the source
// restrictions of a send stream's adaptation, the conference-mode screenshare
// test and the summed maximum bitrate of an SVC layer layout. Drop each once its owner provides it.
//
//   int svc_max_kbps = rtcmedia::internal::SumSvcLayerMaxBitratesKbps(1280, 720, 30.f, 3, 3, false);
#ifndef MEDIA_ENGINE_INTERNAL_VIDEO_CODING_STAND_INS_H_
#define MEDIA_ENGINE_INTERNAL_VIDEO_CODING_STAND_INS_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "api/video/video_codec_type.h"
#include "api/video_codecs/video_encoder_config.h"

namespace vrtc {

// What a send stream's adaptation currently allows its source.
struct VideoSourceRestrictions {
  absl::optional<size_t> max_pixels_per_frame;
  absl::optional<size_t> target_pixels_per_frame;
  absl::optional<double> max_frame_rate;
};

}  // namespace vrtc

namespace rtcmedia {
namespace internal {

// Screen content sent as two simulcast streams (a slow sharp one and a fast
// one), which VP8 and H.264 encoders do with temporal layers.
inline bool IsConferenceModeScreenshare(const vrtc::VideoEncoderConfig& config) {
  return config.content_type == vrtc::VideoEncoderConfig::ContentType::kScreen &&
         config.legacy_conference_mode &&
         (config.codec_type == vrtc::kVideoCodecVP8 || config.codec_type == vrtc::kVideoCodecH264);
}

// The sum of the per-spatial-layer maximum bitrates an SVC encoder would be
// laid out with: each spatial layer halves the size of the one above it, and
// takes a fixed rate by its pixel count. Temporal layers share their spatial
// layer's rate, the frame rate does not change it, screen content uses one
// spatial layer.
int SumSvcLayerMaxBitratesKbps(int width, int height, float max_framerate,
                               size_t num_spatial_layers, size_t num_temporal_layers,
                               bool is_screenshare);

}  // namespace internal
}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_INTERNAL_VIDEO_CODING_STAND_INS_H_
