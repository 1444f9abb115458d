#include "rtc_base/rtc_certificate_generator.h"

#include <algorithm>
#include <memory>

namespace rtc {

const char kCertificateCommonName[] = "VRTC";

scoped_refptr<RTCCertificate> RTCCertificateGenerator::GenerateCertificate(
    const KeyParams& key_params, const absl::optional<uint64_t>& expires_ms) {
  if (!key_params.IsValid()) return nullptr;

  std::unique_ptr<SSLIdentity> identity;
  if (!expires_ms) {
    identity = SSLIdentity::Create(kCertificateCommonName, key_params);
  } else {
    const uint64_t expires_s = std::min<uint64_t>(*expires_ms / 1000,
                                                  kMaxCertificateLifetimeInSeconds);
    identity = SSLIdentity::CreateWithExpiration(kCertificateCommonName, key_params,
                                                 static_cast<time_t>(expires_s));
  }
  if (!identity) return nullptr;
  return RTCCertificate::Create(std::move(identity));
}

}  // namespace rtc
