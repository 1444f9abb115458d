// vrtc::AudioDeviceModule: the microphone and speaker a voice engine records
// from and plays to, held by counted reference. The operations a voice engine
// sets a device up with are declared here; every one answers 0 on success.
// A module that does not implement one answers -1 (or false), as a device
// that is not there would.
//
//   rtc::scoped_refptr<vrtc::AudioDeviceModule> adm = ...;
//   if (adm->Init() != 0) return;
//   adm->SetPlayoutDevice(0);
//   bool stereo = false;
//   if (adm->StereoPlayoutIsAvailable(&stereo) == 0) adm->SetStereoPlayout(stereo);
#ifndef MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
#define MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_

#include <stdint.h>

#include "rtc_base/ref_count.h"

namespace vrtc {

class AudioDeviceModule : public rtc::RefCountInterface {
 public:
  virtual int32_t Init() { return -1; }
  virtual int32_t Terminate() { return -1; }

  virtual int32_t SetPlayoutDevice(uint16_t /*index*/) { return -1; }
  virtual int32_t SetRecordingDevice(uint16_t /*index*/) { return -1; }
  virtual int32_t InitSpeaker() { return -1; }
  virtual int32_t InitMicrophone() { return -1; }

  virtual int32_t StereoPlayoutIsAvailable(bool* /*available*/) const { return -1; }
  virtual int32_t SetStereoPlayout(bool /*enable*/) { return -1; }
  virtual int32_t StereoRecordingIsAvailable(bool* /*available*/) const { return -1; }
  virtual int32_t SetStereoRecording(bool /*enable*/) { return -1; }

 protected:
  ~AudioDeviceModule() override = default;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
