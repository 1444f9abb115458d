/*
 * Looks up the VideoCapturerDevice class through the class loader and keeps a global reference to
 * it, then builds one instance with the flag and keeps a global reference to that as well. Either
 * reference stays null when its step fails, so the getters can return null. The destructor asks
 * the instance to tear itself down with "onDestroy" and then deletes both references.
 */
#include "vexo_native/VexoEngine/system_wrappers/android/android_context.h"

#include "jni/class_loader.h"
#include "jni/jvm.h"
#include "rtc_base/logging.h"

namespace vexo {

// Returns early on each failure and leaves the rest unset. A missing class leaves both references
// null. A missing constructor keeps the class but no instance.
AndroidContext::AndroidContext(JNIEnv* env, jobject /*application_context*/, bool flag) {
  vrtc::ScopedJavaLocalRef<jclass> clazz =
      vrtc::GetClass(env, "com/norvane/vexo/internal/VideoCapturerDevice");
  if (clazz.is_null()) {
    RTC_LOG(LS_ERROR) << "AndroidContext: VideoCapturerDevice class not found";
    return;
  }
  // Promoted to a global reference because the local one from GetClass is released once clazz goes
  // out of scope.
  capturer_class_ = static_cast<jclass>(env->NewGlobalRef(clazz.obj()));
  jmethodID ctor = env->GetMethodID(clazz.obj(), "<init>", "(Z)V");
  // A missing method leaves NoSuchMethodError pending, and it is cleared so the caller never
  // returns to Java with a pending exception.
  if (ctor == nullptr || env->ExceptionCheck()) {
    env->ExceptionClear();
    return;
  }
  // NewObject returns null when the Java constructor throws; the null is handled below after the
  // exception has been logged and cleared.
  jobject instance = env->NewObject(clazz.obj(), ctor, static_cast<jboolean>(flag));
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
  if (instance != nullptr) {
    capturer_ = env->NewGlobalRef(instance);
    // The global reference now keeps the object alive, so the local one is freed instead of piling
    // up in the caller's frame.
    env->DeleteLocalRef(instance);
  }
}

AndroidContext::~AndroidContext() {
  // JNIEnv is per thread and the last shared owner may drop this context on any thread, so the
  // environment is fetched (attaching if needed) rather than kept from construction.
  JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
  if (capturer_ != nullptr && capturer_class_ != nullptr) {
    jmethodID on_destroy = env->GetMethodID(capturer_class_, "onDestroy", "()V");
    if (on_destroy != nullptr && !env->ExceptionCheck()) {
      env->CallVoidMethod(capturer_, on_destroy);
    }
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      env->ExceptionClear();
    }
  }
  // Freed only after onDestroy, which still needs capturer_ and capturer_class_.
  if (capturer_ != nullptr) env->DeleteGlobalRef(capturer_);
  if (capturer_class_ != nullptr) env->DeleteGlobalRef(capturer_class_);
}

}  // namespace vexo
