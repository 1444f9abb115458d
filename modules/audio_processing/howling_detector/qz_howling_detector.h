// vrtc::QZHowlingDetector: detects acoustic howling (feedback between the
// device's loudspeaker and microphone) in the captured signal.
//
// It looks for narrow spectral peaks that are strong in absolute terms,
// against the average spectrum and against their neighbour bins, whose
// power over the last 8 frames sits in few frames (as when a tone builds
// up), and that keep qualifying over several frames. It reports at most
// once a second. Thresholds come from "howling_config_thresholds".
//
//   vrtc::QZHowlingDetector detector(/*sample_rate_hz=*/16000, /*num_channels=*/1);
//   detector.Enable(true);                       // any thread
//   if (detector.Process(capture_buffer))        // the capture thread
//     observer->OnHowlingDetected(true);
#ifndef MODULES_AUDIO_PROCESSING_HOWLING_DETECTOR_QZ_HOWLING_DETECTOR_H_
#define MODULES_AUDIO_PROCESSING_HOWLING_DETECTOR_QZ_HOWLING_DETECTOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/howling_detector/internal/howling_analysis.h"

namespace vrtc {

class QZHowlingDetector {
 public:
  using Clock = std::function<int64_t()>;

  // `sample_rate_hz`: the rate of the buffer's lowest band; only the first
  // channel is analysed, whatever `num_channels` says. Reads
  // "howling_config_thresholds" through the key-lookup hook. `now_ns`
  // replaces the monotonic clock of the report hold-off (tests).
  QZHowlingDetector(int sample_rate_hz, int num_channels, Clock now_ns = nullptr);
  ~QZHowlingDetector();
  QZHowlingDetector(const QZHowlingDetector&) = delete;
  QZHowlingDetector& operator=(const QZHowlingDetector&) = delete;

  // Switches the detector on or off; either way the analysis starts afresh
  // (carried out by the next Process, so this may come from any thread).
  void Enable(bool enable);
  bool enabled() const { return enabled_.load(std::memory_order_acquire); }

  // Feeds one chunk: the first channel of the lowest band. True when howling
  // is reported for it.
  bool Process(const AudioBuffer& capture);

  const HowlingSettings& settings() const { return settings_; }

 private:
  void ResetAnalysis();

  HowlingSettings settings_;
  HowlingAnalysis analysis_;
  Clock now_ns_;
  std::vector<float> samples_;
  size_t num_samples_ = 0;
  std::vector<float> chunk_;
  int64_t last_report_ns_ = -1;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> reset_requested_{false};
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_HOWLING_DETECTOR_QZ_HOWLING_DETECTOR_H_
