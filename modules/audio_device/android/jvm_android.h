// JVM access for the platform module's Java audio peers (the audio manager
// and the Java record and track peers of com/norvane/vexo/core/voiceengine).
//
// One process-wide `JVM` holder is created when the library loads; it keeps
// the Java VM and global references to the four voiceengine classes, looked
// up then because a native thread's own class lookup cannot see them later.
// A peer attaches its thread, registers its natives and creates its Java
// object through it:
//
//   vrtc::JVM::Initialize(java_vm);                  // once, at load
//   vrtc::JvmThreadConnector attach;                 // attaches if needed
//   std::unique_ptr<vrtc::JNIEnvironment> env = vrtc::JVM::GetInstance()->environment();
//   std::unique_ptr<vrtc::NativeRegistration> natives = env->RegisterNatives(
//       "com/norvane/vexo/core/voiceengine/VrtcAudioManager", methods, 1);
//   std::unique_ptr<vrtc::GlobalRef> object = natives->NewObject("<init>", "(J)V", peer);
//   object->CallBooleanMethod(natives->GetMethodId("init", "()Z"));
//
// Every JNI call is checked: a pending Java exception is described, cleared
// and turned into a fatal check naming the call.
#ifndef MODULES_AUDIO_DEVICE_ANDROID_JVM_ANDROID_H_
#define MODULES_AUDIO_DEVICE_ANDROID_JVM_ANDROID_H_

#include <jni.h>

#include <memory>

namespace vrtc {

// Attaches the current thread to the VM for this object's lifetime when it
// was not attached; a thread that was attached stays so.
class JvmThreadConnector {
 public:
  JvmThreadConnector();
  ~JvmThreadConnector();
  JvmThreadConnector(const JvmThreadConnector&) = delete;
  JvmThreadConnector& operator=(const JvmThreadConnector&) = delete;

 private:
  bool attached_;
};

// Owns a global reference to one Java object and calls its methods.
class GlobalRef {
 public:
  GlobalRef(JNIEnv* jni, jobject object);
  ~GlobalRef();
  GlobalRef(const GlobalRef&) = delete;
  GlobalRef& operator=(const GlobalRef&) = delete;

  bool CallBooleanMethod(jmethodID method_id, ...);
  int CallIntMethod(jmethodID method_id, ...);
  void CallVoidMethod(jmethodID method_id, ...);

 private:
  JNIEnv* const jni_;
  const jobject j_object_;
};

// The natives registered on one class; unregisters them when destroyed.
class NativeRegistration {
 public:
  NativeRegistration(JNIEnv* jni, jclass clazz);
  ~NativeRegistration();
  NativeRegistration(const NativeRegistration&) = delete;
  NativeRegistration& operator=(const NativeRegistration&) = delete;

  std::unique_ptr<GlobalRef> NewObject(const char* name, const char* signature, ...);
  jmethodID GetMethodId(const char* name, const char* signature);

 private:
  JNIEnv* const jni_;
  const jclass j_class_;
};

// The JNI environment of the thread that asked for it; use it on that thread.
class JNIEnvironment {
 public:
  explicit JNIEnvironment(JNIEnv* jni);
  ~JNIEnvironment();
  JNIEnvironment(const JNIEnvironment&) = delete;
  JNIEnvironment& operator=(const JNIEnvironment&) = delete;

  // `name` must be one of the four voiceengine classes (fatal otherwise).
  std::unique_ptr<NativeRegistration> RegisterNatives(const char* name,
                                                      const JNINativeMethod* methods,
                                                      int num_methods);

 private:
  JNIEnv* const jni_;
};

// The process-wide holder.
class JVM {
 public:
  // Once per process, on a thread attached to `jvm` (fatal when repeated).
  static void Initialize(JavaVM* jvm);
  // Null before Initialize.
  static JVM* GetInstance();

  // Null (with an error logged) when the calling thread is not attached.
  std::unique_ptr<JNIEnvironment> environment();
  JavaVM* jvm() const { return jvm_; }

 private:
  explicit JVM(JavaVM* jvm);
  JNIEnv* jni() const;

  JavaVM* const jvm_;
};

// The calling thread's environment, or null when it is not attached.
JNIEnv* GetEnv(JavaVM* jvm);

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_ANDROID_JVM_ANDROID_H_
