// Bounded random-input run of the proxy handshakes: random bytes and mutated
// well-formed proxy replies, cut into random pieces, fed to the HTTPS-proxy,
// SOCKS5 and pseudo-TLS adapters. CI runs it under AddressSanitizer and
// UndefinedBehaviorSanitizer (label "fuzz"), so a read past the buffered
// bytes fails the run. The proxy side is an in-memory socket: the point is
// the parsers, not the network.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/internal/pseudo_tls_greeting.h"
#include "rtc_base/socket_adapters.h"

namespace rtc {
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
    if (incoming.empty() || state_ != CS_CONNECTED) {
      error_ = EWOULDBLOCK;
      return -1;
    }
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
    state_ = CS_CONNECTED;
    SignalConnectEvent(this);
  }

  std::string incoming;
  std::string sent;
  size_t chunk = 1;
  int connect_calls = 0;

 private:
  SocketAddress remote_;
  ConnState state_ = CS_CLOSED;
  int error_ = 0;
};

class Observer : public sigslot::has_slots<> {
 public:
  void OnConnect(AsyncSocket*) { ++connects; }
  void OnRead(AsyncSocket* socket) {
    char buffer[512];
    int n;
    while ((n = socket->Recv(buffer, sizeof(buffer), nullptr)) > 0) tunnel.append(buffer, n);
  }
  void OnClose(AsyncSocket*, int) { ++closes; }
  int connects = 0;
  int closes = 0;
  std::string tunnel;
};

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

std::string Mutate(std::string input, std::mt19937* rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  const int edits = std::uniform_int_distribution<int>(0, 4)(*rng);
  for (int i = 0; i < edits; ++i) {
    const size_t at = input.empty() ? 0 : (*rng)() % (input.size() + 1);
    switch ((*rng)() % 4) {
      case 0:
        if (at < input.size()) input[at] = static_cast<char>(byte(*rng));
        break;
      case 1:
        input.insert(at, 1, static_cast<char>(byte(*rng)));
        break;
      case 2:
        if (at < input.size()) input.erase(at, 1 + (*rng)() % 8);
        break;
      case 3:
        input.resize(at);
        break;
    }
  }
  return input;
}

std::string RandomBytes(std::mt19937* rng, size_t max_size) {
  std::string out(std::uniform_int_distribution<size_t>(0, max_size)(*rng), '\0');
  for (char& c : out) c = static_cast<char>((*rng)() & 0xff);
  return out;
}

struct Outcomes {
  int tunnels = 0;
  int failures = 0;
};

// Feeds `input` to `adapter` over `memory`, accepting every (re)connect, for
// a bounded number of events. Checks what must hold whatever the input.
void Drive(Outcomes* outcomes, AsyncSocket* adapter, MemorySocket* memory, const std::string& input,
           std::mt19937* rng) {
  Observer observer;
  adapter->SignalConnectEvent.connect(&observer, &Observer::OnConnect);
  adapter->SignalReadEvent.connect(&observer, &Observer::OnRead);
  adapter->SignalCloseEvent.connect(&observer, &Observer::OnClose);
  memory->chunk = 1 + (*rng)() % 64;
  if (adapter->Connect(SocketAddress("relay.example.com", 443)) != 0) return;
  int accepted = 0;
  memory->incoming = input;
  for (int step = 0; step < 200; ++step) {
    if (memory->GetState() == Socket::CS_CONNECTING && accepted < memory->connect_calls) {
      ++accepted;
      memory->Accept();
      continue;
    }
    if (memory->incoming.empty() || memory->GetState() != Socket::CS_CONNECTED) break;
    memory->SignalReadEvent(memory);
  }
  EXPECT_LE(observer.connects, 1);
  EXPECT_LE(observer.closes, 1);
  EXPECT_FALSE(observer.connects == 1 && observer.closes == 1);
  if (observer.connects == 1) {
    EXPECT_EQ(adapter->GetState(), Socket::CS_CONNECTED);
    EXPECT_LE(observer.tunnel.size(), input.size());
  }
  if (observer.closes == 1) {
    EXPECT_EQ(adapter->GetState(), Socket::CS_CLOSED);
  }
  outcomes->tunnels += observer.connects;
  outcomes->failures += observer.closes;
}

TEST(SocketAdaptersFuzzTest, HttpsProxyReplies) {
  const std::vector<std::string> seeds = {
      "HTTP/1.0 200 Connection established\r\n\r\ntunnel bytes",
      "HTTP/1.1 407 Proxy Authentication Required\r\n"
      "Proxy-Authenticate: Basic realm=\"r\"\r\nProxy-Connection: Keep-Alive\r\n"
      "Content-Length: 12\r\n\r\n<html></html>HTTP/1.1 200 OK\r\n\r\nafter",
      "HTTP/1.1 407 Proxy Authentication Required\r\n"
      "Proxy-Authenticate: Digest realm=\"r\", nonce=\"abc\", qop=\"auth\", opaque=\"x\"\r\n"
      "Proxy-Authenticate: NTLM\r\nProxy-Connection: keep-alive\r\n\r\n"
      "HTTP/1.0 407 Again\r\nProxy-Authenticate: Digest realm=\"r\", nonce=\"d\"\r\n\r\n",
      "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\nbody\r\n",
      "HTTP/1.0 503 Busy\r\nContent-Length: 99999999999999999999999\r\n\r\n",
  };
  std::mt19937 rng(20261214);
  Outcomes outcomes;
  for (int i = 0; i < 3000; ++i) {
    const std::string input = (i % 5 == 4) ? RandomBytes(&rng, 2048)
                                           : Mutate(seeds[i % seeds.size()], &rng);
    auto* memory = new MemorySocket();
    auto adapter = std::make_unique<AsyncHttpsProxySocket>(
        memory, "fuzz", SocketAddress("127.0.0.1", 3128), "user", CryptString());
    Drive(&outcomes, adapter.get(), memory, input, &rng);
    if (HasFailure()) FAIL() << "input #" << i;
  }
  // The mutations reach both ends of the handshake.
  EXPECT_GT(outcomes.tunnels, 100);
  EXPECT_GT(outcomes.failures, 100);
}

TEST(SocketAdaptersFuzzTest, SocksReplies) {
  const std::vector<std::string> seeds = {
      Bytes({5, 0, 5, 0, 0, 1, 1, 2, 3, 4, 0, 80}) + "data",
      Bytes({5, 2, 1, 0, 5, 0, 0, 3, 4}) + "bind" + Bytes({1, 187}) + "data",
      Bytes({5, 0, 5, 0, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}),
      Bytes({5, 2, 1, 1}),
      Bytes({5, 0, 5, 0, 0, 3, 255}) + std::string(255, 'n') + Bytes({0, 1}),
  };
  std::mt19937 rng(1080);
  Outcomes outcomes;
  for (int i = 0; i < 3000; ++i) {
    const std::string input = (i % 5 == 4) ? RandomBytes(&rng, 1500)
                                           : Mutate(seeds[i % seeds.size()], &rng);
    auto* memory = new MemorySocket();
    auto adapter = std::make_unique<AsyncSocksProxySocket>(
        memory, SocketAddress("127.0.0.1", 1080), (i % 2) ? "user" : "", CryptString());
    Drive(&outcomes, adapter.get(), memory, input, &rng);
    if (HasFailure()) FAIL() << "input #" << i;
  }
  // The mutations reach both ends of the handshake.
  EXPECT_GT(outcomes.tunnels, 100);
  EXPECT_GT(outcomes.failures, 100);
}

TEST(SocketAdaptersFuzzTest, PseudoTlsReplies) {
  const std::string greeting(reinterpret_cast<const char*>(internal::kPseudoTlsServerGreeting),
                             sizeof(internal::kPseudoTlsServerGreeting));
  std::mt19937 rng(79);
  Outcomes outcomes;
  for (int i = 0; i < 1000; ++i) {
    const std::string input =
        (i % 4 == 3) ? RandomBytes(&rng, 1500) : Mutate(greeting + "after", &rng);
    auto* memory = new MemorySocket();
    auto adapter = std::make_unique<AsyncSSLSocket>(memory);
    Drive(&outcomes, adapter.get(), memory, input, &rng);
    if (HasFailure()) FAIL() << "input #" << i;
  }
  // The mutations reach both ends of the handshake.
  EXPECT_GT(outcomes.tunnels, 100);
  EXPECT_GT(outcomes.failures, 100);
}

}  // namespace
}  // namespace rtc
