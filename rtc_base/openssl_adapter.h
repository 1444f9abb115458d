// rtc::OpenSSLAdapter: the TLS (or DTLS) socket adapter over BoringSSL; see
// rtc_base/ssl_adapter.h for how to use it.
//
//   auto* tls = new rtc::OpenSSLAdapter(socket);   // owns `socket`
//   tls->SetCertVerifier(&pinning_verifier);        // optional
//   tls->StartSSL("relay.example.com", false);
//
// Everything runs on the thread of the wrapped socket's server.
#ifndef RTC_BASE_OPENSSL_ADAPTER_H_
#define RTC_BASE_OPENSSL_ADAPTER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_base/buffer.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/openssl.h"
#include "rtc_base/openssl_identity.h"
#include "rtc_base/ssl_adapter.h"

#include <openssl/ssl.h>

namespace rtc {

// Saved sessions by host name, for resumption. Nothing attaches one yet.
class OpenSSLSessionCache {
 public:
  virtual ~OpenSSLSessionCache() = default;
  virtual SSL_CTX* GetSSLContext() const = 0;
  virtual SSL_SESSION* LookupSession(const std::string& hostname) const = 0;
};

class OpenSSLAdapter final : public SSLAdapter, public MessageHandler {
 public:
  // Owns `socket`; `session_cache` and `verifier` are not owned (may be null).
  explicit OpenSSLAdapter(AsyncSocket* socket,
                          OpenSSLSessionCache* session_cache = nullptr,
                          SSLCertificateVerifier* verifier = nullptr);
  ~OpenSSLAdapter() override;

  void SetIgnoreBadCert(bool ignore) override;
  void SetAlpnProtocols(const std::vector<std::string>& protocols) override;
  void SetEllipticCurves(const std::vector<std::string>& curves) override;
  void SetMode(SSLMode mode) override;
  void SetCertVerifier(SSLCertificateVerifier* verifier) override;
  void SetIdentity(std::unique_ptr<SSLIdentity> identity) override;
  void SetRole(SSLRole role) override;
  void SetInsecureSkipHostNameCheck(bool skip) override;
  int StartSSL(const std::string& hostname, bool restartable) override;
  bool IsResumedSession() override;

  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb, int64_t* timestamp) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr, int64_t* timestamp) override;
  // A server-role adapter over the accepted connection, its handshake already
  // started. When the client's first flight was queued, the handshake can end
  // inside this call, before a caller could listen for the connect event:
  // check GetState() for CS_CONNECTED after connecting the signals.
  AsyncSocket* Accept(SocketAddress* paddr) override;
  int Close() override;
  ConnState GetState() const override;

  // The DTLS retransmission timer.
  void OnMessage(Message* msg) override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void OnReadEvent(AsyncSocket* socket) override;
  void OnWriteEvent(AsyncSocket* socket) override;
  void OnCloseEvent(AsyncSocket* socket, int err) override;

 private:
  enum SSLState { SSL_NONE = 0, SSL_WAIT = 1, SSL_CONNECTING = 2, SSL_CONNECTED = 3, SSL_ERROR = 4 };

  int BeginSSL();
  int ContinueSSL();
  void Error(const char* context, int err, bool signal);
  void Cleanup();
  SSL_CTX* CreateContext();
  // One SSL_write of `pv`; -1 with EWOULDBLOCK when the library must wait.
  int DoSslWrite(const void* pv, size_t cb, int* error);
  // Writes what an earlier blocked Send kept; true when all of it went out.
  bool FlushPendingData();
  // The checks that follow a finished handshake: the certificate's name and
  // the chain.
  bool PostConnectionCheck();
  // Called by the library for each certificate of the server's chain with
  // its own verdict.
  static int OnVerifyCertificate(int ok, X509_STORE_CTX* store);
  int VerifyCertificate(int ok, X509_STORE_CTX* store);

  OpenSSLSessionCache* const session_cache_;
  SSLCertificateVerifier* ssl_cert_verifier_;
  SSLState state_ = SSL_NONE;
  // Set once a TLS failure has been reported as the close of this socket:
  // the TCP close that follows (the server hangs up after the alert) is the
  // same end of the connection and is not reported a second time.
  bool error_close_reported_ = false;
  std::unique_ptr<OpenSSLIdentity> identity_;
  SSLRole role_ = SSL_CLIENT;
  bool ssl_read_needs_write_ = false;
  bool ssl_write_needs_read_ = false;
  bool restartable_ = false;
  Buffer pending_data_;
  SSL* ssl_ = nullptr;
  SSL_CTX* ssl_ctx_ = nullptr;
  std::string ssl_host_name_;
  SSLMode ssl_mode_ = SSL_MODE_TLS;
  bool ignore_bad_cert_ = false;
  bool skip_host_name_check_ = false;
  std::vector<std::string> alpn_protocols_;
  std::vector<std::string> elliptic_curves_;
  // The verifier accepted at least one certificate the library refused, and
  // every certificate the library refused was accepted by it. One accepted
  // certificate never stands in for another that nobody accepted.
  bool custom_cert_verifier_status_ = false;
  bool refused_certificate_not_accepted_ = false;
};

// Whether the server certificate of `ssl` is valid for `host`: a non-empty
// name that X509_check_host matches.
bool VerifyServerName(SSL* ssl, const std::string& host);

}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_ADAPTER_H_
