// Natives of the SDK's CallSessionFileRotatingLogSink: a call's native log
// written to rotating files in a directory, and the files read back.

#include <jni.h>
#include <stdint.h>

#include <limits>
#include <memory>
#include <string>

#include "jni/java_types.h"
#include "rtc_base/file_rotating_stream.h"
#include "rtc_base/log_sinks.h"
#include "rtc_base/logging.h"

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_CallSessionFileRotatingLogSink_nativeAddSink(
    JNIEnv* env, jclass /*clazz*/, jstring j_dir_path, jint j_max_file_size, jint j_severity) {
  const std::string dir_path = vrtc::JavaToStdString(env, j_dir_path);
  // A size that is not positive would reach the stream as a size_t of
  // exabytes, and with it a file count in the trillions.
  if (j_max_file_size <= 0) {
    RTC_LOG(LS_WARNING) << "Failed to init CallSessionFileRotatingLogSink for path " << dir_path
                        << ": maximum file size " << j_max_file_size << " is not positive";
    return 0;
  }
  auto sink = std::make_unique<rtc::CallSessionFileRotatingLogSink>(
      dir_path, static_cast<size_t>(j_max_file_size));
  if (!sink->Init()) {
    RTC_LOG(LS_WARNING) << "Failed to init CallSessionFileRotatingLogSink for path " << dir_path;
    return 0;
  }
  rtc::AddLogSink(sink.get(), static_cast<rtc::LoggingSeverity>(j_severity));
  return static_cast<jlong>(reinterpret_cast<intptr_t>(sink.release()));
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_CallSessionFileRotatingLogSink_nativeDeleteSink(JNIEnv* /*env*/,
                                                                           jclass /*clazz*/,
                                                                           jlong j_sink) {
  auto* sink = reinterpret_cast<rtc::CallSessionFileRotatingLogSink*>(j_sink);
  rtc::RemoveLogSink(sink);
  delete sink;
}

extern "C" JNIEXPORT jbyteArray JNICALL
Java_com_norvane_vexo_core_CallSessionFileRotatingLogSink_nativeGetLogData(JNIEnv* env,
                                                                           jclass /*clazz*/,
                                                                           jstring j_dir_path) {
  const std::string dir_path = vrtc::JavaToStdString(env, j_dir_path);
  rtc::CallSessionFileRotatingStreamReader reader(dir_path);
  const size_t size = reader.GetSize();
  if (size == 0) {
    RTC_LOG(LS_WARNING) << "CallSessionFileRotatingStream returns 0 size for path " << dir_path;
    return env->NewByteArray(0);
  }
  // The largest array a Java VM makes is a few bytes short of 2^31; a larger
  // log would wrap the array length.
  constexpr size_t kMaxJavaArrayLength = std::numeric_limits<jsize>::max() - 8;
  if (size > kMaxJavaArrayLength) {
    RTC_LOG(LS_WARNING) << "CallSessionFileRotatingStream holds " << size
                        << " bytes, more than a Java array takes, for path " << dir_path;
    return env->NewByteArray(0);
  }
  std::unique_ptr<jbyte[]> buffer(new jbyte[size]);
  // The files may shrink between the two calls: only what was read counts.
  const size_t read = reader.ReadAll(buffer.get(), size);
  jbyteArray result = env->NewByteArray(static_cast<jsize>(read));
  env->SetByteArrayRegion(result, 0, static_cast<jsize>(read), buffer.get());
  return result;
}
