/*
 * Pairs a key pair with a certificate chain whose entry 0 is the leaf certificate. Identities come
 * from generating a key and then a self-signed certificate for it, or from parsing PEM key and
 * certificate text. ConfigureIdentity installs the leaf, key and remaining chain into an SSL_CTX;
 * the accessors and PEM exporters read from the key pair and the chain's first entry.
 */
#include "rtc_base/openssl_identity.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/openssl_utility.h"

namespace rtc {

OpenSSLIdentity::OpenSSLIdentity(std::unique_ptr<OpenSSLKeyPair> key_pair,
                                 std::unique_ptr<OpenSSLCertificate> certificate)
    : key_pair_(std::move(key_pair)),
      cert_chain_(std::make_unique<SSLCertChain>(std::move(certificate))) {}

OpenSSLIdentity::OpenSSLIdentity(std::unique_ptr<OpenSSLKeyPair> key_pair,
                                 std::unique_ptr<SSLCertChain> cert_chain)
    : key_pair_(std::move(key_pair)), cert_chain_(std::move(cert_chain)) {
  // A non-empty chain is required because certificate() reads entry 0.
  RTC_DCHECK(cert_chain_->GetSize() > 0);
}

OpenSSLIdentity::~OpenSSLIdentity() = default;

std::unique_ptr<OpenSSLIdentity> OpenSSLIdentity::CreateInternal(
    const SSLIdentityParams& params) {
  // The certificate is signed with this key, so key generation must succeed first; either failure
  // falls through to the single log line below.
  std::unique_ptr<OpenSSLKeyPair> key_pair = OpenSSLKeyPair::Generate(params.key_params);
  if (key_pair) {
    std::unique_ptr<OpenSSLCertificate> certificate =
        OpenSSLCertificate::Generate(key_pair.get(), params);
    if (certificate) {
      return std::unique_ptr<OpenSSLIdentity>(
          new OpenSSLIdentity(std::move(key_pair), std::move(certificate)));
    }
  }
  RTC_LOG(LS_INFO) << "Identity generation failed";
  return nullptr;
}

std::unique_ptr<OpenSSLIdentity> OpenSSLIdentity::CreateWithExpiration(
    const std::string& common_name, const KeyParams& key_params, time_t certificate_lifetime) {
  // Valid from a day back, so a peer whose clock is somewhat behind accepts
  // the certificate.
  if (certificate_lifetime < kCertificateWindowInSeconds) return nullptr;
  SSLIdentityParams params;
  params.key_params = key_params;
  params.common_name = common_name;
  const time_t now = time(nullptr);
  params.not_before = now + kCertificateWindowInSeconds;
  params.not_after = now + certificate_lifetime;
  return CreateInternal(params);
}

std::unique_ptr<OpenSSLIdentity> OpenSSLIdentity::CreateForTest(
    const SSLIdentityParams& params) {
  return CreateInternal(params);
}

std::unique_ptr<SSLIdentity> OpenSSLIdentity::FromPEMStrings(const std::string& private_key,
                                                            const std::string& certificate) {
  // The certificate is parsed before the key; if the key then fails, the parsed certificate is
  // freed when `cert` goes out of scope.
  std::unique_ptr<OpenSSLCertificate> cert = OpenSSLCertificate::FromPEMString(certificate);
  if (!cert) {
    RTC_LOG(LS_ERROR) << "Failed to create OpenSSLCertificate from PEM string.";
    return nullptr;
  }
  std::unique_ptr<OpenSSLKeyPair> key_pair =
      OpenSSLKeyPair::FromPrivateKeyPEMString(private_key);
  if (!key_pair) {
    RTC_LOG(LS_ERROR) << "Failed to create key pair from PEM string.";
    return nullptr;
  }
  return std::unique_ptr<SSLIdentity>(new OpenSSLIdentity(std::move(key_pair), std::move(cert)));
}

// The new identity shares the key through GetReference and gets its own clone of the chain.
std::unique_ptr<SSLIdentity> OpenSSLIdentity::GetReference() const {
  return std::unique_ptr<SSLIdentity>(
      new OpenSSLIdentity(key_pair_->GetReference(), cert_chain_->Clone()));
}

const OpenSSLCertificate& OpenSSLIdentity::certificate() const {
  // Relies on the chain holding OpenSSLCertificate objects; the cast is not checked.
  return static_cast<const OpenSSLCertificate&>(cert_chain_->Get(0));
}

const SSLCertChain& OpenSSLIdentity::cert_chain() const { return *cert_chain_; }

std::string OpenSSLIdentity::PrivateKeyToPEMString() const {
  return key_pair_->PrivateKeyToPEMString();
}

std::string OpenSSLIdentity::PublicKeyToPEMString() const {
  return key_pair_->PublicKeyToPEMString();
}

bool OpenSSLIdentity::ConfigureIdentity(SSL_CTX* ctx) {
  X509* const leaf = certificate().x509();
  EVP_PKEY* const pkey = key_pair_->pkey();
  RTC_LOG(LS_INFO) << "ConfigureIdentity: cert x509=" << (leaf ? "valid" : "NULL")
                   << ", key pkey=" << (pkey ? "valid" : "NULL")
                   << ", chain_size=" << cert_chain_->GetSize();
  if (SSL_CTX_use_certificate(ctx, leaf) != 1 || SSL_CTX_use_PrivateKey(ctx, pkey) != 1) {
    // Peeking reads the latest error without removing it, so the error queue stays intact for the
    // call below.
    const uint32_t err = ERR_peek_last_error();
    const char* reason = ERR_reason_error_string(err);
    RTC_LOG(LS_ERROR) << "ConfigureIdentity: SSL_CTX_use_certificate or "
                         "SSL_CTX_use_PrivateKey failed, OpenSSL error: "
                      << err << " (" << (reason ? reason : "") << ")"
                      << ", cert x509=" << (leaf ? "valid" : "NULL")
                      << ", key pkey=" << (pkey ? "valid" : "NULL");
    openssl::LogSSLErrors("Configuring key and certificate");
    return false;
  }
  // The leaf went in above; the rest of the chain follows it.
  for (size_t i = 1; i < cert_chain_->GetSize(); ++i) {
    const OpenSSLCertificate& cert = static_cast<const OpenSSLCertificate&>(cert_chain_->Get(i));
    // Each intermediate is added after the leaf, in chain order.
    if (SSL_CTX_add1_chain_cert(ctx, cert.x509()) != 1) {
      openssl::LogSSLErrors("Configuring intermediate certificate");
      return false;
    }
  }
  return true;
}

bool OpenSSLIdentity::operator==(const OpenSSLIdentity& other) const {
  // Only the key pair and the leaf are compared; later chain entries play no part in equality.
  return *key_pair_ == *other.key_pair_ && certificate() == other.certificate();
}

}  // namespace rtc
