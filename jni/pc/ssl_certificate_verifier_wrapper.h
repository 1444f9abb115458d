// A TLS certificate check done by the application's Java
// SSLCertificateVerifier (TURN over TLS asks it on the network thread).
//
//   auto verifier = std::make_unique<vrtc::jni::SSLCertificateVerifierWrapper>(
//       env, j_verifier);
//   bool accepted = verifier->Verify(certificate);   // any thread
#ifndef JNI_PC_SSL_CERTIFICATE_VERIFIER_WRAPPER_H_
#define JNI_PC_SSL_CERTIFICATE_VERIFIER_WRAPPER_H_

#include <jni.h>

#include "jni/scoped_java_ref.h"
#include "rtc_base/ssl_certificate.h"

namespace vrtc {
namespace jni {

class SSLCertificateVerifierWrapper : public rtc::SSLCertificateVerifier {
 public:
  SSLCertificateVerifierWrapper(JNIEnv* env, const JavaRef<jobject>& j_ssl_certificate_verifier);
  ~SSLCertificateVerifierWrapper() override;

  // The Java verify(byte[]) answer for the certificate's DER bytes.
  bool Verify(const rtc::SSLCertificate& certificate) override;

 private:
  ScopedJavaGlobalRef<jobject> j_ssl_certificate_verifier_;
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_SSL_CERTIFICATE_VERIFIER_WRAPPER_H_
