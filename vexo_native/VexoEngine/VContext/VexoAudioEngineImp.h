// VexoEngine::VexoAudioEngineImp: the engine context's audio object. It
// pushes application-supplied 16-bit PCM into the capture side of the
// factory's audio device module (the custom module queues it; the Java module
// ignores it) and logs the audio-state notifications. Capture volume, in-ear
// monitoring and the two mixing requests are accepted and do nothing.
//
//   VexoEngine::VexoAudioEngineImp audio(&context);
//   audio.pushExternalAudioFrame(pcm, 480, 2, 48000);   // 1,920 bytes to the module
#ifndef VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOAUDIOENGINEIMP_H_
#define VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOAUDIOENGINEIMP_H_

#include <stdint.h>

#include "vexo_native/VexoEngine/VContext/IRtcContext.h"

namespace VexoEngine {

// "Microphone", "Speaker", "ShareAudio", else "Unknown".
const char* AudioDeviceTypeName(int32_t device_type);
// -1 "Default", 0 "Unknown", 1 "Headset", 2 "Earpiece", 3 "Speakerphone",
// 4 "Bluetooth", 5 "USB", else "Unknown".
const char* AudioRouteName(int32_t route);

class VexoAudioEngineImp : public IRtcAudioEngine {
 public:
  // `context` is borrowed.
  explicit VexoAudioEngineImp(IRtcContext* context) : context_(context) {}

  // Logs and returns true.
  bool initialize(const void* engineContext) override;
  void setAudioCaptureVolume(int32_t, int32_t) override {}
  void enableInEarMonitoring(bool, int32_t, int32_t, int32_t) override {}
  void mixExternalAudioData(const void*, int64_t, int64_t, int32_t) override {}
  void mixExternalAudioDataForType1(const void*, int64_t, int64_t, int32_t) override {}
  // Refuses a null pointer or any value not above 0; otherwise hands
  // samples × channels × 2 bytes to the audio device module (making the
  // peer-connection factory when there is none).
  void pushExternalAudioFrame(const void* data, int64_t samplesPerChannel, int64_t channels,
                              int32_t sampleRate) override;

  // Audio-state notifications of the audio device layer: log lines only.
  void OnMuteStateChanged(int32_t device_type, bool muted);
  void OnInterruptionBegin();
  void OnInterruptionEnd();
  void OnDeviceChanged(int32_t device_type, const char* name, const char* guid, bool added);
  void OnAudioRouteChanged(int32_t route, int32_t reason);

 private:
  IRtcContext* const context_;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOAUDIOENGINEIMP_H_
