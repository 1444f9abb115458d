/*
 * Turns each 10 ms block of channel 0 into a speech probability and two levels. The block is
 * resampled to 240 samples at 24 kHz and passed to the feature extractor, whose silence flag and
 * features feed the recurrent network. RMS and peak are measured on the original samples at their
 * native rate and converted to dBFS. The resampler, extractor and network all keep state, so each
 * call depends on the blocks before it.
 */
#include "modules/audio_processing/agc2/vad_level_analyzer.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_processing/agc2/noise_level_estimator.h"

namespace vrtc {

VadLevelAnalyzer::VadLevelAnalyzer() = default;
VadLevelAnalyzer::~VadLevelAnalyzer() = default;

void VadLevelAnalyzer::ResampleTo24kHz(const float* in, size_t length, float* out240) {
  // A 10 ms block's length gives its rate; the resampler is set up again
  // only when that changes, and copies a block already at 24 kHz.
  const int rate_hz = static_cast<int>(length * 100);
  // If set-up or resampling fails, the detector gets 240 zeros instead of unwritten samples.
  if (resampler_.InitializeIfNeeded(rate_hz, rnn_vad::kFrameSize10ms24kHz * 100, 1) != 0 ||
      resampler_.Resample(in, length, out240, rnn_vad::kFrameSize10ms24kHz) < 0) {
    std::fill(out240, out240 + rnn_vad::kFrameSize10ms24kHz, 0.0f);
  }
}

VadLevelAnalyzer::Result VadLevelAnalyzer::AnalyzeFrame(AudioFrameView<const float> frame) {
  std::array<float, rnn_vad::kFrameSize10ms24kHz> resampled;
  // Only channel 0 is analysed; any other channels are ignored.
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
  // Levels come from the input block, not the resampled one, so a 441-sample block at 44.1 kHz
  // averages 441 squares.
  result.speech_rms_dbfs = Agc2LinearToDbfs(std::sqrt(sum_sq / frame.samples_per_channel()));
  result.speech_peak_dbfs = Agc2LinearToDbfs(peak);
  return result;
}

}  // namespace vrtc
