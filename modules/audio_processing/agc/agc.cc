/*
 * Measures near-end speech loudness and reports, in whole dB, how far it lies from a target level.
 * Agc passes each chunk to the pitch-based detector and adds each per-chunk RMS and voice
 * probability to a loudness histogram; after each answer the histogram is cleared, so consecutive
 * answers never share audio. AdaptiveModeLevelEstimatorAgc instead answers from the AGC2 speech
 * level estimator once enough confident speech has been counted.
 */
#include "modules/audio_processing/agc/agc.h"

#include <cmath>
#include <vector>

#include "modules/audio_processing/include/audio_frame_view.h"

namespace vrtc {
namespace {

constexpr int kDefaultLevelDbfs = -18;
constexpr int kNumAnalysisFrames = 100;
constexpr double kActivityThreshold = 0.3;
// Natural-log loudness scales: 13.4 and 20 over ln(10).
constexpr double kLinear2LoudnessScale = 5.8195460575138;
constexpr double kLoudness2DbScale = 8.6858896380803;
constexpr float kSpeechProbabilityThreshold = 0.9f;
constexpr int kTimeUntilConfidentMs = 700;

// Loudness is 13.4 times log10 of the RMS; silence maps to -15 rather than the minus infinity the
// log would give.
double Linear2Loudness(double rms) {
  if (rms == 0.0) return -15.0;
  return kLinear2LoudnessScale * std::log(rms);
}

double Loudness2Db(double loudness) {
  return loudness * kLoudness2DbScale / kLinear2LoudnessScale;
}

// dBFS is shifted by 90 to dB over one int16 step, then scaled to loudness units: -18 dBFS gives
// 72 * 13.4 / 20, about 48.2.
double Dbfs2Loudness(double dbfs) {
  return (dbfs + 90.0) * kLinear2LoudnessScale / kLoudness2DbScale;
}

}  // namespace

Agc::Agc()
    : target_level_loudness_(Dbfs2Loudness(kDefaultLevelDbfs)),
      target_level_dbfs_(kDefaultLevelDbfs),
      histogram_(LoudnessHistogram::Create(kNumAnalysisFrames)) {}

Agc::~Agc() = default;

float Agc::ClippedRatio(const int16_t* audio, size_t length) {
  if (audio == nullptr || length == 0) return 0.0f;
  size_t num_clipped = 0;
  for (size_t i = 0; i < length; i++) {
    if (audio[i] == 32767 || audio[i] == -32768) num_clipped++;
  }
  return static_cast<float>(num_clipped) / length;
}

void Agc::Process(const int16_t* audio, size_t length, int sample_rate_hz) {
  vad_.ProcessChunk(audio, length, sample_rate_hz);
  const std::vector<double>& rms = vad_.chunkwise_rms();
  const std::vector<double>& probabilities = vad_.chunkwise_voice_probabilities();
  for (size_t i = 0; i < rms.size(); i++) histogram_->Update(rms[i], probabilities[i]);
}

bool Agc::GetRmsErrorDb(int* error) {
  if (error == nullptr) return false;
  // No answer before 100 updates, nor while their audio content is under 30 (100 times 0.3).
  if (histogram_->num_updates() < kNumAnalysisFrames) return false;
  if (histogram_->AudioContent() < kNumAnalysisFrames * kActivityThreshold) return false;
  // Example: at the -18 dBFS target and an RMS of 100, loudness is 26.8, and the gap of 21.44
  // converts to 32.0 dB, which rounds half up to 32.
  const double loudness = Linear2Loudness(histogram_->CurrentRms());
  *error = static_cast<int>(std::floor(Loudness2Db(target_level_loudness_ - loudness) + 0.5));
  histogram_->Reset();
  return true;
}

void Agc::Reset() { histogram_->Reset(); }

int Agc::SetTargetLevelDbfs(int level) {
  // Both bounds are exclusive; a refused level leaves the target unchanged.
  if (level >= 0 || level <= -100) return -1;
  target_level_dbfs_ = level;
  target_level_loudness_ = Dbfs2Loudness(level);
  return 0;
}

float Agc::VoiceProbability() const { return vad_.last_voice_probability(); }

AdaptiveModeLevelEstimatorAgc::AdaptiveModeLevelEstimatorAgc() { SetTargetLevelDbfs(-1); }

AdaptiveModeLevelEstimatorAgc::~AdaptiveModeLevelEstimatorAgc() = default;

void AdaptiveModeLevelEstimatorAgc::Process(const int16_t* audio, size_t length,
                                            int /*sample_rate_hz*/) {
  std::vector<float> samples(audio, audio + length);
  const float* channel = samples.data();
  const AudioFrameView<const float> frame(&channel, 1, length);
  const VadLevelAnalyzer::Result voice = agc2_vad_.AnalyzeFrame(frame);
  latest_voice_probability_ = voice.speech_probability;
  // Each call counts as 10 ms whatever its length or rate, and only when the speech probability
  // exceeds 0.9.
  if (latest_voice_probability_ > kSpeechProbabilityThreshold)
    time_in_ms_since_last_estimate_ += 10;
  speech_level_estimator_.UpdateEstimation(voice);
}

bool AdaptiveModeLevelEstimatorAgc::GetRmsErrorDb(int* error) {
  // Strictly more than 700 ms, so at least 71 confident chunks. Example: target -1 and an estimate
  // of -25 give 24.
  if (error == nullptr || time_in_ms_since_last_estimate_ <= kTimeUntilConfidentMs) return false;
  *error = static_cast<int>(std::floor(static_cast<float>(TargetLevelDbfs()) -
                                       speech_level_estimator_.LatestLevelEstimate() + 0.5f));
  time_in_ms_since_last_estimate_ = 0;
  return true;
}

// Only the estimator is cleared; the confident-speech time keeps counting.
void AdaptiveModeLevelEstimatorAgc::Reset() { speech_level_estimator_.Reset(); }

}  // namespace vrtc
