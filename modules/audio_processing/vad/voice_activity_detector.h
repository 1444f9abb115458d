// Speech probability and RMS per 10 ms of mono int16 audio, for the level
// analyser of the analog gain control. The audio is resampled to 16 kHz and
// analysed 30 ms at a time, so results appear on every third chunk: an
// energy-based detector's coarse decision is refined by a pitch-based model
// and a running prior.
//
//   vrtc::VoiceActivityDetector vad;
//   vad.ProcessChunk(chunk, 480, 48000);  // 10 ms
//   for (size_t i = 0; i < vad.chunkwise_voice_probabilities().size(); ++i)
//     Use(vad.chunkwise_rms()[i], vad.chunkwise_voice_probabilities()[i]);
#ifndef MODULES_AUDIO_PROCESSING_VAD_VOICE_ACTIVITY_DETECTOR_H_
#define MODULES_AUDIO_PROCESSING_VAD_VOICE_ACTIVITY_DETECTOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/resampler/resampler.h"
#include "modules/audio_processing/vad/pitch_based_vad.h"
#include "modules/audio_processing/vad/standalone_vad.h"
#include "modules/audio_processing/vad/vad_feature_extractor.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class VoiceActivityDetector {
 public:
  VoiceActivityDetector();
  ~VoiceActivityDetector();

  // One 10 ms chunk at a rate the resampler takes to 16 kHz; anything else
  // is fatal.
  void ProcessChunk(const int16_t* audio, size_t length, int sample_rate_hz);

  // The results of the last chunk: three entries on every third chunk, none
  // on the others.
  const std::vector<double>& chunkwise_voice_probabilities() const {
    return chunkwise_voice_probabilities_;
  }
  const std::vector<double>& chunkwise_rms() const { return chunkwise_rms_; }
  float last_voice_probability() const { return last_voice_probability_; }

 private:
  std::vector<double> chunkwise_voice_probabilities_;
  std::vector<double> chunkwise_rms_;
  float last_voice_probability_ = 1.0f;
  Resampler resampler_;
  VadFeatureExtractor audio_processing_;
  std::unique_ptr<StandaloneVad> standalone_vad_;
  PitchBasedVad pitch_based_vad_;
  int16_t resampled_[VadFeatureExtractor::kFrameSamples] = {};
  VadFeatures features_ = {};
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_VAD_VOICE_ACTIVITY_DETECTOR_H_
