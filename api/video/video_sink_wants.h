// rtc::VideoSinkWants: what a video sink asks of its source (rotation
// applied, pixel and frame-rate limits, resolution alignment).
//
//   rtc::VideoSinkWants wants;
//   wants.rotation_applied = true;
//   wants.max_pixel_count = 640 * 360;
//   source->AddOrUpdateSink(sink, wants);
#ifndef API_VIDEO_VIDEO_SINK_WANTS_H_
#define API_VIDEO_VIDEO_SINK_WANTS_H_

#include <limits>
#include <vector>

#include "absl/types/optional.h"

namespace rtc {

struct VideoSinkWants {
  struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize& o) const { return width == o.width && height == o.height; }
  };

  // The sink wants frames already turned upright.
  bool rotation_applied = false;
  // The sink only wants black frames (e.g. while muted).
  bool black_frames = false;
  int max_pixel_count = std::numeric_limits<int>::max();
  absl::optional<int> target_pixel_count;
  int max_framerate_fps = std::numeric_limits<int>::max();
  int resolution_alignment = 1;
  // Resolutions the sink can use, and one it asks for; set and read by the
  // media engine and the video streams.
  std::vector<FrameSize> resolutions;
  absl::optional<FrameSize> requested_resolution;
  bool is_active = false;
  bool is_screencast = false;

  // Set only on the wants a broadcaster folds from its sinks.
  struct Aggregates {
    // Some active sink asks for no particular resolution, so a requested
    // resolution must not override the application's output format.
    bool any_active_without_requested_resolution = false;
  };
  absl::optional<Aggregates> aggregates;
};

}  // namespace rtc

#endif  // API_VIDEO_VIDEO_SINK_WANTS_H_
