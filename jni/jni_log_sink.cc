/*
 * Forwards native log lines to a Java logging object by calling its logToInjectable method with
 * the message, a boxed severity and the tag. The constructor boxes each severity index once into
 * global Integer references, so a severity in range reuses its cached object on every call.
 */
#include "jni/jni_log_sink.h"

#include "jni/generated/services_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "jni/sdk/java_string.h"

namespace vrtc {
namespace jni {

JNILogSink::JNILogSink(JNIEnv* env, const JavaRef<jobject>& j_logging)
    : j_logging_(env, j_logging) {
  // Each index from 0 to size-1 of j_severities_ gets a global Integer holding that index.
  for (size_t severity = 0; severity < j_severities_.size(); ++severity) {
    j_severities_[severity] =
        ScopedJavaGlobalRef<jobject>(env, NativeToJavaInteger(env, static_cast<int32_t>(severity)));
  }
}

JNILogSink::~JNILogSink() = default;

void JNILogSink::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity,
                              const char* tag) {
  // Attaches the thread when needed, so lines logged on native threads can reach Java.
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // Lines carry whatever was logged (NUL bytes, 4-byte UTF-8): rewritten
  // into modified UTF-8 before the JVM reads them.
  ScopedJavaLocalRef<jstring> j_message = vexo::android::ToJavaString(env, message);
  ScopedJavaLocalRef<jobject> j_severity;
  // A severity outside the cached range, such as a negative one, is boxed anew for this call.
  if (severity >= 0 && static_cast<size_t>(severity) < j_severities_.size()) {
    // ResetCopy makes a new local reference to the cached global, so freeing the local leaves the
    // cache intact.
    j_severity.ResetCopy(env, j_severities_[severity]);
  } else {
    j_severity = NativeToJavaInteger(env, static_cast<int32_t>(severity));
  }
  ScopedJavaLocalRef<jstring> j_tag = vexo::android::ToJavaString(env, tag);
  // Function-static, so the method id is looked up once and shared by every sink.
  static JavaMethodSlot id(nullptr);
  jclass clazz = LazyGetClass(env, kClassPath_com_norvane_vexo_core_JNILogging,
                              &g_com_norvane_vexo_core_JNILogging_clazz);
  CallInstanceMethod<void>(env, clazz, j_logging_.obj(), "logToInjectable",
                           "(Ljava/lang/String;Ljava/lang/Integer;Ljava/lang/String;)V", &id,
                           j_message.obj(), j_severity.obj(), j_tag.obj());
}

// The overload without severity and tag does nothing.
void JNILogSink::OnLogMessage(const std::string& /*message*/) {}

}  // namespace jni
}  // namespace vrtc
