// Socket adapters that run a short handshake before handing the connection
// to their owner: through an HTTPS proxy (CONNECT), through a SOCKS5 proxy,
// and the pseudo-TLS greeting that lets relay traffic pass firewalls that
// only admit TLS-looking streams.
//
//   rtc::AsyncSocket* tcp = server->CreateAsyncSocket(AF_INET, SOCK_STREAM);
//   auto* proxied = new rtc::AsyncSocksProxySocket(tcp, proxy.address,
//                                                  proxy.username, proxy.password);
//   proxied->SignalConnectEvent.connect(this, &Client::OnConnected);  // tunnel up
//   proxied->SignalCloseEvent.connect(this, &Client::OnClosed);       // refused
//   proxied->Connect(destination);
//
// Each adapter owns the socket it wraps, holds back its connect event until
// its handshake is done, and keeps the handshake bytes to itself: bytes that
// arrive behind the handshake are handed out by Recv like any others. A failed
// handshake is reported only through SignalCloseEvent. All of it runs on the
// thread of the wrapped socket's server.
#ifndef RTC_BASE_SOCKET_ADAPTERS_H_
#define RTC_BASE_SOCKET_ADAPTERS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "rtc_base/async_socket.h"
#include "rtc_base/crypt_string.h"
#include "rtc_base/http_common.h"
#include "rtc_base/socket_address.h"

namespace rtc {

// Collects input in a fixed buffer while a derived adapter runs its
// handshake, handing each read to ProcessInput; passes reads straight
// through once buffering is off.
class BufferedReadAdapter : public AsyncSocketAdapter {
 public:
  BufferedReadAdapter(AsyncSocket* socket, size_t buffer_size);
  ~BufferedReadAdapter() override;

  // While buffering, the owner can neither send nor receive (EWOULDBLOCK).
  int Send(const void* pv, size_t cb) override;
  int Recv(void* pv, size_t cb, int64_t* timestamp) override;

 protected:
  // Sends on the wrapped socket, past the buffering.
  int DirectSend(const void* pv, size_t cb) { return AsyncSocketAdapter::Send(pv, cb); }
  void BufferInput(bool on = true);
  // Forgets buffered input (bytes of a connection that was replaced).
  void DiscardBufferedInput() { data_len_ = 0; }
  // Called with all buffered bytes after each read while buffering; lowers
  // `len` by what it consumed from the front (keeping the rest at `data`).
  virtual void ProcessInput(char* data, size_t* len) = 0;

  void OnReadEvent(AsyncSocket* socket) override;

 private:
  std::unique_ptr<char[]> buffer_;
  const size_t buffer_size_;
  size_t data_len_ = 0;
  bool buffering_ = false;
};

// The pseudo-TLS socket: sends a fixed TLS-looking client greeting once
// connected and raises its connect event when the fixed server greeting
// comes back (see rtc_base/internal/pseudo_tls_greeting.h).
class AsyncSSLSocket : public BufferedReadAdapter {
 public:
  explicit AsyncSSLSocket(AsyncSocket* socket);

  int Connect(const SocketAddress& addr) override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void ProcessInput(char* data, size_t* len) override;
};

// A stream through an HTTPS proxy: CONNECT to the destination, answering
// Basic or Digest challenges with the given credentials. A destination on
// port 80 is reached without CONNECT (the proxy connection is the stream)
// unless SetForceConnect is set.
class AsyncHttpsProxySocket : public BufferedReadAdapter {
 public:
  AsyncHttpsProxySocket(AsyncSocket* socket,
                        const std::string& user_agent,
                        const SocketAddress& proxy,
                        const std::string& username,
                        const CryptString& password);
  ~AsyncHttpsProxySocket() override;

  void SetForceConnect(bool force) { force_connect_ = force; }

  int Connect(const SocketAddress& addr) override;
  // The destination, not the proxy.
  SocketAddress GetRemoteAddress() const override;
  int Close() override;
  ConnState GetState() const override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void OnWriteEvent(AsyncSocket* socket) override;
  void OnCloseEvent(AsyncSocket* socket, int err) override;
  void ProcessInput(char* data, size_t* len) override;

 private:
  enum ProxyState {
    PS_INIT = 0,            // connecting to the proxy
    PS_LEADER = 1,          // CONNECT sent, waiting for the status line
    PS_AUTHENTICATE = 2,    // 407, reading the challenge headers
    PS_SKIP_HEADERS = 3,    // our answer to the challenge is ready
    PS_ERROR_HEADERS = 4,   // failure decided; skip headers, then fail
    PS_TUNNEL_HEADERS = 5,  // 200; skip headers, then tunnel
    PS_SKIP_BODY = 6,       // skipping the response body
    PS_TUNNEL = 7,          // connected through the proxy
    PS_WAIT_CLOSE = 8,      // closing before reconnecting
    PS_ERROR = 9,           // closed or failed
  };

  bool ShouldIssueConnect() const;
  void SendRequest();
  // Sends what the socket takes of the pending request; the rest waits for
  // the next write event. False when the send failed and the adapter closed.
  bool SendPendingRequest();
  void DropPendingRequest();
  void ProcessLine(char* data, size_t len);
  void EndResponse();
  void Error(int error);

  SocketAddress proxy_;
  SocketAddress dest_;
  std::string agent_;
  std::string user_;
  std::string headers_;
  // The CONNECT request (it may hold a credential) and how much of it the
  // socket has taken.
  std::string pending_request_;
  size_t pending_sent_ = 0;
  CryptString pass_;
  bool force_connect_ = false;
  size_t content_length_ = 0;
  int defer_error_ = 0;
  bool expect_close_ = false;
  ProxyState state_ = PS_ERROR;
  std::unique_ptr<HttpAuthContext> context_;
  std::string unknown_mechanisms_;
  // Counts Connect calls, so that input processing notices a reconnect made
  // from inside it and drops what the old connection left in the buffer.
  uint64_t connect_count_ = 0;
};

// A stream through a SOCKS5 proxy (no authentication, or user name and
// password). User names, passwords and destination host names longer than
// 255 bytes do not fit the protocol: Connect refuses them with EINVAL.
class AsyncSocksProxySocket : public BufferedReadAdapter {
 public:
  AsyncSocksProxySocket(AsyncSocket* socket,
                        const SocketAddress& proxy,
                        const std::string& username,
                        const CryptString& password);
  ~AsyncSocksProxySocket() override;

  int Connect(const SocketAddress& addr) override;
  // The destination, not the proxy.
  SocketAddress GetRemoteAddress() const override;
  int Close() override;
  ConnState GetState() const override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void ProcessInput(char* data, size_t* len) override;

 private:
  enum SocksState { SS_INIT = 0, SS_HELLO = 1, SS_AUTH = 2, SS_CONNECT = 3, SS_TUNNEL = 4, SS_ERROR = 5 };

  void SendHello();
  void SendConnect();
  void SendAuth();
  void Error(int error);

  SocksState state_ = SS_ERROR;
  SocketAddress proxy_;
  SocketAddress dest_;
  std::string user_;
  CryptString pass_;
};

}  // namespace rtc

#endif  // RTC_BASE_SOCKET_ADAPTERS_H_
