// Java calls of com/norvane/vexo/core/JniHelper and .../PathUtils.
#ifndef JNI_GENERATED_JNI_HELPER_JNI_H_
#define JNI_GENERATED_JNI_HELPER_JNI_H_

#include "jni/generated/class_slots.h"
#include "jni/jni_generator_helper.h"

namespace vrtc {
namespace jni_glue {

// The four JniHelper calls below go through this accessor, so JniHelper is resolved once through
// its exported slot.
inline jclass JniHelperClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_JniHelper,
                      &g_com_norvane_vexo_core_JniHelper_clazz);
}

}  // namespace jni_glue

// Passes the Java String to JniHelper.getStringBytes and returns the byte[] that the Java side
// builds from it.
inline ScopedJavaLocalRef<jbyteArray> Java_JniHelper_getStringBytes(JNIEnv* env,
                                                                   jstring string) {
  static JavaMethodSlot id(nullptr);
  return CallStaticMethod<jbyteArray>(env, jni_glue::JniHelperClass(env), "getStringBytes",
                                      "(Ljava/lang/String;)[B", &id, string);
}

// Takes a Map.Entry, such as one yielded by an entrySet walk, and returns its key as Object. JNI
// writes the nested Entry type with "$" in the signature.
inline ScopedJavaLocalRef<jobject> Java_JniHelper_getKey(JNIEnv* env, jobject entry) {
  static JavaMethodSlot id(nullptr);
  return CallStaticMethod<jobject>(env, jni_glue::JniHelperClass(env), "getKey",
                                   "(Ljava/util/Map$Entry;)Ljava/lang/Object;", &id, entry);
}

inline ScopedJavaLocalRef<jobject> Java_JniHelper_getValue(JNIEnv* env, jobject entry) {
  static JavaMethodSlot id(nullptr);
  return CallStaticMethod<jobject>(env, jni_glue::JniHelperClass(env), "getValue",
                                   "(Ljava/util/Map$Entry;)Ljava/lang/Object;", &id, entry);
}

// The class comes back typed as Object, so the caller must treat it as a class reference itself.
inline ScopedJavaLocalRef<jobject> Java_JniHelper_getStringClass(JNIEnv* env) {
  static JavaMethodSlot id(nullptr);
  return CallStaticMethod<jobject>(env, jni_glue::JniHelperClass(env), "getStringClass",
                                   "()Ljava/lang/Object;", &id);
}

// PathUtils is resolved inline rather than through an accessor, but it still uses its exported
// slot.
inline ScopedJavaLocalRef<jstring> Java_PathUtils_getDataDirectory(JNIEnv* env) {
  jclass clazz = LazyGetClass(env, kClassPath_com_norvane_vexo_core_PathUtils,
                              &g_com_norvane_vexo_core_PathUtils_clazz);
  static JavaMethodSlot id(nullptr);
  return CallStaticMethod<jstring>(env, clazz, "getDataDirectory", "()Ljava/lang/String;",
                                   &id);
}

}  // namespace vrtc

#endif  // JNI_GENERATED_JNI_HELPER_JNI_H_
