// A small stand-in for a video-stream service the encoder stream factory
// needs and that has not landed in this tree yet: the source restrictions of
// a send stream's adaptation. Drop it once the video stream encoder provides
// it.
//
//   vrtc::VideoSourceRestrictions restrictions;
//   restrictions.max_pixels_per_frame = 640 * 360;
#ifndef MEDIA_ENGINE_INTERNAL_VIDEO_CODING_STAND_INS_H_
#define MEDIA_ENGINE_INTERNAL_VIDEO_CODING_STAND_INS_H_

#include <stddef.h>

#include "absl/types/optional.h"

namespace vrtc {

// What a send stream's adaptation currently allows its source.
struct VideoSourceRestrictions {
  absl::optional<size_t> max_pixels_per_frame;
  absl::optional<size_t> target_pixels_per_frame;
  absl::optional<double> max_frame_rate;
};

}  // namespace vrtc

#endif  // MEDIA_ENGINE_INTERNAL_VIDEO_CODING_STAND_INS_H_
