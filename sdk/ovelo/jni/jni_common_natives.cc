// Natives of org/vrtc/Histogram, org/vrtc/JniCommon and org/vrtc/Logging.
#include <jni.h>
#include <stdlib.h>

#include <string>

#include "jni/java_types.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_count.h"
#include "system_wrappers/include/metrics.h"

namespace {

using vrtc::ovelo::metrics::RtcHistogram;

// Turns a histogram pointer into the jlong handle Java keeps; a null pointer becomes 0, which
// nativeAddSample ignores.
jlong ToJava(RtcHistogram* histogram) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(histogram));
}

}  // namespace

extern "C" {

// The name is converted to UTF-8 before the factory call, and the handle is whatever pointer the
// factory returns, possibly 0.
JNIEXPORT jlong JNICALL Java_org_vrtc_Histogram_nativeCreateCounts(JNIEnv* env, jclass,
                                                                   jstring j_name, jint min,
                                                                   jint max, jint buckets) {
  const std::string name = vrtc::ovelo::JavaToStdString(env, j_name);
  return ToJava(vrtc::ovelo::metrics::HistogramFactoryGetCounts(name, min, max, buckets));
}

JNIEXPORT jlong JNICALL Java_org_vrtc_Histogram_nativeCreateEnumeration(JNIEnv* env, jclass,
                                                                        jstring j_name,
                                                                        jint boundary) {
  const std::string name = vrtc::ovelo::JavaToStdString(env, j_name);
  return ToJava(vrtc::ovelo::metrics::HistogramFactoryGetEnumeration(name, boundary));
}

// A zero handle is dropped silently, so samples for a histogram the factory did not provide are
// lost rather than fatal.
JNIEXPORT void JNICALL Java_org_vrtc_Histogram_nativeAddSample(JNIEnv*, jclass,
                                                               jlong histogram, jint sample) {
  if (histogram == 0) return;
  reinterpret_cast<RtcHistogram*>(static_cast<intptr_t>(histogram))->Add(sample);
}

// `pointer` must be the address of a RefCountInterface object as the create natives hand it out;
// each AddRef must be paired with one nativeReleaseRef.
JNIEXPORT void JNICALL Java_org_vrtc_JniCommon_nativeAddRef(JNIEnv*, jclass, jlong pointer) {
  reinterpret_cast<rtc::ovelo::RefCountInterface*>(static_cast<intptr_t>(pointer))->AddRef();
}

// Drops one reference; the object may be destroyed here when this was the last one, so Java must
// not use the pointer afterwards.
JNIEXPORT void JNICALL Java_org_vrtc_JniCommon_nativeReleaseRef(JNIEnv*, jclass, jlong pointer) {
  reinterpret_cast<rtc::ovelo::RefCountInterface*>(static_cast<intptr_t>(pointer))->Release();
}

JNIEXPORT jobject JNICALL Java_org_vrtc_JniCommon_nativeAllocateByteBuffer(JNIEnv* env, jclass,
                                                                           jint size) {
  // A negative size would become a huge allocation: refused before any.
  if (size < 0) {
    // If FindClass itself fails, its own exception stays pending and no second throw is tried;
    // either way Java sees an exception when the native returns.
    jclass illegal = env->FindClass("java/lang/IllegalArgumentException");
    if (illegal) env->ThrowNew(illegal, "negative buffer size");
    return nullptr;
  }
  // A zero size still allocates one byte, so malloc is never asked for zero bytes, while the
  // buffer's capacity stays 0; the memory lives until nativeFreeByteBuffer.
  void* data = malloc(size > 0 ? static_cast<size_t>(size) : 1);
  return vrtc::ovelo::NewDirectByteBuffer(env, data, size).Release();
}

JNIEXPORT void JNICALL Java_org_vrtc_JniCommon_nativeFreeByteBuffer(JNIEnv* env, jclass,
                                                                    jobject byte_buffer) {
  // Frees the address stored in the buffer, so the buffer must have come from
  // nativeAllocateByteBuffer.
  free(env->GetDirectBufferAddress(byte_buffer));
}

JNIEXPORT void JNICALL Java_org_vrtc_Logging_nativeEnableLogToDebugOutput(JNIEnv*, jclass,
                                                                          jint severity) {
  // A severity outside LS_VERBOSE..LS_NONE is ignored and leaves the threshold unchanged.
  if (severity >= rtc::ovelo::LS_VERBOSE && severity <= rtc::ovelo::LS_NONE) {
    rtc::ovelo::SetLogSeverityThreshold(severity);
  }
}

JNIEXPORT void JNICALL Java_org_vrtc_Logging_nativeEnableLogThreads(JNIEnv*, jclass) {
  rtc::ovelo::SetLogThreadIds(true);
}

JNIEXPORT void JNICALL Java_org_vrtc_Logging_nativeEnableLogTimeStamps(JNIEnv*, jclass) {
  rtc::ovelo::SetLogTimestamps(true);
}

JNIEXPORT void JNICALL Java_org_vrtc_Logging_nativeLog(JNIEnv* env, jclass, jint severity,
                                                      jstring j_tag, jstring j_message) {
  // Returns before any string conversion when the severity would not be logged, so filtered
  // messages cost no JNI calls.
  if (rtc::ovelo::IsLogNoop(severity)) return;
  const std::string tag = vrtc::ovelo::JavaToStdString(env, j_tag);
  const std::string message = vrtc::ovelo::JavaToStdString(env, j_message);
  // Logs `message` under the severity and tag that Java passed; the condition is simply true
  // because the severity was already checked above.
  RTC_LOG_INTERNAL_(true, (rtc::ovelo::LogMetadataTag{
                              rtc::ovelo::log_internal::PackLogWord(0, severity), tag.c_str()}))
      << message;
}

}  // extern "C"
