// The SRTP and frame-encryption choices of one peer connection, and the list
// of DTLS-SRTP protection profiles that follows from them.
//
//   vrtc::CryptoOptions options;               // GCM and SM4-GCM on
//   options.srtp.enable_aes128_sha1_32_crypto_cipher = true;
//   std::vector<int> offer = options.GetSupportedDtlsSrtpCryptoSuites();
//   // {8, 7, 2, 1}, most preferred first (see below for suite 9)
//
// The SM4-GCM profile (suite 9) stays enabled by default as an option, but is
// offered only when the TLS library the stack is built on implements it;
// otherwise the list leaves it out and says so once in the log, because a
// profile the library does not know makes every DTLS start fail.
#ifndef API_CRYPTO_CRYPTO_OPTIONS_H_
#define API_CRYPTO_CRYPTO_OPTIONS_H_

#include <vector>

namespace vrtc {

struct CryptoOptions {
  // The defaults: GCM suites and the SM4-GCM profile on, the rest off.
  // Logs the chosen values at info severity.
  CryptoOptions();
  CryptoOptions(const CryptoOptions& other);
  CryptoOptions& operator=(const CryptoOptions& other);
  ~CryptoOptions();

  // The defaults with the GCM suites turned off.
  static CryptoOptions NoGcm();

  // The DTLS-SRTP profile numbers (rtc_base/srtp_crypto_suites.h) these
  // options allow, most preferred first: 8 and 7 with GCM suites, 2 with the
  // 32-bit-tag cipher, always 1, then 9 with `enable_gm_security` when the
  // TLS library implements it.
  std::vector<int> GetSupportedDtlsSrtpCryptoSuites() const;

  bool operator==(const CryptoOptions& other) const;
  bool operator!=(const CryptoOptions& other) const;

  struct Srtp {
    // AES-128-GCM and AES-256-GCM.
    bool enable_gcm_crypto_suites = true;
    // AES-128 counter mode with the shorter 32-bit authentication tag.
    bool enable_aes128_sha1_32_crypto_cipher = false;
    // Encrypted RTP header extensions (RFC 6904).
    bool enable_encrypted_rtp_header_extensions = false;
    // Offer the SM4-GCM profile (suite 9).
    bool enable_gm_security = true;
  } srtp;

  struct SFrame {
    // Refuse media that is not protected by end-to-end frame encryption.
    bool require_frame_encryption = false;
  } sframe;
};

namespace crypto_options_internal {
// Whether the TLS library the stack is built on knows the SM4-GCM SRTP
// profile. Tests use it to state what the profile list must hold.
bool TlsLibraryHasSm4SrtpProfile();
}  // namespace crypto_options_internal

}  // namespace vrtc

#endif  // API_CRYPTO_CRYPTO_OPTIONS_H_
