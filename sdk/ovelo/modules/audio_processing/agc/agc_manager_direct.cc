/*
 * Runs the analog microphone-volume controller for one or more capture channels. AgcManagerDirect
 * owns one AgcChannelController per channel, each with its own Agc analyser.
 * AnalyzeBeforeProcessing looks for clipping in the full-band samples, measured and optionally
 * predicted, and lowers every channel's volume ceiling and volume. Process then converts band 0 to
 * 16-bit and lets each channel turn its level error into compression-gain and volume changes.
 * AggregateChannelLevels runs before and after each step: it takes the lowest channel
 * recommendation, lifts it to the trial minimum when it is positive, and publishes it only when
 * volume control is enabled. Initialize sets the ceilings and compression that Process relies on.
 */
#include "modules/audio_processing/agc/agc_manager_direct.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>

#include "common_audio/include/audio_util.h"
#include "modules/audio_processing/agc/internal/gain_map.h"
#include "modules/audio_processing/agc2/input_volume_controller.h"
#include "modules/audio_processing/include/audio_frame_view.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

// Analog volumes run from 0 to 255, and UpdateGain indexes kGainMap by volumes in this range.
constexpr int kAgcMaxVolume = 255;
constexpr int kAgcDefaultMinVolume = 12;
// The compression gain chosen from a level error stays within 2 to 12 dB, and the maximum can rise
// above 12 after clipping.
constexpr int kMinCompressionGainDb = 2;
constexpr int kMaxCompressionGainDb = 12;
constexpr int kDefaultCompressionGainDb = 7;
// Clipping may lift the compression ceiling by up to this much.
constexpr int kSurplusCompressionGainDb = 6;
// Limits the part of one level error that the volume must make up to ±15 dB.
constexpr int kMaxResidualGainChangeDb = 15;
// The compressor ramps 0.05 dB per frame, so a 1 dB change takes 20 frames.
constexpr float kCompressionGainStepDb = 0.05f;
// A user move of the volume by more than this is adopted, not fought.
constexpr int kUserVolumeSlack = 25;
// 3000 frames of 10 ms give the 30 s between clipping-rate reports.
constexpr int kClippingStatsFrames = 3000;
// Process converts at most this many band-0 samples per channel.
constexpr size_t kMaxBandSamples = 3840;
constexpr char kMinVolumeTrial[] = "VRTC-Audio-2ndAgcMinMicLevelExperiment";

bool IsValidAgcVolume(int volume) { return volume >= 0 && volume <= kAgcMaxVolume; }

// "Enabled-<n>" as the trial's number, -1 when no number follows. The number
// is read like a decimal integer (leading spaces, a sign) but saturates
// instead of overflowing, so any text costs one pass and gives a defined
// answer.
int ParseMinVolumeTrialNumber(const std::string& value) {
  constexpr char kPrefix[] = "Enabled-";
  constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
  // A value shorter than the prefix also compares unequal and gives -1.
  if (value.compare(0, kPrefixLength, kPrefix) != 0) return -1;
  size_t i = kPrefixLength;
  while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  // Spaces or a sign with no digit after them count as no number.
  if (i >= value.size() || !std::isdigit(static_cast<unsigned char>(value[i]))) return -1;
  // Anything past the valid range stays out of it.
  constexpr int kSaturated = 1000000;
  int number = 0;
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    // Saturates at 1000000. A string of nines reaches it at the seventh digit and stays there, and
    // number × 10 + 9 stays far from int overflow.
    number = std::min(kSaturated, number * 10 + (value[i] - '0'));
  }
  return negative ? -number : number;
}

absl::optional<int> ReadMinVolumeOverride() {
  if (!field_trial::IsEnabled(kMinVolumeTrial)) return absl::nullopt;
  const int min_volume = ParseMinVolumeTrialNumber(FindFieldTrialValue(kMinVolumeTrial));
  // -1 (no number), negative numbers and anything above 255, the saturated value included, all end
  // at the warning with no override.
  if (IsValidAgcVolume(min_volume)) return min_volume;
  RTC_LOG(LS_WARNING) << "[agc] Invalid parameter for " << kMinVolumeTrial << ", ignored.";
  return absl::nullopt;
}

// The volume ceiling after clipping falls towards this; 255 would leave no
// range to scale the compression ceiling over.
int ValidClippingMinVolume(int clipped_level_min) {
  // Accepts 0 to 254. Otherwise it logs and clamps, so 300 becomes 254 and -3 becomes 0.
  if (clipped_level_min >= 0 && clipped_level_min < kAgcMaxVolume) return clipped_level_min;
  RTC_LOG(LS_ERROR) << "[agc] Invalid clipped_level_min " << clipped_level_min << ", using "
                    << std::clamp(clipped_level_min, 0, kAgcMaxVolume - 1);
  return std::clamp(clipped_level_min, 0, kAgcMaxVolume - 1);
}

std::vector<std::unique_ptr<Agc>> MakeAnalysers(int num_channels) {
  std::vector<std::unique_ptr<Agc>> analysers;
  for (int c = 0; c < num_channels; ++c) analysers.push_back(std::make_unique<Agc>());
  return analysers;
}

void LogClippingRate(float max_clipped_ratio) {
  // For example, a ratio of 0.034 is reported as 3%.
  const int rate_percent = static_cast<int>(std::lround(100.0f * max_clipped_ratio));
  RTC_LOG(LS_INFO) << "Input clipping rate: " << rate_percent << "%";
  // Once every 30 s: looked up each time, so a store installed later counts.
  metrics::RtcHistogram* const histogram =
      metrics::HistogramFactoryGetCountsLinear("VRTC.Audio.Agc.InputClippingRate", 0, 100, 50);
  // A null histogram means the rate is only logged.
  if (histogram != nullptr) histogram->Add(rate_percent);
}

}  // namespace

AgcManagerDirect::AgcManagerDirect(int num_capture_channels, const AnalogGainControllerConfig& analog_config)
    : AgcManagerDirect(num_capture_channels, analog_config, MakeAnalysers(num_capture_channels)) {}

// num_channels_ is at least 1, so channel_controllers_[0] always exists for
// AggregateChannelLevels. frames_since_clipping_ starts at the wait count, so clipping can be
// handled on the very first analysed frame.
AgcManagerDirect::AgcManagerDirect(int num_capture_channels, const AnalogGainControllerConfig& analog_config,
                                   std::vector<std::unique_ptr<Agc>> analysers)
    : volume_control_enabled_(analog_config.enabled),
      min_volume_override_(ReadMinVolumeOverride()),
      num_channels_(std::max(1, num_capture_channels)),
      digital_adaptive_off_(!analog_config.enable_digital_adaptive),
      frames_since_clipping_(analog_config.clipped_wait_frames),
      clipping_step_(analog_config.clipped_level_step),
      clipping_threshold_(analog_config.clipped_ratio_threshold),
      clipping_wait_frames_(analog_config.clipped_wait_frames),
      pending_compressions_(num_channels_),
      clipping_predictor_(CreateClippingPredictor(num_channels_, analog_config.clipping_predictor)),
      use_predicted_step_(clipping_predictor_ != nullptr && analog_config.clipping_predictor.use_predicted_step) {
  RTC_LOG(LS_INFO) << "[agc] analog controller enabled: " << (volume_control_enabled_ ? "yes" : "no");
  const int min_volume = min_volume_override_.value_or(kAgcDefaultMinVolume);
  RTC_LOG(LS_INFO) << "[agc] Min mic level: " << min_volume
                   << " (overridden: " << (min_volume_override_ ? "yes" : "no") << ")";
  const int clipping_min_volume = ValidClippingMinVolume(analog_config.clipped_level_min);
  for (int c = 0; c < num_channels_; ++c) {
    // A missing or null analyser for a channel is replaced with a new Agc. Only channel 0 records
    // histograms.
    std::unique_ptr<Agc> agc = c < static_cast<int>(analysers.size()) && analysers[c]
                                   ? std::move(analysers[c])
                                   : std::make_unique<Agc>();
    channel_controllers_.push_back(std::make_unique<AgcChannelController>(
        min_volume_override_, digital_adaptive_off_, std::move(agc), /*reports_histograms=*/c == 0,
        clipping_min_volume));
  }
}

AgcManagerDirect::~AgcManagerDirect() = default;

void AgcManagerDirect::Initialize() {
  for (auto& controller : channel_controllers_) controller->Initialize();
  output_used_ = true;
  // Publishes the controllers' volumes again after their reset.
  AggregateChannelLevels();
  max_clipped_ratio_ = 0.0f;
  clipping_stats_frames_ = 0;
}

void AgcManagerDirect::ConfigureDigitalGainControl(GainControl& gain_control) const {
  if (gain_control.set_mode(GainControl::kFixedDigital) != 0) {
    RTC_LOG(LS_ERROR) << "set_mode(GainControl::kFixedDigital) failed.";
  }
  // With digital adaptive gain off, the fixed digital stage gets target 0, compression 0 and no
  // limiter; otherwise it gets target 2, 7 dB and the limiter. A failing setter is logged and the
  // remaining ones are still applied.
  if (gain_control.set_target_level_dbfs(digital_adaptive_off_ ? 0 : 2) != 0) {
    RTC_LOG(LS_ERROR) << "set_target_level_dbfs() failed.";
  }
  if (gain_control.set_compression_gain_db(digital_adaptive_off_ ? 0 : kDefaultCompressionGainDb) != 0) {
    RTC_LOG(LS_ERROR) << "set_compression_gain_db() failed.";
  }
  if (gain_control.enable_limiter(!digital_adaptive_off_) != 0) {
    RTC_LOG(LS_ERROR) << "enable_limiter() failed.";
  }
}

void AgcManagerDirect::set_stream_analog_level(int volume) {
  // With volume control off, the recommendation just echoes the applied volume; with it on, only
  // AggregateChannelLevels sets recommended_volume_.
  if (!volume_control_enabled_) recommended_volume_ = volume;
  for (auto& controller : channel_controllers_) controller->set_recommended_volume(volume);
  AggregateChannelLevels();
}

void AgcManagerDirect::AnalyzeBeforeProcessing(const AudioBuffer& audio) {
  AggregateChannelLevels();
  // While the capture output is unused, no clipping analysis or statistics are done.
  if (!output_used_) return;
  const int num_channels = std::min(num_channels_, static_cast<int>(audio.num_channels()));
  const int samples = static_cast<int>(audio.num_frames());
  if (num_channels <= 0 || samples <= 0) return;

  if (clipping_predictor_) {
    clipping_predictor_->Analyze(AudioFrameView<const float>(audio.channels_const(), num_channels, samples));
  }
  const float clipped_ratio = ComputeClippedRatio(audio.channels_const(), num_channels, samples);
  max_clipped_ratio_ = std::max(clipped_ratio, max_clipped_ratio_);
  // Each report covers the worst ratio of the past 3000 analysed frames, then starts over.
  if (++clipping_stats_frames_ >= kClippingStatsFrames) {
    LogClippingRate(max_clipped_ratio_);
    max_clipped_ratio_ = 0.0f;
    clipping_stats_frames_ = 0;
  }

  // For clipping_wait_frames_ frames after clipping is handled, frames are counted but not acted
  // on, so one burst lowers the volume only once.
  if (frames_since_clipping_ < clipping_wait_frames_) {
    ++frames_since_clipping_;
    return;
  }

  const bool clipping_detected = clipped_ratio > clipping_threshold_;
  bool clipping_predicted = false;
  int predicted_step = 0;
  if (clipping_predictor_) {
    for (int c = 0; c < num_channels; ++c) {
      // Each channel may estimate a step, and the largest step wins.
      const absl::optional<int> step = clipping_predictor_->EstimateVolumeStep(
          c, recommended_volume_, clipping_step_, channel_controllers_[c]->min_volume(), kAgcMaxVolume);
      if (step) {
        clipping_predicted = true;
        predicted_step = std::max(predicted_step, *step);
      }
    }
  }
  int step = clipping_step_;
  // For example, a predicted 20 with clipping_step_ 15 gives 20, and a predicted 10 gives 15.
  // Without use_predicted_step_, a prediction alone triggers nothing.
  if (clipping_predicted && use_predicted_step_) step = std::max(predicted_step, clipping_step_);
  if (clipping_detected || (clipping_predicted && use_predicted_step_)) {
    for (auto& controller : channel_controllers_) controller->HandleClipping(step);
    frames_since_clipping_ = 0;
    // The predictor's analysis starts over after clipping is handled.
    if (clipping_predictor_) clipping_predictor_->Reset();
  }
  AggregateChannelLevels();
}

void AgcManagerDirect::Process(const AudioBuffer& audio) {
  AggregateChannelLevels();
  const int volume_before = recommended_volume_;
  if (!output_used_) return;
  const size_t samples = std::min(audio.num_frames_per_band(), kMaxBandSamples);
  const int num_channels = std::min(num_channels_, static_cast<int>(audio.num_channels()));
  const float* const* band0 = audio.split_bands_const(0);
  for (int c = 0; c < num_channels; ++c) {
    // The analysers take int16 samples, so the FloatS16 band is converted into scratch_.
    FloatS16ToInt16(band0[c], samples, scratch_);
    channel_controllers_[c]->Process(absl::MakeConstSpan(scratch_, samples));
    // Each controller clears its pending value at the start of Process, so a value here marks a
    // compression change made in this frame.
    pending_compressions_[c] = channel_controllers_[c]->pending_compression();
  }
  AggregateChannelLevels();
  // Logs only when the published volume changed during this frame.
  if (recommended_volume_ != volume_before) LogRecommendedVolumeToMatchTarget(recommended_volume_);
}

void AgcManagerDirect::SetCaptureOutputUsed(bool used) {
  for (auto& controller : channel_controllers_) controller->HandleCaptureOutputUsedChange(used);
  output_used_ = used;
}

float AgcManagerDirect::voice_probability() const {
  float probability = 0.0f;
  for (const auto& controller : channel_controllers_) {
    probability = std::max(probability, controller->voice_probability());
  }
  return probability;
}

void AgcManagerDirect::AggregateChannelLevels() {
  // The channel asking for the lowest volume sets it for all channels; on a tie the lower index
  // leads.
  int new_volume = channel_controllers_[0]->recommended_volume();
  leading_channel_ = 0;
  for (int c = 1; c < num_channels_; ++c) {
    const int volume = channel_controllers_[c]->recommended_volume();
    if (volume < new_volume) {
      new_volume = volume;
      leading_channel_ = c;
    }
  }
  // A 0 (muted) is never lifted: with override 50, 30 becomes 50 but 0 stays 0.
  if (min_volume_override_ && new_volume > 0) new_volume = std::max(new_volume, *min_volume_override_);
  if (volume_control_enabled_) recommended_volume_ = new_volume;
}

AgcChannelController::AgcChannelController(absl::optional<int> min_volume_override, bool digital_adaptive_off,
                                           std::unique_ptr<Agc> agc, bool reports_histograms,
                                           int clipping_min_volume)
    : min_volume_(min_volume_override.value_or(kAgcDefaultMinVolume)),
      digital_adaptive_off_(digital_adaptive_off),
      agc_(std::move(agc)),
      reports_histograms_(reports_histograms),
      clipping_min_volume_(clipping_min_volume) {}

AgcChannelController::~AgcChannelController() = default;

// Resets the ceilings to their widest and the compression to its starting value. recheck_volume_
// makes the next Process read the applied volume again.
void AgcChannelController::Initialize() {
  max_volume_ = kAgcMaxVolume;
  max_compression_ = kMaxCompressionGainDb;
  target_compression_ = digital_adaptive_off_ ? 0 : kDefaultCompressionGainDb;
  compression_ = target_compression_;
  compression_ramp_ = static_cast<float>(compression_);
  output_used_ = true;
  recheck_volume_ = true;
}

void AgcChannelController::HandleCaptureOutputUsedChange(bool used) {
  if (output_used_ == used) return;
  output_used_ = used;
  // Only a switch to used schedules a recheck, because the volume may have been changed in the
  // meantime.
  if (used) recheck_volume_ = true;
}

void AgcChannelController::Process(absl::Span<const int16_t> audio) {
  pending_compression_.reset();
  if (recheck_volume_) CheckVolumeAndReset();
  agc_->Process(audio);
  int error_db;
  // The analyser answers only after enough voiced data, so on most frames only the compressor ramp
  // moves.
  if (agc_->GetLevelErrorDb(&error_db)) UpdateGain(error_db);
  if (!digital_adaptive_off_) UpdateCompressor();
}

void AgcChannelController::CheckVolumeAndReset() {
  // While at_startup_ is set, a 0 is treated like any low volume and lifted to min_volume_ below.
  int volume = recommended_volume_;
  // A volume of 0 after start-up means the microphone is muted: leave it.
  if (volume == 0 && !at_startup_) {
    recheck_volume_ = false;
    return;
  }
  if (!IsValidAgcVolume(volume)) {
    // The check waits for a volume it can believe.
    RTC_LOG(LS_ERROR) << "[agc] VolumeCallbacks returned an invalid level=" << volume;
    // recheck_volume_ stays set, so every Process retries until a valid volume arrives.
    return;
  }
  recheck_volume_ = false;
  if (volume < min_volume_) {
    volume = min_volume_;
    recommended_volume_ = volume;
  }
  // The histogram is cleared because what it measured belonged to the previous volume.
  agc_->Reset();
  volume_ = volume;
  at_startup_ = false;
}

void AgcChannelController::UpdateGain(int error_db) {
  // For example, error 5 gives rms_error 7 and raw 7 with no residual. Error 15 gives rms_error 17
  // and raw 12 (with max 12), so a residual of 5 goes to the volume.
  const int rms_error = error_db + kMinCompressionGainDb;
  const int raw_compression = std::clamp(rms_error, kMinCompressionGainDb, max_compression_);
  // Near the ends of the range a halfway step would never arrive.
  if ((raw_compression == max_compression_ && target_compression_ == max_compression_ - 1) ||
      (raw_compression == kMinCompressionGainDb && target_compression_ == kMinCompressionGainDb + 1)) {
    target_compression_ = raw_compression;
  } else {
    // Moves halfway and truncates toward zero, so target 7 with raw 12 gives 9. Target 11 with raw
    // 12 takes the branch above and reaches 12.
    target_compression_ += (raw_compression - target_compression_) / 2;
  }
  // What compression cannot make up, the volume has to.
  const int residual =
      std::clamp(rms_error - raw_compression, -kMaxResidualGainChangeDb, kMaxResidualGainChangeDb);
  // Positive residuals walk the volume up to the first one whose kGainMap gain is at least
  // residual above the current gain, stopping at 255. Negative residuals walk down, stopping at
  // min_volume_.
  if (residual == 0) return;
  const int old_volume = volume_;
  int new_volume = volume_;
  if (residual > 0) {
    while (new_volume < kAgcMaxVolume && kGainMap[new_volume] - kGainMap[volume_] < residual) ++new_volume;
  } else {
    while (new_volume > min_volume_ && kGainMap[new_volume] - kGainMap[volume_] > residual) --new_volume;
  }
  SetVolume(new_volume);
  // Resets only if SetVolume actually moved the volume; it may have adopted a user change or
  // stopped at the ceiling instead.
  if (volume_ != old_volume) agc_->Reset();
}

void AgcChannelController::UpdateCompressor() {
  if (compression_ == target_compression_) return;
  // Small steps keep the digital gain from jumping audibly.
  compression_ramp_ += target_compression_ > compression_ ? kCompressionGainStepDb : -kCompressionGainStepDb;
  const int new_compression = static_cast<int>(std::floor(compression_ramp_ + 0.5f));
  // The integer changes only when the ramp lands within half a step of it. Ramping 7→8 passes 7.5,
  // which rounds to 8 but is 0.5 away, and switches at 8.0 after 20 frames.
  if (std::fabs(compression_ramp_ - new_compression) < kCompressionGainStepDb / 2 &&
      new_compression != compression_) {
    compression_ = new_compression;
    compression_ramp_ = static_cast<float>(new_compression);
    pending_compression_ = new_compression;
  }
}

void AgcChannelController::SetVolume(int new_volume) {
  const int applied_volume = recommended_volume_;
  // A 0 means the microphone is muted, and it is left alone.
  if (applied_volume == 0) return;
  if (!IsValidAgcVolume(applied_volume)) {
    // Nothing sound can follow from an impossible volume: keep the state.
    RTC_LOG(LS_ERROR) << "VolumeCallbacks returned an invalid level=" << applied_volume;
    return;
  }
  // With volume_ 100, an applied 126 or 74 counts as a user move, while 125 or 75 does not.
  if (applied_volume > volume_ + kUserVolumeSlack || applied_volume < volume_ - kUserVolumeSlack) {
    // The user moved the volume: take it as the new starting point.
    volume_ = applied_volume;
    // A user move above the clipping ceiling also lifts the ceiling.
    if (applied_volume > max_volume_) SetMaxLevel(applied_volume);
    agc_->Reset();
    return;
  }
  // Clipping's ceiling caps any increase the level error asks for.
  new_volume = std::min(new_volume, max_volume_);
  if (new_volume == volume_) return;
  recommended_volume_ = new_volume;
  volume_ = new_volume;
}

void AgcChannelController::SetMaxLevel(int level) {
  // With clipping_min_volume_ 70 and level 225, the surplus is floor(30/185 × 6 + 0.5) = 1, so
  // max_compression_ becomes 13. At level 70 it reaches 18.
  max_volume_ = level;
  // The lower the ceiling, the more the compression may make up for it.
  max_compression_ =
      kMaxCompressionGainDb +
      static_cast<int>(std::floor(static_cast<float>(kAgcMaxVolume - level) /
                                      static_cast<float>(kAgcMaxVolume - clipping_min_volume_) *
                                      kSurplusCompressionGainDb +
                                  0.5f));
}

void AgcChannelController::HandleClipping(int clipping_step) {
  // The ceiling drops by the step but not below clipping_min_volume_.
  SetMaxLevel(std::max(clipping_min_volume_, max_volume_ - clipping_step));
  if (reports_histograms_) {
    metrics::RtcHistogram* const adjustment_allowed =
        metrics::HistogramFactoryGetEnumeration("VRTC.Audio.AgcClippingAdjustmentAllowed", 2);
    // Records whether the full step fits above the clipping minimum.
    if (adjustment_allowed != nullptr) adjustment_allowed->Add(volume_ - clipping_step >= clipping_min_volume_);
  }
  // A volume at or below the clipping minimum is left as it is. Otherwise SetVolume takes the
  // lowered value, unless it finds a user change first.
  if (volume_ > clipping_min_volume_) {
    SetVolume(std::max(clipping_min_volume_, volume_ - clipping_step));
    agc_->Reset();
  }
}

}  // namespace ovelo
}  // namespace vrtc
