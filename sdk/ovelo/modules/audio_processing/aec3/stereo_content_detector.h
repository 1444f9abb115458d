// vrtc::ovelo::StereoContentDetector: decides, once per 10 ms render frame,
// whether the far end really sends more than one channel (its first two
// channels differ). The echo canceller runs on one render channel while they
// do not, and rebuilds itself for all of them when the content turns
// persistently multichannel.
//
// One differing frame counts as momentary content only; a run of more than
// `hysteresis_seconds` of differing frames makes the content persistent, and
// `timeout_seconds` without any difference ends it again (never, for a
// timeout of 0 or less). Without detection, multichannel render counts as
// persistent from the start.
//
//   vrtc::ovelo::StereoContentDetector detector(/*detect=*/true, /*channels=*/2,
//                                               /*threshold=*/0.f, /*timeout=*/300,
//                                               /*hysteresis=*/2.f);
//   if (detector.Update(frame)) Rebuild(detector.PersistentStereo());
//   bool average_channels = detector.MomentaryStereo();
//
// Usage histograms go to the engine's metrics store when one is installed.
// One thread (the echo canceller's capture thread).
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_STEREO_CONTENT_DETECTOR_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_STEREO_CONTENT_DETECTOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"

namespace vrtc {
namespace ovelo {

class StereoContentDetector {
 public:
  // [band][channel][samples of one 10 ms frame]
  using RenderFrame = std::vector<std::vector<std::vector<float>>>;

  StereoContentDetector(bool detect_stereo_content, size_t num_render_input_channels,
                        float detection_threshold, int timeout_seconds, float hysteresis_seconds);
  ~StereoContentDetector();
  StereoContentDetector(const StereoContentDetector&) = delete;
  StereoContentDetector& operator=(const StereoContentDetector&) = delete;

  // True when the persistent verdict changed with this frame.
  bool Update(const RenderFrame& frame);

  bool PersistentStereo() const { return persistent_stereo_; }
  // Differing channels in the last frame while the content is not persistent.
  bool MomentaryStereo() const { return momentary_stereo_; }

 private:
  // Every 10 s of frames: whether more than half were persistent; at the end
  // of the detector's life (after at least 5 s): whether any ever was.
  class UsageLogger {
   public:
    ~UsageLogger();
    void Update(bool persistent_stereo);

   private:
    int frames_ = 0;
    int persistent_frames_ = 0;
    bool ever_persistent_ = false;
  };

  const bool detect_stereo_content_;
  const float detection_threshold_;
  const absl::optional<int> timeout_frames_;
  const int required_stereo_frames_;
  const std::unique_ptr<UsageLogger> usage_logger_;
  bool persistent_stereo_;
  bool momentary_stereo_ = false;
  uint64_t frames_since_stereo_ = 0;
  uint64_t consecutive_stereo_frames_ = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_STEREO_CONTENT_DETECTOR_H_
