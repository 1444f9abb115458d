// The spatial layers a VP9 stream with spatial scalability is laid out
// with: sizes halving downwards and bitrates from each layer's pixel count,
// or, for screen content, full-size layers at rising frame rates.
//
//   std::vector<vrtc::SpatialLayer> layers =
//       vrtc::GetSvcConfig(1280, 720, /*num_spatial_layers=*/3, /*num_temporal_layers=*/3,
//                          /*is_screenshare=*/false, /*max_framerate=*/30.f);
//   // 320x180, 640x360, 1280x720
#ifndef MODULES_VIDEO_CODING_CODECS_VP9_SVC_CONFIG_H_
#define MODULES_VIDEO_CODING_CODECS_VP9_SVC_CONFIG_H_

#include <stddef.h>

#include <vector>

#include "api/video_codecs/video_codec.h"

namespace vrtc {

// At least one layer, even when none is asked for (the caller writes the
// last layer's bitrates); at most three for screen content, and for video no
// more than the frame size allows (a layer is never below 320x180 unless the
// frame is).
std::vector<SpatialLayer> GetSvcConfig(size_t input_width, size_t input_height,
                                       size_t num_spatial_layers, size_t num_temporal_layers,
                                       bool is_screenshare, float max_framerate);

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP9_SVC_CONFIG_H_
