/*
 * Wraps an SSLIdentity in a reference-counted certificate that owns it, and converts it to and
 * from a pair of PEM texts. Both factories return null when they get no identity, and otherwise
 * hand ownership to the new object.
 */
#include "rtc_base/rtc_certificate.h"

#include "rtc_base/checks.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {

scoped_refptr<RTCCertificate> RTCCertificate::Create(std::unique_ptr<SSLIdentity> identity) {
  if (!identity) return nullptr;
  // release() moves ownership into identity_, which deletes it with the last reference.
  return new RefCountedObject<RTCCertificate>(identity.release());
}

RTCCertificate::RTCCertificate(SSLIdentity* identity) : identity_(identity) {
  RTC_DCHECK(identity_ != nullptr);
}

RTCCertificate::~RTCCertificate() = default;

uint64_t RTCCertificate::Expires() const {
  const int64_t expires = GetSSLCertificate().CertificateExpirationTime();
  // A negative expiration time becomes 0, and HasExpired is then true for any `now`. Seconds
  // become milliseconds, so 5 becomes 5000.
  if (expires < 0) return 0;
  // Seconds to milliseconds.
  return static_cast<uint64_t>(expires) * 1000;
}

bool RTCCertificate::HasExpired(uint64_t now) const { return Expires() <= now; }

const SSLCertificate& RTCCertificate::GetSSLCertificate() const {
  return identity_->certificate();
}

const SSLCertChain& RTCCertificate::GetSSLCertificateChain() const {
  return identity_->cert_chain();
}

RTCCertificatePEM RTCCertificate::ToPEM() const {
  return RTCCertificatePEM(identity_->PrivateKeyToPEMString(),
                           GetSSLCertificate().ToPEMString());
}

scoped_refptr<RTCCertificate> RTCCertificate::FromPEM(const RTCCertificatePEM& pem) {
  std::unique_ptr<SSLIdentity> identity =
      SSLIdentity::CreateFromPEMStrings(pem.private_key(), pem.certificate());
  if (!identity) return nullptr;
  return new RefCountedObject<RTCCertificate>(identity.release());
}

bool RTCCertificate::operator==(const RTCCertificate& certificate) const {
  // Compares only the certificate PEM, so two objects with different keys but the same certificate
  // are equal.
  return GetSSLCertificate().ToPEMString() == certificate.GetSSLCertificate().ToPEMString();
}

bool RTCCertificate::operator!=(const RTCCertificate& certificate) const {
  return !(*this == certificate);
}

}  // namespace rtc
