#include "rtc_base/internal/dtls_srtp_profiles.h"

#include <string.h>

#include <mutex>

#include "rtc_base/openssl.h"
#include "rtc_base/ssl_stream_adapter.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace rtc {
namespace ssl_internal {

const DtlsSrtpProfile kDtlsSrtpProfiles[] = {
    {"SRTP_AES128_CM_SHA1_80", kSrtpAes128CmSha1_80},
    {"SRTP_AES128_CM_SHA1_32", kSrtpAes128CmSha1_32},
    {"SRTP_AEAD_AES_128_GCM", kSrtpAeadAes128Gcm},
    {"SRTP_AEAD_AES_256_GCM", kSrtpAeadAes256Gcm},
    {"SRTP_AEAD_SM4_128_GCM", kSrtpAeadSm4128Gcm},
};
const size_t kNumDtlsSrtpProfiles = sizeof(kDtlsSrtpProfiles) / sizeof(kDtlsSrtpProfiles[0]);

const char* DtlsSrtpProfileName(int crypto_suite) {
  for (const DtlsSrtpProfile& profile : kDtlsSrtpProfiles) {
    if (profile.crypto_suite == crypto_suite) return profile.name;
  }
  return nullptr;
}

namespace {

bool AskLibrary(const char* profile_name) {
  // The probe's own failures must not stay in the thread's error queue, where
  // they would be taken for the failure of whatever TLS call comes next.
  ERR_set_mark();
  bool known = false;
  SSL_CTX* ctx = SSL_CTX_new(DTLS_method());
  if (ctx != nullptr) {
    known = SSL_CTX_set_srtp_profiles(ctx, profile_name) == 1;
    SSL_CTX_free(ctx);
  }
  ERR_pop_to_mark();
  return known;
}

}  // namespace

bool TlsLibraryKnowsSrtpProfile(const char* profile_name) {
  static std::once_flag once[sizeof(kDtlsSrtpProfiles) / sizeof(kDtlsSrtpProfiles[0])];
  static bool known[sizeof(kDtlsSrtpProfiles) / sizeof(kDtlsSrtpProfiles[0])];
  for (size_t i = 0; i < kNumDtlsSrtpProfiles; ++i) {
    if (strcmp(kDtlsSrtpProfiles[i].name, profile_name) == 0) {
      std::call_once(once[i], [i] { known[i] = AskLibrary(kDtlsSrtpProfiles[i].name); });
      return known[i];
    }
  }
  // Names outside the table are never cached; they are not offered either.
  return AskLibrary(profile_name);
}

}  // namespace ssl_internal
}  // namespace rtc
