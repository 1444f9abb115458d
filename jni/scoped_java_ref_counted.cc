/*
 * Releases the Java RefCounted object a holder owns. ReleaseJavaObject calls the object's
 * release() through JNI on the current thread, then drops the global reference. The destructor
 * goes through it, and so does move assignment before it takes over the other holder's object.
 */
#include "jni/scoped_java_ref_counted.h"

#include "jni/generated/class_slots.h"
#include "jni/jni_generator_helper.h"

namespace vrtc {

ScopedJavaRefCounted& ScopedJavaRefCounted::operator=(ScopedJavaRefCounted&& other) {
  if (this != &other) {
    ReleaseJavaObject();
    j_object_ = std::move(other.j_object_);
  }
  return *this;
}

ScopedJavaRefCounted::~ScopedJavaRefCounted() { ReleaseJavaObject(); }

void ScopedJavaRefCounted::ReleaseJavaObject() {
  if (j_object_.is_null()) return;
  JNIEnv* jni = AttachCurrentThreadIfNeeded();
  jclass clazz = LazyGetClass(jni, kClassPath_com_norvane_vexo_core_RefCounted,
                              &g_com_norvane_vexo_core_RefCounted_clazz);
  static JavaMethodSlot id(nullptr);
  {
    JniJavaCallContextUnchecked call;
    call.InitInstance(jni, clazz, "release", "()V", &id);
    jni->CallVoidMethod(j_object_.obj(), call.method_id());
  }
  // Any exception from release() ends the process with its text, instead of being left pending for
  // later JNI calls.
  if (jni->ExceptionCheck()) {
    const std::string text = GetJavaExceptionText(jni);
    JNI_FATAL_CHECK_FAILED("!jni->ExceptionCheck()")
        << text << " Unexpected java exception from ScopedJavaRefCounted.release()";
  }
  j_object_.Reset();
}

}  // namespace vrtc
