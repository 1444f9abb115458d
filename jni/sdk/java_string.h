// Native text to Java String for everything the SDK class hands back to
// Java: engine results, event arguments and frame-observer user ids.
//
// The JVM's NewStringUTF takes modified UTF-8 only (no NUL byte, code points
// above U+FFFF as two 3-byte surrogates); engine texts may carry anything, so
// they are rewritten first and never make NewStringUTF read invalid input.
//
//   vrtc::ScopedJavaLocalRef<jstring> j = vexo::android::ToJavaString(env, "room-1");
//   std::string m = vexo::android::ToModifiedUtf8(std::string("a\0b", 3));  // "a?b"
#ifndef JNI_SDK_JAVA_STRING_H_
#define JNI_SDK_JAVA_STRING_H_

#include <jni.h>

#include <string>

#include "jni/scoped_java_ref.h"

namespace vexo {
namespace android {

// The bytes rewritten into modified UTF-8: NUL, stray or truncated sequences
// and 0xF8..0xFF become '?'; a 4-byte form becomes its surrogate pair.
std::string ToModifiedUtf8(const std::string& bytes);

// A Java String of `text`; a null text gives the empty String.
vrtc::ScopedJavaLocalRef<jstring> ToJavaString(JNIEnv* env, const char* text);
vrtc::ScopedJavaLocalRef<jstring> ToJavaString(JNIEnv* env, const std::string& bytes);

}  // namespace android
}  // namespace vexo

#endif  // JNI_SDK_JAVA_STRING_H_
