// The noise suppression of the processing module: one fixed-point
// suppressor per capture channel, run on the channels' 16-bit bands.
//
//   vrtc::NoiseSuppression ns(/*num_channels=*/1, /*sample_rate_hz=*/48000, /*level=*/2);
//   ns.ProcessCaptureAudio(&capture);   // after band splitting
#ifndef MODULES_AUDIO_PROCESSING_NOISE_SUPPRESSION_H_
#define MODULES_AUDIO_PROCESSING_NOISE_SUPPRESSION_H_

#include <cstddef>
#include <memory>
#include <vector>

namespace vrtc {

class AudioBuffer;

class NoiseSuppression {
 public:
  // `level` 0..3 picks the suppression policy; anything above 3 uses 1.
  NoiseSuppression(size_t num_channels, int sample_rate_hz, int level);
  ~NoiseSuppression();
  NoiseSuppression(const NoiseSuppression&) = delete;
  NoiseSuppression& operator=(const NoiseSuppression&) = delete;

  void ProcessCaptureAudio(AudioBuffer* audio);
  int policy() const { return policy_; }

 private:
  class Suppressor;
  int policy_;
  std::vector<std::unique_ptr<Suppressor>> suppressors_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_NOISE_SUPPRESSION_H_
