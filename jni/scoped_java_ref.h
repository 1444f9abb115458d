// Move-only holders of Java references.
//
// A ScopedJavaLocalRef deletes its local reference on the environment that
// made it; a ScopedJavaGlobalRef deletes its global reference on whatever
// thread it ends (attaching that thread when needed). ScopedLocalRefFrame
// bounds the local references a long-lived native thread makes.
//
//   vrtc::ScopedJavaLocalRef<jstring> text(env, env->NewStringUTF("x"));
//   vrtc::ScopedJavaGlobalRef<jobject> kept(env, text);   // survives the call
//   {
//     vrtc::ScopedLocalRefFrame frame(env);   // every local made here goes
//     ...
//   }
#ifndef JNI_SCOPED_JAVA_REF_H_
#define JNI_SCOPED_JAVA_REF_H_

#include "rtc_base/system/library_namespace.h"

#include <jni.h>

#include <utility>

#include "jni/jvm.h"
#include "rtc_base/checks.h"

// Built a second time into the audio engine library's namespace, with its
// own VM pointer (rtc_base/system/library_namespace.h).
namespace NORVANE_NAMESPACE(vrtc) {

// The common base: holds the object, owns nothing.
template <typename T>
class JavaRef {
 public:
  T obj() const { return obj_; }
  bool is_null() const { return obj_ == nullptr; }

 protected:
  JavaRef() = default;
  explicit JavaRef(T obj) : obj_(obj) {}
  JavaRef(const JavaRef&) = delete;
  JavaRef& operator=(const JavaRef&) = delete;

  T obj_ = nullptr;
};

// A native method's argument: borrowed, never deleted (the JVM frees it when
// the native returns).
template <typename T>
class JavaParamRef : public JavaRef<T> {
 public:
  JavaParamRef(JNIEnv* /*env*/, T obj) : JavaRef<T>(obj) {}
};

template <typename T>
class ScopedJavaLocalRef : public JavaRef<T> {
 public:
  ScopedJavaLocalRef() = default;
  ScopedJavaLocalRef(std::nullptr_t) {}  // NOLINT: a null result reads naturally
  // Adopts `obj`, a local reference made on `env`.
  ScopedJavaLocalRef(JNIEnv* env, T obj) : JavaRef<T>(obj), env_(env) {}
  // Makes a new local reference to what `other` holds.
  template <typename U>
  ScopedJavaLocalRef(JNIEnv* env, const JavaRef<U>& other) : env_(env) {
    this->obj_ = other.is_null() ? nullptr : static_cast<T>(env->NewLocalRef(other.obj()));
  }
  ScopedJavaLocalRef(ScopedJavaLocalRef&& other) noexcept
      : JavaRef<T>(other.obj_), env_(other.env_) {
    other.obj_ = nullptr;
    other.env_ = nullptr;
  }
  template <typename U>
  ScopedJavaLocalRef(ScopedJavaLocalRef<U>&& other) noexcept
      : JavaRef<T>(static_cast<T>(other.Release())), env_(other.env()) {}
  ScopedJavaLocalRef& operator=(ScopedJavaLocalRef&& other) noexcept {
    if (this != &other) {
      Reset();
      this->obj_ = other.obj_;
      env_ = other.env_;
      other.obj_ = nullptr;
      other.env_ = nullptr;
    }
    return *this;
  }
  ~ScopedJavaLocalRef() { Reset(); }

  // Deletes what is held and adopts `obj` as is.
  void Reset(JNIEnv* env, T obj) {
    Reset();
    env_ = env;
    this->obj_ = obj;
  }
  // Deletes what is held and holds a new local reference to `other`'s object.
  template <typename U>
  void ResetCopy(JNIEnv* env, const JavaRef<U>& other) {
    T copy = other.is_null() ? nullptr : static_cast<T>(env->NewLocalRef(other.obj()));
    Reset(env, copy);
  }
  void Reset() {
    if (this->obj_ && env_) env_->DeleteLocalRef(this->obj_);
    this->obj_ = nullptr;
  }
  // Hands the reference out; the holder is empty afterwards.
  T Release() {
    T obj = this->obj_;
    this->obj_ = nullptr;
    return obj;
  }
  JNIEnv* env() const { return env_; }

 private:
  JNIEnv* env_ = nullptr;
};

template <typename T>
class ScopedJavaGlobalRef : public JavaRef<T> {
 public:
  ScopedJavaGlobalRef() = default;
  template <typename U>
  ScopedJavaGlobalRef(JNIEnv* env, const JavaRef<U>& other) {
    this->obj_ = other.is_null() ? nullptr : static_cast<T>(env->NewGlobalRef(other.obj()));
  }
  ScopedJavaGlobalRef(JNIEnv* env, T obj) {
    this->obj_ = obj ? static_cast<T>(env->NewGlobalRef(obj)) : nullptr;
  }
  ScopedJavaGlobalRef(ScopedJavaGlobalRef&& other) noexcept : JavaRef<T>(other.obj_) {
    other.obj_ = nullptr;
  }
  ScopedJavaGlobalRef& operator=(ScopedJavaGlobalRef&& other) noexcept {
    if (this != &other) {
      Reset();
      this->obj_ = other.obj_;
      other.obj_ = nullptr;
    }
    return *this;
  }
  ~ScopedJavaGlobalRef() { Reset(); }

  void Reset() {
    if (this->obj_) AttachCurrentThreadIfNeeded()->DeleteGlobalRef(this->obj_);
    this->obj_ = nullptr;
  }
  T Release() {
    T obj = this->obj_;
    this->obj_ = nullptr;
    return obj;
  }
};

// Deletes a global reference on the calling thread's environment; null is
// ignored. For code that keeps raw global references.
inline void DeleteGlobalRef(jobject obj) {
  if (obj) AttachCurrentThreadIfNeeded()->DeleteGlobalRef(obj);
}

// Pushes a local-reference frame for its lifetime.
class ScopedLocalRefFrame {
 public:
  explicit ScopedLocalRefFrame(JNIEnv* jni) : jni_(jni) {
    RTC_CHECK(!jni_->PushLocalFrame(0)) << "Failed to PushLocalFrame";
  }
  ~ScopedLocalRefFrame() { jni_->PopLocalFrame(nullptr); }
  ScopedLocalRefFrame(const ScopedLocalRefFrame&) = delete;
  ScopedLocalRefFrame& operator=(const ScopedLocalRefFrame&) = delete;

 private:
  JNIEnv* const jni_;
};

}  // namespace vrtc

#endif  // JNI_SCOPED_JAVA_REF_H_
