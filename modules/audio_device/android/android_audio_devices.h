// Installs the Android device types into the platform device module: the
// audio manager (a Java VM peer) and the device template over the Java and
// OpenSL ES back ends, by audio layer.
//
//   vrtc::InstallAndroidAudioDevices();   // once, after vrtc::JVM::Initialize
//   auto adm = vrtc::AudioDeviceModule::Create(
//       vrtc::AudioDeviceModule::kPlatformDefaultAudio, task_queue_factory);
//
// Layer 0 resolves to 6 (OpenSL ES both ways) when the device has
// low-latency output and input, to 7 (Java input, OpenSL ES output) with
// low-latency output only, else to 5 (Java both ways).
#ifndef MODULES_AUDIO_DEVICE_ANDROID_ANDROID_AUDIO_DEVICES_H_
#define MODULES_AUDIO_DEVICE_ANDROID_ANDROID_AUDIO_DEVICES_H_

#include "modules/audio_device/audio_device_impl.h"

namespace vrtc {

void InstallAndroidAudioDevices();

// The factory InstallAndroidAudioDevices installs.
AudioDeviceModuleImpl::AndroidPlatformObjects CreateAndroidPlatformObjects(
    AudioDeviceModule::AudioLayer requested_layer);

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_ANDROID_ANDROID_AUDIO_DEVICES_H_
