// rtc::SSLAdapter: a socket adapter that runs TLS (or DTLS) over a connected
// stream socket, and rtc::SSLCertificateVerifier, the application's own
// certificate check that the adapter asks about certificates the trusted
// roots do not vouch for.
//
//   std::unique_ptr<rtc::SSLAdapter> tls(rtc::SSLAdapter::Create(tcp_socket));
//   tls->SetAlpnProtocols({"h2", "http/1.1"});
//   tls->SignalConnectEvent.connect(this, &Client::OnTlsConnected);
//   tls->StartSSL("turn.example.com", /*restartable=*/false);  // before Connect
//   tls->Connect(server_address);   // the handshake begins once TCP connects
//   ...
//   tls->Send(data, size);          // encrypted; a blocked write is buffered
//
// The server's chain is checked against the trusted roots (see
// rtc_base/ssl_roots.h) and its certificate against the host name given to
// StartSSL. SetIgnoreBadCert waives the chain check only; the host-name check
// stays unless SetInsecureSkipHostNameCheck is set as well.
#ifndef RTC_BASE_SSL_ADAPTER_H_
#define RTC_BASE_SSL_ADAPTER_H_

#include <memory>
#include <string>
#include <vector>

#include "rtc_base/async_socket.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace rtc {

// rtc::SSLCertificateVerifier (rtc_base/ssl_certificate.h) decides about a
// certificate that failed the library's chain check; Verify is called on the
// socket's thread during the handshake.

class SSLAdapter : public AsyncSocketAdapter {
 public:
  // A new adapter (rtc::OpenSSLAdapter) that owns `socket`, with no session
  // cache and no certificate verifier.
  static SSLAdapter* Create(AsyncSocket* socket);

  explicit SSLAdapter(AsyncSocket* socket) : AsyncSocketAdapter(socket) {}
  ~SSLAdapter() override = default;

  // Set-up, before StartSSL. Each only stores its value.

  // Accept a server whose chain neither the trusted roots nor the verifier
  // vouch for. The host name is still checked.
  virtual void SetIgnoreBadCert(bool ignore) = 0;
  // Offered in this order; a name that is empty or longer than 255 bytes
  // makes the adapter offer none.
  virtual void SetAlpnProtocols(const std::vector<std::string>& protocols) = 0;
  virtual void SetEllipticCurves(const std::vector<std::string>& curves) = 0;
  virtual void SetMode(SSLMode mode) = 0;
  // Not owned; must outlive the adapter. May be null.
  virtual void SetCertVerifier(SSLCertificateVerifier* verifier) = 0;
  virtual void SetIdentity(std::unique_ptr<SSLIdentity> identity) = 0;
  virtual void SetRole(SSLRole role) = 0;

  // 0 when started or waiting for the socket to connect, -1 when already
  // started, else the failure. `hostname` is sent as server name and checked
  // against the server's certificate. A restartable adapter starts again on
  // the next Connect after Close.
  virtual int StartSSL(const std::string& hostname, bool restartable) = 0;
  // Whether the connection resumed an earlier session.
  virtual bool IsResumedSession() = 0;

  // Accept a server certificate whatever name it carries. Insecure: anyone
  // holding a certificate from a trusted root can then pose as the server.
  // The adapter logs a warning when it starts with this set.
  virtual void SetInsecureSkipHostNameCheck(bool skip) = 0;
};

// Initialises the TLS library once per process; true.
bool InitializeSSL();

}  // namespace rtc

#endif  // RTC_BASE_SSL_ADAPTER_H_
