/*
 * Turns each rendered frame's time and size into running statistics. The gap since the previous
 * frame becomes a freeze when it is far above the recent average, a pause after OnStreamInactive,
 * and otherwise played time split by resolution and blockiness. OnDecodedFrame records the RTP
 * timestamps of high-QP VP8 and VP9 frames, and OnRenderedFrame looks up the frame it renders in
 * that set, so a frame's decode must be reported before its render to count as blocky. The getters
 * read the counters, and UpdateHistograms closes the current smooth stretch, then emits histograms
 * and a text summary.
 */
#include "video/video_quality_observer.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "api/video/video_content_type.h"
#include "rtc_base/logging.h"
#include "rtc_base/strings/string_builder.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

constexpr int kMinFrameSamplesToDetectFreeze = 5;
constexpr int kMinIncreaseForFreezeMs = 150;
constexpr int kAvgInterframeDelaysWindowSizeFrames = 30;
constexpr int64_t kPixelsInHighResolution = 960 * 540;
constexpr int64_t kPixelsInMediumResolution = 640 * 360;
constexpr size_t kReportTextCapacity = 2048;

// Each histogram has 50 buckets; if no histogram comes back, the sample is dropped.
void AddCountsSample(const std::string& name, int min, int max, int sample) {
  MetricsHistogram* histogram = GetCountsHistogram(name, min, max, 50);
  if (histogram != nullptr) histogram->Add(sample);
}

}  // namespace

// Out-of-line definitions of the static constexpr members, which pre-C++17 rules require wherever
// those members are odr-used.
constexpr int VideoQualityObserver::kBlockyQpThresholdVp8;
constexpr int VideoQualityObserver::kBlockyQpThresholdVp9;
constexpr size_t VideoQualityObserver::kMaxBlockyFrames;
constexpr size_t VideoQualityObserver::kBlockyFramesTrim;
constexpr int64_t VideoQualityObserver::kMinFramesDurationForReportMs;

// The moving average keeps the last 30 interframe delays, which sets the freeze threshold.
VideoQualityObserver::VideoQualityObserver(uint8_t content_type)
    : render_interframe_delays_(kAvgInterframeDelaysWindowSizeFrames),
      content_type_(content_type) {}

VideoQualityObserver::~VideoQualityObserver() = default;

void VideoQualityObserver::OnRenderedFrame(const VideoFrame& frame, int64_t now_ms) {
  // The first frame only sets the anchors; there is no earlier frame to measure a delay from.
  if (num_frames_rendered_ == 0) {
    first_frame_rendered_ms_ = now_ms;
    last_unfreeze_time_ms_ = now_ms;
  }
  const auto blocky_frame = blocky_frames_.find(frame.timestamp());

  if (num_frames_rendered_ > 0) {
    const int64_t interframe_delay_ms = now_ms - last_frame_rendered_ms_;
    const double interframe_delay_secs = interframe_delay_ms / 1000.0;
    // Squared delays are summed for every gap, freezes and pauses included, and feed
    // HarmonicFrameRate.
    sum_squared_interframe_delays_secs_ += interframe_delay_secs * interframe_delay_secs;

    // A gap that ends a pause stays out of the moving average, so a long pause cannot raise the
    // freeze threshold for the frames after it.
    if (!is_paused_) {
      render_interframe_delays_.AddSample(static_cast<int>(interframe_delay_ms));
      bool was_freeze = false;
      // Five delays are needed, so the sixth rendered frame is the first that can be a freeze.
      if (render_interframe_delays_.Size() >= kMinFrameSamplesToDetectFreeze) {
        const int64_t avg_interframe_delay = *render_interframe_delays_.GetAverage();
        // The average already includes this delay. After 29 delays of 33 ms and one of 200 ms, it
        // is 1157 / 30 = 38, and the threshold is max(114, 188) = 188, so the 200 ms gap is a
        // freeze.
        was_freeze = interframe_delay_ms >=
                     std::max(3 * avg_interframe_delay, avg_interframe_delay + kMinIncreaseForFreezeMs);
      }
      if (was_freeze) {
        freezes_durations_.Add(static_cast<int>(interframe_delay_ms));
        // The smooth stretch runs from the last unfreeze to the frame before the freeze.
        smooth_playback_durations_.Add(static_cast<int>(last_frame_rendered_ms_ - last_unfreeze_time_ms_));
        last_unfreeze_time_ms_ = now_ms;
      } else {
        // Freezes count in no resolution and in no blockiness.
        time_in_resolution_ms_[current_resolution_] += interframe_delay_ms;
        // current_resolution_ and is_last_frame_blocky_ still describe the previous frame here,
        // because the delay is the time that frame stayed on screen.
        if (is_last_frame_blocky_) time_in_blocky_video_ms_ += interframe_delay_ms;
      }
    }
  }

  if (is_paused_) {
    // A pause ends a smooth stretch, but is neither a freeze nor played time.
    is_paused_ = false;
    // A pause right after a freeze-ending frame adds no zero-length stretch, since both times are
    // then equal.
    if (last_frame_rendered_ms_ > last_unfreeze_time_ms_) {
      smooth_playback_durations_.Add(static_cast<int>(last_frame_rendered_ms_ - last_unfreeze_time_ms_));
    }
    last_unfreeze_time_ms_ = now_ms;
    // A pause flagged before the first frame is cleared without counting, since there is no gap to
    // measure.
    if (num_frames_rendered_ > 0) {
      pauses_durations_.Add(static_cast<int>(now_ms - last_frame_rendered_ms_));
    }
  }

  // A 64-bit product avoids int overflow. For example, 1280x720 = 921600 is high, 640x360 = 230400
  // is medium, and anything under 230400 is low.
  const int64_t pixels = static_cast<int64_t>(frame.width()) * frame.height();
  if (pixels >= kPixelsInHighResolution) {
    current_resolution_ = kHigh;
  } else if (pixels >= kPixelsInMediumResolution) {
    current_resolution_ = kMedium;
  } else {
    current_resolution_ = kLow;
  }
  // Only a strict drop in pixel count is a downswitch; the first frame compares against 0 and
  // never counts.
  if (pixels < last_frame_pixels_) ++num_resolution_downgrades_;
  last_frame_pixels_ = pixels;
  last_frame_rendered_ms_ = now_ms;

  // This frame's blockiness decides whether the time up to the next render counts as blocky.
  is_last_frame_blocky_ = blocky_frame != blocky_frames_.end();
  if (is_last_frame_blocky_) {
    // Older blocky frames were never rendered and never will be.
    blocky_frames_.erase(blocky_frames_.begin(), std::next(blocky_frame));
  }
  ++num_frames_rendered_;
}

void VideoQualityObserver::OnDecodedFrame(const VideoFrame& frame, absl::optional<uint8_t> qp,
                                          VideoCodecType codec) {
  // Without a QP a frame is never marked blocky.
  if (!qp) return;
  int threshold;
  if (codec == kVideoCodecVP8) {
    threshold = kBlockyQpThresholdVp8;
  } else if (codec == kVideoCodecVP9) {
    threshold = kBlockyQpThresholdVp9;
  } else {
    return;  // other codecs' QP scales say nothing comparable
  }
  // Only QPs strictly above the threshold count: on VP8, 70 is not blocky and 71 is.
  if (*qp <= threshold) return;
  // The trim runs only while more than 100 entries are held, so it fires on the 102nd insert and
  // removes the 50 smallest timestamps.
  if (blocky_frames_.size() > kMaxBlockyFrames) {
    RTC_LOG(LS_WARNING) << "Overflow of blocky frames cache.";
    blocky_frames_.erase(blocky_frames_.begin(),
                         std::next(blocky_frames_.begin(), static_cast<long>(kBlockyFramesTrim)));
  }
  blocky_frames_.insert(frame.timestamp());
}

// Only sets the flag; the next OnRenderedFrame reads it and clears it.
void VideoQualityObserver::OnStreamInactive() { is_paused_ = true; }

uint32_t VideoQualityObserver::NumFreezes() const {
  return static_cast<uint32_t>(freezes_durations_.NumSamples());
}

uint32_t VideoQualityObserver::NumPauses() const {
  return static_cast<uint32_t>(pauses_durations_.NumSamples());
}

uint32_t VideoQualityObserver::TotalFreezesDurationMs() const {
  return freezes_durations_.NumSamples() >= 1 ? static_cast<uint32_t>(freezes_durations_.Sum()) : 0;
}

uint32_t VideoQualityObserver::TotalPausesDurationMs() const {
  return pauses_durations_.NumSamples() >= 1 ? static_cast<uint32_t>(pauses_durations_.Sum()) : 0;
}

uint32_t VideoQualityObserver::TotalFramesDurationMs() const {
  // Before any frame both times are -1, which gives 0; one frame alone also gives 0.
  return static_cast<uint32_t>(last_frame_rendered_ms_ - first_frame_rendered_ms_);
}

double VideoQualityObserver::SumSquaredFrameDurationsSec() const {
  return sum_squared_interframe_delays_secs_;
}

std::string VideoQualityObserver::UpdateHistograms() {
  // Without rendered frames, no histogram is touched and no log is written.
  if (num_frames_rendered_ == 0) return std::string();
  // The stretch still playing counts as smooth playback.
  if (last_frame_rendered_ms_ > last_unfreeze_time_ms_) {
    smooth_playback_durations_.Add(static_cast<int>(last_frame_rendered_ms_ - last_unfreeze_time_ms_));
  }

  char buffer[kReportTextCapacity];
  rtc::FixedStringBuilder log_stream(buffer);
  // The content type chooses the metric prefix, so camera and screen figures go to separate
  // histograms.
  const std::string prefix = videocontenttype::IsScreenshare(content_type_)
                                 ? "VRTC.Video.Screenshare"
                                 : "VRTC.Video";
  // Each metric becomes one histogram sample and one "name value" log line, in the order the calls
  // below make them.
  auto report = [&](const char* metric, int max, int64_t value) {
    const std::string name = prefix + metric;
    AddCountsSample(name, 1, max, static_cast<int>(value));
    log_stream << name << " " << static_cast<long long>(value) << "\n";
  };

  if (smooth_playback_durations_.NumSamples() > 0) {
    report(".MeanTimeBetweenFreezesMs", 100000, *smooth_playback_durations_.Avg());
  }
  if (freezes_durations_.NumSamples() > 0) {
    report(".MeanFreezeDurationMs", 100000, *freezes_durations_.Avg());
  }
  const int64_t video_duration_ms = last_frame_rendered_ms_ - first_frame_rendered_ms_;
  // Below 3000 ms of playback, only the two means are reported.
  if (video_duration_ms >= kMinFramesDurationForReportMs) {
    // Integer division truncates: 2000 blocky ms out of 3000 gives 66.
    report(".TimeInHdPercentage", 100, time_in_resolution_ms_[kHigh] * 100 / video_duration_ms);
    report(".TimeInBlockyVideoPercentage", 100, time_in_blocky_video_ms_ * 100 / video_duration_ms);
    // One downswitch over 3960 ms gives 60000 / 3960 = 15 per minute.
    report(".NumberResolutionDownswitchesPerMinute", 100,
           num_resolution_downgrades_ * int64_t{60000} / video_duration_ms);
    report(".NumberFreezesPerMinute", 100,
           freezes_durations_.NumSamples() * 60000 / video_duration_ms);
    // The guard avoids dividing by zero when every measured delay was 0 ms.
    if (sum_squared_interframe_delays_secs_ > 0.0) {
      // Duration over the sum of squared delays. For example, 100 gaps of 0.04 s give 4000 ms /
      // (1000 x 0.16) = 25.
      report(".HarmonicFrameRate", 100,
             static_cast<int64_t>(std::round(video_duration_ms /
                                             (1000.0 * sum_squared_interframe_delays_secs_))));
    }
  }
  const std::string text = log_stream.str();
  RTC_LOG(LS_INFO) << text;
  return text;
}

}  // namespace vrtc
