/*
 * Copies the settings and, for each of three field trials that is enabled, overwrites one field in
 * the copy: the delay headroom becomes 2 * 64 = 128 samples, or one of the two quality-estimate
 * clamps is turned off. The input record is never modified.
 */
#include "modules/audio_processing/aec3/aec3_settings.h"

#include "rtc_base/system/library_namespace.h"
#include "system_wrappers/include/field_trial.h"

namespace NORVANE_NAMESPACE(vrtc) {

Aec3Settings ApplyAec3KillSwitches(const Aec3Settings& settings) {
  Aec3Settings adjusted = settings;
  if (IsFieldTrialEnabled("VRTC-Aec3ShortHeadroomKillSwitch")) {
    // Two blocks instead of half a block: the old, safer alignment margin.
    adjusted.delay.delay_headroom_samples = 2 * 64;
  }
  if (IsFieldTrialEnabled("VRTC-Aec3ClampInstQualityToZeroKillSwitch")) {
    adjusted.erle.clamp_quality_estimate_to_zero = false;
  }
  if (IsFieldTrialEnabled("VRTC-Aec3ClampInstQualityToOneKillSwitch")) {
    adjusted.erle.clamp_quality_estimate_to_one = false;
  }
  return adjusted;
}

}  // namespace vrtc
