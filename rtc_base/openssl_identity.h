// rtc::SSLIdentity over BoringSSL: a key pair and a certificate chain, and
// their installation into a TLS context.
//
//   std::unique_ptr<rtc::OpenSSLIdentity> identity =
//       rtc::OpenSSLIdentity::CreateWithExpiration("VRTC", rtc::KeyParams(),
//                                                  7 * 24 * 3600);
//   if (!identity || !identity->ConfigureIdentity(ssl_ctx)) return false;
#ifndef RTC_BASE_OPENSSL_IDENTITY_H_
#define RTC_BASE_OPENSSL_IDENTITY_H_

#include <time.h>

#include <memory>
#include <string>

#include "rtc_base/openssl.h"
#include "rtc_base/openssl_certificate.h"
#include "rtc_base/openssl_key_pair.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {

class OpenSSLIdentity final : public SSLIdentity {
 public:
  // A new key pair and a certificate valid from one day before now until
  // `certificate_lifetime` seconds after now; null when generation fails or
  // the lifetime is below -86400 s.
  static std::unique_ptr<OpenSSLIdentity> CreateWithExpiration(const std::string& common_name,
                                                               const KeyParams& key_params,
                                                               time_t certificate_lifetime);
  // An identity with exactly the given validity window.
  static std::unique_ptr<OpenSSLIdentity> CreateForTest(const SSLIdentityParams& params);
  // Reads a PEM private key and a PEM certificate; null, with a log line,
  // when either cannot be read.
  static std::unique_ptr<SSLIdentity> FromPEMStrings(const std::string& private_key,
                                                     const std::string& certificate);

  ~OpenSSLIdentity() override;
  OpenSSLIdentity(const OpenSSLIdentity&) = delete;
  OpenSSLIdentity& operator=(const OpenSSLIdentity&) = delete;

  std::unique_ptr<SSLIdentity> GetReference() const override;
  const OpenSSLCertificate& certificate() const override;
  const SSLCertChain& cert_chain() const override;
  std::string PrivateKeyToPEMString() const override;
  std::string PublicKeyToPEMString() const override;

  // Installs the leaf certificate, the private key and every further
  // certificate of the chain into `ctx`.
  bool ConfigureIdentity(SSL_CTX* ctx);

  bool operator==(const OpenSSLIdentity& other) const;
  bool operator!=(const OpenSSLIdentity& other) const { return !(*this == other); }

 private:
  OpenSSLIdentity(std::unique_ptr<OpenSSLKeyPair> key_pair,
                  std::unique_ptr<OpenSSLCertificate> certificate);
  OpenSSLIdentity(std::unique_ptr<OpenSSLKeyPair> key_pair,
                  std::unique_ptr<SSLCertChain> cert_chain);

  static std::unique_ptr<OpenSSLIdentity> CreateInternal(const SSLIdentityParams& params);

  std::unique_ptr<OpenSSLKeyPair> key_pair_;
  std::unique_ptr<SSLCertChain> cert_chain_;
};

}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_IDENTITY_H_
