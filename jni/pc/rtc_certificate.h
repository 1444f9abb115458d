// DTLS certificates between Java and native: RtcCertificatePem records both
// ways, and the RtcCertificatePem.nativeGenerateCertificate native.
//
//   rtc::RTCCertificatePEM pem = vrtc::jni::JavaToNativeRTCCertificatePEM(env, j_pem);
//   auto certificate = rtc::RTCCertificate::FromPEM(pem);   // null when malformed
#ifndef JNI_PC_RTC_CERTIFICATE_H_
#define JNI_PC_RTC_CERTIFICATE_H_

#include <jni.h>

#include "jni/scoped_java_ref.h"
#include "rtc_base/rtc_certificate.h"

namespace vrtc {
namespace jni {

rtc::RTCCertificatePEM JavaToNativeRTCCertificatePEM(JNIEnv* env,
                                                     const JavaRef<jobject>& j_rtc_certificate);
ScopedJavaLocalRef<jobject> NativeToJavaRTCCertificatePEM(JNIEnv* env,
                                                          const rtc::RTCCertificatePEM& pem);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_RTC_CERTIFICATE_H_
