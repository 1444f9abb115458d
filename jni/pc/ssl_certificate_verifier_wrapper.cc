/*
 * Lets a Java object decide whether a TLS certificate is accepted. The native certificate is
 * encoded as DER, copied into a new Java byte array and handed to the Java verify method, and its
 * boolean answer is returned unchanged. The Java verifier is held through a global reference so
 * that it stays valid across threads.
 */
#include "jni/pc/ssl_certificate_verifier_wrapper.h"

#include "jni/generated/services_class_slots.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace jni {

SSLCertificateVerifierWrapper::SSLCertificateVerifierWrapper(
    JNIEnv* env, const JavaRef<jobject>& j_ssl_certificate_verifier)
    : j_ssl_certificate_verifier_(env, j_ssl_certificate_verifier) {}

SSLCertificateVerifierWrapper::~SSLCertificateVerifierWrapper() = default;

bool SSLCertificateVerifierWrapper::Verify(const rtc::SSLCertificate& certificate) {
  // Verification can be requested from a native thread, so that thread is attached before any Java
  // call.
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  rtc::Buffer der;
  certificate.ToDER(&der);
  ScopedJavaLocalRef<jbyteArray> j_der(env, env->NewByteArray(static_cast<jsize>(der.size())));
  env->SetByteArrayRegion(j_der.obj(), 0, static_cast<jsize>(der.size()),
                          reinterpret_cast<const jbyte*>(der.data()));
  static JavaMethodSlot id(nullptr);
  jclass clazz = LazyGetClass(env, kClassPath_com_norvane_vexo_core_SSLCertificateVerifier,
                              &g_com_norvane_vexo_core_SSLCertificateVerifier_clazz);
  return CallInstanceMethod<jboolean>(env, clazz, j_ssl_certificate_verifier_.obj(), "verify",
                                      "([B)Z", &id, j_der.obj());
}

}  // namespace jni
}  // namespace vrtc
