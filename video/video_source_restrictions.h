// vrtc::VideoSourceRestrictions: what a video send stream's adaptation
// currently allows its source (at most so many pixels, around so many, at
// most so many frames a second). The video stream encoder owns the
// adaptation; the encoder stream factory of the media engine reads the
// restrictions when it lays out the encoder's streams, so the record stands
// alone here, without the encoder.
//
//   vrtc::VideoSourceRestrictions restrictions;
//   restrictions.max_pixels_per_frame = 640 * 360;
//   auto factory = rtc::make_ref_counted<rtcmedia::EncoderStreamFactory>(info, restrictions);
#ifndef VIDEO_VIDEO_SOURCE_RESTRICTIONS_H_
#define VIDEO_VIDEO_SOURCE_RESTRICTIONS_H_

#include <stddef.h>

#include "absl/types/optional.h"

namespace vrtc {

// Each limit is absent when the adaptation puts none on the source.
struct VideoSourceRestrictions {
  absl::optional<size_t> max_pixels_per_frame;
  absl::optional<size_t> target_pixels_per_frame;
  absl::optional<double> max_frame_rate;
};

}  // namespace vrtc

#endif  // VIDEO_VIDEO_SOURCE_RESTRICTIONS_H_
