// TLS and DTLS over another stream, and the SRTP crypto suites that DTLS-SRTP
// negotiates.
//
// An SSLStreamAdapter wraps a stream (for DTLS, one that carries datagrams),
// runs the handshake over it, authenticates the peer by the digest of its
// certificate as learnt from signalling, and then reads and writes
// application data as a stream itself. For DTLS-SRTP it negotiates the SRTP
// protection profile and exports the SRTP keying material.
//
//   std::unique_ptr<rtc::SSLStreamAdapter> dtls =
//       rtc::SSLStreamAdapter::Create(std::move(datagram_stream));
//   dtls->SetIdentity(std::move(identity));
//   dtls->SetMode(rtc::SSL_MODE_DTLS);
//   dtls->SetMaxProtocolVersion(rtc::SSL_PROTOCOL_DTLS_12);
//   dtls->SetRole(rtc::SSL_SERVER);
//   dtls->SetDtlsSrtpCryptoSuites({rtc::kSrtpAeadAes128Gcm, rtc::kSrtpAes128CmSha1_80});
//   dtls->SignalEvent.connect(this, &Transport::OnDtlsEvent);
//   dtls->StartSSL();
//   dtls->SetPeerCertificateDigest("sha-256", digest, 32, &error);
//   ...
//   // On SE_OPEN: the peer is authenticated.
//   int suite;
//   uint8_t keys[2 * (16 + 14)];
//   dtls->GetSelectedSrtpSuite(&suite);
//   dtls->ExportKeyingMaterial("EXTRACTOR-dtls_srtp", nullptr, 0, false, keys,
//                              sizeof(keys));
//
// The suite helpers give the SDP/SRTP names and the key and salt sizes:
//
//   int suite = rtc::SrtpCryptoSuiteFromName("AEAD_AES_128_GCM");  // 7
//   std::string tls = rtc::SslCipherSuiteToName(0xC02B);
//   // "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"
//   int key_len, salt_len;
//   if (rtc::GetSrtpKeyAndSaltLengths(suite, &key_len, &salt_len)) {
//     // 16 and 12: export 2 * (key_len + salt_len) bytes of keying material.
//   }
//
// Everything runs on one thread, the owner's: calls, stream events and the
// DTLS retransmission timer, which is posted to the calling thread.
#ifndef RTC_BASE_SSL_STREAM_ADAPTER_H_
#define RTC_BASE_SSL_STREAM_ADAPTER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_base/sigslot.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/stream.h"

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

// The standard (IANA) name of the TLS cipher suite numbered `cipher_suite`,
// as GetCipherSuite reports it; "" for a number the TLS library does not
// know.
std::string SslCipherSuiteToName(int cipher_suite);

// True for the two AES-GCM suite names only (the SM4 suite is not counted).
bool IsGcmCryptoSuiteName(const std::string& crypto_suite);

enum SSLRole { SSL_CLIENT = 0, SSL_SERVER = 1 };
enum SSLMode { SSL_MODE_TLS = 0, SSL_MODE_DTLS = 1 };

// The highest protocol version to negotiate. DTLS has no 1.1: both 1.0 and
// 1.1 mean DTLS 1.0 there.
enum SSLProtocolVersion {
  SSL_PROTOCOL_TLS_10 = 0,
  SSL_PROTOCOL_TLS_11 = 1,
  SSL_PROTOCOL_TLS_12 = 2,
  SSL_PROTOCOL_DTLS_10 = SSL_PROTOCOL_TLS_11,
  SSL_PROTOCOL_DTLS_12 = SSL_PROTOCOL_TLS_12,
};

// Why SetPeerCertificateDigest failed.
enum class SSLPeerCertificateDigestError {
  NONE = 0,
  UNKNOWN_ALGORITHM = 1,
  INVALID_LENGTH = 2,
  VERIFICATION_FAILED = 3,
};

// What SignalHandshakeError reports.
enum class HandshakeError {
  UNKNOWN = 0,
  // No cipher suite, or no DTLS-SRTP profile, in common with the peer.
  INCOMPATIBLE_CIPHERSUITE = 1,
};

// The error a DTLS read reports when the record was larger than the
// caller's buffer: the rest of the record is gone.
constexpr int kSslErrorMessageTruncated = 0xFF0001;

class SSLStreamAdapter : public StreamAdapterInterface {
 public:
  // A new adapter (rtc::OpenSSLStreamAdapter) that owns `stream`.
  static std::unique_ptr<SSLStreamAdapter> Create(std::unique_ptr<StreamInterface> stream);

  explicit SSLStreamAdapter(std::unique_ptr<StreamInterface> stream);
  ~SSLStreamAdapter() override;

  // Configuration, before StartSSL.

  // The local certificate and key; may be null (no certificate to show).
  virtual void SetIdentity(std::unique_ptr<SSLIdentity> identity) = 0;
  virtual void SetRole(SSLRole role) = 0;
  virtual void SetMode(SSLMode mode) = 0;
  virtual void SetMaxProtocolVersion(SSLProtocolVersion version) = 0;
  // The first DTLS retransmission timeout; 50 ms unless set.
  virtual void SetInitialRetransmissionTimeout(int timeout_ms) = 0;

  // Starts the handshake, at once when the wrapped stream is open, else when
  // it opens. 0 on success or while waiting; -1 when already started; else
  // the failure, after which the adapter is in error.
  virtual int StartSSL() = 0;

  // The expected digest of the peer's leaf certificate, before or after the
  // handshake. False, with `error` telling why, for an unknown algorithm, a
  // digest of the wrong length, or a certificate already received that does
  // not match (the connection then fails with a bad_certificate alert).
  virtual bool SetPeerCertificateDigest(const std::string& digest_alg,
                                        const unsigned char* digest_val,
                                        size_t digest_len,
                                        SSLPeerCertificateDigestError* error = nullptr) = 0;

  // A copy of the certificate chain the peer sent, leaf first; null before
  // one was received and after the connection was torn down.
  virtual std::unique_ptr<SSLCertChain> GetPeerCertChain() const = 0;

  // The IANA number of the negotiated cipher suite.
  virtual bool GetCipherSuite(int* cipher_suite);

  // The negotiated version as an SSLProtocolVersion; -1 when not connected
  // or not one of those.
  virtual int GetProtocolVersion() const = 0;

  // Keying material exporter (RFC 5705); for SRTP the label is
  // "EXTRACTOR-dtls_srtp" without context.
  virtual bool ExportKeyingMaterial(const std::string& label,
                                    const uint8_t* context,
                                    size_t context_len,
                                    bool use_context,
                                    uint8_t* result,
                                    size_t result_len);

  // The SRTP suites to offer or accept, most preferred first. Before
  // StartSSL only.
  virtual bool SetDtlsSrtpCryptoSuites(const std::vector<int>& crypto_suites);

  // The negotiated SRTP suite.
  virtual bool GetSelectedSrtpSuite(int* crypto_suite);

  // The handshake is done (the peer may still await verification).
  virtual bool IsConnected() const = 0;

  // The peer must show a certificate; always true.
  bool client_auth_enabled() const { return client_auth_enabled_; }

  // Raised when the handshake fails.
  sigslot::signal<HandshakeError> SignalHandshakeError;

 private:
  bool client_auth_enabled_ = true;
};

}  // namespace rtc

#endif  // RTC_BASE_SSL_STREAM_ADAPTER_H_
