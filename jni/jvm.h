// The process-wide Java VM and the JNI environment of every thread.
//
// The library's JNI entry point stores the VM once; from then on any thread
// may ask for its environment. A native thread the VM does not know yet is
// attached under "<thread name> - <kernel thread id>" and detached again when
// it ends; threads attached by someone else (Java's own threads) are left
// alone.
//
//   JNIEnv* env = vrtc::AttachCurrentThreadIfNeeded();
//   env->CallStaticVoidMethod(...);
//
// Every failure here is a fatal check: a thread without an environment cannot
// continue its Java call.
#ifndef JNI_JVM_H_
#define JNI_JVM_H_

#include "rtc_base/system/library_namespace.h"

#include <jni.h>

// Built a second time into the audio engine library's namespace, with its
// own VM pointer (rtc_base/system/library_namespace.h).
namespace NORVANE_NAMESPACE(vrtc) {

// The calling thread's environment, attaching the thread on first use.
// Never null.
JNIEnv* AttachCurrentThreadIfNeeded();

namespace jni {

// The version every GetEnv and attach call asks for.
constexpr jint kJniVersion = JNI_VERSION_1_6;

// Stores `jvm` for the process and creates the per-thread key. Returns
// kJniVersion, or -1 when the calling thread has no usable environment.
// A second call or a null VM is fatal.
jint InitGlobalJniVariables(JavaVM* jvm);

// The stored VM; fatal before InitGlobalJniVariables.
JavaVM* GetJVM();

// Whether InitGlobalJniVariables has stored a VM: lets an entry point that
// C code may call without a VM refuse instead of stopping the process.
bool IsJvmInitialized();

// The calling thread's environment, or null for a detached thread.
JNIEnv* GetEnv();
inline JNIEnv* CurrentThreadEnv() { return GetEnv(); }

// The name under which SDK code calls vrtc::AttachCurrentThreadIfNeeded.
inline JNIEnv* AttachCurrentThreadIfNeeded() {
  return ::NORVANE_NAMESPACE(vrtc)::AttachCurrentThreadIfNeeded();
}

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_JVM_H_
