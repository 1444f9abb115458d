// A platform audio device module wrapped so that an observer sees every
// 10 ms block of captured, shared and rendered audio on its way between the
// device and the registered audio transport. The wrapper is itself the
// module: its control operations pass straight to the wrapped one, except
// that the transport registered with it stays with it (the wrapped module's
// callback is the wrapper, registered by Init) and it refuses state-observer
// registration.
//
//   rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioDeviceModule> observed =
//       vrtc::ovelo::CreateObservedAudioDevice(platform_module,
//                                              std::make_unique<LevelMeter>());
//   observed->Init();
//   observed->RegisterAudioCallback(&engine_transport);
//
// The audio face runs on the wrapped module's capture and playout threads;
// the transport and observer may be replaced while audio flows.
#ifndef SDK_OVELO_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DATA_OBSERVER_H_
#define SDK_OVELO_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DATA_OBSERVER_H_

#include <memory>

#include "api/scoped_refptr.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_device_defines.h"

namespace vrtc {
namespace ovelo {

// Null when `impl` is null.
rtc::ovelo::scoped_refptr<AudioDeviceModule> CreateObservedAudioDevice(
    rtc::ovelo::scoped_refptr<AudioDeviceModule> impl,
    std::unique_ptr<AudioDeviceDataObserver> observer);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DATA_OBSERVER_H_
