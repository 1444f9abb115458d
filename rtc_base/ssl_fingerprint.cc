/*
 * Creates, parses, compares and prints certificate fingerprints. A fingerprint is made either by
 * asking a certificate to compute a named digest or by decoding colon-separated hexadecimal text.
 * Either way it prints back as upper-case pairs joined by ":". As a result, a parsed fingerprint
 * and a computed fingerprint of the same certificate compare equal.
 */
#include "rtc_base/ssl_fingerprint.h"

#include <ctype.h>

#include <algorithm>

#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/string_encode.h"

namespace rtc {

std::unique_ptr<SSLFingerprint> SSLFingerprint::Create(const std::string& algorithm,
                                                       const SSLIdentity& identity) {
  return Create(algorithm, identity.certificate());
}

std::unique_ptr<SSLFingerprint> SSLFingerprint::Create(const std::string& algorithm,
                                                       const SSLCertificate& cert) {
  // This 64-byte array is all the room ComputeDigest gets. It reports failure instead of
  // overflowing, so both an unknown name and a larger digest give null.
  uint8_t digest_val[64];
  size_t digest_len;
  if (!cert.ComputeDigest(algorithm, digest_val, sizeof(digest_val), &digest_len)) {
    return nullptr;
  }
  return std::make_unique<SSLFingerprint>(algorithm, digest_val, digest_len);
}

std::unique_ptr<SSLFingerprint> SSLFingerprint::CreateFromRfc4572(
    const std::string& algorithm, const std::string& fingerprint) {
  // The name is checked before the text. A name the digest code cannot compute (the tests use
  // "sm3") is therefore still accepted here.
  if (algorithm.empty() || !IsFingerprintDigestAlgorithm(algorithm)) return nullptr;
  if (fingerprint.empty()) return nullptr;

  char value[MessageDigest::kMaxSize];
  const size_t value_len =
      HexDecodeWithDelimiter(value, sizeof(value), fingerprint.data(), fingerprint.size(), ':');
  // A value of 0 means the text was refused. Per the tests, that covers a missing, doubled or
  // trailing ":", an odd digit, a non-hex character, or more than 64 bytes.
  if (!value_len) return nullptr;

  return std::make_unique<SSLFingerprint>(algorithm, reinterpret_cast<uint8_t*>(value),
                                          value_len);
}

std::unique_ptr<SSLFingerprint> SSLFingerprint::CreateFromCertificate(
    const RTCCertificate& cert) {
  std::string digest_alg;
  if (!cert.GetSSLCertificate().GetSignatureDigestAlgorithm(&digest_alg)) {
    RTC_LOG(LS_ERROR) << "Failed to retrieve the certificate's digest algorithm";
    return nullptr;
  }
  // The algorithm comes from the certificate's signature and the digest from the identity's
  // certificate. Each failure is logged and gives null.
  std::unique_ptr<SSLFingerprint> fingerprint = Create(digest_alg, *cert.identity());
  if (!fingerprint) {
    RTC_LOG(LS_ERROR) << "Failed to create identity fingerprint, alg=" << digest_alg;
  }
  return fingerprint;
}

SSLFingerprint::SSLFingerprint(const std::string& algorithm, const uint8_t* digest_in,
                               size_t digest_len)
    : algorithm(algorithm) {
  // The bytes are copied into the Buffer, so the caller's array may go away afterwards; the copy
  // constructor and assignment copy in the same way.
  digest.SetData(digest_in, digest_len);
}

SSLFingerprint::SSLFingerprint(const SSLFingerprint& from) : algorithm(from.algorithm) {
  digest.SetData(from.digest.data(), from.digest.size());
}

SSLFingerprint& SSLFingerprint::operator=(const SSLFingerprint& from) {
  if (this != &from) {
    algorithm = from.algorithm;
    digest.SetData(from.digest.data(), from.digest.size());
  }
  return *this;
}

bool SSLFingerprint::operator==(const SSLFingerprint& other) const {
  // Buffer equality compares size as well as bytes. So {1,2,3} differs from its first two bytes
  // even with the same algorithm.
  return algorithm == other.algorithm && digest == other.digest;
}

std::string SSLFingerprint::GetRfc4572Fingerprint() const {
  std::string fingerprint = HexEncodeWithDelimiter(digest.data<char>(), digest.size(), ':');
  // The delimited hexadecimal is upper-cased here, so 0x0a prints as "0A". Each char goes through
  // unsigned char first, as toupper requires for values above 127.
  std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(),
                 [](char c) { return static_cast<char>(::toupper(static_cast<unsigned char>(c))); });
  return fingerprint;
}

std::string SSLFingerprint::ToString() const {
  return algorithm + " " + GetRfc4572Fingerprint();
}

}  // namespace rtc
