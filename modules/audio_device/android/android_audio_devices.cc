/*
 * Resolves the requested audio layer and builds the matching Android device for the factory hook
 * that InstallAndroidAudioDevices registers with the platform module. One audio manager is created
 * per call; it is queried for low-latency support only when the default layer is requested, and it
 * is shared by the device and the returned objects.
 */
#include "modules/audio_device/android/android_audio_devices.h"

#include <memory>
#include <utility>

#include "modules/audio_device/android/audio_device_template.h"
#include "modules/audio_device/android/audio_manager.h"
#include "modules/audio_device/android/audio_record_jni.h"
#include "modules/audio_device/android/opensles_player.h"
#include "modules/audio_device/android/opensles_recorder.h"

namespace vrtc {

void InstallAndroidAudioDevices() {
  AudioDeviceModuleImpl::SetAndroidPlatformFactory(&CreateAndroidPlatformObjects);
}

AudioDeviceModuleImpl::AndroidPlatformObjects CreateAndroidPlatformObjects(
    AudioDeviceModule::AudioLayer requested_layer) {
  auto audio_manager = std::make_shared<AudioManager>();
  AudioDeviceModule::AudioLayer layer = requested_layer;
  if (layer == AudioDeviceModule::kPlatformDefaultAudio) {
    if (audio_manager->IsLowLatencyPlayoutSupported()) {
      layer = audio_manager->IsLowLatencyRecordSupported()
                  ? AudioDeviceModule::kAndroidOpenSLESAudio
                  : AudioDeviceModule::kAndroidJavaInputAndOpenSLESOutputAudio;
    } else {
      layer = AudioDeviceModule::kAndroidJavaAudio;
    }
  }
  AudioDeviceModuleImpl::AndroidPlatformObjects objects;
  AudioManager* manager = audio_manager.get();
  // Any other layer returns objects with no device and no manager, and the freshly made manager is
  // destroyed on return.
  switch (layer) {
    case AudioDeviceModule::kAndroidJavaAudio:
      objects.device.reset(
          new AudioDeviceTemplate<AudioRecordJni, AudioTrackJni>(layer, manager));
      break;
    case AudioDeviceModule::kAndroidOpenSLESAudio:
      objects.device.reset(
          new AudioDeviceTemplate<OpenSLESRecorder, OpenSLESPlayer>(layer, manager));
      break;
    case AudioDeviceModule::kAndroidJavaInputAndOpenSLESOutputAudio:
      objects.device.reset(
          new AudioDeviceTemplate<AudioRecordJni, OpenSLESPlayer>(layer, manager));
      break;
    default:
      return objects;
  }
  // Set only after a device exists, so the manager is never told about a layer that failed to
  // resolve.
  manager->SetActiveAudioLayer(layer);
  // The device holds only a raw pointer to the manager; keeping this shared owner in the returned
  // objects is what keeps that pointer valid.
  objects.audio_manager = std::move(audio_manager);
  return objects;
}

}  // namespace vrtc
