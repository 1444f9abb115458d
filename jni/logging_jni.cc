// Natives of the SDK's Logging, Histogram and JniCommon classes.

#include <jni.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "jni/java_types.h"
#include "jni/scoped_java_ref.h"
#include "jni/sdk/java_string.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ref_count.h"
#include "system_wrappers/include/metrics.h"

namespace {

// What Logging.nativeSendEventReport appends after the caller's fields: an
// empty text and the code of Java-originated reports.
constexpr char kJavaEventReportMarker[] = "1004";

}  // namespace

// ---- Logging -------------------------------------------------------------

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_Logging_nativeEnableLogToDebugOutput(
    JNIEnv* /*env*/, jclass /*clazz*/, jint severity) {
  if (static_cast<uint32_t>(severity) <= static_cast<uint32_t>(rtc::LS_NONE)) {
    rtc::SetLogSeverityThreshold(severity);
  }
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_Logging_nativeEnableLogThreads(JNIEnv* /*env*/, jclass /*clazz*/) {
  rtc::SetLogThreadIds(true);
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_Logging_nativeEnableLogTimeStamps(JNIEnv* /*env*/, jclass /*clazz*/) {
  rtc::SetLogTimestamps(true);
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_Logging_nativeLog(
    JNIEnv* env, jclass /*clazz*/, jint severity, jstring j_tag, jstring j_message) {
  const std::string message = vrtc::JavaToStdString(env, j_message);
  const std::string tag = vrtc::JavaToStdString(env, j_tag);
  // No file or line (the line is the Java caller's), and no severity test
  // here: the logger drops what its threshold and sinks do not want.
  rtc::log_internal::LogCall() &
      rtc::log_internal::LogStreamer<>()
          << rtc::LogMetadataTag{rtc::log_internal::PackLogWord(0, severity), tag.c_str()}
          << message;
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_Logging_nativeSendEventReport(
    JNIEnv* env, jclass /*clazz*/, jstring j_type, jint code, jobject j_fields) {
  std::vector<std::string> fields;
  if (j_fields != nullptr) {
    for (const vrtc::JavaRef<jobject>& j_field : vrtc::Iterable(env, j_fields)) {
      fields.push_back(vrtc::JavaToModifiedUtf8String(env, static_cast<jstring>(j_field.obj())));
    }
  }
  fields.emplace_back();
  fields.emplace_back(kJavaEventReportMarker);
  PostRtcEvent(vrtc::JavaToStdString(env, j_type), code, fields);
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_Logging_nativeVEXOGetLastTrace(
    JNIEnv* env, jclass /*clazz*/, jstring j_key, jintArray j_code, jobjectArray j_text) {
  const std::string key = vrtc::JavaToStdString(env, j_key);
  // Without a trace the caller is told false and finds code 0.
  int32_t code = 0;
  std::string text;
  const bool found = rtc::LastTraceRegistry::GetLast(key, &code, &text);
  const jint j_code_value = code;
  env->SetIntArrayRegion(j_code, 0, 1, &j_code_value);
  // The trace's message is whatever the recording code passed.
  vrtc::ScopedJavaLocalRef<jstring> j_trace = vexo::android::ToJavaString(env, text);
  env->SetObjectArrayElement(j_text, 0, j_trace.obj());
  return found;
}

extern "C" JNIEXPORT jstring JNICALL Java_com_norvane_vexo_core_Logging_nativeGetConfigByKey(
    JNIEnv* env, jclass /*clazz*/, jstring j_key) {
  // Configuration values come from the server: any bytes.
  return vexo::android::ToJavaString(env, GetConfigValue(vrtc::JavaToStdString(env, j_key)))
      .Release();
}

// ---- Histogram -------------------------------------------------------------

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_Histogram_nativeCreateCounts(
    JNIEnv* env, jclass /*clazz*/, jstring j_name, jint min, jint max, jint bucket_count) {
  const std::string name = vrtc::JavaToStdString(env, j_name);
  return static_cast<jlong>(
      reinterpret_cast<intptr_t>(vrtc::GetCountsHistogram(name, min, max, bucket_count)));
}

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_Histogram_nativeCreateEnumeration(
    JNIEnv* env, jclass /*clazz*/, jstring j_name, jint boundary) {
  const std::string name = vrtc::JavaToStdString(env, j_name);
  return static_cast<jlong>(
      reinterpret_cast<intptr_t>(vrtc::GetEnumerationHistogram(name, boundary)));
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_Histogram_nativeAddSample(
    JNIEnv* /*env*/, jclass /*clazz*/, jlong j_histogram, jint sample) {
  if (j_histogram == 0) return;
  reinterpret_cast<vrtc::MetricsHistogram*>(j_histogram)->Add(sample);
}

// ---- JniCommon -------------------------------------------------------------

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_JniCommon_nativeAddRef(
    JNIEnv* /*env*/, jclass /*clazz*/, jlong j_ref_counted) {
  reinterpret_cast<rtc::RefCountInterface*>(j_ref_counted)->AddRef();
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_JniCommon_nativeReleaseRef(
    JNIEnv* /*env*/, jclass /*clazz*/, jlong j_ref_counted) {
  reinterpret_cast<rtc::RefCountInterface*>(j_ref_counted)->Release();
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_JniCommon_nativeAllocateByteBuffer(
    JNIEnv* env, jclass /*clazz*/, jint size) {
  // A negative size would become a huge allocation; Java's own allocate()
  // rejects it the same way.
  if (size < 0) {
    jclass illegal_argument = env->FindClass("java/lang/IllegalArgumentException");
    if (illegal_argument != nullptr) {
      env->ThrowNew(illegal_argument, "negative capacity");
      env->DeleteLocalRef(illegal_argument);
    }
    return nullptr;
  }
  // malloc(0) may answer null; one byte keeps the buffer's address freeable.
  void* memory = malloc(size > 0 ? static_cast<size_t>(size) : 1);
  if (memory == nullptr) {
    jclass out_of_memory = env->FindClass("java/lang/OutOfMemoryError");
    if (out_of_memory != nullptr) {
      env->ThrowNew(out_of_memory, "nativeAllocateByteBuffer");
      env->DeleteLocalRef(out_of_memory);
    }
    return nullptr;
  }
  return vrtc::NewDirectByteBuffer(env, memory, size).Release();
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_JniCommon_nativeFreeByteBuffer(
    JNIEnv* env, jclass /*clazz*/, jobject j_buffer) {
  free(env->GetDirectBufferAddress(j_buffer));
}
