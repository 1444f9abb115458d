/*
 * Decides per render frame whether the first two channels differ by more than a threshold, and
 * turns runs of such frames into a persistent multichannel verdict. Update counts consecutive
 * differing frames and frames since the last one. Persistence starts when the run exceeds the
 * hysteresis length and ends after the timeout. A UsageLogger exists only with detection on and
 * two or more channels; it gets the verdict every frame and writes histograms periodically and on
 * destruction.
 */
#include "modules/audio_processing/aec3/stereo_content_detector.h"

#include <cmath>

#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

// Frames are 10 ms, so 100 per second.
constexpr int kFramesPerSecond = 100;
constexpr int kUsageReportFrames = 1000;
constexpr int kMinimumReportedFrames = 500;

// For example, 3 s gives 300 frames; zero or negative seconds disable the timeout.
absl::optional<int> TimeoutFrames(int timeout_seconds) {
  if (timeout_seconds <= 0)
    return absl::nullopt;
  return timeout_seconds * kFramesPerSecond;
}

// Channels beyond the second are not compared: the canceller's configuration
// only tells mono from multichannel.
bool FirstTwoChannelsDiffer(const StereoContentDetector::RenderFrame& frame, float threshold) {
  // The channel count is read from band 0 only; empty or mono frames never differ.
  if (frame.empty() || frame[0].size() < 2)
    return false;
  for (const auto& band : frame) {
    const std::vector<float>& left = band[0];
    const std::vector<float>& right = band[1];
    for (size_t k = 0; k < left.size() && k < right.size(); ++k) {
      // Strictly greater, so a difference equal to the threshold does not count.
      if (std::fabs(left[k] - right[k]) > threshold)
        return true;
    }
  }
  return false;
}

void ReportBoolean(const char* name, bool value) {
  if (metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetEnumeration(name, 2))
    histogram->Add(value ? 1 : 0);
}

}  // namespace

StereoContentDetector::UsageLogger::~UsageLogger() {
  if (frames_ >= kMinimumReportedFrames) {
    ReportBoolean("VRTC.Audio.EchoCanceller.PersistentMultichannelContentEverDetected",
                  ever_persistent_);
  }
}

void StereoContentDetector::UsageLogger::Update(bool persistent_stereo) {
  ++frames_;
  if (persistent_stereo) {
    ever_persistent_ = true;
    ++persistent_frames_;
  }
  // At frames 1000, 2000 and so on, reports whether at least 500 of the last 1000 were persistent,
  // then restarts the count.
  if (frames_ >= kMinimumReportedFrames && frames_ % kUsageReportFrames == 0) {
    ReportBoolean("VRTC.Audio.EchoCanceller.ProcessingPersistentMultichannelContent",
                  persistent_frames_ >= kMinimumReportedFrames);
    persistent_frames_ = 0;
  }
}

StereoContentDetector::StereoContentDetector(bool detect_stereo_content,
                                             size_t num_render_input_channels,
                                             float detection_threshold, int timeout_seconds,
                                             float hysteresis_seconds)
    : detect_stereo_content_(detect_stereo_content),
      detection_threshold_(detection_threshold),
      timeout_frames_(TimeoutFrames(timeout_seconds)),
      required_stereo_frames_(static_cast<int>(hysteresis_seconds * kFramesPerSecond)),
      usage_logger_(detect_stereo_content && num_render_input_channels >= 2
                        ? std::make_unique<UsageLogger>()
                        : nullptr),
      persistent_stereo_(!detect_stereo_content && num_render_input_channels > 1) {}

StereoContentDetector::~StereoContentDetector() = default;

bool StereoContentDetector::Update(const RenderFrame& frame) {
  if (!detect_stereo_content_)
    return false;
  const bool previous_persistent_stereo = persistent_stereo_;
  const bool stereo = FirstTwoChannelsDiffer(frame, detection_threshold_);
  consecutive_stereo_frames_ = stereo ? consecutive_stereo_frames_ + 1 : 0;
  frames_since_stereo_ = stereo ? 0 : frames_since_stereo_ + 1;
  // A negative hysteresis makes any frame persistent, as a zero one does
  // after one differing frame.
  if (static_cast<int64_t>(consecutive_stereo_frames_) > required_stereo_frames_)
    persistent_stereo_ = true;
  // With a 1 s timeout, the 100th frame without a difference ends persistence.
  if (timeout_frames_ && frames_since_stereo_ >= static_cast<uint64_t>(*timeout_frames_))
    persistent_stereo_ = false;
  momentary_stereo_ = stereo && !persistent_stereo_;
  if (usage_logger_)
    usage_logger_->Update(persistent_stereo_);
  // Reports only a change of the verdict, not its value.
  return persistent_stereo_ != previous_persistent_stereo;
}

}  // namespace ovelo
}  // namespace vrtc
