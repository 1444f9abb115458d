// The native TURN customizer a Java TurnCustomizer stands for. Java creates
// and owns it (freeing it with nativeFreeTurnCustomizer); configurations
// only borrow its address.
//
//   vrtc::TurnCustomizer* customizer = vrtc::jni::GetNativeTurnCustomizer(env, j_customizer);
#ifndef JNI_PC_TURN_CUSTOMIZER_H_
#define JNI_PC_TURN_CUSTOMIZER_H_

#include <jni.h>

#include "jni/scoped_java_ref.h"
#include "p2p/base/turn_customizer.h"

namespace vrtc {
namespace jni {

// Null for a null Java object, without calling Java.
TurnCustomizer* GetNativeTurnCustomizer(JNIEnv* env, const JavaRef<jobject>& j_turn_customizer);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_TURN_CUSTOMIZER_H_
