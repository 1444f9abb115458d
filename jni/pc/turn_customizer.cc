/*
 * Turns a Java TurnCustomizer into the native pointer it carries, and frees that native object
 * when Java asks. The Java object reports the address as a long, and this code casts it back
 * without taking ownership. nativeFreeTurnCustomizer is the function that deletes it.
 */
#include "jni/pc/turn_customizer.h"

#include <stdint.h>

#include "jni/generated/services_class_slots.h"
#include "jni/jni_generator_helper.h"

namespace vrtc {
namespace jni {

TurnCustomizer* GetNativeTurnCustomizer(JNIEnv* env, const JavaRef<jobject>& j_turn_customizer) {
  if (j_turn_customizer.is_null()) return nullptr;
  static JavaMethodSlot id(nullptr);
  jclass clazz = LazyGetClass(env, kClassPath_com_norvane_vexo_core_TurnCustomizer,
                              &g_com_norvane_vexo_core_TurnCustomizer_clazz);
  const jlong address = CallInstanceMethod<jlong>(env, clazz, j_turn_customizer.obj(),
                                                  "getNativeTurnCustomizer", "()J", &id);
  // The conversion goes through intptr_t so that the 64-bit jlong narrows correctly to a pointer
  // on 32-bit builds.
  return reinterpret_cast<TurnCustomizer*>(static_cast<intptr_t>(address));
}

}  // namespace jni
}  // namespace vrtc

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_TurnCustomizer_nativeFreeTurnCustomizer(JNIEnv* /*env*/,
                                                                   jclass /*clazz*/,
                                                                   jlong j_turn_customizer) {
  // Deleting a zero address does nothing. After this call the Java side must not hand the address
  // out again.
  delete reinterpret_cast<vrtc::TurnCustomizer*>(static_cast<intptr_t>(j_turn_customizer));
}
