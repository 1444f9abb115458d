// Shared by the peer-connection API's natives: the global class reference of
// a class pair of jni/generated/pc_api_class_slots.h, and native addresses as
// Java longs.
#ifndef JNI_PC_INTERNAL_JAVA_CLASS_H_
#define JNI_PC_INTERNAL_JAVA_CLASS_H_

#include <jni.h>
#include <stdint.h>

#include "jni/generated/pc_api_class_slots.h"
#include "jni/jni_generator_helper.h"

// The class of the pair named `mangled`, resolved on first use.
#define NORVANE_PC_CLASS(env, mangled) \
  ::vrtc::LazyGetClass((env), kClassPath_##mangled, &g_##mangled##_clazz)

namespace vrtc {
namespace jni {

inline jlong NativeToJavaPointer(const void* pointer) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(pointer));
}

template <typename T>
T* JavaToNativePointer(jlong address) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(address));
}

// The address of `object` with one reference that the Java side now owns
// (0 for none).
template <typename T>
jlong ReleaseRefToJava(rtc::scoped_refptr<T> object) {
  return NativeToJavaPointer(object.release());
}

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_INTERNAL_JAVA_CLASS_H_
