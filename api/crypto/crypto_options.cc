/*
 * Builds the SRTP and frame-encryption settings of CryptoOptions and turns the SRTP flags into an
 * ordered list of DTLS-SRTP profile numbers. The constructor and NoGcm log the flag values at info
 * severity. GetSupportedDtlsSrtpCryptoSuites logs the flags it reads and then the list it returns.
 * Whether the SM4-GCM profile may be listed is fixed at compile time from the TLS library's
 * headers, and the one warning about leaving it out is guarded by a function-local static shared
 * by every CryptoOptions in the process.
 */
#include "api/crypto/crypto_options.h"

#include <openssl/ssl.h>

#include <atomic>
#include <string>

#include "rtc_base/logging.h"
#include "rtc_base/srtp_crypto_suites.h"

namespace vrtc {
namespace {

// The TLS library declares a macro for every SRTP protection profile it can
// negotiate; the SM4-GCM one is not among BoringSSL's.
#if defined(SRTP_AEAD_SM4_128_GCM)
constexpr bool kTlsLibraryHasSm4SrtpProfile = true;
#else
// Without the macro the library has no such profile to set up, so GetSupportedDtlsSrtpCryptoSuites
// never adds suite 9.
constexpr bool kTlsLibraryHasSm4SrtpProfile = false;
#endif

// Gives each flag a fixed 1 or 0 in the log lines, which the tests match as exact substrings.
int AsDigit(bool flag) {
  return flag ? 1 : 0;
}

}  // namespace

namespace crypto_options_internal {
// Exposes the compile-time answer so tests can build the expected list with or without suite 9 on
// either library.
bool TlsLibraryHasSm4SrtpProfile() {
  return kTlsLibraryHasSm4SrtpProfile;
}
}  // namespace crypto_options_internal

// The member initializers have already run when this body runs, so the line reports the default
// values.
CryptoOptions::CryptoOptions() {
  RTC_LOG(LS_INFO) << "[GM_DEBUG] CryptoOptions::CryptoOptions() "
                   << "enable_gcm_crypto_suites="
                   << AsDigit(srtp.enable_gcm_crypto_suites)
                   << " enable_aes128_sha1_32="
                   << AsDigit(srtp.enable_aes128_sha1_32_crypto_cipher)
                   << " enable_encrypted_rtp_header="
                   << AsDigit(srtp.enable_encrypted_rtp_header_extensions)
                   << " enable_gm_security="
                   << AsDigit(srtp.enable_gm_security);
}

CryptoOptions::CryptoOptions(const CryptoOptions& other) = default;
CryptoOptions& CryptoOptions::operator=(const CryptoOptions& other) = default;
CryptoOptions::~CryptoOptions() = default;

// Only the GCM flag changes and enable_gm_security stays on, so the list becomes {1}, plus 9 where
// the library supports it.
CryptoOptions CryptoOptions::NoGcm() {
  CryptoOptions options;
  options.srtp.enable_gcm_crypto_suites = false;
  RTC_LOG(LS_INFO) << "[GM_DEBUG] CryptoOptions::NoGcm() "
                   << "enable_gcm_crypto_suites="
                   << AsDigit(options.srtp.enable_gcm_crypto_suites)
                   << " enable_gm_security="
                   << AsDigit(options.srtp.enable_gm_security);
  return options;
}

std::vector<int> CryptoOptions::GetSupportedDtlsSrtpCryptoSuites() const {
  RTC_LOG(LS_INFO) << "[GM_DEBUG] GetSupportedDtlsSrtpCryptoSuites() "
                   << "enable_gcm=" << AsDigit(srtp.enable_gcm_crypto_suites)
                   << " enable_aes128_sha1_32="
                   << AsDigit(srtp.enable_aes128_sha1_32_crypto_cipher)
                   << " enable_gm_security="
                   << AsDigit(srtp.enable_gm_security);

  // Trace with the defaults (GCM on, 32-bit tag off, gm on) on a library without the SM4 macro: 8,
  // 7, then 1, and 9 is skipped, giving {8, 7, 1}.
  std::vector<int> suites;
  // Most preferred first: the DTLS server picks the first one it shares.
  if (srtp.enable_gcm_crypto_suites) {
    suites.push_back(rtc::kSrtpAeadAes256Gcm);
    suites.push_back(rtc::kSrtpAeadAes128Gcm);
  }
  if (srtp.enable_aes128_sha1_32_crypto_cipher) {
    suites.push_back(rtc::kSrtpAes128CmSha1_32);
  }
  // Every DTLS-SRTP endpoint must support this one (RFC 5764).
  suites.push_back(rtc::kSrtpAes128CmSha1_80);
  if (srtp.enable_gm_security) {
    if (kTlsLibraryHasSm4SrtpProfile) {
      suites.push_back(rtc::kSrtpAeadSm4128Gcm);
    } else {
      // Offering a profile the TLS library cannot set up would make the whole
      // DTLS start fail, so the suite is left out; say so once per process.
      static std::atomic<bool> reported{false};
      // exchange returns the previous value, so only the first call in the process to get here, on
      // any thread, sees false and logs.
      if (!reported.exchange(true)) {
        RTC_LOG(LS_WARNING)
            << "[GM_DEBUG] GetSupportedDtlsSrtpCryptoSuites() "
               "SRTP_AEAD_SM4_128_GCM left out: the TLS library does not "
               "implement it";
      }
    }
  }

  // Joins the numbers with commas and no spaces for the result line, so {8, 7, 2, 1} logs as
  // [8,7,2,1].
  std::string text;
  for (size_t i = 0; i < suites.size(); ++i) {
    if (i > 0) {
      text += ",";
    }
    text += std::to_string(suites[i]);
  }
  RTC_LOG(LS_INFO) << "[GM_DEBUG] GetSupportedDtlsSrtpCryptoSuites() result: ["
                   << text << "]";
  return suites;
}

// Compares every flag of both sub-structs. A flag added to Srtp or SFrame must be added here too,
// or options that differ only in that flag compare equal.
bool CryptoOptions::operator==(const CryptoOptions& other) const {
  return srtp.enable_gcm_crypto_suites == other.srtp.enable_gcm_crypto_suites &&
         srtp.enable_aes128_sha1_32_crypto_cipher ==
             other.srtp.enable_aes128_sha1_32_crypto_cipher &&
         srtp.enable_encrypted_rtp_header_extensions ==
             other.srtp.enable_encrypted_rtp_header_extensions &&
         srtp.enable_gm_security == other.srtp.enable_gm_security &&
         sframe.require_frame_encryption ==
             other.sframe.require_frame_encryption;
}

bool CryptoOptions::operator!=(const CryptoOptions& other) const {
  return !(*this == other);
}

}  // namespace vrtc
