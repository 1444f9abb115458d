/*
 * Runs one 10 ms frame of adaptive gain control. Process takes the VAD result, feeds it to
 * SpeechLevelEstimator, reads the noise level and limiter envelope, and passes all of them to
 * AdaptiveGainApplier in a SignalWithLevels. The estimator averages speech frames only, weighted
 * by probability. Its SaturationProtector adds a margin that tracks how far the delayed speech
 * peak lies above that average. The applier turns the level into a target gain, capped by noise
 * and, until the estimate is confident, by the limiter. It moves toward that target by at most
 * 0.03 dB per frame.
 */
#include "modules/audio_processing/agc2/adaptive_agc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "modules/audio_processing/agc2/agc2_common.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

constexpr float kSpeechProbabilityThreshold = 0.9f;
constexpr float kFullBufferLeakFactor = 0.99916667f;
constexpr float kInitialSpeechLevelDbfs = -30.0f;
constexpr float kHeadroomDbfs = 1.0f;
constexpr float kMaxGainDb = 30.0f;
constexpr float kMaxNoiseLevelDbfs = -50.0f;
constexpr float kLimiterThresholdForGainDbfs = -1.0f;
constexpr float kMaxGainChangePerFrameDb = 0.03f;
constexpr float kInitialAdaptiveGainDb = 8.0f;
constexpr float kInitialGainFactor = 2.5118864f;
constexpr float kDefaultInitialMarginDb = 20.0f;
constexpr float kDefaultExtraMarginDb = 2.0f;
constexpr float kMinMarginDb = 12.0f;
constexpr float kMaxMarginDb = 25.0f;
constexpr float kAttack = 0.99884939f;
constexpr float kAttackNew = 0.0011506081f;
constexpr float kDecay = 0.99976975f;
constexpr float kDecayNew = 0.00023025274f;
constexpr uint64_t kSuperFrameMs = 400;
constexpr char kInitialMarginTrial[] = "VRTC-Audio-Agc2ForceInitialSaturationMargin";
constexpr char kExtraMarginTrial[] = "VRTC-Audio-Agc2ForceExtraSaturationMargin";

// Process-wide, created on first use and published with a compare-and-swap.
MetricsHistogram* CachedHistogram(std::atomic<MetricsHistogram*>* slot, const char* name, int max,
                                  size_t buckets) {
  MetricsHistogram* histogram = slot->load(std::memory_order_acquire);
  if (histogram == nullptr) {
    MetricsHistogram* created = GetCountsHistogram(name, 0, max, buckets);
    MetricsHistogram* expected = nullptr;
    // If another thread published first, the exchange fails and `expected` receives that thread's
    // pointer, which is returned instead of `created`.
    histogram = slot->compare_exchange_strong(expected, created, std::memory_order_acq_rel) ? created : expected;
  }
  return histogram;
}

std::atomic<MetricsHistogram*> gain_histogram{nullptr};
std::atomic<MetricsHistogram*> noise_histogram{nullptr};

}  // namespace

Agc2TrialLookup DefaultAgc2TrialLookup() {
  return [](const std::string& name) { return FindFieldTrial(name); };
}

float Agc2TrialValueOr(const Agc2TrialLookup& lookup, const std::string& name, float min, float max,
                       float fallback) {
  const std::string value = lookup(name);
  // rfind from position 0 matches only a value that starts with "Enabled".
  if (value.rfind("Enabled", 0) != 0) return fallback;
  float parsed = -1.0f;
  // A bare "Enabled", an unparsable number or a value outside the inclusive range falls back. E.g.
  // "Enabled-11" with max 10 gives the fallback.
  if (std::sscanf(value.c_str(), "Enabled-%f", &parsed) == 1 && parsed >= min && parsed <= max) {
    return parsed;
  }
  return fallback;
}

void PeakEnveloper::Process(float frame_peak_dbfs) {
  current_superframe_peak_dbfs_ = std::max(current_superframe_peak_dbfs_, frame_peak_dbfs);
  speech_time_in_estimate_ms_ += 10;
  // Each call counts 10 ms and the counter restarts at 0, so a super-frame closes on every 41st
  // call (410 > 400).
  if (speech_time_in_estimate_ms_ > kSuperFrameMs) {
    speech_time_in_estimate_ms_ = 0;
    // When the buffer is full, the oldest peak is shifted out, so index 0 always holds the oldest
    // of the four kept peaks.
    if (buffered_ == 4) {
      std::memmove(peak_delay_buffer_, peak_delay_buffer_ + 1, 3 * sizeof(float));
      --buffered_;
    }
    peak_delay_buffer_[buffered_++] = current_superframe_peak_dbfs_;
    current_superframe_peak_dbfs_ = -90.0f;
  }
}

float PeakEnveloper::Query() const {
  // Until the first super-frame closes, the running peak stands in.
  return buffered_ == 0 ? current_superframe_peak_dbfs_ : peak_delay_buffer_[0];
}

void PeakEnveloper::Reset() {
  speech_time_in_estimate_ms_ = 0;
  current_superframe_peak_dbfs_ = -90.0f;
  buffered_ = 0;
}

SaturationProtector::SaturationProtector(const Agc2TrialLookup& lookup)
    : SaturationProtector(lookup, Agc2TrialValueOr(lookup, kExtraMarginTrial, 0.0f, 10.0f,
                                                   kDefaultExtraMarginDb)) {}

SaturationProtector::SaturationProtector(const Agc2TrialLookup& lookup, float extra_saturation_margin_db)
    : last_margin_(Agc2TrialValueOr(lookup, kInitialMarginTrial, kMinMarginDb, kMaxMarginDb,
                                    kDefaultInitialMarginDb)),
      extra_saturation_margin_db_(extra_saturation_margin_db) {}

void SaturationProtector::UpdateMargin(const VadLevelAnalyzer::Result& voice, float last_speech_level_estimate) {
  peak_enveloper_.Process(voice.speech_peak_dbfs);
  const float difference = peak_enveloper_.Query() - last_speech_level_estimate;
  // One-pole smoothing toward the peak-to-level gap: each coefficient pair sums to 1. Rising uses
  // the larger weight on the new value (about 0.00115 versus 0.00023), so the margin grows faster
  // than it shrinks.
  if (last_margin_ < difference) {
    last_margin_ = last_margin_ * kAttack + difference * kAttackNew;
  } else {
    last_margin_ = last_margin_ * kDecay + difference * kDecayNew;
  }
  last_margin_ = std::clamp(last_margin_, kMinMarginDb, kMaxMarginDb);
}

SpeechLevelEstimator::SpeechLevelEstimator(const Agc2TrialLookup& lookup)
    : level_estimator_mode_(LevelEstimator::kRms),
      use_saturation_protector_(true),
      saturation_protector_(lookup) {}

SpeechLevelEstimator::SpeechLevelEstimator(LevelEstimator mode, bool use_saturation_protector,
                                           float extra_saturation_margin_db, const Agc2TrialLookup& lookup)
    : level_estimator_mode_(mode),
      use_saturation_protector_(use_saturation_protector),
      saturation_protector_(lookup, extra_saturation_margin_db) {}

void SpeechLevelEstimator::UpdateEstimation(const VadLevelAnalyzer::Result& voice) {
  // Frames below 0.9 change nothing, not even the confidence timer or the peak enveloper.
  if (voice.speech_probability < kSpeechProbabilityThreshold) return;
  float leak = 1.0f;
  // The first 120 accepted frames (1200 ms) add without leak. From the 121st frame, old sums decay
  // each frame, which is also when LevelAnalysisIsConfident turns true.
  if (buffer_size_ms_ > 1199) {
    leak = kFullBufferLeakFactor;
  } else {
    buffer_size_ms_ += 10;
  }
  float level = 0.0f;
  if (level_estimator_mode_ == LevelEstimator::kRms) {
    level = voice.speech_rms_dbfs;
  } else if (level_estimator_mode_ == LevelEstimator::kPeak) {
    level = voice.speech_peak_dbfs;
  }
  estimate_numerator_ = leak * estimate_numerator_ + level * voice.speech_probability;
  estimate_denominator_ = leak * estimate_denominator_ + voice.speech_probability;
  // Once any frame is accepted, the denominator is at least 0.9, so this never divides by zero.
  // The stored value excludes the margins, which are added on read.
  last_estimate_with_offset_dbfs_ = estimate_numerator_ / estimate_denominator_;
  if (use_saturation_protector_) saturation_protector_.UpdateMargin(voice, last_estimate_with_offset_dbfs_);
}

float SpeechLevelEstimator::LatestLevelEstimate() const {
  const float offset = use_saturation_protector_
                           ? saturation_protector_.LastMargin() + saturation_protector_.ExtraMargin()
                           : 0.0f;
  // With default margins and no speech yet: -30 + 20 + 2 = -8 dBFS.
  return std::clamp(last_estimate_with_offset_dbfs_ + offset, -90.0f, 30.0f);
}

void SpeechLevelEstimator::Reset() {
  buffer_size_ms_ = 0;
  last_estimate_with_offset_dbfs_ = kInitialSpeechLevelDbfs;
  estimate_numerator_ = 0.0f;
  estimate_denominator_ = 0.0f;
  // last_margin_ is kept, so the learnt margin survives a reset.
  saturation_protector_.ResetEnveloper();
}

AdaptiveGainApplier::AdaptiveGainApplier()
    : last_gain_db_(kInitialAdaptiveGainDb), gain_applier_(false, kInitialGainFactor) {}

void AdaptiveGainApplier::Process(SignalWithLevels* signal) {
  // Every 100th call logs the gain held before this frame and the noise level as a positive
  // number.
  if (++calls_since_last_gain_log_ == 100) {
    calls_since_last_gain_log_ = 0;
    if (MetricsHistogram* h = CachedHistogram(&gain_histogram, "VRTC.Audio.Agc2.DigitalGainApplied", 30, 31)) {
      h->Add(static_cast<int>(last_gain_db_));
    }
    if (MetricsHistogram* h = CachedHistogram(&noise_histogram, "VRTC.Audio.Agc2.EstimatedNoiseLevel", 100, 101)) {
      h->Add(static_cast<int>(-signal->input_noise_level_dbfs));
    }
  }
  signal->input_level_dbfs = std::min(signal->input_level_dbfs, 0.0f);
  const float level = signal->input_level_dbfs;
  float target = 0.0f;
  // The target raises the level to -1 dBFS and is capped at 30 dB. Level -20 gives 19, any level
  // below -31 gives 30, and -1 or above gives 0.
  if (level < -kHeadroomDbfs - kMaxGainDb) {
    target = kMaxGainDb;
  } else if (level < -kHeadroomDbfs) {
    target = -kHeadroomDbfs - level;
  }
  // This keeps amplified noise at or below -50 dBFS: noise at -60 allows 10 dB, noise at -40 or
  // louder allows 0.
  target = std::min(target, std::max(kMaxNoiseLevelDbfs - signal->input_noise_level_dbfs, 0.0f));
  // While the envelope exceeds -1 dBFS and the estimate is not confident, the gain may not exceed
  // the current gain minus the envelope minus 1 dB. E.g. an envelope of 0 with 8 dB applied caps
  // the gain at 7.
  if (signal->limiter_envelope_dbfs > kLimiterThresholdForGainDbfs && !signal->estimate_is_confident) {
    target = std::min(target, std::max(last_gain_db_ - signal->limiter_envelope_dbfs - 1.0f, 0.0f));
  }
  // The test is strictly above 0.9, so a frame at exactly 0.9 may lower the gain but not raise it.
  gain_increase_allowed_ = signal->vad_result.speech_probability > kSpeechProbabilityThreshold;
  float change = target - last_gain_db_;
  if (!gain_increase_allowed_) change = std::min(change, 0.0f);
  change = std::clamp(change, -kMaxGainChangePerFrameDb, kMaxGainChangePerFrameDb);
  // Set from the new gain before last_gain_db_ is updated, so the factor and the stored dB value
  // stay in step.
  if (change != 0.0f) gain_applier_.SetGainFactor(DbToRatio(last_gain_db_ + change));
  gain_applier_.ApplyGain(signal->float_frame);
  last_gain_db_ += change;
}

AdaptiveAgc2::AdaptiveAgc2() = default;

AdaptiveAgc2::AdaptiveAgc2(SpeechLevelEstimator::LevelEstimator mode, bool use_saturation_protector,
                           float extra_saturation_margin_db)
    : speech_level_estimator_(mode, use_saturation_protector, extra_saturation_margin_db) {}

AdaptiveAgc2::~AdaptiveAgc2() = default;

void AdaptiveAgc2::Process(AudioFrameView<float> frame, float limiter_envelope) {
  SignalWithLevels signal(frame);
  // Order matters: the estimate read two lines later already includes this frame's VAD result.
  signal.vad_result = vad_.AnalyzeFrame(frame);
  speech_level_estimator_.UpdateEstimation(signal.vad_result);
  signal.input_level_dbfs = speech_level_estimator_.LatestLevelEstimate();
  signal.input_noise_level_dbfs = noise_level_estimator_.Analyze(frame);
  // A zero envelope maps to -90 dBFS instead of taking the log of zero.
  signal.limiter_envelope_dbfs = limiter_envelope > 0 ? Agc2LinearToDbfs(limiter_envelope) : -90.0f;
  signal.estimate_is_confident = speech_level_estimator_.LevelAnalysisIsConfident();
  gain_applier_.Process(&signal);
}

}  // namespace vrtc
