// rtcmedia::VideoAdapter: decides how a captured frame is cropped and scaled
// before it is encoded, from what the sinks want (pixel and frame-rate
// limits, a requested resolution) and from the application's output format
// request (aspect ratio, pixel and frame-rate limits).
//
//   rtcmedia::VideoAdapter adapter(/*source_resolution_alignment=*/2);
//   adapter.OnOutputFormatRequest(std::make_pair(16, 9), 1280 * 720, 30);
//   int cropped_w, cropped_h, out_w, out_h;
//   if (adapter.AdaptFrameResolution(1920, 1080, timestamp_ns, &cropped_w, &cropped_h,
//                                    &out_w, &out_h)) {
//     // crop the centre cropped_w x cropped_h, scale it to out_w x out_h
//   }
//
// Thread safe: frames are adapted on the capture thread while requests come
// from other threads.
#ifndef MEDIA_BASE_VIDEO_ADAPTER_H_
#define MEDIA_BASE_VIDEO_ADAPTER_H_

#include <stdint.h>

#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "absl/types/optional.h"
#include "api/video/video_sink_wants.h"
#include "media/base/frame_rate_limiter.h"

namespace rtcmedia {

class VideoAdapter {
 public:
  VideoAdapter();
  // Output sizes are multiples of `source_resolution_alignment`.
  explicit VideoAdapter(int source_resolution_alignment);
  virtual ~VideoAdapter();

  VideoAdapter(const VideoAdapter&) = delete;
  VideoAdapter& operator=(const VideoAdapter&) = delete;

  // Returns false when the frame is to be dropped; otherwise the centre
  // crop size and the output size.
  bool AdaptFrameResolution(int in_width, int in_height, int64_t in_timestamp_ns,
                            int* cropped_width, int* cropped_height, int* out_width,
                            int* out_height);

  // `target_aspect_ratio` is orientation-free: {16, 9} also asks 9:16 of
  // portrait frames.
  void OnOutputFormatRequest(const absl::optional<std::pair<int, int>>& target_aspect_ratio,
                             const absl::optional<int>& max_pixel_count,
                             const absl::optional<int>& max_fps);
  void OnOutputFormatRequest(const absl::optional<std::pair<int, int>>& target_landscape_aspect_ratio,
                             const absl::optional<int>& max_landscape_pixel_count,
                             const absl::optional<std::pair<int, int>>& target_portrait_aspect_ratio,
                             const absl::optional<int>& max_portrait_pixel_count,
                             const absl::optional<int>& max_fps);

  // Takes the (aggregated) wants of the sinks; a requested resolution in
  // them overrides the application's output format request while it lasts.
  void OnSinkWants(const rtc::VideoSinkWants& sink_wants);

  struct OutputFormatRequest {
    absl::optional<std::pair<int, int>> target_landscape_aspect_ratio;
    absl::optional<int> max_landscape_pixel_count;
    absl::optional<std::pair<int, int>> target_portrait_aspect_ratio;
    absl::optional<int> max_portrait_pixel_count;
    absl::optional<int> max_fps;

    std::string ToString() const;
  };

 private:
  const int source_resolution_alignment_;

  mutable std::mutex mutex_;
  int frames_in_ = 0;
  int frames_out_ = 0;
  int frames_scaled_ = 0;
  int adaption_changes_ = 0;
  int previous_width_ = 0;
  int previous_height_ = 0;

  OutputFormatRequest output_format_request_;
  // The application's request, kept aside while the sinks' requested
  // resolution is in force.
  absl::optional<OutputFormatRequest> stashed_output_format_request_;

  int resolution_request_target_pixel_count_ = std::numeric_limits<int>::max();
  int resolution_request_max_pixel_count_ = std::numeric_limits<int>::max();
  int max_framerate_request_ = std::numeric_limits<int>::max();

  FrameRateLimiter frame_rate_controller_;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_VIDEO_ADAPTER_H_
