/*
 * Fallback bodies for the optional device operations: each built-in effect query answers false,
 * each enable call and the underrun count answer -1, and every one logs at LS_SENSITIVE first, so
 * a device overrides only what its platform provides.
 */
#include "modules/audio_device/audio_device_generic.h"

#include "rtc_base/logging.h"

namespace vrtc {

bool AudioDeviceGeneric::BuiltInAECIsAvailable() const {
  RTC_LOG(LS_SENSITIVE) << "BuiltInAECIsAvailable: Not supported on this platform";
  return false;
}

bool AudioDeviceGeneric::BuiltInAGCIsAvailable() const {
  RTC_LOG(LS_SENSITIVE) << "BuiltInAGCIsAvailable: Not supported on this platform";
  return false;
}

bool AudioDeviceGeneric::BuiltInNSIsAvailable() const {
  RTC_LOG(LS_SENSITIVE) << "BuiltInNSIsAvailable: Not supported on this platform";
  return false;
}

// The flag is ignored: enabling and disabling fail alike with -1.
int32_t AudioDeviceGeneric::EnableBuiltInAEC(bool /*enable*/) {
  RTC_LOG(LS_SENSITIVE) << "EnableBuiltInAEC: Not supported on this platform";
  return -1;
}

int32_t AudioDeviceGeneric::EnableBuiltInAGC(bool /*enable*/) {
  RTC_LOG(LS_SENSITIVE) << "EnableBuiltInAGC: Not supported on this platform";
  return -1;
}

int32_t AudioDeviceGeneric::EnableBuiltInNS(bool /*enable*/) {
  RTC_LOG(LS_SENSITIVE) << "EnableBuiltInNS: Not supported on this platform";
  return -1;
}

int32_t AudioDeviceGeneric::GetPlayoutUnderrunCount() const {
  RTC_LOG(LS_SENSITIVE) << "GetPlayoutUnderrunCount: Not supported on this platform";
  return -1;
}

}  // namespace vrtc
