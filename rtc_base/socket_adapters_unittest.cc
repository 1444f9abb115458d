// The proxy and pseudo-TLS socket adapters against peers on 127.0.0.1:
// tinyproxy with Basic authentication and dante's SOCKS server, started by the
// tests, and scripted peers (plain loopback sockets driven by the test) for
// the exact bytes on the wire and for replies those servers never send.
#include "rtc_base/socket_adapters.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/internal/pseudo_tls_greeting.h"
#include "rtc_base/logging.h"
#include "rtc_base/physical_socket_server.h"
#include "test/child_process.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace rtc {
namespace {

// A password holder for tests; the product's proxy settings supply their own.
class TestPassword : public CryptStringImpl {
 public:
  // Keeps the password in the clear, so every accessor hands out the same bytes. UrlEncode applies
  // no encoding, so a password with reserved characters reaches the adapters unchanged.
  explicit TestPassword(const std::string& text) : text_(text) {}
  size_t GetLength() const override { return text_.size(); }
  // Writes exactly GetLength() bytes, plus one zero byte when `nullterminate` is set; `dest` must
  // then hold size + 1 bytes.
  void CopyTo(char* dest, bool nullterminate) const override {
    memcpy(dest, text_.data(), text_.size());
    if (nullterminate) dest[text_.size()] = 0;
  }
  std::string UrlEncode() const override { return text_; }
  // Returns a new heap object holding the same text; the caller owns it.
  CryptStringImpl* Copy() const override { return new TestPassword(text_); }
  void CopyRawTo(std::vector<unsigned char>* dest) const override {
    dest->assign(text_.begin(), text_.end());
  }

 private:
  std::string text_;
};

// Lets each case write its credential as a literal; an empty default CryptString stands for "no
// password" in the tests that pass one.
CryptString Password(const std::string& text) { return CryptString(TestPassword(text)); }

// Each int is narrowed to one char, so 187 and 0xbb give the same byte. Zero values stay inside
// the string rather than ending it, which the SOCKS byte sequences rely on.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// Copies exactly `size` bytes, so zero bytes inside a greeting array are kept.
std::string GreetingText(const uint8_t* bytes, size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

// A listening loopback socket and the one connection it accepted, driven
// without blocking so the adapter's socket server can run in between.
class ScriptedPeer {
 public:
  // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it
  // back into `port_`. Both sockets are non-blocking, so accept and recv return at once when
  // nothing is waiting.
  ScriptedPeer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listen_fd_, 4), 0);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ScriptedPeer() {
    CloseConnection();
    close(listen_fd_);
  }

  SocketAddress address() const { return SocketAddress("127.0.0.1", port_); }
  int port() const { return port_; }

  // Keeps at most one connection. While `fd_` is open it returns true without accepting, and
  // `accepted_` counts every connection taken, so a test can tell a reconnect from a reused
  // connection.
  bool TryAccept() {
    if (fd_ >= 0) return true;
    fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd_ >= 0) ++accepted_;
    return fd_ >= 0;
  }
  int accepted() const { return accepted_; }

  // Reads what has arrived; true when the connection is still open.
  bool Poll() {
    // Before any connection exists it reports "open", so a pump loop keeps waiting rather than
    // treating the peer as gone.
    if (fd_ < 0 && !TryAccept()) return true;
    char buffer[4096];
    // The loop below drains everything available. It stops when recv returns 0 (the adapter closed
    // its side) or -1 (EAGAIN on the empty non-blocking socket). Any other error is also treated
    // as "still open".
    ssize_t n;
    while ((n = recv(fd_, buffer, sizeof(buffer), 0)) > 0) input_.append(buffer, n);
    if (n == 0) {
      peer_closed_ = true;
      return false;
    }
    return true;
  }

  void Write(const std::string& data) {
    ASSERT_GE(fd_, 0);
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE. A short
    // send fails the assertion, so each reply must fit in the loopback buffers at once.
    ASSERT_EQ(send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  }

  // Clears `peer_closed_` so the next accepted connection starts fresh. `accepted_` and any unread
  // `input_` are kept.
  void CloseConnection() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    peer_closed_ = false;
  }

  // Takes the first `size` received bytes.
  std::string Take(size_t size) {
    // substr and erase stop at the end of `input_`, so when fewer than `size` bytes arrived, the
    // short string comes back and the caller's comparison fails instead of reading past the data.
    std::string front = input_.substr(0, size);
    input_.erase(0, size);
    return front;
  }
  std::string& input() { return input_; }
  bool peer_closed() const { return peer_closed_; }

 private:
  int listen_fd_ = -1;
  int fd_ = -1;
  int port_ = 0;
  int accepted_ = 0;
  bool peer_closed_ = false;
  std::string input_;
};

// A loopback server that echoes everything on every connection it accepts,
// as the destination behind the real proxies.
class EchoServer {
 public:
  // Serves one connection at a time. When the client closes, it closes its own end, so the next
  // TryAccept can take a new connection (a later adapter through the proxy).
  void Poll() {
    if (!peer_.TryAccept()) return;
    if (!peer_.Poll()) {
      peer_.CloseConnection();  // ready for the next one
      return;
    }
    if (!peer_.input().empty()) {
      // Echoes all bytes read so far in one write, then forgets them so they are not sent twice.
      peer_.Write(peer_.input());
      peer_.input().clear();
    }
  }
  int port() const { return peer_.port(); }

 private:
  ScriptedPeer peer_;
};

class SocketAdaptersTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  // Takes ownership and destroys any adapter from an earlier case. The slots are connected to the
  // new adapter only, so the counters see its events alone. Callers reset the counters themselves.
  void Attach(AsyncSocket* adapter) {
    adapter_.reset(adapter);
    adapter_->SignalConnectEvent.connect(this, &SocketAdaptersTest::OnConnect);
    adapter_->SignalReadEvent.connect(this, &SocketAdaptersTest::OnRead);
    adapter_->SignalCloseEvent.connect(this, &SocketAdaptersTest::OnClose);
  }

  // The socket comes from the same server that Pump runs, so its events are delivered inside Pump
  // and nowhere else.
  AsyncSocket* NewTcp() { return socket_server_.CreateAsyncSocket(AF_INET, SOCK_STREAM); }

  // Runs the socket server (and `also`, for scripted peers) until `done`.
  bool Pump(const std::function<bool()>& done,
            const std::function<void()>& also = nullptr,
            int timeout_ms = test::kDefaultWaitMs) {
    // Each round waits up to 2 ms for socket events, runs `also`, then checks `done`; false after
    // `timeout_ms`. With `done` always false, it just lets time pass, as the split-reply tests do
    // for 50 or 100 ms.
    return test::WaitUntil(
        [&] {
          socket_server_.Wait(2, true);
          if (also) also();
          return done();
        },
        timeout_ms);
  }

  // Waits until `peer` has received `size` bytes and takes them.
  std::string PeerReads(ScriptedPeer* peer, size_t size) {
    // Also stops once the adapter closed, so a failed handshake does not wait for the full
    // timeout; Take then returns the shorter input.
    Pump([&] { return peer->input().size() >= size || peer->peer_closed(); },
         [&] { peer->Poll(); });
    return peer->Take(size);
  }

  void OnConnect(AsyncSocket*) {
    ++connects_;
    events_ += "connect;";
  }
  void OnRead(AsyncSocket* socket) {
    events_ += "read;";
    char buffer[4096];
    // The loop below reads until Recv returns 0 or -1. One read event may carry more than the
    // 4096-byte buffer, and bytes left unread would not raise another event here.
    int n;
    while ((n = socket->Recv(buffer, sizeof(buffer), nullptr)) > 0) received_.append(buffer, n);
  }
  // `close_error_` starts at -1 in each case, so "closed with error 0" can be told from "never
  // closed".
  void OnClose(AsyncSocket*, int error) {
    ++closes_;
    close_error_ = error;
    events_ += "close;";
  }

  PhysicalSocketServer socket_server_;
  std::unique_ptr<AsyncSocket> adapter_;
  int connects_ = 0;
  int closes_ = 0;
  int close_error_ = -1;
  std::string events_;
  std::string received_;
};

// --- HTTPS proxy -----------------------------------------------------------

constexpr char kAgent[] = "norvane-test/1.0";

// The exact request expected for relay.example.com:443. The User-Agent text must equal kAgent,
// because the large-agent test finds and replaces it. An authorization header, when given, goes
// between Proxy-Connection and the closing blank line.
std::string ConnectRequest(const std::string& authorization = "") {
  return "CONNECT relay.example.com:443 HTTP/1.0\r\n"
         "User-Agent: norvane-test/1.0\r\n"
         "Host: relay.example.com\r\n"
         "Content-Length: 0\r\n"
         "Proxy-Connection: Keep-Alive\r\n" +
         (authorization.empty() ? "" : "Proxy-Authorization: " + authorization + "\r\n") + "\r\n";
}

// Checks a 407 challenge answered on the same connection, with the status line split across reads,
// a body skipped by length, and tunnel bytes arriving in the same read as the 200.
TEST_F(SocketAdaptersTest, HttpsProxyAnswersChallengeOnKeptConnection) {
  ScriptedPeer proxy;
  test::ScopedLogCapture log(LS_SENSITIVE);
  auto* socket = new AsyncHttpsProxySocket(NewTcp(), kAgent, proxy.address(), "alice",
                                           Password("s3cret"));
  Attach(socket);
  const SocketAddress destination("relay.example.com", 443);
  ASSERT_EQ(adapter_->Connect(destination), 0);
  EXPECT_EQ(adapter_->GetState(), Socket::CS_CONNECTING);
  EXPECT_EQ(adapter_->GetRemoteAddress(), destination);

  const std::string first = ConnectRequest();
  EXPECT_EQ(PeerReads(&proxy, first.size()), first);
  // The status line arrives in two pieces; the body is skipped by length.
  proxy.Write("HTTP/1.0 407 Proxy Au");
  // The 50 ms pump lets the adapter read the first piece alone, so the status line is parsed
  // across two reads.
  Pump([] { return false; }, [&] { proxy.Poll(); }, 50);
  proxy.Write(
      "thentication Required\r\n"
      "Proxy-Authenticate: Basic realm=\"test\"\r\n"
      "Proxy-Connection: Keep-Alive\r\n"
      "Content-Length: 0010\r\n"
      "\r\n"
      "0123456789");
  // The 407 says Keep-Alive and its 10-byte body ("0010" with leading zeros) is sent in full, so
  // the answered CONNECT is expected on the same connection.
  const std::string second = ConnectRequest("Basic YWxpY2U6czNjcmV0");  // alice:s3cret
  EXPECT_EQ(PeerReads(&proxy, second.size()), second);
  EXPECT_EQ(proxy.accepted(), 1);  // the same connection
  EXPECT_EQ(connects_, 0);

  // "EARLY" arrives in the same read as the 200. The events string checks that connect is reported
  // first and the early bytes are then handed out by Recv.
  proxy.Write("HTTP/1.0 200 Connection established\r\n\r\nEARLY");
  ASSERT_TRUE(Pump([&] { return connects_ == 1 && received_ == "EARLY"; }, [&] { proxy.Poll(); }));
  EXPECT_EQ(events_, "connect;read;");
  EXPECT_EQ(adapter_->GetState(), Socket::CS_CONNECTED);
  ASSERT_EQ(adapter_->Send("through", 7), 7);
  EXPECT_EQ(PeerReads(&proxy, 7), "through");
  // The request is logged, the credential is not.
  EXPECT_TRUE(log.Contains("AsyncHttpsProxySocket >> CONNECT relay.example.com:443"));
  // The capture runs at LS_SENSITIVE, so the credential must be kept out of the log by the
  // adapter, not by the log level.
  EXPECT_FALSE(log.Contains("YWxpY2U6czNjcmV0"));
}

// A request the socket cannot take at once (here a user agent larger than
// the loopback buffers) goes out in pieces as the socket drains, not cut off
// at the first short send.
TEST_F(SocketAdaptersTest, HttpsProxyRequestLargerThanTheSocketBuffersArrivesWhole) {
  ScriptedPeer proxy;
  // 16 << 20 is 16 MiB, far more than the loopback buffers hold, so the request can only go out
  // over many write events.
  const std::string agent(16 << 20, 'a');
  Attach(new AsyncHttpsProxySocket(NewTcp(), agent, proxy.address(), "", CryptString()));
  ASSERT_EQ(adapter_->Connect(SocketAddress("relay.example.com", 443)), 0);
  std::string expected = ConnectRequest();
  expected.replace(expected.find(kAgent), strlen(kAgent), agent);
  const std::string received = PeerReads(&proxy, expected.size());
  ASSERT_EQ(received.size(), expected.size());
  // Compares with EXPECT_TRUE so that a failure does not print both 16 MiB strings.
  EXPECT_TRUE(received == expected);

  proxy.Write("HTTP/1.0 200 Connection established\r\n\r\n");
  ASSERT_TRUE(Pump([&] { return connects_ == 1; }, [&] { proxy.Poll(); }));
  ASSERT_EQ(adapter_->Send("through", 7), 7);
  EXPECT_EQ(PeerReads(&proxy, 7), "through");
}

TEST_F(SocketAdaptersTest, HttpsProxyFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> responses;  // one per CONNECT the adapter sends
    int expect_error;
    const char* expect_log;
  };
  const std::string challenge =
      "HTTP/1.1 407 Proxy Authentication Required\r\n"
      "Proxy-Authenticate: Basic realm=\"test\"\r\n"
      "Proxy-Connection: keep-alive\r\n\r\n";
  // Only "answer refused again" closes with EACCES: the second 407 follows an answered CONNECT.
  // Every other case closes with 0, and some also leave a log line to check.
  const Case cases[] = {
      {"refused destination", {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}, 0, ""},
      {"not an HTTP status line", {"SSH-2.0-OpenSSH_9.2\r\n"}, 0, ""},
      {"answer refused again", {challenge, challenge}, EACCES, ""},
      {"hexadecimal body length",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0x10\r\n\r\n"},
       0, "bad Content-Length"},
      {"only unsupported schemes",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n\r\n"},
       0, "Ignoring Proxy-Authenticate: NTLM"},
  };
  // Each case gets its own peer, log capture and adapter; Attach destroys the adapter of the case
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connects_ = closes_ = 0;
    close_error_ = -1;
    ScriptedPeer proxy;
    test::ScopedLogCapture log(LS_SENSITIVE);
    Attach(new AsyncHttpsProxySocket(NewTcp(), kAgent, proxy.address(), "alice",
                                     Password("s3cret")));
    ASSERT_EQ(adapter_->Connect(SocketAddress("relay.example.com", 443)), 0);
    // A response is written only after a whole request (ending in a blank line) has arrived. The
    // input is cleared so the next search finds the next request. In the refused-again case, the
    // second challenge answers the CONNECT that carried credentials.
    for (const std::string& response : c.responses) {
      ASSERT_TRUE(Pump([&] { return proxy.input().find("\r\n\r\n") != std::string::npos; },
                       [&] { proxy.Poll(); }));
      proxy.input().clear();
      proxy.Write(response);
    }
    ASSERT_TRUE(Pump([&] { return closes_ > 0; }, [&] { proxy.Poll(); })) << log.text();
    EXPECT_EQ(connects_, 0);
    EXPECT_EQ(close_error_, c.expect_error);
    EXPECT_EQ(adapter_->GetState(), Socket::CS_CLOSED);
    // An empty expect_log means the case checks no log line.
    if (*c.expect_log != '\0') {
      EXPECT_TRUE(log.Contains(c.expect_log)) << log.text();
    }
  }
}

TEST_F(SocketAdaptersTest, HttpsProxyExplainsUnsupportedSchemesOnlyOnce) {
  // Two attempts in one process: the second must not repeat the once-only message, though it still
  // logs the ignored scheme.
  for (int attempt = 0; attempt < 2; ++attempt) {
    closes_ = 0;
    ScriptedPeer proxy;
    test::ScopedLogCapture log(LS_SENSITIVE);
    Attach(new AsyncHttpsProxySocket(NewTcp(), kAgent, proxy.address(), "", CryptString()));
    // Port 3478 is not 80, so a CONNECT is sent; any byte from the adapter means the request
    // started.
    ASSERT_EQ(adapter_->Connect(SocketAddress("10.0.0.1", 3478)), 0);
    ASSERT_TRUE(Pump([&] { return !proxy.input().empty(); }, [&] { proxy.Poll(); }));
    proxy.Write("HTTP/1.0 407 Go away\r\nProxy-Authenticate: Kerberos\r\n\r\n");
    ASSERT_TRUE(Pump([&] { return closes_ > 0; }, [&] { proxy.Poll(); }));
    // The test process may have shown it already in another test; at most
    // once, and never on the second attempt.
    EXPECT_LE(log.Count("Oops!"), attempt == 0 ? 1u : 0u);
    EXPECT_TRUE(log.Contains("Ignoring Proxy-Authenticate: Kerberos"));
    EXPECT_EQ(close_error_, 0);
  }
}

// With port 80 the connect event comes without any reply from the proxy, and the owner's first
// bytes are the first bytes on the wire.
TEST_F(SocketAdaptersTest, HttpsProxyPort80NeedsNoConnect) {
  ScriptedPeer proxy;
  Attach(new AsyncHttpsProxySocket(NewTcp(), kAgent, proxy.address(), "", CryptString()));
  ASSERT_EQ(adapter_->Connect(SocketAddress("192.0.2.1", 80)), 0);
  ASSERT_TRUE(Pump([&] { return connects_ == 1; }, [&] { proxy.Poll(); }));
  ASSERT_EQ(adapter_->Send("GET / HTTP/1.0\r\n\r\n", 18), 18);
  EXPECT_EQ(PeerReads(&proxy, 18), "GET / HTTP/1.0\r\n\r\n");  // no CONNECT before it
}

// tinyproxy with Basic authentication closes the connection after its 407:
// the adapter reconnects and sends the answered CONNECT on a new connection.
TEST_F(SocketAdaptersTest, HttpsProxyThroughTinyproxy) {
  // The test skips when tinyproxy is missing, rather than failing.
  const std::string tinyproxy = test::FindTool("tinyproxy");
  if (tinyproxy.empty()) NORVANE_SKIP_WITHOUT_TOOL("tinyproxy is not installed");
  test::TempDir dir("tinyproxy");
  ASSERT_TRUE(dir.ok());
  EchoServer echo;
  std::unique_ptr<test::ChildProcess> proxy;
  int port = 0;
  // Up to five tries: a port found free may be taken before tinyproxy binds it. A timeout or an
  // exited child drops this attempt and picks another port.
  for (int attempt = 0; attempt < 5 && !proxy; ++attempt) {
    port = test::PickFreeTcpPort();
    const std::string config = dir.WriteFile(
        "tinyproxy.conf", "Port " + std::to_string(port) +
                              "\nListen 127.0.0.1\nTimeout 30\nBasicAuth alice s3cret\n"
                              "LogLevel Connect\nMaxClients 10\nAllow 127.0.0.1\n");
    proxy = std::make_unique<test::ChildProcess>(
        dir.path() + "/tinyproxy.log", std::vector<std::string>{tinyproxy, "-d", "-c", config});
    if (!test::WaitUntil([&] { return test::TcpPortAccepts(port) || proxy->Exited(); },
                         test::kLongWaitMs) ||
        proxy->Exited()) {
      proxy.reset();  // the port was taken meanwhile: try another
    }
  }
  ASSERT_TRUE(proxy) << "tinyproxy did not start";

  struct Case {
    const char* password;
    bool expect_tunnel;
  };
  // The same proxy serves both cases: the right password must reach the echo server, and the wrong
  // one must end in a close.
  for (const Case& c : {Case{"s3cret", true}, Case{"wrong", false}}) {
    SCOPED_TRACE(c.password);
    connects_ = closes_ = 0;
    received_.clear();
    test::ScopedLogCapture log(LS_SENSITIVE);
    Attach(new AsyncHttpsProxySocket(NewTcp(), kAgent, SocketAddress("127.0.0.1", port), "alice",
                                     Password(c.password)));
    ASSERT_EQ(adapter_->Connect(SocketAddress("127.0.0.1", echo.port())), 0);
    // Only the echo server is pumped here, because tinyproxy runs as its own process. The Count
    // below expects the header in the log once, masked, per attempt.
    ASSERT_TRUE(Pump([&] { return connects_ > 0 || closes_ > 0; }, [&] { echo.Poll(); },
                     test::kLongWaitMs))
        << proxy->Output();
    // Both passwords go out, on the second connection, after the 407.
    EXPECT_EQ(log.Count("Proxy-Authorization: <hidden>"), 1u) << log.text();
    if (!c.expect_tunnel) {
      // tinyproxy refuses a wrong password with 401, which is not a
      // challenge to answer: the connection fails.
      EXPECT_EQ(closes_, 1);
      // The 401 yields close error 0, not EACCES; the adapter treats it as a failure, not as a
      // refused answer.
      EXPECT_EQ(close_error_, 0) << log.text();
      continue;
    }
    ASSERT_EQ(connects_, 1) << proxy->Output();
    ASSERT_EQ(adapter_->Send("ping through tinyproxy", 22), 22);
    EXPECT_TRUE(Pump([&] { return received_ == "ping through tinyproxy"; }, [&] { echo.Poll(); }));
  }
  // Both attempts were answered on a second connection after the 407.
  const std::string log = proxy->Output();
  // tinyproxy logs one "Request (file descriptor" line per request: two per attempt (the bare
  // CONNECT, then the answered one on a new connection), so four for both cases.
  size_t requests = 0;
  for (size_t at = log.find("Request (file descriptor"); at != std::string::npos;
       at = log.find("Request (file descriptor", at + 1)) {
    ++requests;
  }
  EXPECT_EQ(requests, 4u) << log;
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.0"),
            std::string::npos)
      << log;
}

// --- SOCKS5 ------------------------------------------------------------------

TEST_F(SocketAdaptersTest, SocksExactBytesWithoutCredentials) {
  // Without a user name, the hello offers one method (three bytes), yet an answer must still
  // follow when the server asks for a password.
  ScriptedPeer proxy;
  auto* socket = new AsyncSocksProxySocket(NewTcp(), proxy.address(), "", CryptString());
  Attach(socket);
  const SocketAddress destination("relay.example.com", 443);
  ASSERT_EQ(adapter_->Connect(destination), 0);
  EXPECT_EQ(adapter_->GetRemoteAddress(), destination);
  EXPECT_EQ(PeerReads(&proxy, 3), Bytes({5, 1, 0}));
  // The server asks for a password although none was offered: the adapter
  // still answers, with empty fields.
  proxy.Write(Bytes({5, 2}));
  // The answer carries empty user and password fields, each a zero length byte.
  EXPECT_EQ(PeerReads(&proxy, 3), Bytes({1, 0, 0}));
  proxy.Write(Bytes({1, 0}));
  const std::string name = "relay.example.com";
  // 7 + name length: five header bytes, the name itself and two port bytes. 0x01 0xbb is 1 × 256 +
  // 187 = 443. The host goes out as a name, not as an address.
  EXPECT_EQ(PeerReads(&proxy, 7 + name.size()),
            Bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + Bytes({0x01, 0xbb}));
  // A reply bound to a name, in two pieces, with tunnel data right behind it.
  proxy.Write(Bytes({5, 0, 0, 3, 4}) + "bind");
  // After only the first part of the reply, no connect may be reported: the two port bytes are
  // still missing.
  Pump([] { return false; }, [&] { proxy.Poll(); }, 50);
  EXPECT_EQ(connects_, 0);
  // 0x12 0x34 completes the reply; "EARLY" follows it and must reach Recv after the connect event.
  proxy.Write(Bytes({0x12, 0x34}) + "EARLY");
  ASSERT_TRUE(Pump([&] { return received_ == "EARLY"; }, [&] { proxy.Poll(); }));
  EXPECT_EQ(events_, "connect;read;");
  EXPECT_EQ(adapter_->GetState(), Socket::CS_CONNECTED);
}

TEST_F(SocketAdaptersTest, SocksReplies) {
  struct Case {
    const char* name;
    std::string auth_reply;  // empty: the server picks no authentication
    std::string connect_reply;
    bool expect_tunnel;
    int expect_error;
  };
  // 0x0d 0x96 is 13 × 256 + 150 = 3478, the destination port. The IPv4 reply is 10 bytes long and
  // the IPv6 reply 22.
  const std::string ok_ipv4 = Bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x0d, 0x96});
  const std::string ok_ipv6 =
      Bytes({5, 0, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x0d, 0x96});
  const Case cases[] = {
      {"IPv4 bound address", "", ok_ipv4, true, 0},
      {"IPv6 bound address", "", ok_ipv6, true, 0},
      {"password accepted", Bytes({1, 0}), ok_ipv4, true, 0},
      {"password refused", Bytes({1, 1}), "", false, EACCES},
      {"wrong sub-negotiation version", Bytes({5, 0}), "", false, EACCES},
      {"connection refused by the proxy", "", Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), false, 0},
      {"wrong version in the reply", "", Bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}), false, 0},
      {"unknown address type", "", Bytes({5, 0, 0, 9, 0, 0, 0, 0, 0, 0}), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connects_ = closes_ = 0;
    close_error_ = -1;
    ScriptedPeer proxy;
    Attach(new AsyncSocksProxySocket(NewTcp(), proxy.address(), "alice", Password("s3cret")));
    ASSERT_EQ(adapter_->Connect(SocketAddress("192.0.2.7", 3478)), 0);
    // With a user name set, the hello offers two methods, so it is four bytes long.
    EXPECT_EQ(PeerReads(&proxy, 4), Bytes({5, 2, 0, 2}));
    if (c.auth_reply.empty()) {
      proxy.Write(Bytes({5, 0}));
    } else {
      proxy.Write(Bytes({5, 2}));
      // 14 bytes: 1 version byte, 1 length byte, 5 for "alice", 1 length byte, 6 for "s3cret".
      EXPECT_EQ(PeerReads(&proxy, 14), Bytes({1, 5}) + "alice" + Bytes({6}) + "s3cret");
      proxy.Write(c.auth_reply);
    }
    // The refused-password cases have no connect reply, so no connect request is awaited for them.
    if (!c.connect_reply.empty()) {
      EXPECT_EQ(PeerReads(&proxy, 10), Bytes({5, 1, 0, 1, 192, 0, 2, 7, 0x0d, 0x96}));
      proxy.Write(c.connect_reply);
    }
    ASSERT_TRUE(Pump([&] { return connects_ > 0 || closes_ > 0; }, [&] { proxy.Poll(); }));
    EXPECT_EQ(connects_ == 1, c.expect_tunnel);
    if (!c.expect_tunnel) {
      EXPECT_EQ(close_error_, c.expect_error);
      // close_error_ differs by case, but GetError reports EACCES for every failure.
      EXPECT_EQ(adapter_->GetError(), EACCES);  // whatever the cause
      EXPECT_EQ(adapter_->GetState(), Socket::CS_CLOSED);
    }
  }
}

TEST_F(SocketAdaptersTest, SocksRefusesFieldsLongerThanOneLengthByte) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    std::string host;
    int expect;
  };
  // 255 is the most a single length byte can carry; 256 is one over.
  const std::string at_limit(255, 'a');
  const std::string too_long(256, 'a');
  const Case cases[] = {
      {"user name", too_long, "p", "relay.example.com", -1},
      {"password", "u", too_long, "relay.example.com", -1},
      {"host name", "", "", too_long + ".com", -1},
      {"all at the limit", at_limit, at_limit, at_limit.substr(0, 251) + ".com", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer proxy;
    Attach(new AsyncSocksProxySocket(NewTcp(), proxy.address(), c.user, Password(c.password)));
    // The refusal is synchronous: Connect returns -1 with EINVAL, and nothing needs to reach the
    // peer.
    EXPECT_EQ(adapter_->Connect(SocketAddress(c.host, 443)), c.expect);
    if (c.expect < 0) {
      EXPECT_EQ(adapter_->GetError(), EINVAL);
    }
  }
}

// dante's SOCKS server, unprivileged, without authentication (its password
// method checks system accounts, which a test cannot make).
TEST_F(SocketAdaptersTest, SocksThroughDante) {
  const std::string danted = test::FindTool("danted");
  if (danted.empty()) NORVANE_SKIP_WITHOUT_TOOL("dante-server (danted) is not installed");
  test::TempDir dir("danted");
  ASSERT_TRUE(dir.ok());
  EchoServer echo;
  std::unique_ptr<test::ChildProcess> proxy;
  int port = 0;
  // The same retry loop as for tinyproxy, in case the picked port is taken before danted binds it.
  for (int attempt = 0; attempt < 5 && !proxy; ++attempt) {
    port = test::PickFreeTcpPort();
    const std::string config = dir.WriteFile(
        "danted.conf", "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                           "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                           "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                           "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n");
    proxy = std::make_unique<test::ChildProcess>(
        dir.path() + "/danted.log",
        std::vector<std::string>{danted, "-f", config, "-N", "1", "-p", dir.path() + "/pid"});
    if (!test::WaitUntil([&] { return test::TcpPortAccepts(port) || proxy->Exited(); },
                         test::kLongWaitMs) ||
        proxy->Exited()) {
      proxy.reset();
    }
  }
  ASSERT_TRUE(proxy) << "danted did not start";

  Attach(new AsyncSocksProxySocket(NewTcp(), SocketAddress("127.0.0.1", port), "", CryptString()));
  ASSERT_EQ(adapter_->Connect(SocketAddress("127.0.0.1", echo.port())), 0);
  ASSERT_TRUE(Pump([&] { return connects_ > 0 || closes_ > 0; }, [&] { echo.Poll(); },
                   test::kLongWaitMs))
      << proxy->Output();
  ASSERT_EQ(connects_, 1) << proxy->Output();
  ASSERT_EQ(adapter_->Send("ping through dante", 18), 18);
  EXPECT_TRUE(Pump([&] { return received_ == "ping through dante"; }, [&] { echo.Poll(); }));
  // A destination nobody listens on is refused by the server's reply.
  connects_ = closes_ = 0;
  // Attach destroys the first adapter and its tunnel before the second connects.
  Attach(new AsyncSocksProxySocket(NewTcp(), SocketAddress("127.0.0.1", port), "", CryptString()));
  // A port found free just before is expected to have no listener, so danted's reply refuses the
  // connection. No peer needs pumping, hence the null `also`.
  ASSERT_EQ(adapter_->Connect(SocketAddress("127.0.0.1", test::PickFreeTcpPort())), 0);
  ASSERT_TRUE(Pump([&] { return connects_ > 0 || closes_ > 0; }, nullptr, test::kLongWaitMs));
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(close_error_, 0);
}

// --- Pseudo-TLS --------------------------------------------------------------

TEST_F(SocketAdaptersTest, PseudoTlsGreeting) {
  const std::string client_greeting = GreetingText(
      internal::kPseudoTlsClientGreeting, sizeof(internal::kPseudoTlsClientGreeting));
  const std::string server_greeting = GreetingText(
      internal::kPseudoTlsServerGreeting, sizeof(internal::kPseudoTlsServerGreeting));
  ScriptedPeer relay;
  Attach(new AsyncSSLSocket(NewTcp()));
  ASSERT_EQ(adapter_->Connect(relay.address()), 0);
  EXPECT_EQ(PeerReads(&relay, client_greeting.size()), client_greeting);
  // Send is blocked with EWOULDBLOCK until the server greeting arrives, so owner bytes cannot go
  // out ahead of the handshake.
  EXPECT_EQ(adapter_->Send("x", 1), -1);  // nothing goes out before the answer
  EXPECT_EQ(adapter_->GetError(), EWOULDBLOCK);

  // Sends all but the last byte of the 79-byte server greeting, and waits 100 ms to show no
  // connect is decided on a prefix.
  relay.Write(server_greeting.substr(0, 78));
  Pump([] { return false; }, [&] { relay.Poll(); }, 100);
  EXPECT_EQ(connects_, 0) << "decided with 78 of 79 bytes";
  // The last greeting byte and the first data come in one write; "DATA" must come out of Recv, not
  // be taken as part of the greeting.
  relay.Write(server_greeting.substr(78) + "DATA");
  ASSERT_TRUE(Pump([&] { return received_ == "DATA"; }, [&] { relay.Poll(); }));
  EXPECT_EQ(events_, "connect;read;");
  ASSERT_EQ(adapter_->Send("plain", 5), 5);
  EXPECT_EQ(PeerReads(&relay, 5), "plain");  // and nothing else was sent before it
}

// A middlebox must take the greetings for a TLS handshake: tshark's TLS
// dissector, given them as TCP payload, finds a ClientHello and a ServerHello
// whose lengths fill the records exactly.
TEST(PseudoTlsGreetingTest, DecodesAsTlsHandshake) {
  // The test skips unless both tools are installed.
  if (test::FindTool("tshark").empty() || test::FindTool("text2pcap").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("tshark (with text2pcap) is not installed");
  }
  test::TempDir dir("pseudo_tls");
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* name;
    const uint8_t* bytes;
    size_t size;
    // A 79-byte server greeting is a 5-byte record header, a 4-byte handshake header and 70 bytes
    // of body; the client greeting likewise fills its record with a 63-byte body.
    const char* expected;  // record version, handshake type, handshake length
  };
  const Case cases[] = {
      {"client", internal::kPseudoTlsClientGreeting, sizeof(internal::kPseudoTlsClientGreeting),
       "0x0301\t1\t63\n"},
      {"server", internal::kPseudoTlsServerGreeting, sizeof(internal::kPseudoTlsServerGreeting),
       "0x0301\t2\t70\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // text2pcap reads an offset ("0000") followed by space-separated hex bytes; each byte is
    // written as " %02x", three characters plus the terminator in `byte[4]`.
    std::string hex = "0000";
    char byte[4];
    for (size_t i = 0; i < c.size; ++i) {
      snprintf(byte, sizeof(byte), " %02x", c.bytes[i]);
      hex += byte;
    }
    const std::string text = dir.WriteFile(std::string(c.name) + ".txt", hex + "\n");
    const std::string pcap = dir.path() + "/" + c.name + ".pcap";
    // -T wraps the bytes in a TCP segment from port 50000 to 443, and tshark is told to decode
    // port 443 as TLS. Its fields come out tab-separated, one line per packet, matching
    // `expected`.
    ASSERT_EQ(test::RunCommand("text2pcap -q -T 50000,443 '" + text + "' '" + pcap + "'")
                  .exit_status,
              0);
    const test::CommandResult decoded = test::RunCommand(
        "tshark -r '" + pcap +
        "' -d tcp.port==443,tls -T fields -e tls.record.version -e tls.handshake.type"
        " -e tls.handshake.length 2>/dev/null");
    ASSERT_EQ(decoded.exit_status, 0);
    EXPECT_EQ(decoded.output, c.expected);
  }
}

TEST_F(SocketAdaptersTest, PseudoTlsWrongServerGreetingCloses) {
  ScriptedPeer relay;
  Attach(new AsyncSSLSocket(NewTcp()));
  ASSERT_EQ(adapter_->Connect(relay.address()), 0);
  // The client greeting is read and discarded so that the reply follows it, as a real relay's
  // would.
  PeerReads(&relay, sizeof(internal::kPseudoTlsClientGreeting));
  std::string wrong = GreetingText(internal::kPseudoTlsServerGreeting,
                                   sizeof(internal::kPseudoTlsServerGreeting));
  // Flips the low bit of byte 40; a greeting off by one bit must close with error 0 and report no
  // connect.
  wrong[40] ^= 1;
  relay.Write(wrong);
  ASSERT_TRUE(Pump([&] { return closes_ > 0; }, [&] { relay.Poll(); }));
  EXPECT_EQ(close_error_, 0);
  EXPECT_EQ(connects_, 0);
}

}  // namespace
}  // namespace rtc
