// Per 10 ms capture frame: how likely it is speech (the neural voice
// detector on the first channel brought to 24 kHz) and the frame's RMS and
// peak level in dBFS.
//
//   vrtc::VadLevelAnalyzer vad;
//   vrtc::VadLevelAnalyzer::Result r = vad.AnalyzeFrame(frame);   // any 8..48 kHz rate
#ifndef MODULES_AUDIO_PROCESSING_AGC2_VAD_LEVEL_ANALYZER_H_
#define MODULES_AUDIO_PROCESSING_AGC2_VAD_LEVEL_ANALYZER_H_

#include <array>
#include <memory>

#include "common_audio/resampler/push_resampler.h"
#include "modules/audio_processing/agc2/rnn_vad/features.h"
#include "modules/audio_processing/agc2/rnn_vad/rnn.h"
#include "modules/audio_processing/include/audio_frame_view.h"

namespace vrtc {

class VadLevelAnalyzer {
 public:
  struct Result {
    float speech_probability = 0.0f;
    float speech_rms_dbfs = -90.309f;
    float speech_peak_dbfs = -90.309f;
  };
  VadLevelAnalyzer();
  ~VadLevelAnalyzer();
  Result AnalyzeFrame(AudioFrameView<const float> frame);
  const rnn_vad::RnnBasedVad& rnn() const { return rnn_vad_; }

 private:
  // Brings one channel of 10 ms to 240 samples at 24 kHz.
  void ResampleTo24kHz(const float* in, size_t length, float* out240);

  rnn_vad::RnnBasedVad rnn_vad_;
  rnn_vad::FeaturesExtractor features_extractor_;
  PushResampler<float> resampler_;
  std::array<float, rnn_vad::kFeatureVectorSize> features_{};
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_VAD_LEVEL_ANALYZER_H_
