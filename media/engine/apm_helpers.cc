/*
 * Changes the audio processing module by reading its current config, altering a few fields and
 * applying it back, so every other setting is kept. Init selects fixed-digital gain control over
 * analogue levels 0 to 255. SetEcStatus maps an echo mode onto the mobile and extra-control flags.
 */
#include "media/engine/apm_helpers.h"

#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace apm_helpers {
namespace {

constexpr int kMinAnalogLevel = 0;
constexpr int kMaxAnalogLevel = 255;

}  // namespace

void Init(AudioProcessing* apm) {
  RTC_DCHECK(apm);
  AudioProcessing::Config config = apm->GetConfig();
  config.gain_controller1.mode = AudioProcessing::Config::GainController1::kFixedDigital;
  // The mode is printed as its integer value; the tests expect 2 for kFixedDigital.
  RTC_LOG(LS_INFO) << "Setting AGC mode to " << static_cast<int>(config.gain_controller1.mode);
  config.gain_controller1.analog_level_minimum = kMinAnalogLevel;
  config.gain_controller1.analog_level_maximum = kMaxAnalogLevel;
  apm->ApplyConfig(config);
}

void SetEcStatus(AudioProcessing* apm, bool enable, int mode) {
  RTC_DCHECK(apm);
  AudioProcessing::Config config = apm->GetConfig();
  config.echo_canceller.enabled = enable;
  // Mobile mode is set only for mode 1 and extra control only for mode 3. Both flags, and the
  // cleared moderate suppression, are written even when enable is false.
  config.echo_canceller.mobile_mode = (mode == kEcMobile);
  config.echo_canceller.legacy_moderate_suppression_level = false;
  config.echo_canceller.enable_extra_echo_control = (mode == kEcFullWithExtraControl);
  apm->ApplyConfig(config);
  RTC_LOG(LS_INFO) << "Echo control set to " << enable << " with mode " << mode;
}

}  // namespace apm_helpers
}  // namespace vrtc
