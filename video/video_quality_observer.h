// Watches the rendered frames of one video receive stream for what a viewer
// notices: freezes, pauses, time in high resolution, time in blocky video,
// resolution downswitches and the harmonic frame rate. The receive
// statistics proxy feeds it and copies its counters into the stream
// statistics; at the end of the stream (or when the content switches between
// camera and screen) it reports them as histograms and one log text.
//
//   vrtc::VideoQualityObserver observer(/*content_type=*/0);
//   observer.OnDecodedFrame(frame, qp, vrtc::kVideoCodecVP8);
//   observer.OnRenderedFrame(frame, clock->TimeInMilliseconds());
//   observer.OnStreamInactive();                  // the next gap is a pause
//   uint32_t freezes = observer.NumFreezes();
//   std::string report = observer.UpdateHistograms();
//
// Not thread-safe; the proxy calls it under its mutex.
#ifndef VIDEO_VIDEO_QUALITY_OBSERVER_H_
#define VIDEO_VIDEO_QUALITY_OBSERVER_H_

#include <stdint.h>

#include <set>
#include <string>

#include "absl/types/optional.h"
#include "api/video/video_codec_type.h"
#include "api/video/video_frame.h"
#include "rtc_base/numerics/moving_average.h"
#include "rtc_base/numerics/sample_counter.h"

namespace vrtc {

class VideoQualityObserver {
 public:
  // QPs above these mark a decoded frame blocky.
  static constexpr int kBlockyQpThresholdVp8 = 70;
  static constexpr int kBlockyQpThresholdVp9 = 180;
  // The blocky-frame set is trimmed by this many entries once it holds more
  // than kMaxBlockyFrames (frames decoded but never rendered).
  static constexpr size_t kMaxBlockyFrames = 100;
  static constexpr size_t kBlockyFramesTrim = 50;
  // Below this playback time the per-minute and percentage figures mean
  // nothing and are not reported.
  static constexpr int64_t kMinFramesDurationForReportMs = 3000;

  explicit VideoQualityObserver(uint8_t content_type);
  ~VideoQualityObserver();
  VideoQualityObserver(const VideoQualityObserver&) = delete;
  VideoQualityObserver& operator=(const VideoQualityObserver&) = delete;

  void OnDecodedFrame(const VideoFrame& frame, absl::optional<uint8_t> qp, VideoCodecType codec);
  void OnRenderedFrame(const VideoFrame& frame, int64_t now_ms);
  // The stream saw no decodable frame for its time-out: the gap up to the
  // next rendered frame is a pause, not a freeze.
  void OnStreamInactive();

  uint32_t NumFreezes() const;
  uint32_t NumPauses() const;
  uint32_t TotalFreezesDurationMs() const;
  uint32_t TotalPausesDurationMs() const;
  uint32_t TotalFramesDurationMs() const;
  double SumSquaredFrameDurationsSec() const;

  // Reports the histograms and logs their summary at info level; returns
  // that summary (empty without rendered frames).
  std::string UpdateHistograms();

 private:
  enum Resolution { kLow = 0, kMedium = 1, kHigh = 2 };

  int64_t last_frame_rendered_ms_ = -1;
  int64_t num_frames_rendered_ = 0;
  int64_t first_frame_rendered_ms_ = -1;
  int64_t last_frame_pixels_ = 0;
  bool is_last_frame_blocky_ = false;
  int64_t last_unfreeze_time_ms_ = 0;
  rtc::MovingAverage render_interframe_delays_;
  double sum_squared_interframe_delays_secs_ = 0.0;
  rtc::SampleCounter freezes_durations_;
  rtc::SampleCounter pauses_durations_;
  rtc::SampleCounter smooth_playback_durations_;
  int64_t time_in_resolution_ms_[3] = {0, 0, 0};
  Resolution current_resolution_ = kLow;
  int num_resolution_downgrades_ = 0;
  int64_t time_in_blocky_video_ms_ = 0;
  const uint8_t content_type_;
  bool is_paused_ = false;
  // RTP timestamps of decoded frames whose QP marks them blocky.
  std::set<uint32_t> blocky_frames_;
};

}  // namespace vrtc

#endif  // VIDEO_VIDEO_QUALITY_OBSERVER_H_
