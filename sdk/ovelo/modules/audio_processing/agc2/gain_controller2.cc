/*
 * Runs the capture gain chain in place on the full-band audio. That chain is speech-level tracking
 * for an input volume recommendation, optional adaptive digital gain, then fixed gain and a
 * limiter. The constructor creates each stage only when its config enables it. The speech level
 * estimator is shared by the volume controller and the adaptive gain, and the internal VAD, when
 * used, replaces the caller's speech probability. Analyze and Process both clear the
 * recommendation, so one is present only after a Process that has an input volume controller.
 */
#include "modules/audio_processing/agc2/gain_controller2.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_processing/agc2/agc2_common.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kLogLimiterStatsPeriodFrames = 3000;  // 30 s

// Field trials can only switch features off, never add ones the host lacks.
AvailableCpuFeatures GetAllowedCpuFeatures() {
  AvailableCpuFeatures features = GetAvailableCpuFeatures();
  if (field_trial::IsEnabled("VRTC-Agc2SimdSse2KillSwitch")) features.sse2 = false;
  if (field_trial::IsEnabled("VRTC-Agc2SimdAvx2KillSwitch")) features.avx2 = false;
  if (field_trial::IsEnabled("VRTC-Agc2SimdNeonKillSwitch")) features.neon = false;
  return features;
}

// A view over the buffer's own samples, so gains applied to it change the audio.
AudioFrameView<float> FullBand(AudioBuffer& audio) {
  return AudioFrameView<float>(audio.channels(), audio.num_channels(), audio.num_frames());
}

}  // namespace

GainController2::GainController2(const GainController2Config& config,
                                 const InputVolumeController::Config& input_volume_config, int sample_rate_hz,
                                 int num_channels, bool use_internal_vad)
    : cpu_features_(GetAllowedCpuFeatures()),
      fixed_gain_applier_(/*hard_clip_samples=*/false, DbToRatio(config.fixed_digital.gain_db)),
      limiter_(sample_rate_hz, "Agc2", kFastEnvelopeDecay) {
  // The speech level estimator is needed by either consumer. Without the internal VAD, the caller
  // must pass a probability to Process.
  if (config.adaptive_digital.enabled || config.input_volume_controller.enabled) {
    speech_level_estimator_ =
        std::make_unique<SpeechLevelEstimator>(config.adaptive_digital, kAdjacentSpeechFramesThreshold);
    if (use_internal_vad) {
      vad_ = std::make_unique<VoiceActivityDetectorWrapper>(kVadResetPeriodMs, cpu_features_, sample_rate_hz);
    }
  }
  if (config.input_volume_controller.enabled) {
    input_volume_controller_ = std::make_unique<InputVolumeController>(num_channels, input_volume_config);
    input_volume_controller_->Initialize();
  }
  // Process relies on the saturation protector and the speech level estimator existing whenever
  // the adaptive controller does.
  if (config.adaptive_digital.enabled) {
    noise_level_estimator_ = CreateNoiseFloorEstimator();
    saturation_protector_ =
        CreateSaturationProtector(kSaturationProtectorInitialHeadroomDb, kAdjacentSpeechFramesThreshold);
    adaptive_digital_controller_ =
        std::make_unique<AdaptiveDigitalGainController>(config.adaptive_digital, kAdjacentSpeechFramesThreshold);
  }
}

GainController2::~GainController2() = default;

// Fixed gain must lie in [0, 50), so 49.9 dB passes and 50 dB fails.
bool GainController2::Validate(const GainController2Config& config) {
  const auto& adaptive = config.adaptive_digital;
  return adaptive.headroom_db >= 0.0f && adaptive.max_gain_db > 0.0f && adaptive.initial_gain_db >= 0.0f &&
         adaptive.max_gain_change_db_per_second > 0.0f && config.fixed_digital.gain_db >= 0.0f &&
         config.fixed_digital.gain_db < 50.0f && adaptive.max_output_noise_level_dbfs <= 0.0f;
}

void GainController2::SetFixedGainDb(float gain_db) {
  const float gain_factor = DbToRatio(gain_db);
  // The envelope learnt under the old gain no longer describes the input.
  if (fixed_gain_applier_.GetGainFactor() != gain_factor) limiter_.Reset();
  fixed_gain_applier_.SetGainFactor(gain_factor);
}

void GainController2::SetCaptureOutputUsed(bool capture_output_used) {
  if (input_volume_controller_) input_volume_controller_->SetCaptureOutputUsed(capture_output_used);
}

void GainController2::Analyze(int applied_input_volume, const AudioBuffer& audio_buffer) {
  recommended_input_volume_.reset();
  if (input_volume_controller_) input_volume_controller_->AnalyzeInputAudio(applied_input_volume, audio_buffer);
}

void GainController2::Process(absl::optional<float> speech_probability, bool input_volume_changed,
                              AudioBuffer* audio) {
  recommended_input_volume_.reset();
  // Level and headroom history gathered at the old volume is discarded.
  if (input_volume_changed) {
    if (speech_level_estimator_) speech_level_estimator_->Reset();
    if (saturation_protector_) saturation_protector_->Reset();
  }
  AudioFrameView<float> frame = FullBand(*audio);
  if (vad_) speech_probability = vad_->Analyze(frame);

  // Levels of the first channel only.
  const rtc::ArrayView<const float> first = frame.channel(0);
  float peak = 0.0f, sum_squares = 0.0f;
  for (float x : first) {
    peak = std::max(peak, std::fabs(x));
    sum_squares += x * x;
  }
  const float peak_dbfs = FloatS16ToDbfs(peak);
  // For example, samples all at 16384 give an RMS of 16384, which is about -6.02 dBFS.
  const float rms_dbfs = FloatS16ToDbfs(std::sqrt(sum_squares / first.size()));

  // Without a noise estimator, the noise floor passed on is -kFullScaleDb.
  float noise_rms_dbfs = -kFullScaleDb;
  if (noise_level_estimator_) noise_rms_dbfs = noise_level_estimator_->Analyze(frame);

  if (speech_level_estimator_ && !speech_probability.has_value()) {
    // The caller promised a probability; without one the frame counts as
    // no speech rather than reading nothing.
    if (!missing_probability_logged_) {
      RTC_LOG(LS_ERROR) << "[AGC2] No speech probability for a frame; using 0.";
      missing_probability_logged_ = true;
    }
    speech_probability = 0.0f;
  }

  if (speech_level_estimator_) {
    speech_level_estimator_->Update(rms_dbfs, peak_dbfs, *speech_probability);
    if (input_volume_controller_) {
      absl::optional<float> level;
      // The estimate reaches the volume controller only once it is confident; before that, the
      // controller receives none.
      if (speech_level_estimator_->is_confident()) level = speech_level_estimator_->level_dbfs();
      recommended_input_volume_ = input_volume_controller_->RecommendInputVolume(*speech_probability, level);
    }
  }

  if (adaptive_digital_controller_) {
    // The protector sees this frame's peak before its headroom is read. The limiter level comes
    // from the previous frame, because the limiter runs later.
    saturation_protector_->Analyze(*speech_probability, peak_dbfs, speech_level_estimator_->level_dbfs());
    const AdaptiveDigitalGainController::FrameInfo info{*speech_probability,
                                                        speech_level_estimator_->level_dbfs(),
                                                        speech_level_estimator_->is_confident(),
                                                        noise_rms_dbfs,
                                                        saturation_protector_->HeadroomDb(),
                                                        FloatS16ToDbfs(limiter_.LastAudioLevel())};
    adaptive_digital_controller_->Process(info, frame);
  }

  // The fixed gain follows the adaptive gain, and the limiter comes last to bound the combined
  // result.
  fixed_gain_applier_.ApplyGain(frame);
  limiter_.Process(frame);

  // The counter restarts after each log, so the stats are written once per period.
  if (++calls_since_last_limiter_log_ == kLogLimiterStatsPeriodFrames) {
    calls_since_last_limiter_log_ = 0;
    const InterpolatedGainCurve::Stats stats = limiter_.GetGainCurveStats();
    RTC_LOG(LS_INFO) << "[AGC2] limiter stats | identity: " << stats.look_ups_identity_region
                     << " | knee: " << stats.look_ups_knee_region << " | limiter: " << stats.look_ups_limiter_region
                     << " | saturation: " << stats.look_ups_saturation_region;
  }
}

}  // namespace ovelo
}  // namespace vrtc
