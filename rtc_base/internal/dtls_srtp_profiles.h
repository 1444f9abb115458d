// The DTLS-SRTP protection profiles the stream adapter can offer, by the name
// the TLS library knows them under and the SRTP suite id they stand for.
//
//   const char* name = rtc::ssl_internal::DtlsSrtpProfileName(
//       rtc::kSrtpAeadAes128Gcm);             // "SRTP_AEAD_AES_128_GCM"
//   if (name && rtc::ssl_internal::TlsLibraryKnowsSrtpProfile(name)) ...
//
// Internal to the stream adapter.
#ifndef RTC_BASE_INTERNAL_DTLS_SRTP_PROFILES_H_
#define RTC_BASE_INTERNAL_DTLS_SRTP_PROFILES_H_

#include <stddef.h>

namespace rtc {
namespace ssl_internal {

struct DtlsSrtpProfile {
  // The profile name handed to the TLS library.
  const char* name;
  // The SRTP suite id (rtc::kSrtp...).
  int crypto_suite;
};

// The five profiles, in the order they are searched.
extern const DtlsSrtpProfile kDtlsSrtpProfiles[];
extern const size_t kNumDtlsSrtpProfiles;

// The library's name of the profile for `crypto_suite`; null when the suite
// has no DTLS-SRTP profile.
const char* DtlsSrtpProfileName(int crypto_suite);

// Whether the linked TLS library accepts `profile_name` in a DTLS-SRTP
// profile list. Asked of the library once per name and process; the answer
// never changes while the process runs.
bool TlsLibraryKnowsSrtpProfile(const char* profile_name);

}  // namespace ssl_internal
}  // namespace rtc

#endif  // RTC_BASE_INTERNAL_DTLS_SRTP_PROFILES_H_
