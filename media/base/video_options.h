// The send options of a video stream that a video RTP sender derives from its
// track: whether the content is a screen capture and whether to denoise it.
// Unset fields leave the stream's current setting alone.
//
//   rtcmedia::VideoOptions options;
//   options.is_screencast = true;
//   video_media_channel->SetVideoSend(ssrc, &options, track);
#ifndef MEDIA_BASE_VIDEO_OPTIONS_H_
#define MEDIA_BASE_VIDEO_OPTIONS_H_

#include <string>

#include "absl/types/optional.h"

namespace rtcmedia {

struct VideoOptions {
  // Takes every field `change` holds and keeps the others.
  void SetAll(const VideoOptions& change) {
    if (change.video_noise_reduction) video_noise_reduction = change.video_noise_reduction;
    if (change.screencast_min_bitrate_kbps) {
      screencast_min_bitrate_kbps = change.screencast_min_bitrate_kbps;
    }
    if (change.is_screencast) is_screencast = change.is_screencast;
  }

  bool operator==(const VideoOptions& o) const {
    return video_noise_reduction == o.video_noise_reduction &&
           screencast_min_bitrate_kbps == o.screencast_min_bitrate_kbps &&
           is_screencast == o.is_screencast;
  }
  bool operator!=(const VideoOptions& o) const { return !(*this == o); }

  std::string ToString() const {
    std::string text = "VideoOptions {";
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    if (video_noise_reduction) text += "noise reduction: " + flag(*video_noise_reduction) + ", ";
    if (screencast_min_bitrate_kbps) {
      text += "screencast min bitrate kbps: " + std::to_string(*screencast_min_bitrate_kbps) + ", ";
    }
    if (is_screencast) text += "is_screencast : " + flag(*is_screencast) + ", ";
    return text + "}";
  }

  absl::optional<bool> video_noise_reduction;
  // The minimum transmit bitrate for screen content.
  absl::optional<int> screencast_min_bitrate_kbps;
  absl::optional<bool> is_screencast;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_VIDEO_OPTIONS_H_
