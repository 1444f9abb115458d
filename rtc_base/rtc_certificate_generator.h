// Certificate generation for the peer-connection layer: synchronous on any
// thread, or asynchronous with the key generation on the worker thread and
// the answer on the signalling thread.
//
//   rtc::scoped_refptr<rtc::RTCCertificate> cert =
//       rtc::RTCCertificateGenerator::GenerateCertificate(rtc::KeyParams(),
//                                                         absl::nullopt);
#ifndef RTC_BASE_RTC_CERTIFICATE_GENERATOR_H_
#define RTC_BASE_RTC_CERTIFICATE_GENERATOR_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {

// The common name of every generated certificate.
extern const char kCertificateCommonName[];

class RTCCertificateGenerator {
 public:
  // A certificate for `key_params`, valid for `expires_ms` milliseconds
  // (capped at one year) or, without it, for 30 days. Null for invalid
  // parameters or when generation fails. Runs on the calling thread.
  static scoped_refptr<RTCCertificate> GenerateCertificate(
      const KeyParams& key_params, const absl::optional<uint64_t>& expires_ms);
};

}  // namespace rtc

#endif  // RTC_BASE_RTC_CERTIFICATE_GENERATOR_H_
