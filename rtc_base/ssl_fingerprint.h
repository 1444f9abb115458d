// Certificate fingerprints as exchanged in SDP ("a=fingerprint:sha-256
// AB:01:..."): a digest name and the digest bytes.
//
//   std::unique_ptr<rtc::SSLFingerprint> local =
//       rtc::SSLFingerprint::CreateFromCertificate(*certificate);
//   std::string line = local->ToString();  // "sha-256 AB:01:FF:..."
//
//   std::unique_ptr<rtc::SSLFingerprint> remote =
//       rtc::SSLFingerprint::CreateFromRfc4572("sha-256", "AB:01:FF:...");
//   if (!remote) return Error("bad fingerprint");
#ifndef RTC_BASE_SSL_FINGERPRINT_H_
#define RTC_BASE_SSL_FINGERPRINT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "rtc_base/buffer.h"

namespace rtc {

class RTCCertificate;
class SSLCertificate;
class SSLIdentity;

struct SSLFingerprint {
  // The named digest of a certificate (an identity's leaf); null for an
  // unknown name.
  static std::unique_ptr<SSLFingerprint> Create(const std::string& algorithm,
                                                const SSLIdentity& identity);
  static std::unique_ptr<SSLFingerprint> Create(const std::string& algorithm,
                                                const SSLCertificate& cert);

  // Reads the text form: hexadecimal pairs separated by ":", at most 64
  // bytes, for an algorithm accepted in fingerprints ("md5" is not). Null
  // otherwise.
  static std::unique_ptr<SSLFingerprint> CreateFromRfc4572(const std::string& algorithm,
                                                           const std::string& fingerprint);

  // The fingerprint of a certificate object by its signature's digest.
  static std::unique_ptr<SSLFingerprint> CreateFromCertificate(const RTCCertificate& cert);

  SSLFingerprint(const std::string& algorithm, const uint8_t* digest_in, size_t digest_len);
  SSLFingerprint(const SSLFingerprint& from);
  SSLFingerprint& operator=(const SSLFingerprint& from);

  // Same algorithm and digest bytes.
  bool operator==(const SSLFingerprint& other) const;
  bool operator!=(const SSLFingerprint& other) const { return !(*this == other); }

  // Upper-case hexadecimal pairs separated by ":" (AB:01:FF).
  std::string GetRfc4572Fingerprint() const;
  // The algorithm, one blank and the text form.
  std::string ToString() const;

  std::string algorithm;
  Buffer digest;
};

}  // namespace rtc

#endif  // RTC_BASE_SSL_FINGERPRINT_H_
