// Conversions between Java values and native values: strings, boxed numbers
// and optional values, enum names, arrays, lists, maps, iteration over any
// Java Iterable, and direct byte buffers.
//
//   std::string id = vrtc::JavaToStdString(env, j_id);
//   vrtc::ScopedJavaLocalRef<jstring> j = vrtc::NativeToJavaString(env, "text");
//   for (const vrtc::JavaRef<jobject>& item : vrtc::Iterable(env, j_list)) { ... }
//   vrtc::JavaMapBuilder map(env);
//   map.put(key.obj(), value.obj());
//
// Every function takes the calling thread's environment and returns local
// references on it. A Java exception pending after a step is fatal, with the
// exception's text in the message. A Java null where a value is required is
// the caller's to rule out.
#ifndef JNI_JAVA_TYPES_H_
#define JNI_JAVA_TYPES_H_

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "jni/scoped_java_ref.h"
#include "rtc_base/checks.h"

namespace vrtc {

// Stops the process when an exception is pending: its text (logged after
// "vexo jni error:") and `message` form the fatal message.
void CheckNoJavaException(JNIEnv* env, const char* message);

// Strings. JavaToStdString gives the bytes Java's own UTF-8 encoder writes
// (JniHelper.getStringBytes); the modified-UTF-8 form gives what
// GetStringUTFChars gives (a supplementary character becomes two 3-byte
// surrogate encodings, U+0000 becomes C0 80).
std::string JavaToStdString(JNIEnv* env, jstring j_string);
inline std::string JavaToStdString(JNIEnv* env, const JavaRef<jstring>& j_string) {
  return JavaToStdString(env, j_string.obj());
}
std::string JavaToModifiedUtf8String(JNIEnv* env, jstring j_string);

// `text` must be modified UTF-8 (plain UTF-8 without NUL bytes or
// supplementary characters is).
ScopedJavaLocalRef<jstring> NativeToJavaString(JNIEnv* env, const char* text);
inline ScopedJavaLocalRef<jstring> NativeToJavaString(JNIEnv* env, const std::string& text) {
  return NativeToJavaString(env, text.c_str());
}
inline ScopedJavaLocalRef<jstring> StdStringToJavaString(JNIEnv* env, const std::string& text) {
  return NativeToJavaString(env, text);
}
// Null for an empty value.
ScopedJavaLocalRef<jstring> NativeToJavaString(JNIEnv* env,
                                               const absl::optional<std::string>& text);

// Boxed values; a Java null is an empty optional.
ScopedJavaLocalRef<jobject> NativeToJavaBoolean(JNIEnv* env, bool value);
ScopedJavaLocalRef<jobject> NativeToJavaDouble(JNIEnv* env, double value);
ScopedJavaLocalRef<jobject> NativeToJavaInteger(JNIEnv* env, int32_t value);
ScopedJavaLocalRef<jobject> NativeToJavaLong(JNIEnv* env, int64_t value);
ScopedJavaLocalRef<jobject> NativeToJavaDouble(JNIEnv* env, const absl::optional<double>& value);
ScopedJavaLocalRef<jobject> NativeToJavaInteger(JNIEnv* env,
                                                const absl::optional<int32_t>& value);
absl::optional<bool> JavaToNativeOptionalBool(JNIEnv* env, jobject j_boolean);
absl::optional<double> JavaToNativeOptionalDouble(JNIEnv* env, jobject j_double);
absl::optional<int32_t> JavaToNativeOptionalInt(JNIEnv* env, jobject j_integer);
int64_t JavaToNativeLong(JNIEnv* env, jobject j_long);

// name() of a Java enum constant.
std::string GetJavaEnumName(JNIEnv* env, jobject j_enum);

// Arrays.
ScopedJavaLocalRef<jintArray> NativeToJavaIntArray(JNIEnv* env, const int32_t* values,
                                                   size_t count);
std::vector<int8_t> JavaToNativeByteArray(JNIEnv* env, jbyteArray j_array);
// The same bytes as unsigned values.
std::vector<uint8_t> JavaByteArrayToByteVector(JNIEnv* env, jbyteArray j_array);
ScopedJavaLocalRef<jbooleanArray> NativeToJavaPrimitiveBooleanArray(
    JNIEnv* env, const std::vector<bool>& values);
ScopedJavaLocalRef<jobjectArray> NativeToJavaBooleanArray(JNIEnv* env,
                                                          const std::vector<bool>& values);
ScopedJavaLocalRef<jobjectArray> NativeToJavaDoubleArray(JNIEnv* env,
                                                         const std::vector<double>& values);
ScopedJavaLocalRef<jobjectArray> NativeToJavaIntegerArray(JNIEnv* env,
                                                          const std::vector<int32_t>& values);
ScopedJavaLocalRef<jobjectArray> NativeToJavaLongArray(JNIEnv* env,
                                                       const std::vector<int64_t>& values);
ScopedJavaLocalRef<jobjectArray> NativeToJavaStringArray(JNIEnv* env,
                                                         const std::vector<std::string>& values);

// Converts every element of a Java object array with `convert(env, element)`.
template <typename T, typename Convert>
std::vector<T> JavaToNativeVector(JNIEnv* env, jobjectArray j_array, Convert convert) {
  const jsize length = env->GetArrayLength(j_array);
  std::vector<T> result;
  result.reserve(length);
  for (jsize i = 0; i < length; ++i) {
    ScopedJavaLocalRef<jobject> element(env, env->GetObjectArrayElement(j_array, i));
    result.emplace_back(convert(env, element));
  }
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    ::rtc::check_internal::FatalCall(__FILE__, __LINE__, "!env->ExceptionCheck()", false) &
        ::rtc::log_internal::LogStreamer<>() << "Error during JavaToNativeVector";
  }
  return result;
}

// Range over a Java Iterable: for (const JavaRef<jobject>& e : Iterable(env, list)).
class Iterable {
 public:
  class Iterator {
   public:
    // The end sentinel.
    Iterator() = default;
    Iterator(JNIEnv* env, jobject iterable);
    Iterator(Iterator&& other) noexcept = default;
    Iterator& operator=(Iterator&& other) noexcept = default;

    Iterator& operator++();
    // Equal exactly when both are at the end or both are not.
    bool operator==(const Iterator& other) const { return AtEnd() == other.AtEnd(); }
    bool operator!=(const Iterator& other) const { return !(*this == other); }
    const JavaRef<jobject>& operator*() const {
      RTC_CHECK(!AtEnd());
      return value_;
    }

   private:
    bool AtEnd() const { return env_ == nullptr || iterator_.is_null(); }

    JNIEnv* env_ = nullptr;
    ScopedJavaLocalRef<jobject> iterator_;
    ScopedJavaLocalRef<jobject> value_;
  };

  Iterable(JNIEnv* env, jobject iterable) : env_(env), iterable_(iterable) {}
  Iterator begin() const { return Iterator(env_, iterable_); }
  Iterator end() const { return Iterator(); }

 private:
  JNIEnv* env_;
  jobject iterable_;
};

// A Java Iterable of String as strings (modified UTF-8); null gives none.
std::vector<std::string> JavaToStdVectorStrings(JNIEnv* env, jobject j_list);
// A Java Map<String, String> as a map; the first of equal keys wins.
std::map<std::string, std::string> JavaToStdMapStrings(JNIEnv* env, jobject j_map);

// Builds a java.util.ArrayList.
class JavaListBuilder {
 public:
  explicit JavaListBuilder(JNIEnv* env);
  void add(jobject element);
  ScopedJavaLocalRef<jobject> java_list() { return std::move(list_); }

 private:
  JNIEnv* env_;
  ScopedJavaLocalRef<jobject> list_;
};

// Builds a java.util.LinkedHashMap (insertion order kept).
class JavaMapBuilder {
 public:
  explicit JavaMapBuilder(JNIEnv* env);
  void put(jobject key, jobject value);
  ScopedJavaLocalRef<jobject> GetJavaMap() { return std::move(map_); }

 private:
  JNIEnv* env_;
  ScopedJavaLocalRef<jobject> map_;
};

// A direct ByteBuffer over memory the caller keeps owning (not copied).
ScopedJavaLocalRef<jobject> NewDirectByteBuffer(JNIEnv* env, void* address, jlong capacity);

}  // namespace vrtc

#endif  // JNI_JAVA_TYPES_H_
