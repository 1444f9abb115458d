// The UDP and STUN ports over in-memory sockets on a manual clock: the
// completion rules (own and shared socket), server-reflexive candidates,
// keep-alive chains and their end, name resolution, the send path's errno
// handling (send-buffer growth, second socket, busy sockets) and dispatch of
// received packets.
#include "p2p/base/stun_port.h"

#include <errno.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/connection.h"
#include "p2p/base/packet_socket_factory.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Drives UDPPort and StunPort against fakes. FakeSocketFactory hands out FakeUdpSocket instances
// whose sends are either recorded or failed with a chosen errno, and FakeResolver answers host
// lookups at once from the factory's name table. UdpPortTest builds each port and connects its
// signals to counters. It plays the STUN servers by reading requests back from the socket's sent
// list and feeding serialized responses in through Answer. Time moves only through the fixture's
// manual clock, and AdvanceAndRun dispatches the thread's due messages after each step so that
// retransmits and keep-alives fire; ConfigScope saves and restores the global configuration fields
// the send-path tests change.
constexpr char kUfrag[] = "ufrg";
// Also signs the MESSAGE-INTEGRITY of the binding request that ReceivedPacketDispatch sends to the
// port.
constexpr char kPassword[] = "port-password-0123456789";

// One datagram captured by FakeUdpSocket::SendTo: the payload bytes and the destination they were
// sent to.
struct SentDatagram {
  std::string data;
  rtc::SocketAddress to;
};

// A bound UDP socket in memory; a test chooses the errno of the next sends.
class FakeUdpSocket : public rtc::AsyncPacketSocket {
 public:
  // Registers itself in the shared alive set and leaves it on destruction, so a test can tell
  // whether the port has destroyed a socket.
  FakeUdpSocket(const rtc::SocketAddress& local, std::set<FakeUdpSocket*>* alive)
      : local_(local), alive_(alive) {
    alive_->insert(this);
  }
  ~FakeUdpSocket() override { alive_->erase(this); }

  rtc::SocketAddress GetLocalAddress() const override { return local_; }
  rtc::SocketAddress GetRemoteAddress() const override { return rtc::SocketAddress(); }
  // Always fails; only SendTo is modelled.
  int Send(const void*, size_t, const rtc::PacketOptions&) override { return -1; }
  // Each call counts in send_calls, even a failing one. With fail_errno set, the payload is
  // dropped, the errno is stored for GetError and -1 is returned; otherwise the bytes are recorded
  // and their full size is returned.
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& to,
             const rtc::PacketOptions&) override {
    ++send_calls;
    if (fail_errno != 0) {
      error_ = fail_errno;
      return -1;
    }
    sent.push_back({std::string(static_cast<const char*>(data), size), to});
    return static_cast<int>(size);
  }
  int Close() override { return 0; }
  State GetState() const override { return STATE_BOUND; }
  // Returns -1 for an option that was never set, so a read of OPT_SNDBUF fails unless the test
  // seeded it.
  int GetOption(rtc::Socket::Option option, int* value) override {
    auto it = options.find(option);
    if (it == options.end()) return -1;
    *value = it->second;
    return 0;
  }
  int SetOption(rtc::Socket::Option option, int value) override {
    options[option] = value;
    return 0;
  }
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }

  // Delivers the bytes as if read from `from`, through the read signal of the socket; the packet
  // time is always 42.
  void Receive(const std::string& bytes, const rtc::SocketAddress& from) {
    SignalReadPacket(this, bytes.data(), bytes.size(), from, 42);
  }

  std::vector<SentDatagram> sent;
  std::map<int, int> options;
  // When nonzero, every following SendTo fails with this errno until it is reset to 0.
  int fail_errno = 0;
  int send_calls = 0;

 private:
  rtc::SocketAddress local_;
  std::set<FakeUdpSocket*>* alive_;
  int error_ = 0;
};

// Resolves synchronously: Start looks the hostname up in the factory's table and signals
// completion before it returns.
class FakeResolver : public rtc::AsyncResolverInterface {
 public:
  explicit FakeResolver(const std::map<std::string, rtc::IPAddress>* table) : table_(table) {}
  void Start(const rtc::SocketAddress& addr) override {
    addr_ = addr;
    auto it = table_->find(addr.hostname());
    if (it == table_->end()) {
      // An unknown name fails with a nonzero error, which the port can read through GetError.
      error_ = 11;
    } else {
      error_ = 0;
      addr_.SetResolvedIP(it->second);
    }
    SignalDone(this);
  }
  // Fails while an error is set, or when the caller asks for a family other than that of the
  // looked-up address. The result keeps the port number but drops the hostname.
  bool GetResolvedAddress(int family, rtc::SocketAddress* addr) const override {
    if (error_ != 0 || addr_.ipaddr().family() != family) return false;
    *addr = rtc::SocketAddress(addr_.ipaddr(), addr_.port());
    return true;
  }
  int GetError() const override { return error_; }
  // Once handed out, the resolver frees itself here.
  void Destroy(bool) override { delete this; }

 private:
  const std::map<std::string, rtc::IPAddress>* table_;
  rtc::SocketAddress addr_;
  // -1 until Start runs, so a result read too early fails.
  int error_ = -1;
};

class FakeSocketFactory : public rtc::PacketSocketFactory {
 public:
  // The requested port range is ignored: sockets are bound to the requested IP on consecutive
  // ports from next_port. `last` points at the newest socket so a test can drive it.
  rtc::AsyncPacketSocket* CreateUdpSocket(const rtc::SocketAddress& local, uint16_t,
                                          uint16_t) override {
    // Lets a test make every UDP socket creation return null.
    if (fail) return nullptr;
    last = new FakeUdpSocket(rtc::SocketAddress(local.ipaddr(), next_port++), &alive);
    return last;
  }
  // No TCP support: both TCP factory methods return null.
  rtc::AsyncPacketSocket* CreateServerTcpSocket(const rtc::SocketAddress&, uint16_t, uint16_t,
                                                int) override {
    return nullptr;
  }
  rtc::AsyncPacketSocket* CreateClientTcpSocket(const rtc::SocketAddress&,
                                                const rtc::SocketAddress&, const rtc::ProxyInfo&,
                                                const std::string&,
                                                const rtc::TcpSocketOptions&) override {
    return nullptr;
  }
  // Every resolver reads the same names table, so names a test adds before PrepareAddress are
  // visible to the lookups.
  rtc::AsyncResolverInterface* CreateAsyncResolver() override {
    return new FakeResolver(&names);
  }

  bool fail = false;
  uint16_t next_port = 50000;
  FakeUdpSocket* last = nullptr;
  std::set<FakeUdpSocket*> alive;
  std::map<std::string, rtc::IPAddress> names;
};

// Runs every message already due on the current thread without waiting. A zero wait and no socket
// I/O mean the loop ends as soon as nothing is due by the manual clock.
void DispatchDueMessages() {
  rtc::Thread* thread = rtc::Thread::Current();
  rtc::Message msg;
  while (thread->Get(&msg, 0, false)) thread->Dispatch(&msg);
}

std::string SerializedStunMessage(const StunMessage& message) {
  rtc::ByteBufferWriter writer;
  message.Write(&writer);
  return std::string(writer.Data(), writer.Length());
}

// Returns null when the bytes do not parse as a STUN message.
std::unique_ptr<StunMessage> ParseStunMessage(const std::string& bytes) {
  auto message = std::make_unique<StunMessage>();
  rtc::ByteBufferReader reader(bytes.data(), bytes.size());
  if (!message->Read(&reader)) return nullptr;
  return message;
}

// Builds a success response for the given transaction, carrying `mapped` as the XOR-MAPPED-ADDRESS
// attribute.
std::string BindingResponse(const std::string& transaction_id, const rtc::SocketAddress& mapped) {
  StunMessage response;
  response.SetType(STUN_BINDING_RESPONSE);
  response.SetTransactionID(transaction_id);
  response.AddAttribute(
      std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, mapped));
  return SerializedStunMessage(response);
}

// Code 0 leaves out the ERROR-CODE attribute altogether, to test a response that has none; any
// other code is sent with the reason text "Try later".
std::string BindingError(const std::string& transaction_id, int code) {
  StunMessage response;
  response.SetType(STUN_BINDING_ERROR_RESPONSE);
  response.SetTransactionID(transaction_id);
  if (code != 0) {
    response.AddAttribute(
        std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, code, "Try later"));
  }
  return SerializedStunMessage(response);
}

// Restores the global configuration values a test changes.
class ConfigScope {
 public:
  // Copies the five fields at construction and writes them back in the destructor, so a test can
  // change them freely through operator->.
  ConfigScope() : config_(VexoGlobalConfig::GetInstance()), saved_errnos_(config_->ResetSocketOnErrorNos),
                  saved_ceiling_(config_->SocketBufferUpSizeOnFull),
                  saved_busy_(config_->EnableAndroidSendtoBusyWait),
                  saved_count_(config_->ResetSocketSendFailedCount),
                  saved_duration_(config_->ResetSocketSendFailedDuration) {}
  ~ConfigScope() {
    config_->ResetSocketOnErrorNos = saved_errnos_;
    config_->SocketBufferUpSizeOnFull = saved_ceiling_;
    config_->EnableAndroidSendtoBusyWait = saved_busy_;
    config_->ResetSocketSendFailedCount = saved_count_;
    config_->ResetSocketSendFailedDuration = saved_duration_;
  }
  VexoGlobalConfig* operator->() { return config_; }

 private:
  VexoGlobalConfig* config_;
  std::string saved_errnos_;
  int64_t saved_ceiling_;
  bool saved_busy_;
  int64_t saved_count_;
  int64_t saved_duration_;
};

// Each test owns one port at a time, held in port_, and the slots below record what that port
// signals.
class UdpPortTest : public ::testing::Test, public sigslot::has_slots<> {
 public:
  void OnCandidate(Port*, const Candidate& c) { candidates_.push_back(c); }
  void OnComplete(Port*) { ++complete_; }
  void OnError(Port*) { ++errors_; }
  void OnCandidateError(Port*, const IceCandidateErrorEvent& e) { candidate_errors_.push_back(e); }
  void OnSecondSocket(Port*) { ++second_sockets_; }
  // Nulls port_ when the port deletes itself, so the fixture never deletes it a second time.
  void OnDestroyed(PortInterface*) { port_ = nullptr; }
  void OnUnknown(PortInterface*, const rtc::SocketAddress& addr, ProtocolType, IceMessage*,
                 const std::string&, bool) {
    unknown_.push_back(addr);
  }

 protected:
  // Installs the manual clock on the current thread, so delayed messages run only when a test
  // advances it.
  UdpPortTest()
      : thread_(rtc::Thread::Current()),
        network_("eth0", "test", rtc::IPAddress(0xC0A80100), 24, rtc::IPAddress(0xC0A80107),
                 rtc::ADAPTER_TYPE_ETHERNET) {
    thread_->SetClockForTesting(&clock_);
    network_.AddIP(rtc::IPAddress(0xC0A80107));
  }
  // Deletes the port before the shared socket it may still use. It then drops any queued messages
  // so none run in a later test, and removes the clock and the event hook.
  ~UdpPortTest() override {
    delete port_;
    delete shared_socket_;
    thread_->Clear(nullptr);
    thread_->SetClockForTesting(nullptr);
    SetRtcEventHook(nullptr);
  }

  // On a null port, ASSERT_NE returns from this function with nothing connected, and the calling
  // test fails.
  void Watch(UDPPort* port) {
    port_ = port;
    ASSERT_NE(port_, nullptr);
    port_->SetClockForTesting(&clock_);
    // As its allocator session does: kept until pruned, not deleted as unused.
    port_->KeepAliveUntilPruned();
    port_->SignalCandidateReady.connect(this, &UdpPortTest::OnCandidate);
    port_->SignalPortComplete.connect(this, &UdpPortTest::OnComplete);
    port_->SignalPortError.connect(this, &UdpPortTest::OnError);
    port_->SignalCandidateError.connect(this, &UdpPortTest::OnCandidateError);
    port_->SignalSecondSocketReady.connect(this, &UdpPortTest::OnSecondSocket);
    port_->SignalDestroyed.connect(this, &UdpPortTest::OnDestroyed);
    port_->SignalUnknownAddress.connect(this, &UdpPortTest::OnUnknown);
  }

  // The port's own socket comes from the factory, so factory_.last is that socket. Servers are set
  // before PrepareAddress sends anything.
  void MakeOwnPort(const ServerAddresses& servers) {
    Watch(UDPPort::Create(thread_, &factory_, &network_, 0, 0, kUfrag, kPassword, "", false));
    socket_ = factory_.last;
    port_->set_server_addresses(servers);
  }

  // Any earlier port must be gone: it used the earlier shared socket.
  void MakeSharedPort(const ServerAddresses& servers) {
    delete shared_socket_;
    // The fixture, not the port, deletes this socket; it sits in the factory's alive set like the
    // sockets the port makes.
    shared_socket_ = new FakeUdpSocket(rtc::SocketAddress("192.168.1.7", 40000), &factory_.alive);
    socket_ = shared_socket_;
    Watch(UDPPort::Create(thread_, &factory_, &network_, shared_socket_, kUfrag, kPassword, "",
                          false));
    port_->set_server_addresses(servers);
  }

  // The last binding request sent to `server`.
  std::string LastRequestTo(const rtc::SocketAddress& server, FakeUdpSocket* socket = nullptr) {
    // Scans newest first and returns the transaction id of the latest datagram sent to `server`,
    // or an empty string when none was sent there. It defaults to the fixture's current socket.
    socket = socket != nullptr ? socket : socket_;
    for (auto it = socket->sent.rbegin(); it != socket->sent.rend(); ++it) {
      if (it->to == server) return ParseStunMessage(it->data)->transaction_id();
    }
    return "";
  }
  // Counts every datagram sent to `server` on the current socket, retransmits included.
  size_t RequestsTo(const rtc::SocketAddress& server) {
    return std::count_if(socket_->sent.begin(), socket_->sent.end(),
                         [&](const SentDatagram& d) { return d.to == server; });
  }

  void Answer(const rtc::SocketAddress& server, const std::string& bytes) {
    // A shared-socket port is fed through HandleIncomingPacket directly; an own-socket port is fed
    // through its socket's read signal.
    if (port_->SharedSocket()) {
      port_->HandleIncomingPacket(socket_, bytes.data(), bytes.size(), server, 0);
    } else {
      socket_->Receive(bytes, server);
    }
  }

  // Steps the clock by `step` ms, trimming the last step, and dispatches after each step so timers
  // run near their due time. For example, 39749 with step 50 is 794 steps of 50 and one of 49.
  void AdvanceAndRun(int64_t ms, int64_t step = 50) {
    for (int64_t done = 0; done < ms; done += step) {
      clock_.AdvanceMs(std::min(step, ms - done));
      DispatchDueMessages();
    }
  }

  // Filters the signalled candidates by type, keeping the order in which they arrived.
  std::vector<Candidate> OfType(const std::string& type) {
    std::vector<Candidate> out;
    for (const Candidate& c : candidates_) {
      if (c.type() == type) out.push_back(c);
    }
    return out;
  }

  // Shared by the thread and by each port, so both see one time.
  rtc::ManualMonotonicClock clock_{2000000};
  rtc::Thread* thread_;
  rtc::Network network_;
  FakeSocketFactory factory_;
  FakeUdpSocket* socket_ = nullptr;
  FakeUdpSocket* shared_socket_ = nullptr;
  UDPPort* port_ = nullptr;
  std::vector<Candidate> candidates_;
  std::vector<IceCandidateErrorEvent> candidate_errors_;
  std::vector<rtc::SocketAddress> unknown_;
  int complete_ = 0;
  int errors_ = 0;
  int second_sockets_ = 0;
  const rtc::SocketAddress server1_{"198.51.100.1", 3478};
  const rtc::SocketAddress server2_{"198.51.100.2", 3478};
  const rtc::SocketAddress public_{"203.0.113.9", 61000};
};

TEST_F(UdpPortTest, NoServersCompletesRightAfterTheHostCandidate) {
  MakeOwnPort({});
  // Everything happens inside this call; completion needs no clock advance.
  port_->PrepareAddress();
  ASSERT_EQ(candidates_.size(), 1u);
  const Candidate& host = candidates_[0];
  EXPECT_EQ(host.type(), LOCAL_PORT_TYPE);
  EXPECT_EQ(host.protocol(), "udp");
  EXPECT_EQ(host.address(), socket_->GetLocalAddress());
  // The top eight bits of the priority hold the type preference, 126 for a host candidate.
  EXPECT_EQ(host.priority() >> 24, 126u);
  EXPECT_EQ(complete_, 1);
  EXPECT_EQ(errors_, 0);
  EXPECT_TRUE(port_->ready());
}

TEST_F(UdpPortTest, SocketCreationFailureRefusesThePort) {
  factory_.fail = true;
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_EQ(UDPPort::Create(thread_, &factory_, &network_, 0, 0, kUfrag, kPassword, "", false),
            nullptr);
  EXPECT_TRUE(log.Contains(": UDP socket creation failed"));
  // The STUN-only port is refused on the same socket failure.
  EXPECT_EQ(StunPort::Build(thread_, &factory_, &network_, 0, 0, kUfrag, kPassword, {server1_}, "",
                            absl::nullopt),
            nullptr);
}

// Ready once every server succeeded or failed: complete when one succeeded,
// when there are none, or on a shared socket; an error otherwise.
TEST_F(UdpPortTest, CompletionRules) {
  struct Case {
    const char* name;
    bool shared;
    int first_server;  // 0 answers, else an error code (600: no code)
    bool second_times_out;
    int complete;
    int errors;
  };
  const Case cases[] = {
      {"own socket, one answers", false, 0, true, 1, 0},
      {"own socket, all fail", false, 401, true, 0, 1},
      {"own socket, no error code", false, 600, true, 0, 1},
      {"shared socket, all fail", true, 401, true, 1, 0},
      {"shared socket, one answers", true, 0, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counters and events are reset for each case. The old port is deleted before MakeSharedPort
    // replaces the shared socket it used.
    complete_ = errors_ = 0;
    candidate_errors_.clear();
    delete port_;
    port_ = nullptr;
    if (c.shared) {
      MakeSharedPort({server1_, server2_});
    } else {
      MakeOwnPort({server1_, server2_});
    }
    port_->PrepareAddress();
    // PrepareAddress sends one request to each server at once.
    EXPECT_EQ(RequestsTo(server1_), 1u);
    EXPECT_EQ(RequestsTo(server2_), 1u);
    const std::string id = LastRequestTo(server1_);
    // 600 is the case's sentinel for an error response without an ERROR-CODE attribute, which is
    // built by passing code 0.
    Answer(server1_, c.first_server == 0 ? BindingResponse(id, public_)
                                         : BindingError(id, c.first_server == 600 ? 0 : c.first_server));
    EXPECT_EQ(complete_ + errors_, 0);  // the second server is still out
    // The second never answers: it times out after its nine sends.
    AdvanceAndRun(39749);
    EXPECT_EQ(RequestsTo(server2_), 9u);
    EXPECT_EQ(complete_ + errors_, 0);
    // This last millisecond, 39750 ms after PrepareAddress, ends the second server's transaction
    // and so settles the port.
    AdvanceAndRun(1);
    EXPECT_EQ(complete_, c.complete);
    EXPECT_EQ(errors_, c.errors);
    ASSERT_FALSE(candidate_errors_.empty());
    // The timeout is the newest event, and its URL names the server that never answered.
    const IceCandidateErrorEvent& timeout = candidate_errors_.back();
    EXPECT_EQ(timeout.error_code, 701);
    EXPECT_EQ(timeout.error_text, "STUN allocate request timed out.");
    EXPECT_EQ(timeout.url, "stun:198.51.100.2:3478");
    if (c.first_server != 0) {
      // The first event comes from the first server's error response. In the attribute-less case
      // the port reports 600 with its own text; otherwise the text is the reason the response
      // carried.
      EXPECT_EQ(candidate_errors_.front().error_code, c.first_server == 600 ? 600 : 1);
      EXPECT_EQ(candidate_errors_.front().error_text,
                c.first_server == 600 ? "STUN binding response with no error code attribute."
                                      : "Try later");
    }
  }
}

// Two servers that see the same reflected address give one candidate;
// both count as succeeded. A different address gives a second one.
TEST_F(UdpPortTest, OneServerReflexiveCandidatePerReflectedAddress) {
  const rtc::SocketAddress server3("198.51.100.3", 3478);
  MakeOwnPort({server1_, server2_, server3});
  port_->PrepareAddress();
  Answer(server1_, BindingResponse(LastRequestTo(server1_), public_));
  Answer(server2_, BindingResponse(LastRequestTo(server2_), public_));
  // Only two of the three servers have answered, so the port is not complete yet.
  EXPECT_EQ(complete_, 0);
  const rtc::SocketAddress other("203.0.113.10", 62000);
  Answer(server3, BindingResponse(LastRequestTo(server3), other));
  EXPECT_EQ(complete_, 1);
  EXPECT_EQ(port_->bind_succeeded_servers().size(), 3u);
  const std::vector<Candidate> srflx = OfType(STUN_PORT_TYPE);
  ASSERT_EQ(srflx.size(), 2u);
  EXPECT_EQ(srflx[0].address(), public_);
  // The URL is that of the first server that reported this address.
  EXPECT_EQ(srflx[0].url(), "stun:198.51.100.1:3478");
  // A server-reflexive candidate is related to the local socket address, and its type preference
  // is 100.
  EXPECT_EQ(srflx[0].related_address(), socket_->GetLocalAddress());
  EXPECT_EQ(srflx[0].priority() >> 24, 100u);
  EXPECT_EQ(srflx[1].address(), other);
  absl::optional<StunStats> collected;
  port_->GetStunStats(&collected);
  ASSERT_TRUE(collected.has_value());
  // One request and one response per server, with no retransmits, because every answer came at
  // once.
  EXPECT_EQ(collected->binding_requests_sent, 3);
  EXPECT_EQ(collected->binding_responses_received, 3);
}

// On a shared socket a reflected address equal to the socket's own adds
// nothing; on its own socket the host candidate already has it.
TEST_F(UdpPortTest, ReflectedAddressOfTheSocketItself) {
  MakeSharedPort({server1_});
  port_->PrepareAddress();
  Answer(server1_, BindingResponse(LastRequestTo(server1_), socket_->GetLocalAddress()));
  EXPECT_EQ(complete_, 1);
  EXPECT_TRUE(OfType(STUN_PORT_TYPE).empty());
  // The STUN port has no host candidate: its srflx equals the socket address.
  delete port_;
  port_ = nullptr;
  candidates_.clear();
  // Built through the factory, so factory_.last is its socket.
  Watch(StunPort::Build(thread_, &factory_, &network_, 0, 0, kUfrag, kPassword, {server1_}, "",
                        absl::nullopt));
  socket_ = factory_.last;
  port_->PrepareAddress();
  Answer(server1_, BindingResponse(LastRequestTo(server1_), socket_->GetLocalAddress()));
  ASSERT_EQ(candidates_.size(), 1u);
  EXPECT_EQ(candidates_[0].type(), STUN_PORT_TYPE);
  EXPECT_EQ(candidates_[0].address(), socket_->GetLocalAddress());
  EXPECT_EQ(port_->Type(), STUN_PORT_TYPE);
}

// After a binding the request repeats every keep-alive delay: for ever on a
// cheap network, for 120 s on a cellular one. Error responses retry until
// 50 s after the chain's first request.
TEST_F(UdpPortTest, KeepaliveChainsAndTheirEnd) {
  MakeOwnPort({server1_});
  // -1 means the keep-alive chain has no end on this non-cellular network.
  EXPECT_EQ(port_->stun_keepalive_lifetime(), -1);
  port_->PrepareAddress();
  // Each answer arms the next request one keep-alive delay later; ten one-second steps reach it.
  for (int i = 0; i < 20; ++i) {
    Answer(server1_, BindingResponse(LastRequestTo(server1_), public_));
    AdvanceAndRun(10000, 1000);
  }
  // The first request plus one for each ten-second round.
  EXPECT_EQ(RequestsTo(server1_), 21u);
  EXPECT_EQ(OfType(STUN_PORT_TYPE).size(), 1u);  // refreshes only

  delete port_;
  port_ = nullptr;
  // The cellular network cost gives the chain a 120 s lifetime.
  network_.set_type(rtc::ADAPTER_TYPE_CELLULAR);
  MakeOwnPort({server1_});
  EXPECT_EQ(port_->stun_keepalive_lifetime(), 120000);
  port_->PrepareAddress();
  for (int i = 0; i < 20; ++i) {
    const std::string id = LastRequestTo(server1_);
    Answer(server1_, BindingResponse(id, public_));
    AdvanceAndRun(10000, 1000);
  }
  // Requests at 0, 10 s, ..., 120 s; the answer to the one at 120 s comes
  // 120 s after the chain began (not beyond it) so one more goes at 130 s.
  EXPECT_EQ(RequestsTo(server1_), 14u);
  network_.set_type(rtc::ADAPTER_TYPE_ETHERNET);
  // The port rereads the network type, and the lifetime is unlimited again.
  port_->UpdateNetworkCost();
  EXPECT_EQ(port_->stun_keepalive_lifetime(), -1);
}

TEST_F(UdpPortTest, ErrorResponsesRetryUntilFiftySeconds) {
  // One millisecond on either side of the 50 s limit.
  for (int64_t last_answer : {int64_t{49999}, int64_t{50000}}) {
    SCOPED_TRACE(last_answer);
    candidate_errors_.clear();
    delete port_;
    port_ = nullptr;
    MakeOwnPort({server1_});
    const int64_t start = clock_.NowMillis();
    port_->PrepareAddress();
    // Error answers at once: the chain retries every 10 s with its start
    // time, at 10, 20, 30 and 40 s.
    std::set<std::string> ids;
    for (int i = 0; i < 5; ++i) {
      const std::string id = LastRequestTo(server1_);
      ids.insert(id);
      if (i < 4) {
        Answer(server1_, BindingError(id, 400));
        AdvanceAndRun(10000, 1000);
      }
    }
    // Every retry is a new transaction with its own id.
    ASSERT_EQ(ids.size(), 5u);
    ASSERT_EQ(clock_.NowMillis() - start, 40000);
    // The request of 40 s is answered at 49999 or 50000 ms.
    AdvanceAndRun(last_answer - 40000, 1);
    Answer(server1_, BindingError(LastRequestTo(server1_), 400));
    AdvanceAndRun(10000, 1000);
    ids.insert(LastRequestTo(server1_));
    // At 49999 ms the error answer still schedules a retry, whose new id makes six. At 50000 ms
    // the chain stops and no further request goes out.
    EXPECT_EQ(ids.size(), last_answer < 50000 ? 6u : 5u);
    EXPECT_EQ(candidate_errors_.size(), 5u);  // one event per error response
  }
}

TEST_F(UdpPortTest, HostNameServers) {
  // Only this name resolves; the second name fails its lookup.
  factory_.names["stun.example.test"] = server1_.ipaddr();
  const rtc::SocketAddress by_name("stun.example.test", 3478);
  const rtc::SocketAddress unknown_name("nowhere.example.test", 3478);
  MakeOwnPort({by_name, server1_, unknown_name});
  test::ScopedLogCapture log(rtc::LS_INFO);
  port_->PrepareAddress();
  // The name resolves to a server already in the set: no second request,
  // and the name leaves the set.
  EXPECT_EQ(RequestsTo(server1_), 1u);
  EXPECT_EQ(port_->server_addresses().count(by_name), 0u);
  EXPECT_TRUE(log.Contains(": Starting STUN host lookup for "));
  // The failed lookup is reported once, with code 701.
  ASSERT_EQ(candidate_errors_.size(), 1u);
  EXPECT_EQ(candidate_errors_[0].error_code, 701);
  EXPECT_EQ(candidate_errors_[0].error_text, "STUN host lookup received error.");
  Answer(server1_, BindingResponse(LastRequestTo(server1_), public_));
  // The one server left, whose address both entries share, succeeded, so the port completes.
  EXPECT_EQ(complete_, 1);
}

TEST_F(UdpPortTest, IncompatibleServerFailsAtOnce) {
  // An IPv6 server for a port on an IPv4 network.
  MakeOwnPort({rtc::SocketAddress("2001:db8::1", 3478)});
  port_->PrepareAddress();
  ASSERT_EQ(candidate_errors_.size(), 1u);
  EXPECT_EQ(candidate_errors_[0].error_text, "STUN server address is incompatible.");
  EXPECT_EQ(errors_, 1);
  // The server is rejected before anything is sent.
  EXPECT_TRUE(socket_->sent.empty());
}

TEST_F(UdpPortTest, ParseResetErrnos) {
  struct Case {
    const char* text;
    std::set<int> expected;
    bool warns;
  };
  // A trailing comma is accepted silently. An empty field, a non-numeric or partly numeric token,
  // and a number too large for int are each skipped with a warning, and the valid entries are
  // kept.
  const Case cases[] = {
      {"", {}, false},
      {"101", {101}, false},
      {"101,113,", {101, 113}, false},
      {"101,,113", {101, 113}, true},
      {"11,abc,1x,12", {11, 12}, true},
      {"99999999999", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(UDPPort::ParseResetErrnos(c.text), c.expected);
    EXPECT_EQ(log.Contains("ResolverResetSocketErrorNos: skipping", rtc::LS_WARNING), c.warns);
    // The parsed list is logged at info level in every case, even when it is empty.
    EXPECT_TRUE(log.Contains("ResolverResetSocketErrorNos:", rtc::LS_INFO));
  }
  EXPECT_TRUE(UDPPort::ParseResetErrnos("101,113").count(113));
}

// ENOBUFS doubles the send buffer up to the ceiling; 0 never changes it.
TEST_F(UdpPortTest, SendBufferGrowsOnNoBuffers) {
  ConfigScope config;
  for (int64_t ceiling : {int64_t{0}, int64_t{262144}}) {
    SCOPED_TRACE(ceiling);
    config->SocketBufferUpSizeOnFull = ceiling;
    delete port_;
    port_ = nullptr;
    MakeOwnPort({});
    // Seeded so the port reads 200000 as the current size. Doubled, that is 400000, which the
    // 262144 ceiling caps.
    socket_->options[rtc::Socket::OPT_SNDBUF] = 200000;
    socket_->fail_errno = ENOBUFS;
    EXPECT_LT(port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true), 0);
    EXPECT_EQ(socket_->options[rtc::Socket::OPT_SNDBUF], ceiling == 0 ? 200000 : 262144);
    // The port keeps the socket's errno for its own GetError.
    EXPECT_EQ(port_->GetError(), ENOBUFS);
  }
}

// Failures of a listed errno start the second socket after the failure
// count or duration; other errnos reset the run; an empty list never does.
TEST_F(UdpPortTest, ResetErrnosStartTheSecondSocket) {
  ConfigScope config;
  config->ResetSocketSendFailedCount = 3;
  config->ResetSocketSendFailedDuration = 1000;
  // With an empty list, even ten failures in a row start nothing.
  config->ResetSocketOnErrorNos = "";
  MakeOwnPort({});
  socket_->fail_errno = ENETUNREACH;
  for (int i = 0; i < 10; ++i) port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);
  EXPECT_EQ(second_sockets_, 0);

  config->ResetSocketOnErrorNos = "101,113";
  delete port_;
  port_ = nullptr;
  MakeOwnPort({});
  socket_->fail_errno = ENETUNREACH;  // 101
  // Three consecutive listed failures reach the count but do not pass it.
  for (int i = 0; i < 3; ++i) port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);
  EXPECT_EQ(second_sockets_, 0);
  socket_->fail_errno = EPERM;  // not listed: the run starts again
  port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);
  socket_->fail_errno = ENETUNREACH;
  for (int i = 0; i < 3; ++i) port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);
  EXPECT_EQ(second_sockets_, 0);
  port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);  // fourth: count 3 before it
  EXPECT_EQ(second_sockets_, 1);
  ASSERT_NE(port_->second_socket(), nullptr);

  // Or by duration: two failures more than 1000 ms apart.
  delete port_;
  port_ = nullptr;
  second_sockets_ = 0;
  MakeOwnPort({});
  // Two failures only, but their gap of 1001 ms exceeds the 1000 ms duration, so the count of 3 is
  // not needed.
  socket_->fail_errno = EHOSTUNREACH;  // 113
  port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);
  clock_.AdvanceMs(1001);
  port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);
  EXPECT_EQ(second_sockets_, 1);
}

// The second socket: sends through it, switching to it (the old socket is
// destroyed), clearing it, and a fresh buffer-size report after a switch.
TEST_F(UdpPortTest, SecondSocketLifecycle) {
  std::vector<std::vector<std::string>> events;
  // Collects the fields of every event the port reports through the global hook.
  SetRtcEventHook([&](const std::string&, int32_t, std::vector<std::string>& fields) {
    events.push_back(fields);
  });
  MakeOwnPort({});
  FakeUdpSocket* first = socket_;
  // Returns 0 while no second socket is open.
  EXPECT_EQ(port_->SendToSecondSocket("x", 1, server1_, rtc::PacketOptions()), 0);
  ASSERT_TRUE(port_->OpenSecondSocket());
  // A second open is refused while a second socket is already held.
  EXPECT_FALSE(port_->OpenSecondSocket());
  FakeUdpSocket* second = factory_.last;
  // Goes out on the new socket and returns the byte count.
  EXPECT_EQ(port_->SendToBySecondSocket("abc", 3, server1_, rtc::PacketOptions(), false), 3);
  ASSERT_EQ(second->sent.size(), 1u);

  first->fail_errno = EPERM;
  port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);
  port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);
  ASSERT_EQ(events.size(), 1u);  // once per socket
  EXPECT_EQ(events[0][0], "100011");

  ASSERT_TRUE(port_->ChangeToSecondSocket());
  EXPECT_EQ(factory_.alive.count(first), 0u);
  EXPECT_EQ(port_->socket(), second);
  EXPECT_EQ(port_->second_socket(), nullptr);
  second->fail_errno = EPERM;
  port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);
  EXPECT_EQ(events.size(), 2u);  // reported again for the new socket
  // With no second socket left, a switch is refused.
  EXPECT_FALSE(port_->ChangeToSecondSocket());

  ASSERT_TRUE(port_->OpenSecondSocket());
  FakeUdpSocket* third = factory_.last;
  port_->ClearSecondSocket();
  EXPECT_EQ(factory_.alive.count(third), 0u);
  // Points socket_ at the socket the port now uses, because `first` was destroyed by the switch.
  socket_ = second;
}

// EAGAIN with the busy wait on marks the socket busy: sends return -1
// without touching it until it reports ready. A busy socket that is
// destroyed leaves the set.
TEST_F(UdpPortTest, BusySocketWaitsForReadyToSend) {
  ConfigScope config;
  config->EnableAndroidSendtoBusyWait = true;
  MakeOwnPort({});
  socket_->fail_errno = EAGAIN;
  EXPECT_LT(port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true), 0);
  // EAGAIN with the wait enabled marks the current socket busy.
  EXPECT_TRUE(port_->IsSocketBusy(socket_));
  const int calls = socket_->send_calls;
  test::ScopedLogCapture log(rtc::LS_ERROR);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true), -1);
  }
  // No SendTo reached the socket while it was busy.
  EXPECT_EQ(socket_->send_calls, calls);
  size_t busy_lines = 0;
  for (const std::string& line : log.texts()) {
    busy_lines += line.find("UDPPort::SendTo Busy Socket:") != std::string::npos;
  }
  EXPECT_EQ(busy_lines, 1u);  // at most one a second
  socket_->fail_errno = 0;
  // The socket's ready-to-send signal clears the busy mark.
  socket_->SignalReadyToSend(socket_);
  EXPECT_FALSE(port_->IsSocketBusy(socket_));
  EXPECT_EQ(port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true), 1);

  // Busy, then replaced by the second socket: it leaves the set with it.
  socket_->fail_errno = EAGAIN;
  port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);
  ASSERT_EQ(port_->busy_socket_count(), 1u);
  ASSERT_TRUE(port_->OpenSecondSocket());
  ASSERT_TRUE(port_->SwitchToSecondSocket());
  // Replacing the busy socket also drops it from the busy set.
  EXPECT_EQ(port_->busy_socket_count(), 0u);
  // And a busy second socket that is cleared.
  ASSERT_TRUE(port_->OpenSecondSocket());
  FakeUdpSocket* second = factory_.last;
  ASSERT_TRUE(port_->SwitchToSecondSocket());
  second->fail_errno = EAGAIN;
  port_->SendTo("x", 1, server1_, rtc::PacketOptions(), true);
  EXPECT_TRUE(port_->IsSocketBusy(second));
  ASSERT_TRUE(port_->OpenSecondSocket());
  port_->ClearSecondSocket();
  EXPECT_TRUE(port_->IsSocketBusy(second));  // the current socket stays busy
  // Points socket_ at the socket the port now uses, in place of the ones the switches replaced.
  socket_ = second;
}

// Packets from servers go to the binding requests, from a connection's
// address to the connection, from elsewhere to the unknown-address path.
TEST_F(UdpPortTest, ReceivedPacketDispatch) {
  MakeOwnPort({server1_});
  port_->PrepareAddress();
  const rtc::SocketAddress peer("192.168.1.20", 40000);
  Candidate remote(1, "udp", peer, 1, "rufr", "remote-password-0123456789", LOCAL_PORT_TYPE, 0, "1");
  // The connection reports the id passed in here.
  Connection* connection = port_->MakeConnection(remote, 9, ORIGIN_MESSAGE);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->connection_id(), 9u);
  std::vector<std::string> data;
  struct Sink : sigslot::has_slots<> {
    std::vector<std::string>* out;
    void On(Connection*, const char* d, size_t s, int64_t) { out->emplace_back(d, s); }
  } sink;
  sink.out = &data;
  connection->SignalPacketReceived.connect(&sink, &Sink::On);
  // Data from a connection's address goes to that connection's packet signal.
  socket_->Receive("media bytes", peer);
  EXPECT_EQ(data, std::vector<std::string>{"media bytes"});

  Answer(server1_, BindingResponse(LastRequestTo(server1_), public_));
  EXPECT_EQ(complete_, 1);

  // A valid binding request from an unknown address.
  IceMessage request;
  request.SetType(STUN_BINDING_REQUEST);
  request.SetTransactionID("abcdefghijkl");
  request.AddAttribute(
      std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, std::string(kUfrag) + ":rufr"));
  request.AddMessageIntegrity(kPassword);
  request.AddFingerprint();
  socket_->Receive(SerializedStunMessage(request), rtc::SocketAddress("192.168.1.99", 1234));
  // No connection exists for this address, so the port signals it as unknown.
  EXPECT_EQ(unknown_, std::vector<rtc::SocketAddress>{rtc::SocketAddress("192.168.1.99", 1234)});

  // Connection refusals: another protocol, another family.
  Candidate tcp = remote;
  tcp.set_protocol("tcp");
  EXPECT_EQ(port_->MakeConnection(tcp, 1, ORIGIN_MESSAGE), nullptr);
  Candidate v6 = remote;
  v6.set_address(rtc::SocketAddress("2001:db8::5", 1000));
  EXPECT_EQ(port_->MakeConnection(v6, 1, ORIGIN_MESSAGE), nullptr);
}

TEST_F(UdpPortTest, DscpOptionIsRememberedForStunPackets) {
  MakeOwnPort({server1_});
  // -1 until a DSCP option is set.
  EXPECT_EQ(port_->StunPacketDscp(), -1);
  // Setting OPT_DSCP also records the value for STUN packets and as the default DSCP.
  EXPECT_EQ(port_->SetOption(rtc::Socket::OPT_DSCP, 46), 0);
  EXPECT_EQ(port_->StunPacketDscp(), 46);
  EXPECT_EQ(port_->DefaultDscpValue(), 46);
  int value = 0;
  EXPECT_EQ(port_->GetOption(rtc::Socket::OPT_DSCP, &value), 0);
  EXPECT_EQ(value, 46);
  EXPECT_TRUE(port_->SupportsProtocol("udp"));
  EXPECT_FALSE(port_->SupportsProtocol("tcp"));
}

}  // namespace
}  // namespace rtcmedia
