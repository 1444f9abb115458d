/*
 * Wraps JNI for the audio peers. JVM::Initialize creates the single holder on an attached thread;
 * it fills a table of global class references that later lookups by name read. A JNIEnvironment,
 * bound to the thread that asked for it, registers natives on a table class and returns a
 * NativeRegistration. That registration creates Java objects as GlobalRef owners and resolves
 * method IDs, and GlobalRef then calls methods on its object. After every JNI call any pending
 * exception is described and cleared, and the process stops. Each wrapper keeps the JNIEnv it was
 * given, so it must be used on that thread.
 */
#include "modules/audio_device/android/jvm_android.h"

#include <stdarg.h>
#include <string.h>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Set only by Initialize and never freed.
JVM* g_jvm = nullptr;

// The voiceengine classes, looked up once on the loading thread, whose class
// loader can see them.
struct LoadedClass {
  const char* name;
  jclass clazz;
};
// The clazz slots stay null until LoadClasses fills them. Lookup compares names exactly, so
// callers must spell a name exactly as it appears here.
LoadedClass loaded_classes[] = {
    {"com/norvane/vexo/core/voiceengine/BuildInfo", nullptr},
    {"com/norvane/vexo/core/voiceengine/VrtcAudioManager", nullptr},
    {"com/norvane/vexo/core/voiceengine/VrtcAudioRecord", nullptr},
    {"com/norvane/vexo/core/voiceengine/VrtcAudioTrack", nullptr},
};

// True when a Java exception was pending; it is described and cleared.
bool ClearedPendingException(JNIEnv* jni) {
  // JNI forbids most calls while an exception is pending, so the exception is cleared before
  // logging and the fatal path run.
  if (!jni->ExceptionCheck()) return false;
  jni->ExceptionDescribe();
  jni->ExceptionClear();
  return true;
}

}  // namespace

// Stops the process when the last JNI call left a Java exception pending.
#define CHECK_EXCEPTION(jni)                                                           \
  (!ClearedPendingException(jni))                                                      \
      ? static_cast<void>(0)                                                           \
      : ::rtc::check_internal::FatalCall(__FILE__, __LINE__, "!jni_->ExceptionCheck()", \
                                         false) &                                      \
            ::rtc::log_internal::LogStreamer<>()

namespace {

jclass LookUpClass(const char* name) {
  for (const LoadedClass& c : loaded_classes) {
    if (strcmp(c.name, name) == 0) return c.clazz;
  }
  // Unknown names are fatal.
  RTC_CHECK(false) << "Unable to find class in lookup table";
  return nullptr;
}

// A failed lookup both returns null and throws, so the exception is cleared first and then treated
// as fatal.
jmethodID GetMethodID(JNIEnv* jni, jclass c, const char* name, const char* signature) {
  jmethodID m = jni->GetMethodID(c, name, signature);
  if (ClearedPendingException(jni)) {
    ::rtc::check_internal::FatalCall(__FILE__, __LINE__, "!jni->ExceptionCheck()", false) &
        ::rtc::log_internal::LogStreamer<>() << "Error during GetMethodID: " << name << ", "
                                             << signature;
  }
  RTC_CHECK(m) << name << ", " << signature;
  return m;
}

jobject NewGlobalRef(JNIEnv* jni, jobject o) {
  jobject ret = jni->NewGlobalRef(o);
  CHECK_EXCEPTION(jni) << "Error during NewGlobalRef";
  RTC_CHECK(ret);
  return ret;
}

void DeleteGlobalRef(JNIEnv* jni, jobject o) {
  jni->DeleteGlobalRef(o);
  CHECK_EXCEPTION(jni) << "Error during DeleteGlobalRef";
}

// Runs only from the JVM constructor. Each local class reference is promoted to a global one and
// the local one deleted, so the references outlive this call and do not fill the local reference
// table.
void LoadClasses(JNIEnv* jni) {
  RTC_LOG(LS_INFO) << "LoadClasses:";
  for (LoadedClass& c : loaded_classes) {
    jclass local_ref = jni->FindClass(c.name);
    RTC_LOG(LS_INFO) << "name: " << c.name;
    CHECK_EXCEPTION(jni) << "Error during FindClass: " << c.name;
    RTC_CHECK(local_ref) << "localRef";
    jclass global_ref = reinterpret_cast<jclass>(jni->NewGlobalRef(local_ref));
    CHECK_EXCEPTION(jni) << "Error during NewGlobalRef: " << c.name;
    RTC_CHECK(global_ref) << "globalRef";
    jni->DeleteLocalRef(local_ref);
    c.clazz = global_ref;
  }
}

}  // namespace

JNIEnv* GetEnv(JavaVM* jvm) {
  void* env = nullptr;
  jint status = jvm->GetEnv(&env, JNI_VERSION_1_6);
  // Only two combinations are accepted: attached (non-null, JNI_OK) or detached (null,
  // JNI_EDETACHED). Anything else, such as an unsupported version, is fatal.
  RTC_CHECK(((env != nullptr) && (status == JNI_OK)) ||
            ((env == nullptr) && (status == JNI_EDETACHED)))
      << "Unexpected GetEnv return: " << status << ":" << env;
  return static_cast<JNIEnv*>(env);
}

// ---- GlobalRef ----

GlobalRef::GlobalRef(JNIEnv* jni, jobject object)
    : jni_(jni), j_object_(NewGlobalRef(jni, object)) {
  RTC_LOG(LS_INFO) << "GlobalRef::ctor";
}

GlobalRef::~GlobalRef() {
  RTC_LOG(LS_INFO) << "GlobalRef::dtor";
  // Uses the JNIEnv stored at construction; since a JNIEnv belongs to one thread, destroy the
  // object on that thread.
  DeleteGlobalRef(jni_, j_object_);
}

// The caller's extra arguments must match the method's JNI signature in type and count; they are
// forwarded unchecked.
bool GlobalRef::CallBooleanMethod(jmethodID method_id, ...) {
  va_list args;
  va_start(args, method_id);
  jboolean res = jni_->CallBooleanMethodV(j_object_, method_id, args);
  va_end(args);
  CHECK_EXCEPTION(jni_) << "Error during CallBooleanMethod";
  return res != 0;
}

int GlobalRef::CallIntMethod(jmethodID method_id, ...) {
  va_list args;
  va_start(args, method_id);
  jint res = jni_->CallIntMethodV(j_object_, method_id, args);
  va_end(args);
  CHECK_EXCEPTION(jni_) << "Error during CallIntMethod";
  return res;
}

void GlobalRef::CallVoidMethod(jmethodID method_id, ...) {
  va_list args;
  va_start(args, method_id);
  jni_->CallVoidMethodV(j_object_, method_id, args);
  va_end(args);
  CHECK_EXCEPTION(jni_) << "Error during CallVoidMethod";
}

// ---- NativeRegistration ----

NativeRegistration::NativeRegistration(JNIEnv* jni, jclass clazz) : jni_(jni), j_class_(clazz) {
  RTC_LOG(LS_INFO) << "NativeRegistration::ctor";
}

NativeRegistration::~NativeRegistration() {
  RTC_LOG(LS_INFO) << "NativeRegistration::dtor";
  // JNI unregisters every native of the class, not only the ones this object registered.
  jni_->UnregisterNatives(j_class_);
  CHECK_EXCEPTION(jni_) << "Error during UnregisterNatives";
}

std::unique_ptr<GlobalRef> NativeRegistration::NewObject(const char* name, const char* signature,
                                                         ...) {
  RTC_LOG(LS_INFO) << "NativeRegistration::NewObject";
  va_list args;
  va_start(args, signature);
  // The constructor ID is resolved on every call. The new local reference is wrapped in a
  // GlobalRef and then deleted.
  jobject obj = jni_->NewObjectV(j_class_, GetMethodID(jni_, j_class_, name, signature), args);
  va_end(args);
  CHECK_EXCEPTION(jni_) << "Error during NewObjectV";
  auto ref = std::make_unique<GlobalRef>(jni_, obj);
  jni_->DeleteLocalRef(obj);
  return ref;
}

jmethodID NativeRegistration::GetMethodId(const char* name, const char* signature) {
  return GetMethodID(jni_, j_class_, name, signature);
}

// ---- JNIEnvironment ----

JNIEnvironment::JNIEnvironment(JNIEnv* jni) : jni_(jni) {
  RTC_LOG(LS_INFO) << "JNIEnvironment::ctor";
}

JNIEnvironment::~JNIEnvironment() { RTC_LOG(LS_INFO) << "JNIEnvironment::dtor"; }

std::unique_ptr<NativeRegistration> JNIEnvironment::RegisterNatives(
    const char* name, const JNINativeMethod* methods, int num_methods) {
  RTC_LOG(LS_INFO) << "JNIEnvironment::RegisterNatives: " << name;
  jclass clazz = LookUpClass(name);
  jni_->RegisterNatives(clazz, methods, num_methods);
  CHECK_EXCEPTION(jni_) << "Error during RegisterNatives";
  return std::make_unique<NativeRegistration>(jni_, clazz);
}

// ---- JvmThreadConnector ----

JvmThreadConnector::JvmThreadConnector() : attached_(false) {
  RTC_LOG(LS_INFO) << "JvmThreadConnector::ctor";
  JavaVM* jvm = JVM::GetInstance() ? JVM::GetInstance()->jvm() : nullptr;
  RTC_CHECK(jvm) << "jvm";
  // An already-attached thread leaves attached_ false, so the destructor never detaches a thread
  // it did not attach.
  if (GetEnv(jvm)) return;
  RTC_LOG(LS_INFO) << "Attaching thread to JVM";
  JNIEnv* jni = nullptr;
  jint ret = jvm->AttachCurrentThread(reinterpret_cast<void**>(&jni), nullptr);
  // A failed attach is not fatal here; a later environment() on this thread then returns null.
  attached_ = (ret == JNI_OK);
}

JvmThreadConnector::~JvmThreadConnector() {
  RTC_LOG(LS_INFO) << "JvmThreadConnector::dtor";
  if (!attached_) return;
  RTC_LOG(LS_INFO) << "Detaching thread from JVM";
  jint res = JVM::GetInstance()->jvm()->DetachCurrentThread();
  RTC_CHECK(res == JNI_OK) << "DetachCurrentThread failed: " << res;
}

// ---- JVM ----

void JVM::Initialize(JavaVM* jvm) {
  RTC_LOG(LS_INFO) << "JVM::Initialize";
  // A second call is fatal.
  RTC_CHECK(!g_jvm);
  g_jvm = new JVM(jvm);
}

JVM* JVM::GetInstance() { return g_jvm; }

JVM::JVM(JavaVM* jvm) : jvm_(jvm) {
  RTC_LOG(LS_INFO) << "JVM::JVM";
  // The classes are loaded through this thread, so Initialize must run on a thread whose class
  // loader can see them.
  RTC_CHECK(jni()) << "AttachCurrentThread() must be called on this thread.";
  LoadClasses(jni());
}

JNIEnv* JVM::jni() const { return GetEnv(jvm_); }

std::unique_ptr<JNIEnvironment> JVM::environment() {
  RTC_LOG(LS_INFO) << "JVM::environment";
  JNIEnv* jni = GetEnv(jvm_);
  if (!jni) {
    RTC_LOG(LS_ERROR) << "AttachCurrentThread() has not been called on this thread";
    return nullptr;
  }
  return std::make_unique<JNIEnvironment>(jni);
}

}  // namespace vrtc
