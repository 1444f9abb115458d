/*
 * Keeps one process-wide record of the application's class loader and its loadClass method id.
 * InitClassLoader builds the record on the loading thread, and GetClass reads it afterwards. Until
 * the record exists, GetClass falls back to the environment's FindClass with slashed names. Once
 * it exists, every lookup goes through loadClass with dotted names. InitClassLoader itself
 * resolves org/vrtc/VrtcClassLoader while the record is still null, so that one class is found
 * through FindClass.
 */
#include "jni/class_loader.h"

#include <algorithm>
#include <string>

#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"

namespace vrtc {
namespace ovelo {
namespace {

// The loader is held as a global reference so it outlives the local frame of the call that creates
// it; load_class is the id of ClassLoader.loadClass(String).
struct ClassLoader {
  ScopedJavaGlobalRef<jobject> loader;
  jmethodID load_class = nullptr;
};

// Written once on the loading thread before any other thread calls Java.
ClassLoader* g_class_loader = nullptr;

JavaClassSlot g_vrtc_class_loader_class(nullptr);

}  // namespace

void InitClassLoader(JNIEnv* env) {
  RTC_CHECK(g_class_loader == nullptr);
  jclass clazz = LazyGetClass(env, "org/vrtc/VrtcClassLoader", &g_vrtc_class_loader_class);
  static JavaMethodSlot get_class_loader(nullptr);
  ScopedJavaLocalRef<jobject> app_loader = CallStaticMethod<jobject>(
      env, clazz, "getClassLoader", "()Ljava/lang/Object;", &get_class_loader);
  // The record is filled completely and published only at the end, so a reader that sees
  // g_class_loader set never sees a half-set record.
  auto* record = new ClassLoader();
  record->loader = ScopedJavaGlobalRef<jobject>(env, app_loader);
  ScopedJavaLocalRef<jclass> loader_class(env, env->FindClass("java/lang/ClassLoader"));
  CheckNoPendingJavaException(env);
  record->load_class = env->GetMethodID(loader_class.obj(), "loadClass",
                                        "(Ljava/lang/String;)Ljava/lang/Class;");
  CheckNoPendingJavaException(env);
  g_class_loader = record;
}

ScopedJavaLocalRef<jclass> GetClass(JNIEnv* env, const char* class_path) {
  if (!g_class_loader) {
    std::string slashed(class_path);
    std::replace(slashed.begin(), slashed.end(), '.', '/');
    ScopedJavaLocalRef<jclass> clazz(env, env->FindClass(slashed.c_str()));
    CheckNoPendingJavaException(env);
    return clazz;
  }
  // loadClass takes dotted names, so "org/vrtc/audio/VrtcAudioRecord" becomes
  // "org.vrtc.audio.VrtcAudioRecord"; a "$" for a nested class is kept as it is.
  std::string dotted(class_path);
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  ScopedJavaLocalRef<jstring> name = NativeToJavaString(env, dotted);
  ScopedJavaLocalRef<jclass> clazz(
      env, static_cast<jclass>(env->CallObjectMethod(g_class_loader->loader.obj(),
                                                     g_class_loader->load_class, name.obj())));
  CheckNoPendingJavaException(env);
  return clazz;
}

}  // namespace ovelo
}  // namespace vrtc
