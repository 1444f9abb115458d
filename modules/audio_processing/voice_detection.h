// vrtc::VoiceDetection: the processing module's voice activity decision
// for one capture chunk, from the lowest band of all channels mixed to one
// 16-bit channel and classified by the fixed-point detector.
//
//   vrtc::VoiceDetection vad(16000, vrtc::VoiceDetection::kLowLikelihood);
//   bool voice = vad.ProcessCaptureAudio(capture_buffer);
#ifndef MODULES_AUDIO_PROCESSING_VOICE_DETECTION_H_
#define MODULES_AUDIO_PROCESSING_VOICE_DETECTION_H_

#include <cstddef>
#include <memory>

#include "modules/audio_processing/audio_buffer.h"

struct VadInstT_;

namespace vrtc {

class VoiceDetection {
 public:
  // How readily a chunk counts as voice; higher likelihoods select less
  // aggressive detector modes.
  enum Likelihood {
    kVeryLowLikelihood = 0,
    kLowLikelihood = 1,
    kModerateLikelihood = 2,
    kHighLikelihood = 3,
  };

  // `sample_rate_hz`: the rate of the buffer's band 0.
  VoiceDetection(int sample_rate_hz, Likelihood likelihood);
  ~VoiceDetection();
  VoiceDetection(const VoiceDetection&) = delete;
  VoiceDetection& operator=(const VoiceDetection&) = delete;

  // True for voice, and for a chunk the detector cannot classify.
  bool ProcessCaptureAudio(const AudioBuffer& audio);

  Likelihood likelihood() const { return likelihood_; }

 private:
  struct VadDeleter {
    void operator()(VadInstT_* vad) const;
  };

  const int sample_rate_hz_;
  const size_t frame_size_samples_;
  const Likelihood likelihood_;
  std::unique_ptr<VadInstT_, VadDeleter> vad_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_VOICE_DETECTION_H_
