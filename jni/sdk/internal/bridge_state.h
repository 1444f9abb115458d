// Process-wide state of the SDK class's natives: the Java objects the
// lifecycle exports keep (handler, observers) and the audio-frame class
// cache. Engine threads read them while Java replaces them, so every member
// is read and written under `mutex`; a caller copies what it needs into a
// local reference and calls Java after releasing the lock.
#ifndef JNI_SDK_INTERNAL_BRIDGE_STATE_H_
#define JNI_SDK_INTERNAL_BRIDGE_STATE_H_

#include <jni.h>

#include <mutex>

namespace vexo {
class JniAudioFrameObserver;
class JniRoomAudioFrameObserver;
namespace android {
class RtcEngineEventHandler;

struct AudioFrameClassCache {
  jclass clazz = nullptr;  // global reference
  jmethodID ctor = nullptr;
  jfieldID data = nullptr;
  jfieldID sample_rate = nullptr;
  jfieldID channel = nullptr;
  jfieldID samples = nullptr;
};

struct BridgeState {
  // Guards the Java handler reference.
  std::mutex handler_mutex;
  jobject java_handler = nullptr;
  RtcEngineEventHandler* handler_bridge = nullptr;  // lifecycle exports only

  // Guards the room observer, the remote observer and the frame class cache
  // (both callbacks and both registrations).
  std::mutex room_mutex;
  jobject java_observer = nullptr;
  jmethodID remote_method = nullptr;
  JniAudioFrameObserver* observer_bridge = nullptr;
  jobject java_room_observer = nullptr;
  jmethodID room_method = nullptr;
  JniRoomAudioFrameObserver* room_observer_bridge = nullptr;
  AudioFrameClassCache frame_class;
};

BridgeState& GetBridgeState();

}  // namespace android
}  // namespace vexo

#endif  // JNI_SDK_INTERNAL_BRIDGE_STATE_H_
