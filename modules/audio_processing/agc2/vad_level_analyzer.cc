#include "modules/audio_processing/agc2/vad_level_analyzer.h"

#include <algorithm>
#include <cmath>

#include "common_audio/resampler/push_sinc_resampler.h"
#include "modules/audio_processing/agc2/noise_level_estimator.h"

namespace vrtc {

VadLevelAnalyzer::VadLevelAnalyzer() = default;
VadLevelAnalyzer::~VadLevelAnalyzer() = default;

// A mono float push resampler over PushSincResampler, set up again only when
// the input length (rate) changes.
void VadLevelAnalyzer::ResampleTo24kHz(const float* in, size_t length, float* out240) {
  if (length == static_cast<size_t>(rnn_vad::kFrameSize10ms24kHz)) {
    std::copy(in, in + length, out240);
    return;
  }
  if (!resampler_ || resampler_input_length_ != length) {
    resampler_ = std::make_unique<PushSincResampler>(length, rnn_vad::kFrameSize10ms24kHz);
    resampler_input_length_ = length;
  }
  resampler_->Resample(in, length, out240, rnn_vad::kFrameSize10ms24kHz);
}

VadLevelAnalyzer::Result VadLevelAnalyzer::AnalyzeFrame(AudioFrameView<const float> frame) {
  std::array<float, rnn_vad::kFrameSize10ms24kHz> resampled;
  ResampleTo24kHz(frame.channel(0).data(), frame.samples_per_channel(), resampled.data());
  const bool is_silence = features_extractor_.CheckSilenceComputeFeatures(resampled.data(), features_.data());
  Result result;
  result.speech_probability = rnn_vad_.ComputeVadProbability(features_.data(), is_silence);
  float sum_sq = 0.0f, peak = 0.0f;
  const float* x = frame.channel(0).data();
  for (size_t i = 0; i < frame.samples_per_channel(); ++i) {
    sum_sq += x[i] * x[i];
    peak = std::max(peak, std::fabs(x[i]));
  }
  result.speech_rms_dbfs = Agc2LinearToDbfs(std::sqrt(sum_sq / frame.samples_per_channel()));
  result.speech_peak_dbfs = Agc2LinearToDbfs(peak);
  return result;
}

}  // namespace vrtc
