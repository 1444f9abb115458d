/*
 * Steers the microphone volume and the digital gain control's compression from the analyser's
 * loudness error, and lowers the volume when the capture clips. AnalyzeClipping cuts the volume
 * and its ceiling on full-scale samples; ProcessCapture feeds the analyser, UpdateGain splits each
 * answer between a compression target and a volume step, and UpdateCompressor walks the applied
 * compression toward that target. A volume reading far from the last set level is taken as a user
 * change. Initialize must run first, and a mute skips both entry points.
 */
#include "modules/audio_processing/agc/agc_manager_direct.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "modules/audio_processing/agc/internal/gain_map.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// A chunk counts as clipped only above a 0.1 share of full-scale samples; each response cuts the
// volume by 15.
constexpr int kClippedLevelStep = 15;
constexpr float kClippedRatioThreshold = 0.1f;
constexpr int kMaxResidualGainChange = 15;
constexpr int kMinCompressionGain = 2;
constexpr int kMaxCompressionGain = 12;
constexpr int kDefaultCompressionGain = 7;
// At 0.05 dB per call, one whole dB takes 20 calls.
constexpr float kCompressionGainStep = 0.05f;
// Extra compression allowed as the maximum level is lowered by clipping.
constexpr int kSurplusCompressionGain = 6;
// A user volume change larger than this is not the manager's own rounding.
constexpr int kLevelQuantizationSlack = 25;
constexpr int kHistogramIntervalCalls = 100;
// Samples past this cap are neither analysed nor rounded in place.
constexpr size_t kMaxSamples = 7680;
constexpr char kMinMicLevelTrial[] = "VRTC-Audio-AgcMinMicLevelExperiment";

int GetMinMicLevel(const AgcTrialLookup& lookup) {
  RTC_LOG(LS_INFO) << "[agc] GetMinMicLevel";
  const std::string value = lookup ? lookup(kMinMicLevelTrial) : std::string();
  // The value must start with "Enabled"; anything else, including the empty string from an empty
  // lookup, gives the default.
  if (value.rfind("Enabled", 0) != 0) {
    RTC_LOG(LS_INFO) << "[agc] Using default min mic level: "
                     << AgcManagerDirect::kDefaultMinMicLevel;
    return AgcManagerDirect::kDefaultMinMicLevel;
  }
  int min_mic_level = -1;
  // "Enabled-80" yields 80; a bare "Enabled" or a level outside 0..255 is logged and ignored.
  if (std::sscanf(value.c_str(), "Enabled-%d", &min_mic_level) == 1 && min_mic_level >= 0 &&
      min_mic_level <= AgcManagerDirect::kMaxMicLevel) {
    RTC_LOG(LS_INFO) << "[agc] Experimental min mic level: " << min_mic_level;
    return min_mic_level;
  }
  RTC_LOG(LS_WARNING) << "[agc] Invalid parameter for " << kMinMicLevelTrial << ", ignored.";
  return AgcManagerDirect::kDefaultMinMicLevel;
}

// The first level from `level` on whose map gain differs by `gain_error`,
// within [min_mic_level, 255].
int LevelFromGainError(int gain_error, int level, int min_mic_level) {
  int new_level = level;
  // Upward it stops at the first level whose map gain is at least gain_error higher, or at 255;
  // downward at the first no more than gain_error lower, or at min_mic_level. A level already
  // below min_mic_level never moves down.
  if (gain_error > 0) {
    while (new_level < AgcManagerDirect::kMaxMicLevel &&
           kGainMap[new_level] - kGainMap[level] < gain_error) {
      ++new_level;
    }
  } else {
    while (new_level > min_mic_level && kGainMap[new_level] - kGainMap[level] > gain_error) {
      --new_level;
    }
  }
  return new_level;
}

// Rounds int16-range floats to int16 (half away from zero, clamped).
size_t ToInt16(const float* in, size_t length, int16_t* out) {
  const size_t count = std::min(length, kMaxSamples);
  for (size_t i = 0; i < count; i++) {
    const float v = std::min(32767.0f, std::max(-32768.0f, in[i]));
    // Adding half with the value's sign before truncation rounds halves away from zero: 2.5 gives
    // 3, -2.5 gives -3, 1.4 gives 1.
    out[i] = static_cast<int16_t>(v + std::copysign(0.5f, v));
  }
  return count;
}

// Process-wide histograms, looked up once and published for every caller.
void RecordCounts(std::atomic<MetricsHistogram*>* cache, const char* name, int min, int max,
                  int buckets, int sample) {
  // The first thread to publish wins the compare-exchange and a loser adopts the published
  // pointer; when metrics give no histogram nothing is cached and the lookup repeats next call.
  MetricsHistogram* histogram = cache->load(std::memory_order_acquire);
  if (histogram == nullptr) {
    histogram = GetCountsHistogram(name, min, max, buckets);
    if (histogram == nullptr) return;  // Metrics are off.
    MetricsHistogram* expected = nullptr;
    if (!cache->compare_exchange_strong(expected, histogram, std::memory_order_acq_rel))
      histogram = expected;
  }
  histogram->Add(sample);
}

void RecordBoolean(std::atomic<MetricsHistogram*>* cache, const char* name, bool sample) {
  MetricsHistogram* histogram = cache->load(std::memory_order_acquire);
  if (histogram == nullptr) {
    histogram = GetEnumerationHistogram(name, 2);
    if (histogram == nullptr) return;
    MetricsHistogram* expected = nullptr;
    if (!cache->compare_exchange_strong(expected, histogram, std::memory_order_acq_rel))
      histogram = expected;
  }
  histogram->Add(sample ? 1 : 0);
}

std::atomic<MetricsHistogram*> g_clipping_allowed{nullptr};
std::atomic<MetricsHistogram*> g_set_level{nullptr};
std::atomic<MetricsHistogram*> g_gain_applied{nullptr};
std::atomic<MetricsHistogram*> g_gain_updated{nullptr};

}  // namespace

AgcTrialLookup DefaultAgcTrialLookup() {
  return [](const std::string& name) { return FindFieldTrial(name); };
}

AgcManagerDirect::AgcManagerDirect(GainControl* gctrl, VolumeCallbacks* volume_callbacks,
                                   int startup_min_level, int clipped_level_min,
                                   bool use_agc2_level_estimation, bool disable_digital_adaptive,
                                   const AgcTrialLookup& trial_lookup)
    : AgcManagerDirect(use_agc2_level_estimation
                           ? std::unique_ptr<Agc>(new AdaptiveModeLevelEstimatorAgc())
                           : std::unique_ptr<Agc>(new Agc()),
                       gctrl, volume_callbacks, startup_min_level, clipped_level_min,
                       disable_digital_adaptive, trial_lookup) {}

// The startup minimum is clamped into [min_mic_level_, 255]: 0 with the default minimum becomes
// 12. Initialize overwrites the gain fields set here.
AgcManagerDirect::AgcManagerDirect(std::unique_ptr<Agc> agc, GainControl* gctrl,
                                   VolumeCallbacks* volume_callbacks, int startup_min_level,
                                   int clipped_level_min, bool disable_digital_adaptive,
                                   const AgcTrialLookup& trial_lookup)
    : agc_(std::move(agc)),
      gctrl_(gctrl),
      volume_callbacks_(volume_callbacks),
      max_compression_gain_(kMaxCompressionGain),
      target_compression_(kDefaultCompressionGain),
      compression_(kDefaultCompressionGain),
      compression_accumulator_(static_cast<float>(kDefaultCompressionGain)),
      min_mic_level_(GetMinMicLevel(trial_lookup)),
      disable_digital_adaptive_(disable_digital_adaptive),
      startup_min_level_(std::min(kMaxMicLevel, std::max(min_mic_level_, startup_min_level))),
      clipped_level_min_(clipped_level_min) {}

AgcManagerDirect::~AgcManagerDirect() = default;

int AgcManagerDirect::Initialize() {
  max_level_ = kMaxMicLevel;
  max_compression_gain_ = kMaxCompressionGain;
  // With digital adaptive gain disabled, compression stays 0 because UpdateCompressor never runs.
  target_compression_ = disable_digital_adaptive_ ? 0 : kDefaultCompressionGain;
  compression_ = target_compression_;
  compression_accumulator_ = static_cast<float>(compression_);
  capture_muted_ = false;
  // Level, startup state and the clipping wait are left as they are.
  check_volume_on_next_process_ = true;

  // Setup stops at the first refusal, leaving later settings unapplied.
  if (gctrl_->set_mode(GainControl::kFixedDigital) != 0) {
    RTC_LOG(LS_ERROR) << "set_mode(GainControl::kFixedDigital) failed.";
    return -1;
  }
  const int target_level_dbfs = disable_digital_adaptive_ ? 0 : 2;
  if (gctrl_->set_target_level_dbfs(target_level_dbfs) != 0) {
    RTC_LOG(LS_ERROR) << "set_target_level_dbfs() failed.";
    return -1;
  }
  const int compression_gain_db = disable_digital_adaptive_ ? 0 : kDefaultCompressionGain;
  if (gctrl_->set_compression_gain_db(compression_gain_db) != 0) {
    RTC_LOG(LS_ERROR) << "set_compression_gain_db() failed.";
    return -1;
  }
  if (gctrl_->enable_limiter(!disable_digital_adaptive_) != 0) {
    RTC_LOG(LS_ERROR) << "enable_limiter() failed.";
    return -1;
  }
  return 0;
}

void AgcManagerDirect::AnalyzeClipping(float* audio, int num_channels,
                                       size_t samples_per_channel) {
  if (capture_muted_) return;
  // After a clipping response the next 300 calls are skipped; the counter starts at 300 so the
  // first call is analysed. The wait also runs out on calls without audio.
  if (frames_since_clipped_ < kClippedWaitFrames) {
    ++frames_since_clipped_;
    return;
  }
  // Without audio there is nothing to measure.
  if (audio == nullptr || num_channels <= 0) return;
  int16_t buffer[kMaxSamples];
  const size_t length =
      ToInt16(audio, static_cast<size_t>(num_channels) * samples_per_channel, buffer);

  const float clipped_ratio = agc_->ClippedRatio(buffer, length);
  // Example: 49 of 480 samples at full scale give 0.102 and trigger; 48 give exactly 0.1 and do
  // not.
  if (clipped_ratio > kClippedRatioThreshold) {
    SetMaxLevel(std::max(clipped_level_min_, max_level_ - kClippedLevelStep));
    RecordBoolean(&g_clipping_allowed, "VRTC.Audio.AgcClippingAdjustmentAllowed",
                  level_ - kClippedLevelStep >= clipped_level_min_);
    // Resetting the analyser keeps loudness measured before the cut from driving the volume back
    // up.
    if (level_ > clipped_level_min_) {
      SetLevel(std::max(clipped_level_min_, level_ - kClippedLevelStep));
      agc_->Reset();
    }
    frames_since_clipped_ = 0;
  }
  // Rounded values are written back whether or not clipping was found.
  for (size_t i = 0; i < length; i++) audio[i] = buffer[i];
}

void AgcManagerDirect::ProcessCapture(const float* audio, size_t length, int sample_rate_hz) {
  if (capture_muted_) return;
  if (check_volume_on_next_process_) {
    check_volume_on_next_process_ = false;
    CheckVolumeAndReset();
  }
  // Without audio the analyser has nothing to take in; the gains still move
  // on what it has.
  if (audio != nullptr) {
    int16_t buffer[kMaxSamples];
    const size_t count = ToInt16(audio, length, buffer);
    agc_->Process(buffer, count, sample_rate_hz);
  }
  // UpdateGain may set a new compression target that UpdateCompressor starts stepping toward in
  // the same call.
  UpdateGain();
  if (!disable_digital_adaptive_) UpdateCompressor();
}

void AgcManagerDirect::SetCaptureMuted(bool muted) {
  if (capture_muted_ == muted) return;
  capture_muted_ = muted;
  if (!muted) check_volume_on_next_process_ = true;  // The user may have moved it.
}

void AgcManagerDirect::SetLevel(int new_level) {
  const int voe_level = volume_callbacks_->GetMicVolume();
  if (voe_level == 0) return;  // No information.
  if (voe_level > kMaxMicLevel) {
    RTC_LOG(LS_ERROR) << "VolumeCallbacks returned an invalid level=" << voe_level;
    return;
  }
  // Example: level_ 100 and a reading of 130 differ by 30, more than 25, so 130 is adopted and the
  // request dropped; a reading of 120 lets the request through.
  if (voe_level > level_ + kLevelQuantizationSlack ||
      voe_level < level_ - kLevelQuantizationSlack) {
    // The user moved the volume: take it as the new starting point.
    level_ = voe_level;
    if (level_ > max_level_) SetMaxLevel(level_);
    agc_->Reset();
    return;
  }
  new_level = std::min(new_level, max_level_);
  if (new_level == level_) return;
  volume_callbacks_->SetMicVolume(new_level);
  level_ = new_level;
}

// The compression ceiling grows from 12 by up to 6 as the volume ceiling falls toward
// clipped_level_min_. With clipped_level_min_ 70: ceiling 240 gives 15/185 * 6 = 0.49, rounding to
// 0, so 12; ceiling 135 gives 3.89, so 16; ceiling 70 gives 18.
void AgcManagerDirect::SetMaxLevel(int level) {
  max_level_ = level;
  // Lower maximum levels leave room for more digital compression.
  const float scale = static_cast<float>(kMaxMicLevel - max_level_) /
                      static_cast<float>(kMaxMicLevel - clipped_level_min_);
  max_compression_gain_ =
      kMaxCompressionGain + static_cast<int>(std::floor(scale * kSurplusCompressionGain + 0.5f));
}

int AgcManagerDirect::CheckVolumeAndReset() {
  int level = volume_callbacks_->GetMicVolume();
  // After startup a zero reading is ignored without a reset; during startup it is raised to the
  // startup minimum like any low reading.
  if (level == 0 && !startup_) return 0;
  if (level > kMaxMicLevel) {
    RTC_LOG(LS_ERROR) << "[agc] VolumeCallbacks returned an invalid level=" << level;
    return -1;
  }
  // Example: a startup reading of 5 with a minimum of 12 is raised to 12 and written back; later
  // checks enforce only min_mic_level_.
  const int minimum = startup_ ? startup_min_level_ : min_mic_level_;
  if (level < minimum) {
    level = minimum;
    volume_callbacks_->SetMicVolume(level);
  }
  agc_->Reset();
  level_ = level;
  // An invalid reading returns earlier and leaves startup_ set, so a later check still uses the
  // startup minimum.
  startup_ = false;
  return 0;
}

void AgcManagerDirect::UpdateGain() {
  int rms_error = 0;
  if (!agc_->GetRmsErrorDb(&rms_error)) return;
  // Part of the error goes to the compressor, which always takes at least
  // the minimum gain.
  rms_error += kMinCompressionGain;
  // Example with ceiling 12: an error of 10 becomes 12, all compression, no volume move; 20
  // becomes 22, compression 12 and a 10 dB step; -30 becomes -28, compression 2 and a step of -30
  // clamped to -15.
  const int raw_compression =
      std::max(std::min(rms_error, max_compression_gain_), kMinCompressionGain);
  // The target moves half the gap per answer, and integer division truncates toward zero, so from
  // 11 toward 12 the step 1 / 2 is 0; this case jumps to the end. From 7 toward 12: 9, 10, 11,
  // then 12.
  if ((raw_compression == max_compression_gain_ &&
       target_compression_ == max_compression_gain_ - 1) ||
      (raw_compression == kMinCompressionGain && target_compression_ == kMinCompressionGain + 1)) {
    // Halving would never reach the end points.
    target_compression_ = raw_compression;
  } else {
    target_compression_ += (raw_compression - target_compression_) / 2;
  }
  // The volume takes only the part beyond the clamped compression, not the gap to the moving
  // target.
  const int residual_gain = std::min(std::max(rms_error - raw_compression, -kMaxResidualGainChange),
                                     kMaxResidualGainChange);
  if (residual_gain == 0) return;
  const int old_level = level_;
  SetLevel(LevelFromGainError(residual_gain, level_, min_mic_level_));
  // A changed level, whether set or adopted from a user change, is logged and the analyser reset
  // so its next answer measures at the new volume.
  if (old_level != level_) {
    RecordCounts(&g_set_level, "VRTC.Audio.AgcSetLevel", 1, kMaxMicLevel, 50, level_);
    agc_->Reset();
  }
}

void AgcManagerDirect::UpdateCompressor() {
  calls_since_last_gain_log_++;
  if (calls_since_last_gain_log_ == kHistogramIntervalCalls) {
    calls_since_last_gain_log_ = 0;
    RecordCounts(&g_gain_applied, "VRTC.Audio.Agc.DigitalGainApplied", 0, kMaxCompressionGain,
                 kMaxCompressionGain + 1, compression_);
  }
  if (compression_ == target_compression_) return;
  // Small steps, applied only near whole dB, keep the gain change inaudible.
  if (target_compression_ > compression_) {
    compression_accumulator_ += kCompressionGainStep;
  } else {
    compression_accumulator_ -= kCompressionGainStep;
  }
  const int nearest = static_cast<int>(std::floor(compression_accumulator_ + 0.5f));
  int new_compression = compression_;
  // An integer is taken only when the accumulator is within 0.025 of it: from 7 toward 9 it
  // reaches 8 after 20 calls. Snapping the accumulator back to the integer keeps float error from
  // building up.
  if (std::fabs(compression_accumulator_ - nearest) < kCompressionGainStep / 2) {
    new_compression = nearest;
  }
  if (new_compression == compression_) return;
  RecordCounts(&g_gain_updated, "VRTC.Audio.Agc.DigitalGainUpdated", 0, kMaxCompressionGain,
               kMaxCompressionGain + 1, new_compression);
  compression_ = new_compression;
  compression_accumulator_ = static_cast<float>(new_compression);
  // compression_ keeps the new value even when the gain control refuses it.
  if (gctrl_->set_compression_gain_db(compression_) != 0) {
    RTC_LOG(LS_ERROR) << "set_compression_gain_db(" << compression_ << ") failed.";
  }
}

}  // namespace vrtc
