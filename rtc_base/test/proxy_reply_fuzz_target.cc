/*
 * Feeds a byte string to a proxy-handshake adapter wrapped around an in-memory socket and checks
 * the events the adapter reports. The adapter owns the memory socket. The driver plays the proxy:
 * it accepts each connect the adapter starts and raises read events on the memory socket, which
 * the adapter reads while parsing. An observer counts the adapter's connect and close events and
 * collects the bytes it passes on. Afterwards, rules on those counts and the adapter's state set
 * the violation string, and the fuzz step aborts if one is set.
 */
#include "rtc_base/test/proxy_reply_fuzz_target.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "rtc_base/socket_adapters.h"

namespace rtc {
namespace proxy_fuzz {
namespace {

// The proxy's end of the connection, in memory. Reads hand out at most
// `chunk` bytes at a time so replies arrive in pieces.
class MemorySocket : public AsyncSocket {
 public:
  SocketAddress GetLocalAddress() const override { return SocketAddress(); }
  SocketAddress GetRemoteAddress() const override { return remote_; }
  int Bind(const SocketAddress&) override { return 0; }
  int Connect(const SocketAddress& addr) override {
    remote_ = addr;
    state_ = CS_CONNECTING;
    ++connect_calls;
    return 0;
  }
  int Send(const void* pv, size_t cb) override {
    sent.append(static_cast<const char*>(pv), cb);
    return static_cast<int>(cb);
  }
  int SendTo(const void* pv, size_t cb, const SocketAddress&) override { return Send(pv, cb); }
  int Recv(void* pv, size_t cb, int64_t* timestamp) override {
    if (timestamp != nullptr) *timestamp = -1;
    // Nothing can be read before the accept or after the reply runs out; EWOULDBLOCK tells the
    // reader to wait.
    if (incoming.empty() || state_ != CS_CONNECTED) {
      error_ = EWOULDBLOCK;
      return -1;
    }
    // At most chunk bytes per call, so with chunk 1 a 10-byte reply takes 10 reads.
    const size_t n = std::min({cb, incoming.size(), chunk});
    memcpy(pv, incoming.data(), n);
    incoming.erase(0, n);
    return static_cast<int>(n);
  }
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr, int64_t* timestamp) override {
    if (paddr != nullptr) *paddr = remote_;
    return Recv(pv, cb, timestamp);
  }
  int Listen(int) override { return -1; }
  AsyncSocket* Accept(SocketAddress*) override { return nullptr; }
  int Close() override {
    state_ = CS_CLOSED;
    return 0;
  }
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }
  ConnState GetState() const override { return state_; }
  int GetOption(Option, int*) override { return -1; }
  int SetOption(Option, int) override { return -1; }

  // The proxy accepts a pending connect.
  void Accept() {
    // The state changes before the signal, so listeners already see a connected socket.
    state_ = CS_CONNECTED;
    SignalConnectEvent(this);
  }

  std::string incoming;
  std::string sent;
  size_t chunk = 1;
  // Lets the driver accept each connect exactly once, including reconnects.
  int connect_calls = 0;

 private:
  SocketAddress remote_;
  ConnState state_ = CS_CLOSED;
  int error_ = 0;
};

class Observer : public sigslot::has_slots<> {
 public:
  explicit Observer(ProxyReplyRun* run) : run_(run) {}
  void OnConnect(AsyncSocket*) { ++run_->connects; }
  void OnRead(AsyncSocket* socket) {
    char buffer[512];
    int n;
    while ((n = socket->Recv(buffer, sizeof(buffer), nullptr)) > 0) run_->tunnel.append(buffer, n);
  }
  void OnClose(AsyncSocket*, int) { ++run_->closes; }

 private:
  ProxyReplyRun* run_;
};

std::unique_ptr<AsyncSocket> MakeAdapter(ProxyKind kind, MemorySocket* memory) {
  switch (kind) {
    case ProxyKind::kHttps:
      return std::make_unique<AsyncHttpsProxySocket>(memory, "fuzz", SocketAddress("127.0.0.1", 3128),
                                                     "user", CryptString());
    case ProxyKind::kSocks:
    case ProxyKind::kSocksWithUser:
      return std::make_unique<AsyncSocksProxySocket>(memory, SocketAddress("127.0.0.1", 1080),
                                                     kind == ProxyKind::kSocks ? "" : "user",
                                                     CryptString());
    case ProxyKind::kPseudoTls:
      return std::make_unique<AsyncSSLSocket>(memory);
  }
  return nullptr;
}

}  // namespace

ProxyReplyRun DriveProxyReply(ProxyKind kind, const std::string& reply, size_t chunk) {
  ProxyReplyRun run;
  // Raw new because the adapter takes ownership; memory stays valid only while adapter lives.
  auto* memory = new MemorySocket();  // owned by the adapter
  std::unique_ptr<AsyncSocket> adapter = MakeAdapter(kind, memory);
  Observer observer(&run);
  adapter->SignalConnectEvent.connect(&observer, &Observer::OnConnect);
  adapter->SignalReadEvent.connect(&observer, &Observer::OnRead);
  adapter->SignalCloseEvent.connect(&observer, &Observer::OnClose);
  // A chunk of 0 would hand out no bytes, so it is raised to 1.
  memory->chunk = std::max<size_t>(chunk, 1);
  if (adapter->Connect(SocketAddress("relay.example.com", 443)) != 0) {
    run.violation = "Connect refused a destination that fits every protocol";
    return run;
  }
  int accepted = 0;
  memory->incoming = reply;
  // Every step accepts a connect or hands out at least one byte.
  const size_t max_steps = reply.size() + 64;
  for (size_t step = 0; step < max_steps; ++step) {
    // accepted < connect_calls accepts each connect call only once; a later reconnect raises
    // connect_calls and is accepted in turn.
    if (memory->GetState() == Socket::CS_CONNECTING && accepted < memory->connect_calls) {
      ++accepted;
      memory->Accept();
      continue;
    }
    // Stops once the reply is used up or the adapter has left the connected state.
    if (memory->incoming.empty() || memory->GetState() != Socket::CS_CONNECTED) break;
    // Raised as if data had arrived from the network, so the adapter's own read handler calls
    // Recv.
    memory->SignalReadEvent(memory);
  }

  // Rules are checked in order and each overwrites the last, so only the last broken rule is
  // reported.
  if (run.connects > 1) run.violation = "more than one connect event";
  if (run.closes > 1) run.violation = "more than one close event";
  if (run.connects == 1 && run.closes == 1) run.violation = "both connected and failed";
  if (run.connects == 1 && adapter->GetState() != Socket::CS_CONNECTED) {
    run.violation = "connect event but not connected";
  }
  // Once tunneled, the adapter can forward only bytes that arrived, so the tunnel can never exceed
  // the reply.
  if (run.connects == 1 && run.tunnel.size() > reply.size()) {
    run.violation = "the tunnel handed out more bytes than arrived";
  }
  if (run.closes == 1 && adapter->GetState() != Socket::CS_CLOSED) {
    run.violation = "close event but not closed";
  }
  return run;
}

void FuzzProxyReplyOnce(const uint8_t* data, size_t size) {
  // Inputs under two bytes cannot pick both a kind and a piece size, so they are skipped.
  if (size < 2) return;
  const ProxyKind kind = static_cast<ProxyKind>(data[0] % 4);
  // Pieces of 1 to 64 bytes: a second byte of 200 gives 1 + 200 % 64 = 9.
  const size_t chunk = 1 + data[1] % 64;
  const std::string reply(reinterpret_cast<const char*>(data + 2), size - 2);
  const ProxyReplyRun run = DriveProxyReply(kind, reply, chunk);
  if (!run.violation.empty()) {
    fprintf(stderr, "proxy reply fuzzing: %s\n", run.violation.c_str());
    abort();
  }
}

}  // namespace proxy_fuzz
}  // namespace rtc
