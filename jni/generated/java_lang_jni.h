// Java calls of the java.lang and java.util classes the conversions use.
#ifndef JNI_GENERATED_JAVA_LANG_JNI_H_
#define JNI_GENERATED_JAVA_LANG_JNI_H_

#include "jni/generated/class_slots.h"
#include "jni/jni_generator_helper.h"

// One class accessor per bound class: jclass <Name>Class(JNIEnv*).
#define NORVANE_JNI_CLASS_ACCESSOR(Name, mangled)                        \
  inline jclass Name##Class(JNIEnv* env) {                               \
    return ::vrtc::LazyGetClass(env, kClassPath_##mangled, &g_##mangled##_clazz); \
  }

namespace vrtc {
namespace jni_glue {

// Each accessor resolves through the exported slot defined in class_slots.cc. These calls and any
// other code naming the same class therefore share one class reference.
NORVANE_JNI_CLASS_ACCESSOR(Boolean, java_lang_Boolean)
NORVANE_JNI_CLASS_ACCESSOR(Double, java_lang_Double)
NORVANE_JNI_CLASS_ACCESSOR(Enum, java_lang_Enum)
NORVANE_JNI_CLASS_ACCESSOR(Integer, java_lang_Integer)
NORVANE_JNI_CLASS_ACCESSOR(Iterable, java_lang_Iterable)
NORVANE_JNI_CLASS_ACCESSOR(Long, java_lang_Long)
NORVANE_JNI_CLASS_ACCESSOR(ArrayList, java_util_ArrayList)
NORVANE_JNI_CLASS_ACCESSOR(Iterator, java_util_Iterator)
NORVANE_JNI_CLASS_ACCESSOR(LinkedHashMap, java_util_LinkedHashMap)
NORVANE_JNI_CLASS_ACCESSOR(Map, java_util_Map)

}  // namespace jni_glue

// Boxes a primitive into a new java.lang.Boolean through its (Z)V constructor. The three
// constructors below follow the same pattern for Double, Integer and Long.
inline ScopedJavaLocalRef<jobject> Java_Boolean_Constructor(JNIEnv* env, jboolean value) {
  // The static slot belongs to this function alone. Its method id is found on the first call and
  // kept afterwards. The signature string must match the Java constructor exactly, or the lookup
  // fails.
  static JavaMethodSlot id(nullptr);
  return NewJavaObject<jobject>(env, jni_glue::BooleanClass(env), "(Z)V", &id, value);
}
inline ScopedJavaLocalRef<jobject> Java_Double_Constructor(JNIEnv* env, jdouble value) {
  static JavaMethodSlot id(nullptr);
  return NewJavaObject<jobject>(env, jni_glue::DoubleClass(env), "(D)V", &id, value);
}
inline ScopedJavaLocalRef<jobject> Java_Integer_Constructor(JNIEnv* env, jint value) {
  static JavaMethodSlot id(nullptr);
  return NewJavaObject<jobject>(env, jni_glue::IntegerClass(env), "(I)V", &id, value);
}
inline ScopedJavaLocalRef<jobject> Java_Long_Constructor(JNIEnv* env, jlong value) {
  static JavaMethodSlot id(nullptr);
  return NewJavaObject<jobject>(env, jni_glue::LongClass(env), "(J)V", &id, value);
}

// The method id is looked up on Boolean, so obj must be a Boolean. The three unboxing calls below
// expect a Double, Integer or Long in the same way.
inline jboolean Java_Boolean_booleanValue(JNIEnv* env, jobject obj) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jboolean>(env, jni_glue::BooleanClass(env), obj, "booleanValue",
                                      "()Z", &id);
}
inline jdouble Java_Double_doubleValue(JNIEnv* env, jobject obj) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jdouble>(env, jni_glue::DoubleClass(env), obj, "doubleValue",
                                     "()D", &id);
}
inline jint Java_Integer_intValue(JNIEnv* env, jobject obj) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jint>(env, jni_glue::IntegerClass(env), obj, "intValue", "()I",
                                  &id);
}
inline jlong Java_Long_longValue(JNIEnv* env, jobject obj) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jlong>(env, jni_glue::LongClass(env), obj, "longValue", "()J",
                                   &id);
}

// Enum.name() returns the constant's declared name. Any toString override does not change it.
inline ScopedJavaLocalRef<jstring> Java_Enum_name(JNIEnv* env, jobject obj) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jstring>(env, jni_glue::EnumClass(env), obj, "name",
                                     "()Ljava/lang/String;", &id);
}

// Use iterator() first, then alternate hasNext() and next(). In Java, next() on an exhausted
// iterator throws NoSuchElementException.
inline ScopedJavaLocalRef<jobject> Java_Iterable_iterator(JNIEnv* env, jobject obj) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jobject>(env, jni_glue::IterableClass(env), obj, "iterator",
                                     "()Ljava/util/Iterator;", &id);
}
inline jboolean Java_Iterator_hasNext(JNIEnv* env, jobject obj) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jboolean>(env, jni_glue::IteratorClass(env), obj, "hasNext",
                                      "()Z", &id);
}
inline ScopedJavaLocalRef<jobject> Java_Iterator_next(JNIEnv* env, jobject obj) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jobject>(env, jni_glue::IteratorClass(env), obj, "next",
                                     "()Ljava/lang/Object;", &id);
}

inline ScopedJavaLocalRef<jobject> Java_ArrayList_Constructor(JNIEnv* env) {
  static JavaMethodSlot id(nullptr);
  return NewJavaObject<jobject>(env, jni_glue::ArrayListClass(env), "()V", &id);
}
// ArrayList.add always returns true in Java, so the result carries no information.
inline jboolean Java_ArrayList_add(JNIEnv* env, jobject list, jobject element) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jboolean>(env, jni_glue::ArrayListClass(env), list, "add",
                                      "(Ljava/lang/Object;)Z", &id, element);
}
// LinkedHashMap keeps insertion order, so a map filled by put iterates in the order its keys were
// added.
inline ScopedJavaLocalRef<jobject> Java_LinkedHashMap_Constructor(JNIEnv* env) {
  static JavaMethodSlot id(nullptr);
  return NewJavaObject<jobject>(env, jni_glue::LinkedHashMapClass(env), "()V", &id);
}
// The returned Set is an Iterable, so Java_Iterable_iterator can walk it. Each Map.Entry it yields
// can be read with JniHelper's getKey and getValue.
inline ScopedJavaLocalRef<jobject> Java_Map_entrySet(JNIEnv* env, jobject map) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jobject>(env, jni_glue::MapClass(env), map, "entrySet",
                                     "()Ljava/util/Set;", &id);
}
// Returns the value previously stored under key, or null when the key was new.
inline ScopedJavaLocalRef<jobject> Java_Map_put(JNIEnv* env, jobject map, jobject key,
                                               jobject value) {
  static JavaMethodSlot id(nullptr);
  // Key and value are typed Object here because Java generics are erased at runtime.
  return CallInstanceMethod<jobject>(env, jni_glue::MapClass(env), map, "put",
                                     "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;",
                                     &id, key, value);
}

}  // namespace vrtc

#endif  // JNI_GENERATED_JAVA_LANG_JNI_H_
