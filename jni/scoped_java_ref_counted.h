// A global reference to a Java com/norvane/vexo/core/RefCounted object whose
// end calls the object's release() before dropping the reference.
//
//   vrtc::ScopedJavaRefCounted buffer = vrtc::ScopedJavaRefCounted::Retain(env, j_buffer);
//   // ... buffer.obj() stays valid on any thread until `buffer` ends
#ifndef JNI_SCOPED_JAVA_REF_COUNTED_H_
#define JNI_SCOPED_JAVA_REF_COUNTED_H_

#include <jni.h>

#include "jni/scoped_java_ref.h"

namespace vrtc {

class ScopedJavaRefCounted {
 public:
  ScopedJavaRefCounted() = default;
  // Takes over a reference the Java side already counted for us.
  static ScopedJavaRefCounted Adopt(JNIEnv* env, jobject j_object) {
    return ScopedJavaRefCounted(env, j_object);
  }
  ScopedJavaRefCounted(ScopedJavaRefCounted&&) = default;
  ScopedJavaRefCounted& operator=(ScopedJavaRefCounted&& other);
  // Calls release() on the thread it ends on; an empty holder calls nothing.
  ~ScopedJavaRefCounted();

  jobject obj() const { return j_object_.obj(); }
  bool is_null() const { return j_object_.is_null(); }

 private:
  ScopedJavaRefCounted(JNIEnv* env, jobject j_object) : j_object_(env, j_object) {}
  void ReleaseJavaObject();

  ScopedJavaGlobalRef<jobject> j_object_;
};

}  // namespace vrtc

#endif  // JNI_SCOPED_JAVA_REF_COUNTED_H_
