/*
 * Brings an audio device module up in a fixed order: Init, then playout device 0 with speaker and
 * stereo, then recording device 0 with microphone and stereo. A null module, a failing Init or a
 * failing device selection logs an error and stops. Speaker, microphone and stereo failures are
 * only logged, and the sequence continues.
 */
#include "media/engine/adm_helpers.h"

#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace adm_helpers {
namespace {

constexpr uint16_t kAudioDeviceId = 0;

}  // namespace

void Init(AudioDeviceModule* adm) {
  if (adm == nullptr) {
    RTC_LOG(LS_ERROR) << "Failed to initialize the ADM.";
    return;
  }
  if (adm->Init() != 0) {
    RTC_LOG(LS_ERROR) << "Failed to initialize the ADM.";
    return;
  }

  // Returning here also skips the whole recording side.
  if (adm->SetPlayoutDevice(kAudioDeviceId) != 0) {
    RTC_LOG(LS_ERROR) << "Unable to set playout device.";
    return;
  }
  if (adm->InitSpeaker() != 0) {
    RTC_LOG(LS_ERROR) << "Unable to access speaker.";
  }
  bool available = false;
  if (adm->StereoPlayoutIsAvailable(&available) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to query stereo playout.";
  }
  // Stereo follows whatever the query left in available, which is false if the query wrote
  // nothing.
  if (adm->SetStereoPlayout(available) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to set stereo playout mode.";
  }

  if (adm->SetRecordingDevice(kAudioDeviceId) != 0) {
    RTC_LOG(LS_ERROR) << "Unable to set recording device.";
    return;
  }
  if (adm->InitMicrophone() != 0) {
    RTC_LOG(LS_ERROR) << "Unable to access microphone.";
  }
  // Reset so the playout answer cannot stand in for the recording query.
  available = false;
  if (adm->StereoRecordingIsAvailable(&available) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to query stereo recording.";
  }
  if (adm->SetStereoRecording(available) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to set stereo recording mode.";
  }
}

}  // namespace adm_helpers
}  // namespace vrtc
