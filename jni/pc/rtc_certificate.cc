/*
 * Converts DTLS certificates in PEM form between a Java RtcCertificatePem and
 * rtc::RTCCertificatePEM, and implements the native that generates a new certificate. Reading
 * calls the Java getters for the private key and the certificate text. Writing builds a new Java
 * object from the same two strings through its two-string constructor. nativeGenerateCertificate
 * chooses key parameters from the Java key type, generates a certificate, and returns it through
 * the writer.
 */
#include "jni/pc/rtc_certificate.h"

#include <stdint.h>

#include "absl/types/optional.h"
#include "jni/generated/services_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/pc/ice_candidate.h"
#include "rtc_base/rtc_certificate_generator.h"
#include "rtc_base/ssl_identity.h"

namespace vrtc {
namespace jni {
namespace {

// LazyGetClass is given the same generated global class slot on every call, so both conversion
// directions share one class lookup.
jclass RtcCertificatePemClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_RtcCertificatePem,
                      &g_com_norvane_vexo_core_RtcCertificatePem_clazz);
}

}  // namespace

rtc::RTCCertificatePEM JavaToNativeRTCCertificatePEM(JNIEnv* env,
                                                     const JavaRef<jobject>& j_rtc_certificate) {
  static JavaMethodSlot get_private_key(nullptr);
  static JavaMethodSlot get_certificate(nullptr);
  jclass clazz = RtcCertificatePemClass(env);
  ScopedJavaLocalRef<jstring> j_private_key =
      CallInstanceMethod<jstring>(env, clazz, j_rtc_certificate.obj(), "getPrivateKey",
                                  "()Ljava/lang/String;", &get_private_key);
  ScopedJavaLocalRef<jstring> j_certificate =
      CallInstanceMethod<jstring>(env, clazz, j_rtc_certificate.obj(), "getCertificate",
                                  "()Ljava/lang/String;", &get_certificate);
  // The private key comes first and the certificate second, which is the same order
  // NativeToJavaRTCCertificatePEM passes to the Java constructor.
  return rtc::RTCCertificatePEM(JavaToStdString(env, j_private_key),
                                JavaToStdString(env, j_certificate));
}

ScopedJavaLocalRef<jobject> NativeToJavaRTCCertificatePEM(JNIEnv* env,
                                                          const rtc::RTCCertificatePEM& pem) {
  ScopedJavaLocalRef<jstring> j_private_key = NativeToJavaString(env, pem.private_key());
  ScopedJavaLocalRef<jstring> j_certificate = NativeToJavaString(env, pem.certificate());
  static JavaMethodSlot init(nullptr);
  return NewJavaObject<jobject>(env, RtcCertificatePemClass(env),
                                "(Ljava/lang/String;Ljava/lang/String;)V", &init,
                                j_private_key.obj(), j_certificate.obj());
}

}  // namespace jni
}  // namespace vrtc

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_RtcCertificatePem_nativeGenerateCertificate(JNIEnv* env,
                                                                       jclass /*clazz*/,
                                                                       jobject j_key_type,
                                                                       jlong j_expires) {
  const rtc::KeyType key_type =
      vrtc::jni::JavaToNativeKeyType(env, vrtc::JavaParamRef<jobject>(env, j_key_type));
  // Only KT_RSA selects RSA with the default modulus size and exponent; any other key type gets
  // default ECDSA parameters.
  const rtc::KeyParams key_params =
      key_type == rtc::KT_RSA
          ? rtc::KeyParams::RSA(rtc::kRsaDefaultModSize, rtc::kRsaDefaultExponent)
          : rtc::KeyParams::ECDSA();
  rtc::scoped_refptr<rtc::RTCCertificate> certificate =
      rtc::RTCCertificateGenerator::GenerateCertificate(key_params,
                                                        static_cast<uint64_t>(j_expires));
  // A failed generation answers null rather than dereferencing nothing.
  if (!certificate) return nullptr;
  // Release gives the local reference to the JVM as the return value, instead of letting the
  // scoped reference delete it on return.
  return vrtc::jni::NativeToJavaRTCCertificatePEM(env, certificate->ToPEM()).Release();
}
