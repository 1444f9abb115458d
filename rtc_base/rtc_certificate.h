// The reference-counted certificate object of the peer-connection layer: one
// identity (key pair and certificate), shared by rtc::scoped_refptr, with
// conversion to and from a pair of PEM texts.
//
//   rtc::scoped_refptr<rtc::RTCCertificate> certificate =
//       rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("VRTC", rtc::KeyParams()));
//   rtc::RTCCertificatePEM pem = certificate->ToPEM();     // store ...
//   auto restored = rtc::RTCCertificate::FromPEM(pem);     // ... and restore
#ifndef RTC_BASE_RTC_CERTIFICATE_H_
#define RTC_BASE_RTC_CERTIFICATE_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace rtc {

class SSLCertChain;
class SSLCertificate;
class SSLIdentity;

// A private key and a certificate, both as PEM text.
class RTCCertificatePEM {
 public:
  RTCCertificatePEM(const std::string& private_key, const std::string& certificate)
      : private_key_(private_key), certificate_(certificate) {}

  const std::string& private_key() const { return private_key_; }
  const std::string& certificate() const { return certificate_; }

 private:
  std::string private_key_;
  std::string certificate_;
};

class RTCCertificate : public RefCountInterface {
 public:
  // Takes over `identity`; null for a null identity.
  static scoped_refptr<RTCCertificate> Create(std::unique_ptr<SSLIdentity> identity);

  // End of validity in milliseconds since the epoch (0 when unknown).
  uint64_t Expires() const;
  // True when `now` (milliseconds since the epoch) is at or past Expires().
  bool HasExpired(uint64_t now) const;

  const SSLCertificate& GetSSLCertificate() const;
  const SSLCertChain& GetSSLCertificateChain() const;
  SSLIdentity* identity() const { return identity_.get(); }

  // The identity's private key PEM and its certificate's PEM.
  RTCCertificatePEM ToPEM() const;
  // Null when either text cannot be read.
  static scoped_refptr<RTCCertificate> FromPEM(const RTCCertificatePEM& pem);

  // Same certificate (not key) bytes.
  bool operator==(const RTCCertificate& certificate) const;
  bool operator!=(const RTCCertificate& certificate) const;

 protected:
  explicit RTCCertificate(SSLIdentity* identity);
  ~RTCCertificate() override;

 private:
  // The identity is deleted with the last reference to this object.
  std::unique_ptr<SSLIdentity> identity_;
};

}  // namespace rtc

#endif  // RTC_BASE_RTC_CERTIFICATE_H_
