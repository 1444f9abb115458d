// Stand-in for the Java encoder factory wrapper of the media Java bridge that
// the engine uses until it lands: it keeps a global reference to its Java
// factory and offers no encoder yet.
//
//   std::unique_ptr<vrtc::VideoEncoderFactory> encoders =
//       vrtc::jni::JavaToNativeVideoEncoderFactory(env, j_factory);
#ifndef VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_JAVA_MEDIA_BRIDGE_STAND_IN_H_
#define VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_JAVA_MEDIA_BRIDGE_STAND_IN_H_

#include <jni.h>

#include <memory>

#include "api/video_codecs/video_encoder_factory.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

std::unique_ptr<VideoEncoderFactory> JavaToNativeVideoEncoderFactory(JNIEnv* env, jobject j_factory);

}  // namespace jni
}  // namespace vrtc

#endif  // VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_JAVA_MEDIA_BRIDGE_STAND_IN_H_
