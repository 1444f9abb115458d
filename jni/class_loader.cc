/*
 * Keeps one process-wide record of the application's class loader, the ClassLoader class and its
 * loadClass method, filled by InitClassLoader and then only read by GetClass and FindClassOrNull.
 * Both lookups turn a slash path into a dotted name and call loadClass on the kept loader, and
 * before the record exists both fall back to the environment's FindClass. GetClass ends the
 * process on a pending exception, while FindClassOrNull clears it and answers null.
 */
#include "jni/class_loader.h"

#include <algorithm>
#include <string>

#include "jni/generated/class_loader_jni.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"

namespace vrtc {
namespace {

// Global refs, unlike local ones, stay valid across threads and past the loading frame, which is
// what lets later lookups reuse these handles.
struct ClassLoader {
  ScopedJavaGlobalRef<jobject> loader;
  ScopedJavaGlobalRef<jclass> loader_class;
  jmethodID load_class = nullptr;
};

// Written once on the loading thread before any other thread calls Java.
ClassLoader* g_class_loader = nullptr;

// Describes and clears a pending exception, then stops the process.
void CheckNoPendingException(JNIEnv* env, const char* what) {
  // Returns quietly when nothing is pending, so a check can follow every JNI step.
  if (!env->ExceptionCheck()) return;
  env->ExceptionDescribe();
  env->ExceptionClear();
  JNI_FATAL_CHECK_FAILED("!env->ExceptionCheck()") << what;
}

}  // namespace

void InitClassLoader(JNIEnv* env) {
  // A second call is fatal rather than replacing the record that readers may already hold.
  RTC_CHECK(g_class_loader == nullptr);
  ScopedJavaLocalRef<jobject> app_loader = Java_VrtcClassLoader_getClassLoader(env);
  // The record is filled completely and published only at the end, so no reader sees a half-built
  // one.
  auto* record = new ClassLoader();
  record->loader = ScopedJavaGlobalRef<jobject>(env, app_loader);
  ScopedJavaLocalRef<jclass> loader_class(env, env->FindClass("java/lang/ClassLoader"));
  CheckNoPendingException(env, "java/lang/ClassLoader");
  record->loader_class = ScopedJavaGlobalRef<jclass>(env, loader_class);
  record->load_class = env->GetMethodID(record->loader_class.obj(), "loadClass",
                                        "(Ljava/lang/String;)Ljava/lang/Class;");
  CheckNoPendingException(env, "loadClass");
  g_class_loader = record;
}

ScopedJavaLocalRef<jclass> GetClass(JNIEnv* env, const char* class_path) {
  if (!g_class_loader) {
    // The loader's own set-up. A missing class answers null (its caller's
    // check names it); the NoClassDefFoundError must not stay pending.
    ScopedJavaLocalRef<jclass> clazz(env, env->FindClass(class_path));
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      env->ExceptionClear();
      clazz.Reset();
    }
    return clazz;
  }
  // loadClass expects binary names, so "a/b/C$D" becomes "a.b.C$D", keeping the '$' of a nested
  // class.
  std::string dotted(class_path);
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  ScopedJavaLocalRef<jstring> name = NativeToJavaString(env, dotted);
  ScopedJavaLocalRef<jclass> clazz(
      env, static_cast<jclass>(env->CallObjectMethod(g_class_loader->loader.obj(),
                                                     g_class_loader->load_class, name.obj())));
  // A class the loader cannot find leaves ClassNotFoundException pending here, and that ends the
  // process.
  CheckNoPendingException(env, class_path);
  return clazz;
}

ScopedJavaLocalRef<jclass> FindClassOrNull(JNIEnv* env, const char* class_path) {
  // Before set-up, the fallback already answers null for a missing class and clears its exception.
  if (!g_class_loader) return GetClass(env, class_path);
  std::string dotted(class_path);
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  ScopedJavaLocalRef<jstring> name = NativeToJavaString(env, dotted);
  ScopedJavaLocalRef<jclass> clazz(
      env, static_cast<jclass>(env->CallObjectMethod(g_class_loader->loader.obj(),
                                                     g_class_loader->load_class, name.obj())));
  // The exception is cleared so the caller can go on making JNI calls, and null alone marks the
  // absence.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    clazz.Reset();
  }
  return clazz;
}

}  // namespace vrtc
