// The interpolated row of the simulcast tables for one resolution, exposed
// for the simulcast layouts' tests and reference checks.
//
//   rtcmedia::internal::SimulcastFormat f = rtcmedia::internal::InterpolateSimulcastFormat(
//       1000, 560, absl::nullopt, false, vrtc::kVideoCodecVP8);  // f.max_bitrate_kbps == 1334
#ifndef MEDIA_ENGINE_INTERNAL_SIMULCAST_FORMAT_H_
#define MEDIA_ENGINE_INTERNAL_SIMULCAST_FORMAT_H_

#include <stddef.h>

#include "absl/types/optional.h"
#include "api/video/video_codec_type.h"

namespace rtcmedia {
namespace internal {

struct SimulcastFormat {
  int width;
  int height;
  size_t max_layers;
  int max_bitrate_kbps;
  int target_bitrate_kbps;
  int min_bitrate_kbps;
};

// `max_roundup_rate` (0.1 when absent) decides how close to the larger row a
// resolution must be to get that row's layer count.
SimulcastFormat InterpolateSimulcastFormat(int width, int height,
                                           absl::optional<double> max_roundup_rate,
                                           bool enable_lowres_bitrate_interpolation,
                                           vrtc::VideoCodecType codec_type);

}  // namespace internal
}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_INTERNAL_SIMULCAST_FORMAT_H_
