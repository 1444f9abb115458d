/*
 * Measures speech loudness against a target level for the analog gain controller. Process feeds
 * each chunk to the voice activity detector and adds its per-chunk RMS and voice-probability pairs
 * to a loudness histogram. GetLevelErrorDb answers only after 100 updates with enough voiced
 * content. It converts the histogram's RMS and the target to the same loudness scale, returns the
 * rounded dB difference and resets the histogram, so each answer comes from fresh data.
 */
#include "modules/audio_processing/agc/agc.h"

#include <cmath>
#include <vector>

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kAgcDefaultTargetDbfs = -18;
constexpr int kAgcHistogramWindow = 100;
// Voiced content (sum of voice probabilities) needed for an answer.
constexpr double kAgcMinVoicedContent = 30.0;
// Natural-log loudness scales: 13.4 and 20 over ln(10).
constexpr double kLinearToLoudness = 5.8195460575138;
constexpr double kLoudnessToDbScale = 8.6858896380803;

double RmsToLoudness(double rms) {
  // log(0) would be minus infinity, so a zero RMS maps to a fixed loudness of -15.
  if (rms == 0.0) return -15.0;
  return std::log(rms) * kLinearToLoudness;
}

// Divides out kLinearToLoudness and applies 20/ln(10), so a loudness difference becomes 20·log10
// of an RMS ratio, in dB.
double LoudnessToDb(double loudness) { return loudness * kLoudnessToDbScale / kLinearToLoudness; }

// Places 0 dBFS at 90 dB. The default -18 dBFS becomes 72 × 13.4 / 20 = 48.24.
double DbfsToLoudness(double dbfs) { return (dbfs + 90.0) * kLinearToLoudness / kLoudnessToDbScale; }

}  // namespace

Agc::Agc()
    : target_loudness_(DbfsToLoudness(kAgcDefaultTargetDbfs)),
      target_dbfs_(kAgcDefaultTargetDbfs),
      histogram_(LoudnessHistogram::Create(kAgcHistogramWindow)),
      voice_detector_(std::make_unique<VoiceActivityDetector>()) {}

Agc::~Agc() = default;

void Agc::Process(absl::Span<const int16_t> audio) {
  // The chunk holds 10 ms, so its rate is 100 × its length; for example, 160 samples give 16000
  // Hz.
  voice_detector_->ProcessChunk(audio.data(), audio.size(), static_cast<int>(audio.size()) * 100);
  const std::vector<double>& rms = voice_detector_->chunkwise_rms();
  const std::vector<double>& probabilities = voice_detector_->chunkwise_voice_probabilities();
  // The loop stops at the shorter of the two vectors.
  for (size_t i = 0; i < rms.size() && i < probabilities.size(); ++i) {
    histogram_->Update(rms[i], probabilities[i]);
  }
}

bool Agc::GetLevelErrorDb(int* error) {
  if (error == nullptr) return false;
  if (histogram_->num_updates() < kAgcHistogramWindow) return false;
  if (histogram_->AudioContent() < kAgcMinVoicedContent) return false;
  // Adding 0.5 and then flooring rounds halves upward: 3.5 dB gives 4 and -3.5 gives -3.
  const double loudness = RmsToLoudness(histogram_->CurrentRms());
  *error = static_cast<int>(std::floor(LoudnessToDb(target_loudness_ - loudness) + 0.5));
  histogram_->Reset();
  return true;
}

void Agc::Reset() { histogram_->Reset(); }

int Agc::set_target_level_dbfs(int level) {
  // For example, -18 is accepted, while 0, -100 and any positive level return -1.
  if (level >= 0 || level <= -100) return -1;
  target_dbfs_ = level;
  target_loudness_ = DbfsToLoudness(level);
  return 0;
}

float Agc::voice_probability() const { return voice_detector_->last_voice_probability(); }

}  // namespace ovelo
}  // namespace vrtc
