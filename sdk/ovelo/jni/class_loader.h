// Loading the audio engine library's Java classes from any thread.
//
// Threads the library attached to the VM see only the system classes, so
// the library keeps the application's class loader (from
// org/vrtc/VrtcClassLoader.getClassLoader(), on the loading thread) and loads
// every class through it. Before that, class names go to the environment's
// FindClass, with "." written as "/".
//
//   vrtc::ovelo::InitClassLoader(env);   // once, in JNI_OnLoad
//   auto clazz = vrtc::ovelo::GetClass(env, "org/vrtc/audio/VrtcAudioRecord");
#ifndef SDK_OVELO_JNI_CLASS_LOADER_H_
#define SDK_OVELO_JNI_CLASS_LOADER_H_

#include <jni.h>

#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace ovelo {

// A second call is fatal.
void InitClassLoader(JNIEnv* env);

// The class at `class_path` ("a/b/C$D"); a class the loader cannot find is
// fatal.
ScopedJavaLocalRef<jclass> GetClass(JNIEnv* env, const char* class_path);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_JNI_CLASS_LOADER_H_
