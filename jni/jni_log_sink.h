// A log sink that hands every native log line to the Java logging object
// (JNILogging.logToInjectable), on whatever thread logged it.
//
//   auto sink = std::make_unique<vrtc::jni::JNILogSink>(env, j_logging);
//   rtc::AddLogSink(sink.get(), rtc::LS_INFO);
//   ...
//   rtc::RemoveLogSink(sink.get());
//
// The logger calls sinks under its own lock; a line the Java side logs back
// through the native logger meanwhile goes to standard error instead.
#ifndef JNI_JNI_LOG_SINK_H_
#define JNI_JNI_LOG_SINK_H_

#include <jni.h>

#include <array>
#include <string>

#include "jni/scoped_java_ref.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace jni {

class JNILogSink : public rtc::LogSink {
 public:
  JNILogSink(JNIEnv* env, const JavaRef<jobject>& j_logging);
  ~JNILogSink() override;

  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity,
                    const char* tag) override;
  using rtc::LogSink::OnLogMessage;
  // Lines without a tag and severity are not passed on.
  void OnLogMessage(const std::string& message) override;

 private:
  ScopedJavaGlobalRef<jobject> j_logging_;
  // The boxed severities, made once: boxing every line costs a Java
  // allocation and constructor call.
  std::array<ScopedJavaGlobalRef<jobject>, rtc::LS_NONE + 1> j_severities_;
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_JNI_LOG_SINK_H_
