// rtc::SSLCertificate over one reference to a BoringSSL X509, and the
// generation of self-signed certificates.
//
//   std::unique_ptr<rtc::OpenSSLCertificate> cert =
//       rtc::OpenSSLCertificate::Generate(key_pair.get(), params);
//   std::string pem = cert->ToPEMString();
#ifndef RTC_BASE_OPENSSL_CERTIFICATE_H_
#define RTC_BASE_OPENSSL_CERTIFICATE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "rtc_base/buffer.h"
#include "rtc_base/openssl.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {

class OpenSSLKeyPair;

class OpenSSLCertificate final : public SSLCertificate {
 public:
  // Takes a new reference to `x509`; the caller keeps its own.
  explicit OpenSSLCertificate(X509* x509);
  ~OpenSSLCertificate() override;
  OpenSSLCertificate(const OpenSSLCertificate&) = delete;
  OpenSSLCertificate& operator=(const OpenSSLCertificate&) = delete;

  // A self-signed X.509 v3 certificate for `key_pair`: a random 64-bit
  // serial with the top bit set, the common name as subject and issuer, the
  // given validity window, signed with SHA-256. An empty common name is
  // replaced by 8 random characters. Null on failure.
  static std::unique_ptr<OpenSSLCertificate> Generate(OpenSSLKeyPair* key_pair,
                                                      const SSLIdentityParams& params);
  // Null, without logging, when the text holds no certificate.
  static std::unique_ptr<OpenSSLCertificate> FromPEMString(const std::string& pem_string);

  X509* x509() const { return x509_; }

  std::unique_ptr<SSLCertificate> Clone() const override;
  std::string ToPEMString() const override;
  void ToDER(Buffer* der_buffer) const override;
  bool GetSignatureDigestAlgorithm(std::string* algorithm) const override;
  bool ComputeDigest(const std::string& algorithm, unsigned char* digest, size_t size,
                     size_t* length) const override;
  int64_t CertificateExpirationTime() const override;

  // The named digest of `x509`'s DER form.
  static bool ComputeDigest(const X509* x509, const std::string& algorithm,
                            unsigned char* digest, size_t size, size_t* length);

  bool operator==(const OpenSSLCertificate& other) const;
  bool operator!=(const OpenSSLCertificate& other) const { return !(*this == other); }

 private:
  X509* x509_;
};

}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_CERTIFICATE_H_
