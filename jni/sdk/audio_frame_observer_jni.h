// The engine's audio-frame observers forwarded to Java: each native frame of
// 16-bit PCM becomes a com/norvane/vexo/VEXOOrvixDef$VEXOAudioFrame
// (data, sampleRate, channel, samples) handed to the application's observer.
//
//   // nativeRegisterRoomAudioFrameObserver(handle, observer) does:
//   vexo::RegisterRoomAudioFrameObserver(env, engine, j_observer);
//   // ... the engine's audio thread then calls onRoomAudioFrame(frame).
//
// Registration and frame delivery share one mutex (with the frame class
// cache), so no frame reaches an observer or a class that is being released.
// A Java exception thrown by an observer is described and cleared; the next
// frame is delivered as usual.
#ifndef JNI_SDK_AUDIO_FRAME_OBSERVER_JNI_H_
#define JNI_SDK_AUDIO_FRAME_OBSERVER_JNI_H_

#include <jni.h>

#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace vexo {

class JniAudioFrameObserver : public VexoEngine::IRtcAudioFrameObserver {
 public:
  void onRemoteAudioFrame(const char* remoteUserId, const VexoEngine::AudioFrame& frame) override;
};

class JniRoomAudioFrameObserver : public VexoEngine::IRtcRoomAudioFrameObserver {
 public:
  void onRoomAudioFrame(const VexoEngine::AudioFrame& frame) override;
};

// The two registration exports' work; a null observer unregisters.
void RegisterAudioFrameObserver(JNIEnv* env, VexoEngine::IRtcEngine* engine, jobject observer);
void RegisterRoomAudioFrameObserver(JNIEnv* env, VexoEngine::IRtcEngine* engine,
                                    jobject observer);

// nativeDestroyEngine's part: unregisters both kinds from `engine` and
// releases every reference and cached id.
void ReleaseAudioFrameObservers(JNIEnv* env, VexoEngine::IRtcEngine* engine);

}  // namespace vexo

#endif  // JNI_SDK_AUDIO_FRAME_OBSERVER_JNI_H_
