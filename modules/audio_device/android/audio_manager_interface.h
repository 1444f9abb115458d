// vrtc::AudioManagerInterface: what the Android device back ends and the
// device template read of the Android audio manager: the capabilities and
// parameters the Java manager reported once, the delay estimate of the
// active layer, and the process's OpenSL ES engine object.
//
//   vrtc::OpenSLESPlayer player(audio_manager);   // takes the playout set
//   audio_manager->GetDelayEstimateInMilliseconds();   // 150 on layer 5
//
// The JVM-backed manager implements it; tests implement it with fixed
// answers so the back ends and the template run without a JVM.
#ifndef MODULES_AUDIO_DEVICE_ANDROID_AUDIO_MANAGER_INTERFACE_H_
#define MODULES_AUDIO_DEVICE_ANDROID_AUDIO_MANAGER_INTERFACE_H_

#include "modules/audio_device/device_audio_parameters.h"
#include "platform/opensles/opensles.h"

namespace vrtc {

class AudioManagerInterface {
 public:
  virtual ~AudioManagerInterface() = default;

  virtual bool Init() = 0;
  virtual bool Close() = 0;
  virtual bool IsCommunicationModeEnabled() const = 0;
  virtual bool IsAcousticEchoCancelerSupported() const = 0;
  virtual bool IsAutomaticGainControlSupported() const = 0;
  virtual bool IsNoiseSuppressorSupported() const = 0;
  virtual int GetDelayEstimateInMilliseconds() const = 0;
  // Only after the Java manager has reported (fatal otherwise).
  virtual DeviceAudioParameters GetPlayoutAudioParameters() const = 0;
  virtual DeviceAudioParameters GetRecordAudioParameters() const = 0;
  // The engine object shared by the OpenSL ES back ends; null on a layer
  // without OpenSL ES or when it cannot be created. The manager owns it.
  virtual SLObjectItf GetOpenSLEngine() = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_ANDROID_AUDIO_MANAGER_INTERFACE_H_
