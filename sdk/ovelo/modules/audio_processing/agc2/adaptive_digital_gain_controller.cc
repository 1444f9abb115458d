/*
 * Each frame, works out a target gain from the speech level plus its headroom, the noise floor and
 * the limiter envelope. It then moves the applied gain toward that target, at most one slew step
 * per frame. Between calls Process keeps last_gain_db_ and a countdown of adjacent speech frames.
 * Increases are held until the countdown reaches zero, and the withheld steps are then released at
 * once. Decreases never wait but are also limited to one step. Every 1000 calls, the speech level,
 * noise, headroom and gain go to histograms and the log.
 */
#include "modules/audio_processing/agc2/adaptive_digital_gain_controller.h"

#include <algorithm>

#include "modules/audio_processing/agc2/agc2_common.h"
#include "modules/audio_processing/agc2/speech_level_estimator.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kGainLogPeriodFrames = 1000;
// The limiter counts as active from this envelope level on.
constexpr float kLimiterThresholdForAgcGainDbfs = -1.0f;

}  // namespace

float ComputeAdaptiveDigitalTargetGainDb(const GainController2Config::AdaptiveDigital& config,
                                         const AdaptiveDigitalGainController::FrameInfo& info,
                                         float last_gain_db) {
  const float level_dbfs = info.speech_level_dbfs + info.headroom_db;
  float target_db;
  // Example with config headroom 5 and max 50: a speech level of -30 with 20 dB headroom gives
  // -10. That is between -55 and -5, so the target is -5 - (-10) = 5.
  if (level_dbfs < -(config.headroom_db + config.max_gain_db)) {
    target_db = config.max_gain_db;
  } else if (level_dbfs < -config.headroom_db) {
    target_db = -config.headroom_db - level_dbfs;
  } else {
    target_db = 0.0f;
  }
  // The target may not lift the noise above the ceiling, and it is never negative. With a ceiling
  // of 0 and noise at -3 it is capped at 3; noise at 6 gives 0.
  target_db = std::min(target_db, std::max(0.0f, config.max_output_noise_level_dbfs - info.noise_rms_dbfs));
  // With an unreliable level and a limiter already at work, do not push it
  // further.
  if (info.limiter_envelope_dbfs > kLimiterThresholdForAgcGainDbfs && !info.speech_level_reliable) {
    // Example: last gain 10 and envelope -0.5 give 10 + 0.5 - 1 = 9.5.
    target_db = std::min(target_db, std::max(0.0f, last_gain_db - info.limiter_envelope_dbfs -
                                                       (-kLimiterThresholdForAgcGainDbfs)));
  }
  return target_db;
}

// At 6 dB per second, one step is 0.06 dB per 10 ms frame. The countdown starts full, so the first
// speech frames wait too.
AdaptiveDigitalGainController::AdaptiveDigitalGainController(const GainController2Config::AdaptiveDigital& config,
                                                             int adjacent_speech_frames_threshold)
    : gain_applier_(/*hard_clip_samples=*/false, DbToRatio(config.initial_gain_db)),
      config_(config),
      adjacent_speech_frames_threshold_(adjacent_speech_frames_threshold),
      max_gain_change_db_per_10ms_(config.max_gain_change_db_per_second * 10.0f / 1000.0f),
      frames_to_gain_increase_allowed_(adjacent_speech_frames_threshold),
      last_gain_db_(config.initial_gain_db) {}

void AdaptiveDigitalGainController::Process(const FrameInfo& info, AudioFrameView<float> frame) {
  const float target_gain_db = ComputeAdaptiveDigitalTargetGainDb(config_, info, last_gain_db_);

  bool gain_increase_allowed = true;
  float max_gain_increase_db = max_gain_change_db_per_10ms_;
  // A non-speech frame restarts the countdown. A threshold of 0 means increases never wait.
  if (info.speech_probability < kVadConfidenceThreshold) {
    frames_to_gain_increase_allowed_ = adjacent_speech_frames_threshold_;
    gain_increase_allowed = adjacent_speech_frames_threshold_ == 0;
  } else if (frames_to_gain_increase_allowed_ > 0) {
    --frames_to_gain_increase_allowed_;
    gain_increase_allowed = frames_to_gain_increase_allowed_ == 0;
    // The increases withheld during the countdown, at once.
    if (gain_increase_allowed) max_gain_increase_db *= adjacent_speech_frames_threshold_;
  }

  float gain_change_db = target_gain_db - last_gain_db_;
  // While increases are held, decreases still pass.
  if (!gain_increase_allowed) gain_change_db = std::min(gain_change_db, 0.0f);
  gain_change_db = std::min(gain_change_db, max_gain_increase_db);
  // A fall is limited to a single step, even right after a release.
  if (gain_change_db <= -max_gain_change_db_per_10ms_) gain_change_db = -max_gain_change_db_per_10ms_;

  // The factor is reset only when the gain moves; per the tests, the applier ramps the frame from
  // the old factor to the new one.
  if (gain_change_db != 0.0f) gain_applier_.SetGainFactor(DbToRatio(last_gain_db_ + gain_change_db));
  gain_applier_.ApplyGain(frame);
  last_gain_db_ += gain_change_db;

  if (++calls_since_last_gain_log_ == kGainLogPeriodFrames) {
    calls_since_last_gain_log_ = 0;
    // Levels are negated, so dBFS values fall into the 0 to 100 count range.
    RTC_HISTOGRAM_COUNTS("VRTC.Audio.Agc2.EstimatedSpeechLevel", static_cast<int>(-info.speech_level_dbfs),
                                0, 100, 101);
    RTC_HISTOGRAM_COUNTS("VRTC.Audio.Agc2.EstimatedNoiseLevel", static_cast<int>(-info.noise_rms_dbfs), 0,
                                100, 101);
    RTC_HISTOGRAM_COUNTS("VRTC.Audio.Agc2.Headroom", static_cast<int>(info.headroom_db), 0, 50, 51);
    RTC_HISTOGRAM_COUNTS("VRTC.Audio.Agc2.DigitalGainApplied", static_cast<int>(last_gain_db_), 0, 30, 31);
    RTC_LOG(LS_INFO) << "AGC2 adaptive digital | speech_dbfs: " << info.speech_level_dbfs
                     << " | noise_dbfs: " << info.noise_rms_dbfs << " | headroom_db: " << info.headroom_db
                     << " | gain_db: " << last_gain_db_;
  }
}

}  // namespace ovelo
}  // namespace vrtc
