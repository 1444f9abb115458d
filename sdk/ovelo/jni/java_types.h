// Java value conversions of the audio engine library.
//
//   std::string tag = vrtc::ovelo::JavaToStdString(env, j_tag);   // UTF-8
//   ScopedJavaLocalRef<jstring> text = vrtc::ovelo::NativeToJavaString(env, "x");
//   std::string type = vrtc::ovelo::GetJavaEnumName(env, j_connection_type);
//
// Every JNI failure is fatal with the text of the failing step.
#ifndef SDK_OVELO_JNI_JAVA_TYPES_H_
#define SDK_OVELO_JNI_JAVA_TYPES_H_

#include <jni.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "jni/scoped_java_ref.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace ovelo {

// Stops the process with `message` when a Java exception is pending.
void CheckJniCall(JNIEnv* env, const char* message);

// The string's UTF-8 bytes, through org/vrtc/JniHelper.getStringBytes.
std::string JavaToStdString(JNIEnv* env, jstring j_string);

ScopedJavaLocalRef<jstring> NativeToJavaString(JNIEnv* env, const char* text);
inline ScopedJavaLocalRef<jstring> NativeToJavaString(JNIEnv* env, const std::string& text) {
  return NativeToJavaString(env, text.c_str());
}

// name() of a java/lang/Enum value.
std::string GetJavaEnumName(JNIEnv* env, jobject j_enum);

std::vector<int8_t> JavaToNativeByteArray(JNIEnv* env, jbyteArray j_array);

// Each element of a Java object array converted by `convert(env, element)`.
template <typename T, typename Convert>
std::vector<T> JavaToNativeVector(JNIEnv* env, jobjectArray j_array, Convert convert) {
  const jsize length = env->GetArrayLength(j_array);
  CheckJniCall(env, "Error during JavaToNativeVector");
  std::vector<T> result;
  result.reserve(length);
  for (jsize i = 0; i < length; ++i) {
    ScopedJavaLocalRef<jobject> element(env, env->GetObjectArrayElement(j_array, i));
    CheckJniCall(env, "Error during JavaToNativeVector");
    result.push_back(convert(env, element.obj()));
  }
  return result;
}

ScopedJavaLocalRef<jobject> NewDirectByteBuffer(JNIEnv* env, void* address, jlong capacity);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_JNI_JAVA_TYPES_H_
