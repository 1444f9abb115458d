// The send options of a video stream that a video RTP sender derives from its
// track: whether the content is a screen capture and whether to denoise it.
// Unset fields leave the stream's current setting alone.
//
//   rtcmedia::VideoOptions options;
//   options.is_screencast = true;
//   video_media_channel->SetVideoSend(ssrc, &options, track);
#ifndef MEDIA_BASE_VIDEO_OPTIONS_H_
#define MEDIA_BASE_VIDEO_OPTIONS_H_

#include "absl/types/optional.h"

namespace rtcmedia {

struct VideoOptions {
  absl::optional<bool> video_noise_reduction;
  absl::optional<bool> is_screencast;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_VIDEO_OPTIONS_H_
