/*
 * Stores the process's Java VM and gives each thread its JNI environment. InitGlobalJniVariables
 * must run first: it sets the VM pointer once and, through pthread_once, creates the thread-local
 * key whose destructor detaches threads. GetEnv only asks the VM and is fatal before a VM is
 * stored. AttachCurrentThreadIfNeeded returns an existing environment, or attaches the thread and
 * records its environment under the key. Threads attached elsewhere never get the key set, so they
 * are never detached here.
 */
#include "jni/jvm.h"

#include <pthread.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

// Built a second time into the audio engine library's namespace, with its
// own VM pointer (rtc_base/system/library_namespace.h).
namespace NORVANE_NAMESPACE(vrtc) {
namespace jni {
namespace {

JavaVM* g_jvm = nullptr;
// Holds the JNIEnv* only for threads this file attached; pthread runs ThreadDestructor at exit
// only where the value is non-null.
pthread_key_t g_jni_ptr;
pthread_once_t g_jni_ptr_once = PTHREAD_ONCE_INIT;

JavaVM* CheckedJvm() {
  RTC_CHECK(g_jvm) << "JNI_OnLoad failed to run?";
  return g_jvm;
}

// Runs at the exit of a thread this file attached: detaches it once, and
// leaves a thread alone that detached itself already.
void ThreadDestructor(void* prev_jni_ptr) {
  // A thread that already detached itself gets null here and is left as it is.
  if (!GetEnv()) return;
  RTC_CHECK(GetEnv() == prev_jni_ptr)
      << "Detaching from another thread: " << prev_jni_ptr << ":" << GetEnv();
  const jint status = g_jvm->DetachCurrentThread();
  RTC_CHECK(status == JNI_OK) << "Failed to detach thread: " << status;
  RTC_CHECK(!GetEnv()) << "Detaching was a successful no-op???";
}

void CreateJNIPtrKey() {
  RTC_CHECK(!pthread_key_create(&g_jni_ptr, &ThreadDestructor)) << "pthread_key_create";
}

std::string CurrentThreadName() {
  // Linux thread names take at most 16 bytes with the terminator; the zeroed 17th byte keeps the
  // result terminated.
  char name[17] = {0};
  if (prctl(PR_GET_NAME, name) != 0) return "<noname>";
  return name;
}

}  // namespace

bool IsJvmInitialized() { return g_jvm != nullptr; }

jint InitGlobalJniVariables(JavaVM* jvm) {
  RTC_CHECK(!g_jvm) << "InitGlobalJniVariables!";
  g_jvm = jvm;
  RTC_CHECK(g_jvm) << "InitGlobalJniVariables handed NULL?";
  // pthread_once keeps the key from being created twice.
  RTC_CHECK(!pthread_once(&g_jni_ptr_once, &CreateJNIPtrKey)) << "pthread_once";
  JNIEnv* env = nullptr;
  // The loading thread must already have an environment at kJniVersion, or -1 is returned.
  if (g_jvm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK) return -1;
  return kJniVersion;
}

JavaVM* GetJVM() { return CheckedJvm(); }

JNIEnv* GetEnv() {
  void* env = nullptr;
  const jint status = CheckedJvm()->GetEnv(&env, kJniVersion);
  RTC_CHECK(((env != nullptr) && (status == JNI_OK)) ||
            ((env == nullptr) && (status == JNI_EDETACHED)))
      << "Unexpected GetEnv return: " << status << ":" << env;
  return reinterpret_cast<JNIEnv*>(env);
}

}  // namespace jni

JNIEnv* AttachCurrentThreadIfNeeded() {
  using jni::g_jni_ptr;
  JNIEnv* jni = jni::GetEnv();
  if (jni) return jni;
  // A key value on a thread the VM calls detached would be a stale environment, so it is fatal.
  RTC_CHECK(!pthread_getspecific(g_jni_ptr)) << "TLS has a JNIEnv* but not attached?";

  char tid[21];
  const long kernel_tid = static_cast<long>(syscall(SYS_gettid));
  RTC_CHECK(snprintf(tid, sizeof(tid), "%ld", kernel_tid) < static_cast<int>(sizeof(tid)))
      << "Thread id is bigger than uint64??";
  // For example, thread "worker" with kernel id 4321 becomes "worker - 4321"; 21 bytes hold any
  // 20-digit id and the terminator.
  std::string name = jni::CurrentThreadName() + " - " + tid;

  JavaVMAttachArgs args;
  args.version = jni::kJniVersion;
  args.name = &name[0];
  args.group = nullptr;
  JNIEnv* env = nullptr;
  RTC_CHECK(!jni::g_jvm->AttachCurrentThread(reinterpret_cast<void**>(&env), &args))
      << "Failed to attach thread";
  RTC_CHECK(env) << "AttachCurrentThread handed back NULL!";
  jni = env;
  // Recording the environment is what makes ThreadDestructor detach this thread at exit.
  RTC_CHECK(!pthread_setspecific(g_jni_ptr, jni)) << "pthread_setspecific";
  return jni;
}

}  // namespace vrtc
