// A key pair held by BoringSSL (one reference to an EVP_PKEY), made from key
// parameters or read from PEM.
//
//   std::unique_ptr<rtc::OpenSSLKeyPair> key =
//       rtc::OpenSSLKeyPair::Generate(rtc::KeyParams::ECDSA());
//   std::string pem = key->PrivateKeyToPEMString();
#ifndef RTC_BASE_OPENSSL_KEY_PAIR_H_
#define RTC_BASE_OPENSSL_KEY_PAIR_H_

#include <memory>
#include <string>

#include "rtc_base/openssl.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {

class OpenSSLKeyPair {
 public:
  // Takes over the caller's reference to `pkey`.
  explicit OpenSSLKeyPair(EVP_PKEY* pkey);
  // Drops this object's reference.
  virtual ~OpenSSLKeyPair();
  OpenSSLKeyPair(const OpenSSLKeyPair&) = delete;
  OpenSSLKeyPair& operator=(const OpenSSLKeyPair&) = delete;

  // A new key pair; null for unknown or unsupported parameters or when the
  // library fails.
  static std::unique_ptr<OpenSSLKeyPair> Generate(const KeyParams& key_params);
  // Reads an unencrypted PEM private key; null when it cannot be read or
  // lacks its public parameters.
  static std::unique_ptr<OpenSSLKeyPair> FromPrivateKeyPEMString(const std::string& pem_string);

  // A second holder of the same key.
  virtual std::unique_ptr<OpenSSLKeyPair> GetReference();

  EVP_PKEY* pkey() const { return pkey_; }
  std::string PrivateKeyToPEMString() const;
  std::string PublicKeyToPEMString() const;

  // True when both hold the same key material.
  bool operator==(const OpenSSLKeyPair& other) const;
  bool operator!=(const OpenSSLKeyPair& other) const { return !(*this == other); }

 private:
  EVP_PKEY* pkey_;
};

}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_KEY_PAIR_H_
