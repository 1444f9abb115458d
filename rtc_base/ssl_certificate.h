// Certificates and certificate chains as the DTLS and TLS code sees them,
// and the statistics the peer-connection layer reports for them.
//
//   const rtc::SSLCertificate& cert = identity->certificate();
//   std::string alg;
//   if (cert.GetSignatureDigestAlgorithm(&alg)) {
//     uint8_t digest[rtc::MessageDigest::kMaxSize];
//     size_t digest_len;
//     cert.ComputeDigest(alg, digest, sizeof(digest), &digest_len);
//   }
//
// The only implementation is rtc::OpenSSLCertificate.
#ifndef RTC_BASE_SSL_CERTIFICATE_H_
#define RTC_BASE_SSL_CERTIFICATE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_base/buffer.h"

namespace rtc {

struct SSLCertificateStats {
  SSLCertificateStats(std::string&& fingerprint, std::string&& fingerprint_algorithm,
                      std::string&& base64_certificate,
                      std::unique_ptr<SSLCertificateStats> issuer);
  ~SSLCertificateStats();

  std::string fingerprint;
  std::string fingerprint_algorithm;
  std::string base64_certificate;
  // The next certificate of the chain; null for the last one.
  std::unique_ptr<SSLCertificateStats> issuer;
};

class SSLCertificate {
 public:
  // Reads a PEM certificate; null when it cannot be read. Nothing is logged.
  static std::unique_ptr<SSLCertificate> FromPEMString(const std::string& pem_string);

  virtual ~SSLCertificate() = default;

  // A second holder of the same certificate.
  virtual std::unique_ptr<SSLCertificate> Clone() const = 0;
  virtual std::string ToPEMString() const = 0;
  // Replaces the content of `der_buffer` with the DER bytes.
  virtual void ToDER(Buffer* der_buffer) const = 0;
  // The digest name of the signature algorithm ("sha-256" for
  // ecdsa-with-SHA256); false, with `algorithm` emptied, for an unknown one.
  virtual bool GetSignatureDigestAlgorithm(std::string* algorithm) const = 0;
  // The named digest of the DER form into `digest` (at least the digest's
  // size); false for an unknown name or a short buffer.
  virtual bool ComputeDigest(const std::string& algorithm, unsigned char* digest, size_t size,
                             size_t* length) const = 0;
  // End of validity in seconds since the epoch, or -1.
  virtual int64_t CertificateExpirationTime() const = 0;

  // Fingerprint (by the signature's digest), its algorithm and the Base64 of
  // the DER form; null when the signature's digest is unknown.
  std::unique_ptr<SSLCertificateStats> GetStats() const;
};

// An ordered list of certificates, leaf first.
class SSLCertChain {
 public:
  explicit SSLCertChain(std::unique_ptr<SSLCertificate> single_cert);
  explicit SSLCertChain(std::vector<std::unique_ptr<SSLCertificate>> certs);
  SSLCertChain(SSLCertChain&&);
  SSLCertChain& operator=(SSLCertChain&&);
  SSLCertChain(const SSLCertChain&) = delete;
  SSLCertChain& operator=(const SSLCertChain&) = delete;
  ~SSLCertChain();

  size_t GetSize() const { return certs_.size(); }
  const SSLCertificate& Get(size_t pos) const { return *certs_[pos]; }

  // A chain of clones.
  std::unique_ptr<SSLCertChain> Clone() const;

  // The leaf's statistics, each certificate's issuer linked to the next
  // one's. A certificate whose statistics cannot be made cuts the chain of
  // issuers there; null when the leaf's cannot be made.
  std::unique_ptr<SSLCertificateStats> GetStats() const;

 private:
  std::vector<std::unique_ptr<SSLCertificate>> certs_;
};

// Decides about one peer certificate that failed the TLS library's own chain
// check (the application supplies one through the Java bridge). Accepting one
// certificate never vouches for another in the chain.
class SSLCertificateVerifier {
 public:
  virtual ~SSLCertificateVerifier() = default;
  // True to accept `certificate`. Called on the socket's thread during the
  // handshake.
  virtual bool Verify(const SSLCertificate& certificate) = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_SSL_CERTIFICATE_H_
