/*
 * Converts values between the JVM and native code: strings, boxed numbers and optionals, enum
 * names, primitive and object arrays, lists and maps read through Iterable, and direct byte
 * buffers. Most conversions call Java through the generated glue (Java_JniHelper_*, Java_Boolean_*
 * and similar). After a raw JNI step they call CheckNoJavaException, which turns a pending Java
 * exception into a fatal check. The object-array builders share one template that allocates the
 * array and then fills it one element at a time through a per-type converter. Iterable::Iterator
 * wraps a java.util.Iterator and fetches one element ahead, so reaching the end shows up as a
 * reset iterator reference.
 */
#include "jni/java_types.h"

#include <string.h>

#include "jni/generated/java_lang_jni.h"
#include "jni/generated/jni_helper_jni.h"
#include "jni/jni_generator_helper.h"

namespace vrtc {

// GetJavaExceptionText reads and clears the exception before the fatal report is built, so the
// report runs no JNI call with an exception pending; `message` is streamed straight after the
// exception text with no separator.
void CheckNoJavaException(JNIEnv* env, const char* message) {
  if (!env->ExceptionCheck()) return;
  const std::string text = GetJavaExceptionText(env);
  JNI_FATAL_CHECK_FAILED("!jni->ExceptionCheck()") << text << message;
}

std::string JavaToStdString(JNIEnv* env, jstring j_string) {
  ScopedJavaLocalRef<jbyteArray> bytes = Java_JniHelper_getStringBytes(env, j_string);
  const jsize length = env->GetArrayLength(bytes.obj());
  CheckNoJavaException(env, "error during GetArrayLength");
  // The string is sized first and then filled in place, so embedded NUL bytes survive; for
  // example, a 5-byte encoding gives a 5-char result, and an empty string gives length 0 and skips
  // the region read.
  std::string result(length, '\0');
  if (length > 0) {
    env->GetByteArrayRegion(bytes.obj(), 0, length, reinterpret_cast<jbyte*>(&result[0]));
    CheckNoJavaException(env, "error during GetByteArrayRegion");
  }
  return result;
}

std::string JavaToModifiedUtf8String(JNIEnv* env, jstring j_string) {
  const char* chars = env->GetStringUTFChars(j_string, nullptr);
  CheckNoJavaException(env, "");
  // The byte count of the modified UTF-8 form, so the copy does not depend on the terminator; for
  // example, "é" gives 2.
  const jsize length = env->GetStringUTFLength(j_string);
  CheckNoJavaException(env, "");
  std::string result(chars, length);
  // Release comes after the copy because `chars` is invalid once released.
  env->ReleaseStringUTFChars(j_string, chars);
  CheckNoJavaException(env, "");
  return result;
}

ScopedJavaLocalRef<jstring> NativeToJavaString(JNIEnv* env, const char* text) {
  jstring j_string = env->NewStringUTF(text);
  CheckNoJavaException(env, "error during NewStringUTF");
  return ScopedJavaLocalRef<jstring>(env, j_string);
}

ScopedJavaLocalRef<jstring> NativeToJavaString(JNIEnv* env,
                                               const absl::optional<std::string>& text) {
  // An empty optional becomes a null Java reference, not an empty Java string.
  return text ? NativeToJavaString(env, *text) : nullptr;
}

ScopedJavaLocalRef<jobject> NativeToJavaBoolean(JNIEnv* env, bool value) {
  // Boxing goes through the Java constructors, so each call allocates a new object.
  return Java_Boolean_Constructor(env, value ? JNI_TRUE : JNI_FALSE);
}
ScopedJavaLocalRef<jobject> NativeToJavaDouble(JNIEnv* env, double value) {
  return Java_Double_Constructor(env, value);
}
ScopedJavaLocalRef<jobject> NativeToJavaInteger(JNIEnv* env, int32_t value) {
  return Java_Integer_Constructor(env, value);
}
ScopedJavaLocalRef<jobject> NativeToJavaLong(JNIEnv* env, int64_t value) {
  return Java_Long_Constructor(env, value);
}
ScopedJavaLocalRef<jobject> NativeToJavaDouble(JNIEnv* env,
                                               const absl::optional<double>& value) {
  return value ? NativeToJavaDouble(env, *value) : nullptr;
}
ScopedJavaLocalRef<jobject> NativeToJavaInteger(JNIEnv* env,
                                                const absl::optional<int32_t>& value) {
  return value ? NativeToJavaInteger(env, *value) : nullptr;
}

absl::optional<bool> JavaToNativeOptionalBool(JNIEnv* env, jobject j_boolean) {
  // IsSameObject against null also matches a weak reference whose referent was collected, not only
  // a null handle.
  if (env->IsSameObject(j_boolean, nullptr)) return absl::nullopt;
  // Any non-zero jboolean counts as true.
  return Java_Boolean_booleanValue(env, j_boolean) != JNI_FALSE;
}
absl::optional<double> JavaToNativeOptionalDouble(JNIEnv* env, jobject j_double) {
  if (env->IsSameObject(j_double, nullptr)) return absl::nullopt;
  return Java_Double_doubleValue(env, j_double);
}
absl::optional<int32_t> JavaToNativeOptionalInt(JNIEnv* env, jobject j_integer) {
  if (env->IsSameObject(j_integer, nullptr)) return absl::nullopt;
  return Java_Integer_intValue(env, j_integer);
}
int64_t JavaToNativeLong(JNIEnv* env, jobject j_long) {
  return Java_Long_longValue(env, j_long);
}

std::string GetJavaEnumName(JNIEnv* env, jobject j_enum) {
  ScopedJavaLocalRef<jstring> name = Java_Enum_name(env, j_enum);
  // The name is decoded with JavaToStdString, giving Java's standard UTF-8 bytes rather than
  // modified UTF-8.
  return JavaToStdString(env, name);
}

ScopedJavaLocalRef<jintArray> NativeToJavaIntArray(JNIEnv* env, const int32_t* values,
                                                   size_t count) {
  ScopedJavaLocalRef<jintArray> array(env, env->NewIntArray(static_cast<jsize>(count)));
  CheckNoJavaException(env, "error during NewIntArray");
  if (count > 0) {
    // The elements may be pinned or a copy; releasing with mode 0 writes a copy back and frees it,
    // so the memcpy reaches the Java array. For example, a count of 3 copies 12 bytes.
    jint* elements = env->GetIntArrayElements(array.obj(), nullptr);
    memcpy(elements, values, count * sizeof(int32_t));
    env->ReleaseIntArrayElements(array.obj(), elements, 0);
  }
  return array;
}

std::vector<int8_t> JavaToNativeByteArray(JNIEnv* env, jbyteArray j_array) {
  const jsize length = env->GetArrayLength(j_array);
  // jbyte and int8_t are both signed 8-bit, so the bytes are copied without conversion.
  std::vector<int8_t> result(length);
  if (length > 0) {
    jbyte* elements = env->GetByteArrayElements(j_array, nullptr);
    memcpy(result.data(), elements, length);
    // JNI_ABORT frees any copy without writing it back, since the array was only read.
    env->ReleaseByteArrayElements(j_array, elements, JNI_ABORT);
  }
  return result;
}

std::vector<uint8_t> JavaByteArrayToByteVector(JNIEnv* env, jbyteArray j_array) {
  const jsize length = env->GetArrayLength(j_array);
  std::vector<uint8_t> result(length);
  if (length > 0) {
    jbyte* elements = env->GetByteArrayElements(j_array, nullptr);
    memcpy(result.data(), elements, length);
    // The same copy as above; a Java byte of -1 reads back as 255 in the unsigned vector.
    env->ReleaseByteArrayElements(j_array, elements, JNI_ABORT);
  }
  return result;
}

ScopedJavaLocalRef<jbooleanArray> NativeToJavaPrimitiveBooleanArray(
    JNIEnv* env, const std::vector<bool>& values) {
  ScopedJavaLocalRef<jbooleanArray> array(env,
                                          env->NewBooleanArray(static_cast<jsize>(values.size())));
  CheckNoJavaException(env, "error during NewBooleanArray");
  // std::vector<bool> is bit-packed and has no contiguous jboolean storage. The values are first
  // widened into jbooleans (true to 1, false to 0) so one region write can take them.
  std::vector<jboolean> flags(values.begin(), values.end());
  if (!flags.empty()) {
    env->SetBooleanArrayRegion(array.obj(), 0, static_cast<jsize>(flags.size()), flags.data());
  }
  return array;
}

namespace {

// Each converted element is a local reference freed when `element` leaves scope at the end of its
// iteration, so a long vector does not pile up local references; the array keeps its own reference
// to each element.
template <typename T, typename Convert>
ScopedJavaLocalRef<jobjectArray> NativeToJavaObjectArray(JNIEnv* env,
                                                         const std::vector<T>& values,
                                                         jclass element_class, Convert convert) {
  ScopedJavaLocalRef<jobjectArray> array(
      env, env->NewObjectArray(static_cast<jsize>(values.size()), element_class, nullptr));
  CheckNoJavaException(env, "error during NewObjectArray");
  for (size_t i = 0; i < values.size(); ++i) {
    ScopedJavaLocalRef<jobject> element = convert(env, values[i]);
    env->SetObjectArrayElement(array.obj(), static_cast<jsize>(i), element.obj());
    CheckNoJavaException(env, "error during SetObjectArrayElement");
  }
  return array;
}

}  // namespace

ScopedJavaLocalRef<jobjectArray> NativeToJavaBooleanArray(JNIEnv* env,
                                                          const std::vector<bool>& values) {
  return NativeToJavaObjectArray(env, values, jni_glue::BooleanClass(env),
                                 [](JNIEnv* e, bool v) { return NativeToJavaBoolean(e, v); });
}
ScopedJavaLocalRef<jobjectArray> NativeToJavaDoubleArray(JNIEnv* env,
                                                         const std::vector<double>& values) {
  // A lambda fixes which overload is called: NativeToJavaDouble and NativeToJavaInteger also have
  // optional overloads, so naming them directly would be ambiguous.
  return NativeToJavaObjectArray(env, values, jni_glue::DoubleClass(env),
                                 [](JNIEnv* e, double v) { return NativeToJavaDouble(e, v); });
}
ScopedJavaLocalRef<jobjectArray> NativeToJavaIntegerArray(JNIEnv* env,
                                                          const std::vector<int32_t>& values) {
  return NativeToJavaObjectArray(env, values, jni_glue::IntegerClass(env),
                                 [](JNIEnv* e, int32_t v) { return NativeToJavaInteger(e, v); });
}
ScopedJavaLocalRef<jobjectArray> NativeToJavaLongArray(JNIEnv* env,
                                                       const std::vector<int64_t>& values) {
  return NativeToJavaObjectArray(env, values, jni_glue::LongClass(env),
                                 [](JNIEnv* e, int64_t v) { return NativeToJavaLong(e, v); });
}
ScopedJavaLocalRef<jobjectArray> NativeToJavaStringArray(
    JNIEnv* env, const std::vector<std::string>& values) {
  // The String class arrives as a plain jobject local reference and is cast to jclass;
  // `string_class` keeps it alive until the array is built.
  ScopedJavaLocalRef<jobject> string_class = Java_JniHelper_getStringClass(env);
  return NativeToJavaObjectArray(
      env, values, static_cast<jclass>(string_class.obj()),
      [](JNIEnv* e, const std::string& v) -> ScopedJavaLocalRef<jobject> {
        return NativeToJavaString(e, v);
      });
}

// The constructor advances once so the first element is already fetched. For an empty Iterable,
// begin() is therefore at the end at once and equals end().
Iterable::Iterator::Iterator(JNIEnv* env, jobject iterable)
    : env_(env), iterator_(Java_Iterable_iterator(env, iterable)) {
  // A null iterator would otherwise look exactly like the end sentinel; the check makes it fatal
  // instead.
  RTC_CHECK(!iterator_.is_null());
  ++(*this);
}

// On exhaustion both references are reset, so AtEnd reports true and the iterator compares equal
// to the default end sentinel. Incrementing at the end does nothing.
Iterable::Iterator& Iterable::Iterator::operator++() {
  if (AtEnd()) return *this;
  if (Java_Iterator_hasNext(env_, iterator_.obj())) {
    // Replacing `value_` frees the previous element's local reference, so only one element is held
    // at a time.
    value_ = Java_Iterator_next(env_, iterator_.obj());
  } else {
    iterator_.Reset();
    value_.Reset();
  }
  return *this;
}

std::vector<std::string> JavaToStdVectorStrings(JNIEnv* env, jobject j_list) {
  std::vector<std::string> result;
  // A null list returns an empty vector without calling into Java.
  if (j_list == nullptr) return result;
  for (const JavaRef<jobject>& element : Iterable(env, j_list)) {
    // Elements are decoded as modified UTF-8, unlike the map conversion below, which uses
    // JavaToStdString.
    result.push_back(JavaToModifiedUtf8String(env, static_cast<jstring>(element.obj())));
  }
  return result;
}

std::map<std::string, std::string> JavaToStdMapStrings(JNIEnv* env, jobject j_map) {
  std::map<std::string, std::string> result;
  ScopedJavaLocalRef<jobject> entries = Java_Map_entrySet(env, j_map);
  for (const JavaRef<jobject>& entry : Iterable(env, entries.obj())) {
    ScopedJavaLocalRef<jobject> key = Java_JniHelper_getKey(env, entry.obj());
    ScopedJavaLocalRef<jobject> value = Java_JniHelper_getValue(env, entry.obj());
    // std::map::insert ignores a key that is already present, so when two Java keys decode to the
    // same bytes, the first in iteration order wins.
    result.insert({JavaToStdString(env, static_cast<jstring>(key.obj())),
                   JavaToStdString(env, static_cast<jstring>(value.obj()))});
  }
  return result;
}

JavaListBuilder::JavaListBuilder(JNIEnv* env)
    : env_(env), list_(Java_ArrayList_Constructor(env)) {}

void JavaListBuilder::add(jobject element) { Java_ArrayList_add(env_, list_.obj(), element); }

JavaMapBuilder::JavaMapBuilder(JNIEnv* env)
    : env_(env), map_(Java_LinkedHashMap_Constructor(env)) {}

void JavaMapBuilder::put(jobject key, jobject value) {
  Java_Map_put(env_, map_.obj(), key, value);
}

ScopedJavaLocalRef<jobject> NewDirectByteBuffer(JNIEnv* env, void* address, jlong capacity) {
  // Here the exception is described and cleared directly instead of through GetJavaExceptionText,
  // so its text is not part of the fatal message.
  ScopedJavaLocalRef<jobject> buffer(env, env->NewDirectByteBuffer(address, capacity));
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    JNI_FATAL_CHECK_FAILED("!env->ExceptionCheck()") << "error NewDirectByteBuffer";
  }
  return buffer;
}

}  // namespace vrtc
