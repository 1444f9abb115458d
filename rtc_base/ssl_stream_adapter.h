// SRTP crypto suites: their ids, their SDP/SRTP names and the lengths of the
// master key and salt that DTLS-SRTP exports for them.
//
//   int suite = rtc::SrtpCryptoSuiteFromName("AEAD_AES_128_GCM");  // 7
//   int key_len, salt_len;
//   if (rtc::GetSrtpKeyAndSaltLengths(suite, &key_len, &salt_len)) {
//     // 16 and 12: export 2 * (key_len + salt_len) bytes of keying material.
//   }
#ifndef RTC_BASE_SSL_STREAM_ADAPTER_H_
#define RTC_BASE_SSL_STREAM_ADAPTER_H_

#include <string>

#include "rtc_base/srtp_crypto_suites.h"

namespace rtc {

// The SDP and SRTP names of the suites.
extern const char kCsAesCm128HmacSha1_80[];  // "AES_CM_128_HMAC_SHA1_80"
extern const char kCsAesCm128HmacSha1_32[];  // "AES_CM_128_HMAC_SHA1_32"
extern const char kCsAeadAes128Gcm[];        // "AEAD_AES_128_GCM"
extern const char kCsAeadAes256Gcm[];        // "AEAD_AES_256_GCM"
extern const char kCsAeadSm4128Gcm[];        // "AEAD_SM4_128_GCM"

// The name of `crypto_suite`; "" for an id without one.
std::string SrtpCryptoSuiteToName(int crypto_suite);

// The id named `crypto_suite`; kSrtpInvalidCryptoSuite for any other name.
int SrtpCryptoSuiteFromName(const std::string& crypto_suite);

// The master key and master salt lengths in bytes of `crypto_suite`; false,
// leaving both untouched, for an unknown suite.
bool GetSrtpKeyAndSaltLengths(int crypto_suite, int* key_length, int* salt_length);

// True for the two AES-GCM suite names only (the SM4 suite is not counted).
bool IsGcmCryptoSuiteName(const std::string& crypto_suite);

}  // namespace rtc

#endif  // RTC_BASE_SSL_STREAM_ADAPTER_H_
