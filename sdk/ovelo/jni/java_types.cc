/*
 * Converts values between Java and native code, following each JNI step with CheckJniCall so that
 * a pending exception ends the process with that step's text. Strings leave Java as the bytes of
 * org/vrtc/JniHelper.getStringBytes and enter it through NewStringUTF. Enum names reuse the string
 * path. The classes and method ids used are cached in slots on the first call.
 */
#include "jni/java_types.h"

#include "jni/jni_generator_helper.h"

namespace vrtc {
namespace ovelo {
namespace {

JavaClassSlot g_jni_helper_class(nullptr);
JavaClassSlot g_enum_class(nullptr);

}  // namespace

// The exception is described before it is cleared, so its trace reaches the log before the fatal
// check reports `message`.
void CheckJniCall(JNIEnv* env, const char* message) {
  if (!env->ExceptionCheck()) return;
  env->ExceptionDescribe();
  env->ExceptionClear();
  OVELO_JNI_CHECK_FAILED("!env->ExceptionCheck()") << message;
}

std::string JavaToStdString(JNIEnv* env, jstring j_string) {
  jclass helper = LazyGetClass(env, "org/vrtc/JniHelper", &g_jni_helper_class);
  static JavaMethodSlot get_string_bytes(nullptr);
  ScopedJavaLocalRef<jbyteArray> bytes = CallStaticMethod<jbyteArray>(
      env, helper, "getStringBytes", "(Ljava/lang/String;)[B", &get_string_bytes, j_string);
  const jsize length = env->GetArrayLength(bytes.obj());
  CheckJniCall(env, "error during GetArrayLength");
  // The string is sized to the array length and filled by a single region copy; an empty array
  // skips the copy and yields an empty string.
  std::string result(length, '\0');
  if (length > 0) {
    env->GetByteArrayRegion(bytes.obj(), 0, length, reinterpret_cast<jbyte*>(&result[0]));
    CheckJniCall(env, "error during GetByteArrayRegion");
  }
  return result;
}

ScopedJavaLocalRef<jstring> NativeToJavaString(JNIEnv* env, const char* text) {
  jstring j_string = env->NewStringUTF(text);
  CheckJniCall(env, "error during NewStringUTF");
  return ScopedJavaLocalRef<jstring>(env, j_string);
}

// Uses Enum.name(), the declared constant name, resolved once on java/lang/Enum so the same id
// serves every enum type.
std::string GetJavaEnumName(JNIEnv* env, jobject j_enum) {
  jclass clazz = LazyGetClass(env, "java/lang/Enum", &g_enum_class);
  static JavaMethodSlot name(nullptr);
  ScopedJavaLocalRef<jstring> j_name =
      CallInstanceMethod<jstring>(env, clazz, j_enum, "name", "()Ljava/lang/String;", &name);
  return JavaToStdString(env, j_name.obj());
}

std::vector<int8_t> JavaToNativeByteArray(JNIEnv* env, jbyteArray j_array) {
  const jsize length = env->GetArrayLength(j_array);
  CheckJniCall(env, "error during GetArrayLength");
  jbyte* elements = env->GetByteArrayElements(j_array, nullptr);
  CheckJniCall(env, "error during GetByteArrayElements");
  // Copies exactly `length` elements, so the vector owns its bytes after the Java elements are
  // released.
  std::vector<int8_t> result(elements, elements + length);
  // Nothing was changed: nothing to copy back.
  env->ReleaseByteArrayElements(j_array, elements, JNI_ABORT);
  return result;
}

// The buffer does not own `address`: the memory must stay valid while Java uses the buffer, and
// `capacity` is its size in bytes.
ScopedJavaLocalRef<jobject> NewDirectByteBuffer(JNIEnv* env, void* address, jlong capacity) {
  jobject buffer = env->NewDirectByteBuffer(address, capacity);
  CheckJniCall(env, "error NewDirectByteBuffer");
  return ScopedJavaLocalRef<jobject>(env, buffer);
}

}  // namespace ovelo
}  // namespace vrtc
