// rtc::SSLStreamAdapter over BoringSSL.
//
//   auto dtls = std::make_unique<rtc::OpenSSLStreamAdapter>(std::move(stream));
//   dtls->SetIdentity(rtc::SSLIdentity::Create("VRTC", rtc::KT_ECDSA));
//   dtls->SetMode(rtc::SSL_MODE_DTLS);
//   dtls->SetRole(rtc::SSL_CLIENT);
//   dtls->SetDtlsSrtpCryptoSuites({rtc::kSrtpAes128CmSha1_80});
//   dtls->StartSSL();
//
// The peer must present a certificate, and it is accepted only when the
// digest of its leaf certificate equals the one given to
// SetPeerCertificateDigest. Until then the adapter reports itself as opening,
// holds reads and writes back (SR_BLOCK) and exports no keying material, even
// when the handshake itself is done. When the digest arrives after the
// handshake, the open event is posted to the calling thread.
//
// DTLS retransmissions are driven by a timer message posted to the calling
// thread: the first after 50 ms (SetInitialRetransmissionTimeout), each
// further one after twice the previous delay, at most 60 s.
//
// With a DTLS-SRTP profile list set, a connection on which the peer agreed to
// none of the profiles is refused after its handshake (handshake_failure
// alert, SignalHandshakeError with INCOMPATIBLE_CIPHERSUITE, close event).
#ifndef RTC_BASE_OPENSSL_STREAM_ADAPTER_H_
#define RTC_BASE_OPENSSL_STREAM_ADAPTER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_base/buffer.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/openssl.h"
#include "rtc_base/openssl_identity.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/stream.h"

namespace rtc {

class OpenSSLStreamAdapter final : public SSLStreamAdapter {
 public:
  // Message id of the DTLS retransmission timer.
  enum { MSG_TIMEOUT = 0xF1F2 };

  // The first DTLS retransmission timeout unless set otherwise.
  static constexpr int kDefaultInitialRetransmissionTimeoutMs = 50;

  explicit OpenSSLStreamAdapter(std::unique_ptr<StreamInterface> stream);
  ~OpenSSLStreamAdapter() override;

  OpenSSLStreamAdapter(const OpenSSLStreamAdapter&) = delete;
  OpenSSLStreamAdapter& operator=(const OpenSSLStreamAdapter&) = delete;

  // The DTLS timer (MSG_TIMEOUT); other messages go to the stream base.
  void OnMessage(Message* msg) override;

  StreamState GetState() const override;
  StreamResult Read(void* data, size_t data_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  // Passed on to the wrapped stream.
  int SetOption(int value) override;

  // Takes an rtc::OpenSSLIdentity (the only kind there is) or null.
  void SetIdentity(std::unique_ptr<SSLIdentity> identity) override;
  void SetRole(SSLRole role) override;
  void SetMode(SSLMode mode) override;
  void SetMaxProtocolVersion(SSLProtocolVersion version) override;
  void SetInitialRetransmissionTimeout(int timeout_ms) override;
  int StartSSL() override;
  bool SetPeerCertificateDigest(const std::string& digest_alg,
                                const unsigned char* digest_val,
                                size_t digest_len,
                                SSLPeerCertificateDigestError* error = nullptr) override;
  std::unique_ptr<SSLCertChain> GetPeerCertChain() const override;
  bool GetCipherSuite(int* cipher_suite) override;
  int GetProtocolVersion() const override;
  // Fails until the connection is up and the peer's certificate verified.
  bool ExportKeyingMaterial(const std::string& label,
                            const uint8_t* context,
                            size_t context_len,
                            bool use_context,
                            uint8_t* result,
                            size_t result_len) override;
  // Profiles the TLS library does not implement are left out (with a log
  // line, once per process and profile); false when none is left, when an
  // id has no DTLS-SRTP profile, or after StartSSL.
  bool SetDtlsSrtpCryptoSuites(const std::vector<int>& crypto_suites) override;
  bool GetSelectedSrtpSuite(int* crypto_suite) override;
  bool IsConnected() const override;

  // Makes the TLS library read the time of every connection set up from now
  // on from `clock` (null: its own clock again), so that tests can step the
  // DTLS timer together with a thread's test clock. Tests only.
  static void SetClockForTesting(const MonotonicClock* clock);

 protected:
  void OnEvent(StreamInterface* stream, int events, int err) override;

 private:
  enum SSLState {
    SSL_NONE = 0,
    SSL_WAIT = 1,
    SSL_CONNECTING = 2,
    SSL_CONNECTED = 3,
    SSL_ERROR = 4,
    SSL_CLOSED = 5,
  };

  // Sets up the context and the connection and starts the handshake.
  int BeginSSL();
  // A new context for the configured mode, versions, identity, peer check
  // and SRTP profiles; null on failure.
  SSL_CTX* SetupSSLContext();
  // Drives the handshake one step; 0 when it is done or waits.
  int ContinueSSL();
  // Fails the connection: keeps `err`, tears down (sending `alert` when not
  // 0) and, when `signal` is set, raises the close event with `err`.
  void Error(const char* context, int err, uint8_t alert, bool signal);
  void Cleanup(uint8_t alert);
  // Reads and drops what is left of a DTLS record; false when that failed.
  bool FlushInput(unsigned int left);

  bool WaitingToVerifyPeerCertificate() const {
    return client_auth_enabled() && !peer_certificate_verified_;
  }
  bool HasPeerCertificateDigest() const {
    return !peer_certificate_digest_algorithm_.empty() &&
           !peer_certificate_digest_value_.empty();
  }
  // Compares the digest of the peer's leaf certificate with the expected one.
  bool VerifyPeerCertificate();
  // The handshake's certificate check: keeps the peer's chain and checks it
  // when the expected digest is already known.
  static int OnVerifyCertificate(X509_STORE_CTX* store, void* arg);

  SSLState state_ = SSL_NONE;
  SSLRole role_ = SSL_CLIENT;
  int ssl_error_code_ = 0;
  bool ssl_read_needs_write_ = false;
  bool ssl_write_needs_read_ = false;

  SSL* ssl_ = nullptr;
  SSL_CTX* ssl_ctx_ = nullptr;

  std::unique_ptr<OpenSSLIdentity> identity_;
  std::unique_ptr<SSLCertChain> peer_cert_chain_;
  bool peer_certificate_verified_ = false;
  Buffer peer_certificate_digest_value_;
  std::string peer_certificate_digest_algorithm_;

  // The DTLS-SRTP profile names to offer, joined by ":"; empty for none.
  std::string srtp_ciphers_;

  SSLMode ssl_mode_ = SSL_MODE_TLS;
  SSLProtocolVersion ssl_max_version_ = SSL_PROTOCOL_TLS_12;
  int dtls_handshake_timeout_ms_ = kDefaultInitialRetransmissionTimeoutMs;
};

}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_STREAM_ADAPTER_H_
