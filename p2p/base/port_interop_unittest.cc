// The port's answers to binding requests checked by outside implementations:
// a small C peer over libnice's STUN agent sends real requests over UDP on
// 127.0.0.1 and validates the answers with stun_agent_validate (integrity
// under the port's password, fingerprint, transaction), and tshark decodes
// every answer with good CRC-32 status.
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/port.h"
#include "p2p/base/stun_pcap_for_testing.h"
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "test/child_process.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

// Runs a port on a real loopback UDP socket and checks its binding answers against two outside
// implementations. A C program built at set-up against libnice sends requests and prints how
// libnice's STUN agent judges each answer, and tshark then decodes the bytes the port recorded.
// The fixture builds the peer, then creates the socket and the port on a dedicated thread. Each
// RunPeer runs the peer once against the port's number and parses the line it prints. The port
// copies every outgoing packet under a mutex, so the test thread can read the answers after the
// peers finish, and the tests skip when libnice or tshark is missing.
constexpr char kPortUfrag[] = "PoRt";
// The peer signs its requests with this password and checks the answers' MESSAGE-INTEGRITY with
// it; a request under another key gets 401, as the last test shows.
constexpr char kPortPassword[] = "port-password-0123456789";

// Sends one binding request built by libnice's agent (USERNAME, optional
// ICE-CONTROLLING, MESSAGE-INTEGRITY, FINGERPRINT) to 127.0.0.1:port and
// prints how the agent validates the answer.
constexpr char kPeerSource[] = R"(
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stun/stunagent.h>

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  int port = atoi(argv[1]);
  const char* username = argv[2];
  const char* key = argv[3];
  int controlling = atoi(argv[4]);
  unsigned long long tiebreaker = strtoull(argv[5], NULL, 10);
  static const uint16_t known[] = {STUN_ATTRIBUTE_USERNAME, STUN_ATTRIBUTE_MESSAGE_INTEGRITY,
                                   STUN_ATTRIBUTE_ERROR_CODE, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
                                   STUN_ATTRIBUTE_FINGERPRINT, STUN_ATTRIBUTE_ICE_CONTROLLING, 0};
  StunAgent agent;
  stun_agent_init(&agent, known, STUN_COMPATIBILITY_RFC5389,
                  STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT);
  StunMessage req;
  uint8_t buf[1024];
  if (!stun_agent_init_request(&agent, &req, buf, sizeof(buf), STUN_BINDING)) return 3;
  stun_message_append_string(&req, STUN_ATTRIBUTE_USERNAME, username);
  if (controlling) stun_message_append64(&req, STUN_ATTRIBUTE_ICE_CONTROLLING, tiebreaker);
  size_t len = stun_agent_finish_message(&agent, &req, (const uint8_t*)key, strlen(key));
  if (len == 0) return 4;

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in local = {0};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (struct sockaddr*)&local, sizeof(local));
  socklen_t local_len = sizeof(local);
  getsockname(fd, (struct sockaddr*)&local, &local_len);
  struct sockaddr_in to = {0};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (sendto(fd, buf, len, 0, (struct sockaddr*)&to, sizeof(to)) < 0) return 5;
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) { printf("NO-ANSWER\n"); return 0; }
  uint8_t answer[1024];
  ssize_t n = recv(fd, answer, sizeof(answer), 0);
  if (n <= 0) return 6;
  StunMessage resp;
  StunValidationStatus status = stun_agent_validate(&agent, &resp, answer, n, NULL, NULL);
  int code = 0;
  stun_message_find_error(&resp, &code);
  struct sockaddr_storage mapped;
  socklen_t mapped_len = sizeof(mapped);
  int mapped_port = 0;
  if (stun_message_find_xor_addr(&resp, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &mapped,
                                 &mapped_len) == STUN_MESSAGE_RETURN_SUCCESS) {
    mapped_port = ntohs(((struct sockaddr_in*)&mapped)->sin_port);
  }
  printf("STATUS %d CLASS %d CODE %d MAPPED %d LOCAL %d INTEGRITY %d\n", (int)status,
         (int)stun_message_get_class(&resp), code, mapped_port, ntohs(local.sin_port),
         stun_message_has_attribute(&resp, STUN_ATTRIBUTE_MESSAGE_INTEGRITY) ? 1 : 0);
  return 0;
}
)";

// A port on a real UDP socket that records every answer it sends.
class UdpAnsweringPort : public Port {
 public:
  // Takes ownership of the socket through socket_ and routes the socket's packets into the base
  // class; requests the base class passes on as coming from an unknown address come back through
  // SignalUnknownAddress to OnUnknown.
  UdpAnsweringPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
                   rtc::AsyncPacketSocket* socket)
      : Port(thread, LOCAL_PORT_TYPE, factory, network, kPortUfrag, kPortPassword),
        socket_(socket) {
    socket_->SignalReadPacket.connect(this, &UdpAnsweringPort::OnSocketRead);
    // Bad requests get their error answer from the base class, but a valid request from an address
    // without a connection only raises this signal, so OnUnknown has to supply the success answer.
    SignalUnknownAddress.connect(this, &UdpAnsweringPort::OnUnknown);
  }

  bool SupportsProtocol(const std::string& protocol) const override { return protocol == "udp"; }
  void PrepareAddress() override {}
  // Creates nothing, so valid requests are answered through OnUnknown rather than through a
  // connection.
  Connection* CreateConnection(const Candidate&, CandidateOrigin) override { return nullptr; }
  int SetOption(rtc::Socket::Option option, int value) override {
    return socket_->SetOption(option, value);
  }
  int GetOption(rtc::Socket::Option option, int* value) override {
    return socket_->GetOption(option, value);
  }
  int GetError() override { return socket_->GetError(); }
  ProtocolType GetProtocol() const override { return PROTO_UDP; }
  // Records the bytes before handing them to the socket, so sent() lists every answer in send
  // order even if the socket send fails; the lock is needed because this runs on the port's thread
  // while sent() is read from the test thread.
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
             const rtc::PacketOptions& options, bool /*payload*/) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.emplace_back(static_cast<const char*>(data), size);
    }
    return socket_->SendTo(data, size, addr, options);
  }
  // The port has a single socket; the second-socket hooks report failure or do nothing.
  bool OpenSecondSocket() override { return false; }
  int SendToBySecondSocket(const void*, size_t, const rtc::SocketAddress&,
                           const rtc::PacketOptions&, bool) override {
    return -1;
  }
  void ClearSecondSocket() override {}
  bool ChangeToSecondSocket() override { return false; }
  void OnSentPacket(rtc::AsyncPacketSocket*, const rtc::SentPacket&) override {}

  // Whether a valid request from an unknown address gets a success answer
  // (what the channel does through the connection it makes).
  void set_answer_valid_requests(bool answer) { answer_ = answer; }
  // Returns a copy taken under the lock, so the caller can iterate it while the port's thread
  // keeps sending.
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  void OnSocketRead(rtc::AsyncPacketSocket*, const char* data, size_t size,
                    const rtc::SocketAddress& addr, const int64_t&) {
    // Every datagram is handed to the base class as UDP, which runs the STUN checks the tests
    // below exercise (401, 487) and raises SignalUnknownAddress for valid requests.
    OnReadPacket(data, size, addr, PROTO_UDP);
  }
  void OnUnknown(PortInterface*, const rtc::SocketAddress& addr, ProtocolType, IceMessage* msg,
                 const std::string&, bool) {
    // Answers with addr, the request's source, as the mapped address; that is why the peer's
    // MAPPED port equals its LOCAL port in the first check.
    if (answer_) SendBindingResponse(msg, addr);
  }

  std::unique_ptr<rtc::AsyncPacketSocket> socket_;
  // True by default so the first request gets a success response; the test clears it before the
  // error cases.
  bool answer_ = true;
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

// Fields mirror the words the peer prints and -1 marks a value absent from the output; local
// starts at -2 so that a run printing nothing cannot pass the mapped == local check with both
// fields still at their defaults.
struct PeerResult {
  int status = -1;
  int klass = -1;
  int code = -1;
  int mapped = -1;
  int local = -2;
  int integrity = -1;
};

class PortInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the temporary directory could not be made the test stops here, and TearDown returns early
    // because thread_ is still null.
    ASSERT_TRUE(dir_.ok());
    // The peer is compiled against libnice through pkg-config, so without its development package
    // the test is skipped rather than failed.
    if (test::RunCommand("pkg-config --exists nice").exit_status != 0) {
      NORVANE_SKIP_WITHOUT_TOOL("libnice-dev is not installed (scripts/install-deps.sh)");
    }
    peer_ = dir_.path() + "/stun_peer";
    {
      std::ofstream out(dir_.path() + "/stun_peer.c");
      out << kPeerSource;
    }
    // stderr is merged into the output so a compile error shows up in the assertion message; both
    // paths are single-quoted for the shell.
    const test::CommandResult build = test::RunCommand(
        "cc -o '" + peer_ + "' '" + dir_.path() + "/stun_peer.c' $(pkg-config --cflags --libs nice) 2>&1");
    ASSERT_EQ(build.exit_status, 0) << build.output;

    thread_ = rtc::Thread::CreateWithSocketServer();
    thread_->Start();
    factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(thread_.get());
    network_ = std::make_unique<rtc::Network>("lo", "loopback", rtc::IPAddress(0x7F000000), 8,
                                              rtc::IPAddress(0x7F000001),
                                              rtc::ADAPTER_TYPE_LOOPBACK);
    network_->AddIP(rtc::IPAddress(0x7F000001));
    // The socket and the port are made on thread_, the thread they run on afterwards; the
    // ephemeral port number the socket got is saved for the peer's command line.
    thread_->Invoke<void>(RTC_FROM_HERE, [this] {
      rtc::AsyncPacketSocket* socket =
          factory_->CreateUdpSocket(rtc::SocketAddress("127.0.0.1", 0), 0, 0);
      ASSERT_NE(socket, nullptr);
      port_number_ = socket->GetLocalAddress().port();
      port_ = new UdpAnsweringPort(thread_.get(), factory_.get(), network_.get(), socket);
      // The test owns the port: without connections it would delete itself
      // once its dead timeout passes, which a slow run of the peers outlasts.
      port_->KeepAliveUntilPruned();
    });
  }
  void TearDown() override {
    // A skipped or failed set-up may leave no thread, and then there is no port to delete either.
    if (thread_ == nullptr) return;
    // The port is deleted on the thread it runs on, while that thread is still running, and only
    // then is the thread stopped.
    thread_->Invoke<void>(RTC_FROM_HERE, [this] { delete port_; });
    thread_->Stop();
  }

  // Runs the compiled peer once and blocks until it exits, then fills each field from the WORD
  // value pair that follows its name. For example, STATUS 0 CLASS 2 CODE 0 MAPPED 41234 LOCAL
  // 41234 INTEGRITY 1 gives status 0, klass 2 and mapped == local, while a NO-ANSWER run leaves
  // every field at its default.
  PeerResult RunPeer(const std::string& username, const std::string& key, bool controlling,
                     uint64_t tiebreaker) {
    const test::CommandResult run = test::RunCommand(
        "'" + peer_ + "' " + std::to_string(port_number_) + " '" + username + "' '" + key + "' " +
        (controlling ? "1 " : "0 ") + std::to_string(tiebreaker));
    PeerResult result;
    std::istringstream in(run.output);
    std::string word;
    while (in >> word) {
      if (word == "STATUS") in >> result.status;
      else if (word == "CLASS") in >> result.klass;
      else if (word == "CODE") in >> result.code;
      else if (word == "MAPPED") in >> result.mapped;
      else if (word == "LOCAL") in >> result.local;
      else if (word == "INTEGRITY") in >> result.integrity;
    }
    // Checked after parsing, so a non-zero exit still returns whatever the peer printed and puts
    // its output in the failure message.
    EXPECT_EQ(run.exit_status, 0) << run.output;
    return result;
  }

  test::TempDir dir_{"port_interop"};
  std::string peer_;
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory_;
  std::unique_ptr<rtc::Network> network_;
  UdpAnsweringPort* port_ = nullptr;
  int port_number_ = 0;
};

// libnice's class numbers: 2 success response, 3 error response; status 0
// is STUN_VALIDATION_SUCCESS.
TEST_F(PortInteropTest, LibniceAgentAcceptsEveryAnswer) {
  // The port's ufrag before the colon and the peer's after it; a different part before the colon
  // draws 401, as bad_ufrag shows.
  const std::string username = std::string(kPortUfrag) + ":NiCe";

  // A valid request: a success response, integrity under our password.
  PeerResult ok = RunPeer(username, kPortPassword, false, 0);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.klass, 2);
  // XOR-MAPPED-ADDRESS carries the request's source, so its port must be the one the peer's socket
  // bound.
  EXPECT_EQ(ok.mapped, ok.local);
  EXPECT_EQ(ok.integrity, 1);

  // A role conflict: our port is controlling with the larger tie-breaker,
  // so the controlling peer gets 487 (with integrity).
  thread_->Invoke<void>(RTC_FROM_HERE, [this] {
    // Port controlling with tie-breaker 1000 against a controlling peer with 999: the port's value
    // is larger, so it rejects the request with 487 instead of raising a role conflict.
    port_->SetIceRole(ICEROLE_CONTROLLING);
    port_->SetIceTiebreaker(1000);
    // From here on a request that reaches the unknown-address signal adds no success answer to
    // sent(), which the count of four answers below relies on.
    port_->set_answer_valid_requests(false);
  });
  PeerResult conflict = RunPeer(username, kPortPassword, true, 999);
  EXPECT_EQ(conflict.status, 0);
  EXPECT_EQ(conflict.klass, 3);
  EXPECT_EQ(conflict.code, 487);
  EXPECT_EQ(conflict.integrity, 1);

  // A wrong password and a wrong local ufrag: 401 without integrity, which
  // the agent accepts as an unauthenticated error answer.
  PeerResult bad_key = RunPeer(username, "not-the-password", false, 0);
  // Status 0 here means libnice accepts an error response that carries no MESSAGE-INTEGRITY.
  EXPECT_EQ(bad_key.status, 0);
  EXPECT_EQ(bad_key.klass, 3);
  EXPECT_EQ(bad_key.code, 401);
  EXPECT_EQ(bad_key.integrity, 0);
  PeerResult bad_ufrag = RunPeer("XXXX:NiCe", kPortPassword, false, 0);
  EXPECT_EQ(bad_ufrag.code, 401);
  EXPECT_EQ(bad_ufrag.status, 0);

  // tshark decodes all of them with a good fingerprint.
  const std::vector<std::string> sent = port_->sent();
  // One answer per RunPeer, in order: success, 487, then the two 401s.
  ASSERT_EQ(sent.size(), 4u);
  std::string why_not;
  const std::vector<TsharkStunFrame> frames = DecodeStunWithTshark(sent, dir_.path(), &why_not);
  // An empty result with a reason means tshark could not run, which skips the test instead of
  // failing it.
  if (frames.empty() && !why_not.empty()) NORVANE_SKIP_WITHOUT_TOOL(why_not);
  ASSERT_EQ(frames.size(), sent.size());
  // In STUN's message-type encoding 0x0101 is a binding success response and 0x0111 a binding
  // error response.
  const char* const types[] = {"0x0101", "0x0111", "0x0111", "0x0111"};
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].type, types[i]);
    // tshark reports 1 when the FINGERPRINT CRC-32 matches the message bytes.
    EXPECT_EQ(frames[i].crc32_status, "1");
  }
  // The port tshark decodes from the success answer must equal the port the peer bound.
  EXPECT_EQ(frames[0].port, std::to_string(ok.local));
  EXPECT_FALSE(frames[0].hmac.empty());
  EXPECT_FALSE(frames[1].hmac.empty());
  // The first 401 carries no MESSAGE-INTEGRITY, matching INTEGRITY 0 as libnice saw it; the 487
  // before it does carry one.
  EXPECT_TRUE(frames[2].hmac.empty());
}

}  // namespace
}  // namespace rtcmedia
