/*
 * Implements the shared parts of SSLCertificate and SSLCertChain. Reading PEM is handed to
 * OpenSSLCertificate. A certificate's statistics are built from its signature digest name, its
 * fingerprint in text form and the Base64 of its DER bytes. A chain's statistics are built one
 * certificate at a time and linked into a list through each record's issuer pointer, with the leaf
 * at the head.
 */
#include "rtc_base/ssl_certificate.h"

#include <utility>

#include "rtc_base/base64.h"
#include "rtc_base/checks.h"
#include "rtc_base/openssl_certificate.h"
#include "rtc_base/ssl_fingerprint.h"

namespace rtc {

SSLCertificateStats::SSLCertificateStats(std::string&& fingerprint,
                                         std::string&& fingerprint_algorithm,
                                         std::string&& base64_certificate,
                                         std::unique_ptr<SSLCertificateStats> issuer)
    : fingerprint(std::move(fingerprint)),
      fingerprint_algorithm(std::move(fingerprint_algorithm)),
      base64_certificate(std::move(base64_certificate)),
      issuer(std::move(issuer)) {}

SSLCertificateStats::~SSLCertificateStats() = default;

std::unique_ptr<SSLCertificate> SSLCertificate::FromPEMString(const std::string& pem_string) {
  return OpenSSLCertificate::FromPEMString(pem_string);
}

std::unique_ptr<SSLCertificateStats> SSLCertificate::GetStats() const {
  std::string digest_algorithm;
  // Each step can fail. An unknown signature digest, or a fingerprint the digest code cannot
  // compute, yields null rather than a record with empty fields.
  if (!GetSignatureDigestAlgorithm(&digest_algorithm)) return nullptr;

  std::unique_ptr<SSLFingerprint> ssl_fingerprint =
      SSLFingerprint::Create(digest_algorithm, *this);
  if (!ssl_fingerprint) return nullptr;
  std::string fingerprint = ssl_fingerprint->GetRfc4572Fingerprint();

  Buffer der_buffer;
  // ToDER replaces the buffer's content, so the Base64 covers only this certificate's bytes. The
  // issuer is left null here for SSLCertChain::GetStats to fill.
  ToDER(&der_buffer);
  std::string der_base64;
  Base64Encode(der_buffer.data(), der_buffer.size(), &der_base64);

  return std::make_unique<SSLCertificateStats>(std::move(fingerprint),
                                               std::move(digest_algorithm),
                                               std::move(der_base64), nullptr);
}

SSLCertChain::SSLCertChain(std::unique_ptr<SSLCertificate> single_cert) {
  certs_.push_back(std::move(single_cert));
}

SSLCertChain::SSLCertChain(std::vector<std::unique_ptr<SSLCertificate>> certs)
    : certs_(std::move(certs)) {}

SSLCertChain::SSLCertChain(SSLCertChain&&) = default;
SSLCertChain& SSLCertChain::operator=(SSLCertChain&&) = default;
SSLCertChain::~SSLCertChain() = default;

std::unique_ptr<SSLCertChain> SSLCertChain::Clone() const {
  std::vector<std::unique_ptr<SSLCertificate>> new_certs;
  new_certs.reserve(certs_.size());
  // Each certificate is cloned through its own Clone, and the new chain keeps the leaf-first
  // order.
  for (const auto& cert : certs_) new_certs.push_back(cert->Clone());
  return std::make_unique<SSLCertChain>(std::move(new_certs));
}

std::unique_ptr<SSLCertificateStats> SSLCertChain::GetStats() const {
  // From the last certificate towards the leaf, each one's issuer being the
  // statistics made just before it.
  std::unique_ptr<SSLCertificateStats> issuer;
  // Take the chain [leaf, intermediate, root]. The root's record gets a null issuer, the
  // intermediate's gets the root's, and the leaf's gets the intermediate's; the leaf's record is
  // returned. If the intermediate's record is null, issuer becomes null and the root's record is
  // dropped, so the leaf's issuer is null. An empty chain returns null.
  for (auto it = certs_.rbegin(); it != certs_.rend(); ++it) {
    std::unique_ptr<SSLCertificateStats> stats = (*it)->GetStats();
    if (stats) stats->issuer = std::move(issuer);
    issuer = std::move(stats);
  }
  return issuer;
}

}  // namespace rtc
