// Loading the SDK's Java classes from any thread.
//
// Threads that native code attached to the VM see only the system classes,
// so the library keeps the application's class loader, obtained once at load
// time on the loading (Java) thread, and loads every class through it.
//
//   vrtc::InitClassLoader(env);                       // once, in JNI_OnLoad
//   vrtc::ScopedJavaLocalRef<jclass> c =
//       vrtc::GetClass(env, "com/norvane/vexo/core/JniHelper");
#ifndef JNI_CLASS_LOADER_H_
#define JNI_CLASS_LOADER_H_

#include <jni.h>

#include "jni/scoped_java_ref.h"

namespace vrtc {

// Keeps the application's class loader; a second call is fatal.
void InitClassLoader(JNIEnv* env);
inline void SetUpClassLoader(JNIEnv* env) { InitClassLoader(env); }

// The class at `class_path` ("a/b/C$D"): before InitClassLoader through the
// environment's own FindClass, afterwards through the application's loader.
// A class the loader cannot find is fatal.
ScopedJavaLocalRef<jclass> GetClass(JNIEnv* env, const char* class_path);

// The same lookup for classes an application may leave out: a missing class
// answers null, with the lookup's exception described and cleared.
ScopedJavaLocalRef<jclass> FindClassOrNull(JNIEnv* env, const char* class_path);

}  // namespace vrtc

#endif  // JNI_CLASS_LOADER_H_
