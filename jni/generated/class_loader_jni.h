// Java calls of com/norvane/vexo/core/VrtcClassLoader and .../RefCounted.
#ifndef JNI_GENERATED_CLASS_LOADER_JNI_H_
#define JNI_GENERATED_CLASS_LOADER_JNI_H_

#include "jni/generated/class_slots.h"
#include "jni/jni_generator_helper.h"

namespace vrtc {

// Resolves VrtcClassLoader through its exported slot. The function-local static slot keeps the
// method id, so getClassLoader is looked up only on the first call.
inline ScopedJavaLocalRef<jobject> Java_VrtcClassLoader_getClassLoader(JNIEnv* env) {
  jclass clazz = LazyGetClass(env, kClassPath_com_norvane_vexo_core_VrtcClassLoader,
                              &g_com_norvane_vexo_core_VrtcClassLoader_clazz);
  static JavaMethodSlot id(nullptr);
  return CallStaticMethod<jobject>(env, clazz, "getClassLoader", "()Ljava/lang/Object;", &id);
}

// Calls release() on obj, through the same exported RefCounted slot that every other user of that
// class shares.
inline void Java_RefCounted_release(JNIEnv* env, const JavaRef<jobject>& obj) {
  jclass clazz = LazyGetClass(env, kClassPath_com_norvane_vexo_core_RefCounted,
                              &g_com_norvane_vexo_core_RefCounted_clazz);
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, clazz, obj.obj(), "release", "()V", &id);
}

}  // namespace vrtc

#endif  // JNI_GENERATED_CLASS_LOADER_JNI_H_
