/*
 * Each 10 ms chunk is resampled to 16 kHz when needed, then passed to both the standalone detector
 * and the feature extractor. Whenever the extractor completes frames, one RMS and one voice
 * probability is stored per frame. Silent frames get a fixed low probability. Other frames start
 * at a neutral value and are then refined by the standalone detector and the pitch model.
 */
#include "modules/audio_processing/vad/voice_activity_detector.h"

#include <algorithm>

#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {
constexpr int kSampleRateHz = 16000;
constexpr size_t kNumChannels = 1;
// 16000 / 100 = 160 samples, the most one push may write into `resampled_`.
constexpr size_t kLength10Ms = kSampleRateHz / 100;
constexpr double kNeutralProbability = 0.5;
constexpr double kLowProbability = 0.01;
}  // namespace

VoiceActivityDetector::VoiceActivityDetector() : standalone_vad_(StandaloneVad::Create()) {
  RTC_CHECK(standalone_vad_);
}

VoiceActivityDetector::~VoiceActivityDetector() = default;

void VoiceActivityDetector::ProcessChunk(const int16_t* audio, size_t length,
                                         int sample_rate_hz) {
  const int16_t* resampled_ptr = audio;
  if (sample_rate_hz != kSampleRateHz) {
    // A rate pair the resampler cannot set up is fatal rather than skipped.
    RTC_CHECK(resampler_.ResetIfNeeded(sample_rate_hz, kSampleRateHz, kNumChannels) == 0);
    size_t resampled_length = 0;
    // A refused push leaves no samples, which the check below rejects.
    if (resampler_.Push(audio, length, resampled_, kLength10Ms, resampled_length) != 0)
      resampled_length = 0;
    length = resampled_length;
    resampled_ptr = resampled_;
  }
  RTC_CHECK(standalone_vad_->AddAudio(resampled_ptr, length) == 0);

  audio_processing_.ExtractFeatures(resampled_ptr, length, &features_);

  // Both vectors are resized to the frame count, so they are empty on chunks that complete no
  // frame.
  chunkwise_voice_probabilities_.resize(features_.num_frames);
  chunkwise_rms_.resize(features_.num_frames);
  std::copy(features_.rms, features_.rms + chunkwise_rms_.size(), chunkwise_rms_.begin());
  // With no frame, `last_voice_probability_` keeps its previous value, which is 1.0 until the
  // first frame.
  if (features_.num_frames == 0) return;
  if (features_.silence) {
    std::fill(chunkwise_voice_probabilities_.begin(), chunkwise_voice_probabilities_.end(),
              kLowProbability);
  } else {
    std::fill(chunkwise_voice_probabilities_.begin(), chunkwise_voice_probabilities_.end(),
              kNeutralProbability);
    // Both stages write into the same array in this order, so the pitch model receives the
    // standalone detector's values.
    RTC_CHECK(standalone_vad_->GetActivity(&chunkwise_voice_probabilities_[0],
                                           chunkwise_voice_probabilities_.size()) >= 0);
    RTC_CHECK(pitch_based_vad_.VoicingProbability(
                  features_, &chunkwise_voice_probabilities_[0]) >= 0);
  }
  last_voice_probability_ = static_cast<float>(chunkwise_voice_probabilities_.back());
}

}  // namespace vrtc
