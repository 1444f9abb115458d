// Numbers of the DTLS-SRTP protection profiles (SRTP crypto suites) that the
// media stack knows, as carried in the DTLS use_srtp extension.
//
// The crypto options pick from these which suites to offer; the DTLS stream
// adapter maps them to the TLS library's profile names, and the SRTP
// transport to SDP names and key lengths.
//
//   std::vector<int> suites = {rtc::kSrtpAeadAes128Gcm, rtc::kSrtpAes128CmSha1_80};
#ifndef RTC_BASE_SRTP_CRYPTO_SUITES_H_
#define RTC_BASE_SRTP_CRYPTO_SUITES_H_

namespace rtc {

// No suite, or none negotiated.
constexpr int kSrtpInvalidCryptoSuite = 0;
// AES-128 counter mode with an 80-bit HMAC-SHA1 tag (RFC 5764).
constexpr int kSrtpAes128CmSha1_80 = 0x0001;
// AES-128 counter mode with a 32-bit HMAC-SHA1 tag (RFC 5764).
constexpr int kSrtpAes128CmSha1_32 = 0x0002;
// AEAD AES-128-GCM (RFC 7714).
constexpr int kSrtpAeadAes128Gcm = 0x0007;
// AEAD AES-256-GCM (RFC 7714).
constexpr int kSrtpAeadAes256Gcm = 0x0008;
// SM4-128 in GCM mode, the system's own profile "SRTP_AEAD_SM4_128_GCM".
constexpr int kSrtpAeadSm4128Gcm = 0x0009;
// The largest value a profile number can take on the wire.
constexpr int kSrtpCryptoSuiteMaxValue = 0xFFFF;

}  // namespace rtc

#endif  // RTC_BASE_SRTP_CRYPTO_SUITES_H_
