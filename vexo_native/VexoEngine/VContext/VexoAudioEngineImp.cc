/*
 * Maps audio device-type and route codes to log names, checks application PCM frames and hands
 * them as bytes to the audio device module, and turns audio-state notifications into log lines. A
 * pushed frame goes from the context to its context wrapper and then to the wrapper's audio device
 * module. Asking the wrapper for that module builds the peer-connection factory first if none
 * exists, so the first push can start the factory's three threads.
 */
#include "vexo_native/VexoEngine/VContext/VexoAudioEngineImp.h"

#include <stddef.h>

#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/logging.h"

namespace VexoEngine {

// Only codes 0, 1 and 2 have names; any other value, negative ones included, gives "Unknown", so
// the log callers never stream a null pointer.
const char* AudioDeviceTypeName(int32_t device_type) {
  switch (device_type) {
    case 0:
      return "Microphone";
    case 1:
      return "Speaker";
    case 2:
      return "ShareAudio";
    default:
      return "Unknown";
  }
}

// Route 0 has no case of its own and falls to "Unknown" like any unlisted value; -1 is the only
// negative code that is named.
const char* AudioRouteName(int32_t route) {
  switch (route) {
    case -1:
      return "Default";
    case 1:
      return "Headset";
    case 2:
      return "Earpiece";
    case 3:
      return "Speakerphone";
    case 4:
      return "Bluetooth";
    case 5:
      return "USB";
    default:
      return "Unknown";
  }
}

// The engine context is not used, and there is no failing path, so the caller's error line for a
// failed audio initialisation is not reached.
bool VexoAudioEngineImp::initialize(const void* /*engineContext*/) {
  RTC_LOG(LS_INFO) << "VexoAudioEngineImp::initialize return";
  return true;
}

// The byte count is samplesPerChannel × channels × 2, e.g. 480 × 2 gives 1,920 bytes; sampleRate
// is only checked for being positive and is not passed on.
void VexoAudioEngineImp::pushExternalAudioFrame(const void* data, int64_t samplesPerChannel,
                                                int64_t channels, int32_t sampleRate) {
  // Negative counts are refused too: their product would be a huge byte count.
  if (data == nullptr || samplesPerChannel <= 0 || channels <= 0 || sampleRate <= 0) {
    RTC_LOG(LS_WARNING) << "Invalid audio frame parameters";
    return;
  }
  // A null context, a null wrapper and a null module all end in the same error line and return.
  IRtcContextWrapper* wrapper = context_ ? context_->getContextWrapper() : nullptr;
  rtc::scoped_refptr<vrtc::AudioDeviceModule> adm =
      wrapper ? wrapper->getAudioDeviceModule() : nullptr;
  if (!adm) {
    RTC_LOG(LS_ERROR) << "AudioDeviceModule is null";
    return;
  }
  // 16-bit samples; the module's capture side runs at its own rate.
  adm->PushExternalAudioData(data, static_cast<size_t>(samplesPerChannel * channels * 2));
}

void VexoAudioEngineImp::OnMuteStateChanged(int32_t device_type, bool muted) {
  RTC_LOG(LS_INFO) << "VexoAudioEngineImp::OnMuteStateChanged: device_type="
                   << AudioDeviceTypeName(device_type) << ", is_muted=" << (muted ? "true" : "false");
}

void VexoAudioEngineImp::OnInterruptionBegin() {
  RTC_LOG(LS_INFO) << "VexoAudioEngineImp::OnInterruptionBegin: audio interruption started";
}

void VexoAudioEngineImp::OnInterruptionEnd() {
  RTC_LOG(LS_INFO) << "VexoAudioEngineImp::OnInterruptionEnd: audio interruption ended";
}

// A null name or guid is logged as "null" instead of being streamed, since streaming a null char
// pointer is undefined.
void VexoAudioEngineImp::OnDeviceChanged(int32_t device_type, const char* name, const char* guid,
                                         bool added) {
  RTC_LOG(LS_INFO) << "VexoAudioEngineImp::OnDeviceChanged: device_type="
                   << AudioDeviceTypeName(device_type) << ", name=" << (name ? name : "null")
                   << ", guid=" << (guid ? guid : "null")
                   << ", is_added=" << (added ? "true" : "false");
}

// Only the route is turned into a name; reason is logged as its raw number.
void VexoAudioEngineImp::OnAudioRouteChanged(int32_t route, int32_t reason) {
  RTC_LOG(LS_INFO) << "VexoAudioEngineImp::OnAudioRouteChanged: route=" << AudioRouteName(route)
                   << ", reason=" << reason;
}

}  // namespace VexoEngine
