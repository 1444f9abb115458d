// The port base: answering binding requests from unknown addresses (checked
// against RFC 5769's vector and the error rules), role conflicts, the
// binding-response layout, candidates (foundation against Python's
// zlib.crc32, priority), lifetime on a manual clock, and the ICMP reply
// windows and probe bookkeeping.
#include "p2p/base/port.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/packet_socket_factory.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/mdns_responder_interface.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/thread.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

// Tests the Port base class through a RecordingPort that captures outgoing packets instead of
// sending them. The port runs on a thread driven by a manual clock, so timed messages fire only
// when RunDue is called after AdvanceMs. Requests are built by BuildRequest from a RequestSpec and
// fed through OnReadPacket, then the recorded answers are parsed back and checked. Fixture
// handlers collect the port's signals, and OnDestroyed nulls port_ so tests can see the port
// delete itself. The ICMP part drives IcmpReplyWindow directly and feeds hand-built echo replies
// to the port's ICMP handler.
constexpr char kUfrag[] = "evtj";
// The port's password: it keys MESSAGE-INTEGRITY on the requests the port accepts and on the
// answers it signs.
constexpr char kLocalPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";
// The peer's ufrag, the part after the colon in the USERNAME evtj:h6vY.
constexpr char kRemoteUfrag[] = "h6vY";

// Turns hex text into bytes two digits at a time, skipping every character that is not 0-9 or
// lowercase a-f, so spaces and breaks in the literal are ignored. For example "0a 1b" gives the
// bytes 0x0a 0x1b; uppercase digits are skipped and a trailing unpaired digit is dropped.
std::string BytesFromHex(const std::string& text) {
  std::string out;
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<char>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

// RFC 5769 section 2.1: USERNAME "evtj:h6vY", password kLocalPassword.
const std::string kRfc5769BindingRequest =
    BytesFromHex("00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
        "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
        "00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36"
        "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
        "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
        "80 28 00 04 e5 7a 3b cf");

// One SendTo call as the port made it, so tests can check both the message bytes and the
// destination and options it was sent with.
struct SentPacket {
  std::string data;
  rtc::SocketAddress to;
  rtc::PacketOptions options;
};

// A port that records what it sends instead of owning a socket.
class RecordingPort : public Port {
 public:
  // No socket factory is passed, so anything that needs a real socket fails; the gateway ping test
  // relies on this when it expects the start-failure log.
  RecordingPort(rtc::Thread* thread, rtc::Network* network, const std::string& ufrag,
                const std::string& password)
      : Port(thread, LOCAL_PORT_TYPE, nullptr, network, 0, 0, ufrag, password) {}

  bool SupportsProtocol(const std::string& protocol) const override { return protocol == "udp"; }
  void PrepareAddress() override {}
  // Goes through AddOrReplaceConnection, so a second connection to the same remote address takes
  // the first one's place, as the lifetime test checks.
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin /*origin*/) override {
    auto* connection = new ProxyConnection(this, 0, 0, remote);
    AddOrReplaceConnection(connection);
    return connection;
  }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int GetError() override { return 0; }
  ProtocolType GetProtocol() const override { return PROTO_UDP; }
  // Reports the whole size as sent, so the port sees every send succeed.
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
             const rtc::PacketOptions& options, bool /*payload*/) override {
    sent.push_back({std::string(static_cast<const char*>(data), size), addr, options});
    return static_cast<int>(size);
  }
  bool OpenSecondSocket() override { return false; }
  int SendToBySecondSocket(const void*, size_t, const rtc::SocketAddress&,
                           const rtc::PacketOptions&, bool) override {
    return -1;
  }
  void ClearSecondSocket() override {}
  bool ChangeToSecondSocket() override { return false; }
  void OnSentPacket(rtc::AsyncPacketSocket*, const rtc::SentPacket&) override {}

  // Appended in send order; tests clear it before each case.
  std::vector<SentPacket> sent;
};

// Returns null when the bytes do not read as a STUN message, which is why callers assert non-null
// before using the result.
std::unique_ptr<IceMessage> Parse(const std::string& bytes) {
  auto message = std::make_unique<IceMessage>();
  rtc::ByteBufferReader reader(bytes.data(), bytes.size());
  if (!message->Read(&reader)) return nullptr;
  return message;
}

// Writes the message as it stands, so any integrity or fingerprint attribute must already be
// added.
std::string SerializedMessage(const StunMessage& message) {
  rtc::ByteBufferWriter writer;
  message.Write(&writer);
  return std::string(writer.Data(), writer.Length());
}

// Brace initialization follows field order: {"evtj:h6vY", false} sets the username and turns
// integrity off while keeping the default key.
struct RequestSpec {
  std::string username;  // "" = no USERNAME
  // When false, no MESSAGE-INTEGRITY is added, which is one of the 400 cases.
  bool integrity = true;
  // The key used for MESSAGE-INTEGRITY; any other key makes the port's check fail with 401.
  std::string key = kLocalPassword;
  int role_attr = 0;  // 0 none, else STUN_ATTR_ICE_CONTROLLING / _CONTROLLED
  // The value of the role attribute, ignored when role_attr is 0.
  uint64_t tiebreaker = 0;
  // -1 leaves RETRANSMIT_COUNT out; 0 and above add it with that value.
  int retransmit_count = -1;
};

// Adds attributes in the order USERNAME, RETRANSMIT_COUNT, role, PRIORITY, MESSAGE-INTEGRITY,
// FINGERPRINT. Integrity must come before the fingerprint because the fingerprint's CRC covers
// every byte before it, integrity included. The default 12-byte id is the transaction id the
// port's answers echo.
std::string BuildRequest(const RequestSpec& spec, const std::string& id = "0123456789ab") {
  IceMessage request;
  request.SetType(STUN_BINDING_REQUEST);
  request.SetTransactionID(id);
  if (!spec.username.empty()) {
    request.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, spec.username));
  }
  if (spec.retransmit_count >= 0) {
    request.AddAttribute(std::make_unique<StunUInt32Attribute>(
        STUN_ATTR_RETRANSMIT_COUNT, static_cast<uint32_t>(spec.retransmit_count)));
  }
  if (spec.role_attr != 0) {
    request.AddAttribute(std::make_unique<StunUInt64Attribute>(spec.role_attr, spec.tiebreaker));
  }
  request.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, 1845501695));
  if (spec.integrity) request.AddMessageIntegrity(spec.key);
  request.AddFingerprint();
  return SerializedMessage(request);
}

// Runs the messages of `thread` that are due by its clock.
void RunDue(rtc::Thread* thread) {
  // Get with a zero wait returns only messages already due by the thread's manual clock, so
  // delayed messages stay queued until clock_ is advanced; the loop stops at the first empty poll.
  rtc::Message msg;
  while (thread->Get(&msg, 0, false)) thread->Dispatch(&msg);
}

// The fixture owns the slots for the port's and connections' signals; each handler appends to a
// vector or bumps a counter that the tests inspect afterwards.
class PortTest : public ::testing::Test, public sigslot::has_slots<> {
 public:
  struct IcmpReport {
    bool from_gateway;
    float rtt;
    float loss;
  };
  void OnUnknownAddress(PortInterface*, const rtc::SocketAddress&, ProtocolType, IceMessage*,
                        const std::string& ufrag, bool) {
    unknown_ufrags_.push_back(ufrag);
  }
  void OnRoleConflict(PortInterface*) { ++role_conflicts_; }
  // Called when the port deletes itself; nulling port_ lets lifetime tests see that and keeps the
  // destructor from deleting the port again.
  void OnDestroyed(PortInterface*) { port_ = nullptr; }
  void OnCandidateReady(Port*, const Candidate& c) { ready_.push_back(c); }
  void OnPortComplete(Port*) { ++complete_; }
  void OnStateChanged(Connection*, const char* reason) { reasons_.push_back(reason); }
  void OnIcmpPing(PortInterface*, bool gateway, const rtc::SocketAddress&, float rtt, float loss) {
    reports_.push_back({gateway, rtt, loss});
  }

 protected:
  PortTest()
      : thread_(std::make_unique<rtc::NullSocketServer>()),
        network_("eth0", "test", rtc::IPAddress(0xC0A80100), 24, rtc::IPAddress(0xC0A80107),
                 rtc::ADAPTER_TYPE_ETHERNET) {
    thread_.SetClockForTesting(&clock_);
    network_.AddIP(rtc::IPAddress(0xC0A80107));  // 192.168.1.7
    port_ = MakePort();
    Watch(port_);
  }
  // port_ may already be null after the port deleted itself, which delete accepts; clearing the
  // thread drops messages still queued, such as a time-out that never came due.
  ~PortTest() override {
    delete port_;
    thread_.Clear(nullptr);
  }

  // Signals are per port, so every port made later must be watched again.
  void Watch(RecordingPort* port) {
    port->SignalUnknownAddress.connect(this, &PortTest::OnUnknownAddress);
    port->SignalRoleConflict.connect(this, &PortTest::OnRoleConflict);
    port->SignalDestroyed.connect(this, &PortTest::OnDestroyed);
  }

  // The caller owns the result until the port destroys itself, which OnDestroyed reports once the
  // port is watched.
  RecordingPort* MakePort() {
    auto* port = new RecordingPort(&thread_, &network_, kUfrag, kLocalPassword);
    port->SetClockForTesting(&clock_);
    return port;
  }

  // Parses the newest recorded packet, or returns null when nothing was sent or the packet does
  // not parse.
  std::unique_ptr<IceMessage> LastSent() {
    if (port_->sent.empty()) return nullptr;
    return Parse(port_->sent.back().data);
  }

  // Declared before thread_, so it is built before the constructor hands it to the thread and
  // destroyed after the thread; it starts at 100000.
  rtc::ManualMonotonicClock clock_{100000};
  rtc::Thread thread_;
  rtc::Network network_;
  RecordingPort* port_ = nullptr;
  std::vector<std::string> unknown_ufrags_;
  int role_conflicts_ = 0;
  std::vector<Candidate> ready_;
  int complete_ = 0;
  std::vector<std::string> reasons_;
  std::vector<IcmpReport> reports_;
  // The source of every request the tests feed in, and so the destination of every answer.
  const rtc::SocketAddress remote_{"192.168.1.20", 40000};
};

// RFC 5769's sample request, written by another implementation, passes the
// whole validation path and yields the remote ufrag.
TEST_F(PortTest, Rfc5769RequestIsAcceptedWithItsRemoteUfrag) {
  std::unique_ptr<IceMessage> message;
  std::string remote_ufrag;
  // GetStunMessage runs the checks alone: it returns the parsed message and the ufrag after the
  // colon, and sends nothing.
  ASSERT_TRUE(port_->GetStunMessage(kRfc5769BindingRequest.data(), kRfc5769BindingRequest.size(),
                                    remote_, &message, &remote_ufrag));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(remote_ufrag, kRemoteUfrag);
  EXPECT_TRUE(port_->sent.empty());

  // The full receive path reaches the unknown-address signal because the port has no connection to
  // remote_.
  port_->OnReadPacket(kRfc5769BindingRequest.data(), kRfc5769BindingRequest.size(), remote_,
                      PROTO_UDP);
  EXPECT_EQ(unknown_ufrags_, std::vector<std::string>{kRemoteUfrag});

  // One flipped byte anywhere: the fingerprint no longer holds and the packet
  // is not STUN at all; nothing is answered.
  for (size_t i = 0; i < kRfc5769BindingRequest.size(); i += 7) {
    // Each try flips one bit in a fresh copy, at offsets 0, 7, 14 and so on, so exactly one byte
    // is damaged per try; i goes into the failure message.
    std::string damaged = kRfc5769BindingRequest;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(port_->GetStunMessage(damaged.data(), damaged.size(), remote_, &message,
                                       &remote_ufrag))
        << i;
  }
  EXPECT_TRUE(port_->sent.empty());
}

// Each failing request gets its error response and changes no state: no
// unknown-address signal, no connection, no role conflict.
TEST_F(PortTest, FailingRequestsGetTheirErrorResponseAndChangeNothing) {
  struct Case {
    const char* name;
    RequestSpec spec;
    int code;
    const char* reason;
  };
  // A USERNAME without a colon, or with another ufrag before it, draws 401 just as a wrong key
  // does; a missing USERNAME or missing integrity draws 400.
  const Case cases[] = {
      {"no username", {"", true}, 400, "Bad Request"},
      {"no integrity", {"evtj:h6vY", false}, 400, "Bad Request"},
      {"no colon", {"evtjh6vY", true}, 401, "Unauthorized"},
      {"other local ufrag", {"abcd:h6vY", true}, 401, "Unauthorized"},
      {"bad integrity", {"evtj:h6vY", true, "wrong password"}, 401, "Unauthorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that sent[0] is this case's answer.
    port_->sent.clear();
    // An id other than BuildRequest's default, so the echo check below cannot pass by chance.
    const std::string bytes = BuildRequest(c.spec, "abcdefghijkl");
    port_->OnReadPacket(bytes.data(), bytes.size(), remote_, PROTO_UDP);
    ASSERT_EQ(port_->sent.size(), 1u);
    EXPECT_EQ(port_->sent[0].to, remote_);
    const std::string& answer = port_->sent[0].data;
    // Error answers carry a FINGERPRINT too.
    EXPECT_TRUE(StunMessage::ValidateFingerprint(answer.data(), answer.size()));
    std::unique_ptr<IceMessage> response = Parse(answer);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->type(), STUN_BINDING_ERROR_RESPONSE);
    EXPECT_EQ(response->transaction_id(), "abcdefghijkl");
    ASSERT_NE(response->GetErrorCode(), nullptr);
    EXPECT_EQ(response->GetErrorCode()->code(), c.code);
    EXPECT_EQ(response->GetErrorCode()->reason(), c.reason);
    // 400 and 401 carry no integrity: the peer could not check it.
    EXPECT_EQ(response->GetByteString(STUN_ATTR_MESSAGE_INTEGRITY), nullptr);
  }
  // Checked once after all the cases, so no case may leave any trace.
  EXPECT_TRUE(unknown_ufrags_.empty());
  EXPECT_TRUE(port_->connections().empty());
  EXPECT_EQ(role_conflicts_, 0);
}

TEST_F(PortTest, RoleConflictRules) {
  struct Case {
    const char* name;
    IceRole own_role;
    uint64_t own_tiebreaker;
    int remote_attr;
    uint64_t remote_tiebreaker;
    std::string username;
    bool conflict_signal;
    bool answered_487;
  };
  // Both controlling: a remote tie-breaker equal to or above the port's (50 or 51 against 50)
  // raises SignalRoleConflict, and a smaller one (49) gets 487. Both controlled: a smaller remote
  // value (49) raises the signal and an equal one gets 487. Different roles, or the port's own
  // ufrag on both sides of the colon, do neither.
  const Case cases[] = {
      {"both controlling, equal", ICEROLE_CONTROLLING, 50, STUN_ATTR_ICE_CONTROLLING, 50,
       "evtj:h6vY", true, false},
      {"both controlling, remote larger", ICEROLE_CONTROLLING, 50, STUN_ATTR_ICE_CONTROLLING, 51,
       "evtj:h6vY", true, false},
      {"both controlling, remote smaller", ICEROLE_CONTROLLING, 50, STUN_ATTR_ICE_CONTROLLING, 49,
       "evtj:h6vY", false, true},
      {"both controlled, equal", ICEROLE_CONTROLLED, 50, STUN_ATTR_ICE_CONTROLLED, 50,
       "evtj:h6vY", false, true},
      {"both controlled, remote smaller", ICEROLE_CONTROLLED, 50, STUN_ATTR_ICE_CONTROLLED, 49,
       "evtj:h6vY", true, false},
      {"different roles", ICEROLE_CONTROLLING, 50, STUN_ATTR_ICE_CONTROLLED, 99, "evtj:h6vY",
       false, false},
      {"own request looped back", ICEROLE_CONTROLLING, 50, STUN_ATTR_ICE_CONTROLLING, 50,
       "evtj:evtj", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_->sent.clear();
    // Reset per case because the signal count is compared per case.
    role_conflicts_ = 0;
    port_->SetIceRole(c.own_role);
    port_->SetIceTiebreaker(c.own_tiebreaker);
    RequestSpec spec;
    spec.username = c.username;
    spec.role_attr = c.remote_attr;
    spec.tiebreaker = c.remote_tiebreaker;
    const std::string bytes = BuildRequest(spec);
    port_->OnReadPacket(bytes.data(), bytes.size(), remote_, PROTO_UDP);
    EXPECT_EQ(role_conflicts_, c.conflict_signal ? 1 : 0);
    // No case gets a success answer: without a connection a valid request only reaches the
    // fixture's unknown-address handler, which records the ufrag and sends nothing.
    ASSERT_EQ(port_->sent.size(), c.answered_487 ? 1u : 0u);
    if (c.answered_487) {
      const std::string& answer = port_->sent[0].data;
      std::unique_ptr<IceMessage> response = Parse(answer);
      ASSERT_NE(response, nullptr);
      EXPECT_EQ(response->GetErrorCodeValue(), 487);
      EXPECT_EQ(response->GetErrorCode()->reason(), "Role Conflict");
      // 487 carries integrity under the port's password.
      EXPECT_TRUE(
          StunMessage::ValidateMessageIntegrity(answer.data(), answer.size(), kLocalPassword));
    }
  }
}

TEST_F(PortTest, BindingResponseLayout) {
  // -1 sends no RETRANSMIT_COUNT; 3 and 7 show the count is echoed rather than fixed.
  for (int retransmits : {-1, 3, 7}) {
    SCOPED_TRACE(retransmits);
    port_->sent.clear();
    RequestSpec spec;
    spec.username = "evtj:h6vY";
    spec.retransmit_count = retransmits;
    std::unique_ptr<IceMessage> request = Parse(BuildRequest(spec, "ZYXWVUTSRQPO"));
    ASSERT_NE(request, nullptr);
    const rtc::SocketAddress mapped("203.0.113.9", 61000);
    // The mapped address differs from remote_; the answer is sent to it and reports it in
    // XOR-MAPPED-ADDRESS.
    port_->SendBindingResponse(request.get(), mapped);
    ASSERT_EQ(port_->sent.size(), 1u);
    const SentPacket& packet = port_->sent[0];
    EXPECT_EQ(packet.to, mapped);
    // No DSCP marking (-1), and the packet is tagged as a STUN connectivity-check response.
    EXPECT_EQ(packet.options.dscp, -1);
    EXPECT_EQ(packet.options.packet_type, rtc::kPacketTypeStun);
    EXPECT_EQ(packet.options.info_signaled_after_sent.packet_type,
              rtc::PacketInfoPacketType::kIceConnectivityCheckResponse);
    EXPECT_TRUE(StunMessage::ValidateFingerprint(packet.data.data(), packet.data.size()));
    EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(packet.data.data(), packet.data.size(),
                                                      kLocalPassword));
    std::unique_ptr<IceMessage> response = Parse(packet.data);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->type(), STUN_BINDING_RESPONSE);
    EXPECT_EQ(response->transaction_id(), "ZYXWVUTSRQPO");
    std::vector<int> types;
    for (const auto& attr : response->attributes()) types.push_back(attr->type());
    std::vector<int> expected = {STUN_ATTR_XOR_MAPPED_ADDRESS, STUN_ATTR_MESSAGE_INTEGRITY,
                                 STUN_ATTR_FINGERPRINT};
    // When echoed, RETRANSMIT_COUNT comes first, before XOR-MAPPED-ADDRESS.
    if (retransmits >= 0) expected.insert(expected.begin(), STUN_ATTR_RETRANSMIT_COUNT);
    EXPECT_EQ(types, expected);
    EXPECT_EQ(response->GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS)->GetAddress(), mapped);
    if (retransmits >= 0) {
      EXPECT_EQ(response->GetUInt32(STUN_ATTR_RETRANSMIT_COUNT)->value(),
                static_cast<uint32_t>(retransmits));
    }
  }
  // Without USERNAME nothing is sent.
  IceMessage bare;
  bare.SetType(STUN_BINDING_REQUEST);
  bare.SetTransactionID("ZYXWVUTSRQPO");
  port_->sent.clear();
  // Without USERNAME, SendBindingResponse returns without sending anything.
  port_->SendBindingResponse(&bare, remote_);
  EXPECT_TRUE(port_->sent.empty());
}

TEST_F(PortTest, AnsweredPingCountsOnItsConnection) {
  Candidate remote(1, "udp", remote_, 0, kRemoteUfrag, "pwd", PRFLX_PORT_TYPE, 0, "1");
  port_->AddAddress(rtc::SocketAddress("192.168.1.7", 5000), rtc::SocketAddress("192.168.1.7", 5000),
                    rtc::SocketAddress(), "udp", "", "", LOCAL_PORT_TYPE, 126, 0, "", true);
  // SendBindingResponse finds this connection by its destination remote_, so each of the two
  // answers is counted on it.
  Connection* connection = port_->CreateConnection(remote, ORIGIN_MESSAGE);
  // Only username is set; the other fields keep their RequestSpec defaults, so the request is
  // signed under kLocalPassword.
  std::unique_ptr<IceMessage> request = Parse(BuildRequest({"evtj:h6vY"}));
  port_->SendBindingResponse(request.get(), remote_);
  port_->SendBindingResponse(request.get(), remote_);
  EXPECT_EQ(connection->stats().sent_ping_responses, 2u);
}

// Foundations are the decimal CRC-32 of type + base IP + protocol + relay
// protocol; Python's zlib.crc32 is the reference.
TEST_F(PortTest, FoundationMatchesZlibCrc32) {
  struct Case {
    const char* type;
    const char* ip;
    const char* protocol;
    const char* relay_protocol;
  };
  const Case cases[] = {{"local", "192.168.1.7", "udp", ""},
                        {"stun", "10.0.0.1", "udp", ""},
                        {"relay", "2001:db8::1", "udp", "tcp"},
                        {"local", "192.168.1.7", "tcp", ""}};
  for (const Case& c : cases) {
    const std::string text = std::string(c.type) + c.ip + c.protocol + c.relay_protocol;
    // Python prints zlib.crc32 as an unsigned decimal; the text goes in as argv[1] inside single
    // quotes, which none of the fixed inputs contain.
    const test::CommandResult result = test::RunCommand(
        "/usr/bin/python3 -c 'import sys,zlib; print(zlib.crc32(sys.argv[1].encode()))' '" +
        text + "'");
    // Skips instead of failing when the interpreter is missing.
    if (result.exit_status != 0) NORVANE_SKIP_WITHOUT_TOOL("no /usr/bin/python3");
    std::string expected = result.output;
    // print adds a line end, which is stripped (with any carriage return) before the comparison.
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) {
      expected.pop_back();
    }
    EXPECT_EQ(ComputeFoundation(c.type, c.protocol, c.relay_protocol,
                                rtc::SocketAddress(c.ip, 1234)),
              expected)
        << text;
  }
}

TEST_F(PortTest, AddAddressBuildsTheCandidate) {
  // With this preference and type preference 126, the priority checked below works out to
  // 2113929216 | 335360 | 255 = 2114264831.
  network_.set_preference(5);
  port_->SignalCandidateReady.connect(static_cast<PortTest*>(this), &PortTest::OnCandidateReady);
  port_->SignalPortComplete.connect(static_cast<PortTest*>(this), &PortTest::OnPortComplete);
  const std::vector<Candidate>& ready = ready_;
  const rtc::SocketAddress address("192.168.1.7", 5000);
  port_->AddAddress(address, address, rtc::SocketAddress(), "udp", "", "", LOCAL_PORT_TYPE, 126, 0,
                    "", false);
  // Only this second call passes true as its last argument, and SignalPortComplete fires exactly
  // once.
  port_->AddAddress(address, address, rtc::SocketAddress(), "udp", "", "", STUN_PORT_TYPE, 100, 0,
                    "stun:x", true);
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(complete_, 1);
  const Candidate& c = ready[0];
  EXPECT_EQ(c.username(), kUfrag);
  EXPECT_EQ(c.password(), kLocalPassword);
  EXPECT_EQ(c.component(), 1);
  EXPECT_EQ(c.network_cost(), 0);
  EXPECT_EQ(c.id().size(), 8u);
  // (126 << 24) | (((5 << 8 | 30) + 0) << 8) | (256 - 1)
  EXPECT_EQ(c.priority(), (126u << 24) | (((5u << 8 | 30u) + 0u) << 8) | 255u);
  // The foundation comes from the base address with protocol udp and no relay protocol.
  EXPECT_EQ(c.foundation(), ComputeFoundation("local", "udp", "", address));
  EXPECT_EQ(port_->Candidates().size(), 2u);

  // Candidates already made are rewritten in place: component, ufrag and password all change.
  port_->SetIceParameters(2, "newu", "newpassword-newpassword!");
  for (const Candidate& candidate : port_->Candidates()) {
    EXPECT_EQ(candidate.component(), 2);
    EXPECT_EQ(candidate.username(), "newu");
    EXPECT_EQ(candidate.password(), "newpassword-newpassword!");
  }
}

TEST_F(PortTest, ProtocolNamesAndUsername) {
  ProtocolType proto;
  // Names match regardless of case, so TLS and SslTcp parse while an unknown name fails.
  EXPECT_TRUE(StringToProto("TLS", &proto));
  EXPECT_EQ(proto, PROTO_TLS);
  EXPECT_TRUE(StringToProto("SslTcp", &proto));
  EXPECT_EQ(proto, PROTO_SSLTCP);
  EXPECT_FALSE(StringToProto("quic", &proto));
  EXPECT_STREQ(ProtoToString(PROTO_TCP), "tcp");
  // The remote ufrag comes first, then the port's own: rem:evtj.
  EXPECT_EQ(port_->CreateStunUsername("rem"), "rem:evtj");
  rtc::PacketInfo info;
  port_->CopyPortInformationToPacketInfo(&info);
  EXPECT_EQ(info.protocol, rtc::PacketInfoProtocolType::kUdp);
  // The port's network supplies the packet info's network id.
  EXPECT_TRUE(info.network_id.has_value());
}

// A port without connections dies at its time-out, not a millisecond before.
TEST_F(PortTest, LifetimeEndsExactlyAtTheTimeout) {
  // One millisecond before the delay, counted from fixture construction, the time-out is not yet
  // due; the next millisecond makes it due, and OnDestroyed nulls port_.
  clock_.AdvanceMs(kPortTimeoutDelayMs - 1);
  RunDue(&thread_);
  EXPECT_NE(port_, nullptr);
  clock_.AdvanceMs(1);
  RunDue(&thread_);
  EXPECT_EQ(port_, nullptr);
}

TEST_F(PortTest, LastConnectionGoneRestartsTheTimeoutAndPruneIsImmediate) {
  Candidate remote(1, "udp", remote_, 0, kRemoteUfrag, "pwd", PRFLX_PORT_TYPE, 0, "1");
  port_->AddAddress(rtc::SocketAddress("192.168.1.7", 5000), rtc::SocketAddress("192.168.1.7", 5000),
                    rtc::SocketAddress(), "udp", "", "", LOCAL_PORT_TYPE, 126, 0, "", true);
  Connection* connection = port_->CreateConnection(remote, ORIGIN_MESSAGE);
  // Past the time-out with a live connection, the due time-out finds the connection and leaves the
  // port alone.
  clock_.AdvanceMs(kPortTimeoutDelayMs + 10);
  RunDue(&thread_);
  ASSERT_NE(port_, nullptr);  // kept alive by its connection

  // A second connection to the same address replaces (and destroys) the first.
  Connection* replacement = port_->CreateConnection(remote, ORIGIN_MESSAGE);
  EXPECT_EQ(port_->GetConnection(remote_), replacement);
  EXPECT_NE(replacement, connection);

  replacement->Destroy();  // deleted by a message on the port's thread
  // Dispatching the queued deletion empties connections().
  RunDue(&thread_);
  EXPECT_TRUE(port_->connections().empty());
  // The time-out now counts from when the last connection went, not from construction, so the port
  // still stands one millisecond short of the delay.
  clock_.AdvanceMs(kPortTimeoutDelayMs - 1);
  RunDue(&thread_);
  ASSERT_NE(port_, nullptr);
  clock_.AdvanceMs(1);
  RunDue(&thread_);
  EXPECT_EQ(port_, nullptr);

  // A port kept alive until pruned survives its time-out; Prune ends it now.
  port_ = MakePort();
  Watch(port_);
  port_->KeepAliveUntilPruned();
  // Twice the delay passes without effect.
  clock_.AdvanceMs(kPortTimeoutDelayMs * 2);
  RunDue(&thread_);
  ASSERT_NE(port_, nullptr);
  // The port ends as soon as the queued messages run, without any further clock advance.
  port_->Prune();
  RunDue(&thread_);
  EXPECT_EQ(port_, nullptr);
}

TEST_F(PortTest, NetworkCostChangeRewritesCandidatesAndNotifiesConnections) {
  Candidate remote(1, "udp", remote_, 0, kRemoteUfrag, "pwd", PRFLX_PORT_TYPE, 0, "1");
  port_->AddAddress(rtc::SocketAddress("192.168.1.7", 5000), rtc::SocketAddress("192.168.1.7", 5000),
                    rtc::SocketAddress(), "udp", "", "", LOCAL_PORT_TYPE, 126, 0, "", true);
  Connection* connection = port_->CreateConnection(remote, ORIGIN_MESSAGE);
  connection->SignalStateChanged.connect(static_cast<PortTest*>(this), &PortTest::OnStateChanged);
  // Switching the adapter to cellular raises the port's cost to 900, rewrites it into existing
  // candidates, and makes each connection report the change through SignalStateChanged with reason
  // UpdateNetworkCost.
  network_.set_type(rtc::ADAPTER_TYPE_CELLULAR);
  EXPECT_EQ(port_->network_cost(), 900);
  EXPECT_EQ(port_->Candidates()[0].network_cost(), 900);
  EXPECT_EQ(reasons_, std::vector<std::string>{"UpdateNetworkCost"});
}

class DeferredMdnsResponder : public rtc::MdnsResponderInterface,
                              public rtc::MdnsResponderProvider {
 public:
  // Holds each name request as a closure instead of answering it, so the test decides when, and
  // whether, the name arrives; every address gets the same name.
  void CreateNameForAddress(const rtc::IPAddress& addr, NameCreatedCallback callback) override {
    pending.push_back([addr, callback] { callback(addr, "1f2e3d4c.local"); });
  }
  void RemoveNameForAddress(const rtc::IPAddress&, NameRemovedCallback) override {}
  // Serves as its own provider; the const_cast is needed because the interface method is const.
  rtc::MdnsResponderInterface* GetMdnsResponder() const override {
    return const_cast<DeferredMdnsResponder*>(this);
  }
  // Callbacks in request order, each holding copies of the address and the callback.
  std::vector<std::function<void()>> pending;
};

// A host candidate waits for its mDNS name and then shows only the name; a
// port deleted before the name arrives is not touched by the late answer.
TEST_F(PortTest, HostCandidateWaitsForItsMdnsName) {
  DeferredMdnsResponder responder;
  // The network now hands out this responder, which host candidates ask for their names.
  network_.set_mdns_responder_provider(&responder);
  port_->SignalCandidateReady.connect(static_cast<PortTest*>(this), &PortTest::OnCandidateReady);
  const rtc::SocketAddress address("192.168.1.7", 5000);
  // A related address is given here, yet the candidate signaled below has a nil one.
  port_->AddAddress(address, address, rtc::SocketAddress("192.168.1.7", 1), "udp", "", "",
                    LOCAL_PORT_TYPE, 126, 0, "", true);
  // Nothing is signaled until the name arrives.
  EXPECT_TRUE(ready_.empty());
  EXPECT_EQ(port_->mdns_name_registration_status(), Port::kInProgress);
  ASSERT_EQ(responder.pending.size(), 1u);
  // Delivering the name releases the candidate, whose hostname is the mDNS name while the IP and
  // port stay in its address.
  responder.pending[0]();
  ASSERT_EQ(ready_.size(), 1u);
  EXPECT_EQ(ready_[0].address().hostname(), "1f2e3d4c.local");
  EXPECT_EQ(ready_[0].address().port(), 5000);
  EXPECT_EQ(ready_[0].address().ipaddr(), address.ipaddr());
  EXPECT_TRUE(ready_[0].related_address().IsNil());
  EXPECT_EQ(port_->mdns_name_registration_status(), Port::kCompleted);

  // Server-reflexive candidates are never obfuscated.
  port_->AddAddress(address, address, rtc::SocketAddress(), "udp", "", "", STUN_PORT_TYPE, 100, 0,
                    "", true);
  // The STUN candidate is signaled at once, and the responder gets no new request for it.
  EXPECT_EQ(ready_.size(), 2u);

  // A second host candidate queues a second name request, which is left pending.
  port_->AddAddress(address, address, rtc::SocketAddress(), "udp", "", "", LOCAL_PORT_TYPE, 126, 0,
                    "", true);
  ASSERT_EQ(responder.pending.size(), 2u);
  // The port is deleted while its name request is still pending; running the late callback
  // afterwards must signal no candidate.
  delete port_;
  port_ = nullptr;
  responder.pending[1]();
  EXPECT_EQ(ready_.size(), 2u);
  // Detaches the responder, a local that dies at the end of the test, from the fixture's network.
  network_.set_mdns_responder_provider(nullptr);
}

// ---------------------------------------------------------------------------
// ICMP probing

TEST(IcmpReplyWindowTest, LossAndEviction) {
  // Expected is newest minus oldest plus one, 4 - 1 + 1 = 4; with three of them received, 1 of 4
  // is lost, which is 25%.
  IcmpReplyWindow window;
  for (uint16_t seq : {1, 2, 4}) window.Insert(seq);
  EXPECT_EQ(window.expected(), 4);
  EXPECT_FLOAT_EQ(window.LossPercent(), 25.0f);

  // 100 ahead of the oldest stays; 101 ahead evicts it.
  IcmpReplyWindow span;
  span.Insert(10);
  span.Insert(110);
  EXPECT_EQ(span.size(), 2u);
  EXPECT_EQ(span.oldest(), 10);
  // 111 is 101 above the oldest entry, so 10 is evicted and 110 becomes the oldest.
  span.Insert(111);
  EXPECT_EQ(span.size(), 2u);
  EXPECT_EQ(span.oldest(), 110);

  // Across the wrap of the 16-bit counter.
  IcmpReplyWindow wrap;
  // Sequence numbers compare modulo 2^16, so 65534 through 1 are four consecutive numbers and
  // nothing is lost.
  for (uint16_t seq : {65534, 65535, 0, 1}) wrap.Insert(seq);
  EXPECT_EQ(wrap.oldest(), 65534);
  EXPECT_EQ(wrap.newest(), 1);
  EXPECT_EQ(wrap.expected(), 4);
  EXPECT_FLOAT_EQ(wrap.LossPercent(), 0.0f);

  // 1 counts as newer than 65535 across the wrap.
  EXPECT_TRUE(IcmpReplyWindow::IsNewer(1, 65535));
  EXPECT_TRUE(IcmpReplyWindow::IsNewer(40000, 7232));   // exactly 32768, a > b
  // At exactly half the range the raw values decide, so the reverse order is not newer.
  EXPECT_FALSE(IcmpReplyWindow::IsNewer(7232, 40000));
}

// Numbers a peer chooses freely never grow the window beyond its span.
TEST(IcmpReplyWindowTest, ArbitrarySequenceNumbersStayBounded) {
  IcmpReplyWindow window;
  // A fixed seed makes the same pseudo-random sequence on every run.
  uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245u + 12345u;
    // The upper 16 bits of the state become the sequence number.
    window.Insert(static_cast<uint16_t>(state >> 16));
    // After every insert, the entry count and the newest-to-oldest distance, taken with 16-bit
    // wrap, must both stay within the span.
    ASSERT_LE(window.size(), kIcmpWindowSpan + 1u);
    ASSERT_LE(static_cast<uint16_t>(window.newest() - window.oldest()), kIcmpWindowSpan);
    ASSERT_GE(window.LossPercent(), 0.0f);
    ASSERT_LE(window.LossPercent(), 100.0f);
  }
}

// Builds a minimal 16-byte ICMP echo packet: byte 0 is the type (0, an echo reply, by default; 8
// is an echo request), bytes 6-7 hold the sequence high byte first, and bytes 8-15 hold the send
// time in microseconds low byte first. All other bytes stay zero; sequence 0x0102, for example,
// puts 0x01 at byte 6 and 0x02 at byte 7.
std::string EchoReply(uint16_t sequence, uint64_t send_time_us, uint8_t type = 0) {
  std::string packet(16, '\0');
  packet[0] = static_cast<char>(type);
  packet[6] = static_cast<char>(sequence >> 8);
  packet[7] = static_cast<char>(sequence);
  for (int i = 0; i < 8; ++i) packet[8 + i] = static_cast<char>(send_time_us >> (8 * i));
  return packet;
}

TEST_F(PortTest, IcmpRepliesAreFilteredAndReported) {
  port_->SignalIcmpPing.connect(static_cast<PortTest*>(this), &PortTest::OnIcmpPing);
  const std::vector<IcmpReport>& reports = reports_;
  // A private network: the gateway is the first host of the prefix, even
  // without an ICMP socket (this port has no socket factory).
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // With no socket factory the ICMP socket cannot open, so the start is logged as failed, yet the
  // gateway is still chosen and pinging is marked active.
  port_->PingGateWay();
  EXPECT_EQ(port_->gateway_address(), rtc::IPAddress(0xC0A80101));
  EXPECT_TRUE(log.Contains("Port::PingGateWay() Start Failed:"));
  EXPECT_TRUE(port_->gateway_ping_active());

  // Only replies from this address count; its port is 0.
  const rtc::SocketAddress gateway(rtc::IPAddress(0xC0A80101), 0);
  // Every send time is an offset from now_us, which is also passed as the receive time, so the
  // round trip is exactly the offset: 5000 us gives 5.0 ms.
  const int64_t now_us = clock_.NowMicros();
  struct Case {
    const char* name;
    std::string packet;
    rtc::SocketAddress from;
    bool reported;
  };
  // Rejected, in order: one byte short of 16, type 8, a round trip over a minute, a send time
  // after the receive time, and a sender other than the gateway. Sequences 1, 2 and 4 are
  // accepted, leaving 3 missing.
  const Case cases[] = {
      {"short", EchoReply(1, now_us - 5000).substr(0, 15), gateway, false},
      {"not a reply", EchoReply(1, now_us - 5000, 8), gateway, false},
      {"rtt 61 s", EchoReply(1, now_us - 61000000), gateway, false},
      {"from the future", EchoReply(1, now_us + 1000), gateway, false},
      {"third address", EchoReply(1, now_us - 5000), rtc::SocketAddress("192.168.1.99", 0), false},
      {"gateway 1", EchoReply(1, now_us - 5000), gateway, true},
      {"gateway 2", EchoReply(2, now_us - 5000), gateway, true},
      {"gateway 4", EchoReply(4, now_us - 2500), gateway, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = reports.size();
    const size_t window_before = port_->gateway_window().size();
    port_->OnICMPReadPacket(nullptr, c.packet.data(), c.packet.size(), c.from, now_us);
    EXPECT_EQ(reports.size(), before + (c.reported ? 1 : 0));
    if (!c.reported) {
      // A rejected packet must not enter the reply window either.
      EXPECT_EQ(port_->gateway_window().size(), window_before);
    }
  }
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_TRUE(reports[0].from_gateway);
  EXPECT_FLOAT_EQ(reports[0].rtt, 5.0f);
  // After 1 and 2 nothing is missing; after 4, one of four expected numbers is missing, which is
  // 25%.
  EXPECT_FLOAT_EQ(reports[1].loss, 0.0f);
  EXPECT_FLOAT_EQ(reports[2].rtt, 2.5f);
  EXPECT_FLOAT_EQ(reports[2].loss, 25.0f);

  // The 10 s time-out stops pinging for good; a late reply still counts.
  rtc::Message timeout;
  // The time-out message is delivered directly rather than by advancing the clock.
  timeout.message_id = Port::MSG_PING_GATEWAY_TIMEOUT;
  port_->OnMessage(&timeout);
  EXPECT_FALSE(port_->gateway_ping_active());
  EXPECT_FALSE(port_->gateway_reply_pending());
  // The arithmetic leaves a send time 1000 us before now_us, a 1 ms round trip, so the reply is
  // valid and still counts after the time-out.
  const std::string late = EchoReply(5, now_us - 11000000 + 11000000 - 1000);
  port_->OnICMPReadPacket(nullptr, late.data(), late.size(), gateway, now_us);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_TRUE(port_->gateway_window().Contains(5));
  // Once timed out, a new PingGateWay does not restart pinging.
  port_->PingGateWay();
  EXPECT_FALSE(port_->gateway_ping_active());
}

TEST_F(PortTest, DefaultGatewayWinsOverTheGuess) {
  // A gateway set on the network replaces the first-host guess that the previous test checks.
  network_.set_gateway(rtc::IPAddress(0xC0A801FE));  // 192.168.1.254
  test::ScopedLogCapture log(rtc::LS_INFO);
  port_->PingGateWay();
  EXPECT_EQ(port_->gateway_address(), rtc::IPAddress(0xC0A801FE));
  EXPECT_TRUE(log.Contains("Use Default Gateway"));
}

TEST_F(PortTest, PublicNetworkGetsNoGateway) {
  rtc::Network public_network("eth1", "test", rtc::IPAddress(0xCB007100), 24,
                              rtc::IPAddress(0xCB007107), rtc::ADAPTER_TYPE_ETHERNET);
  public_network.AddIP(rtc::IPAddress(0xCB007107));  // 203.0.113.7
  // A port on the stack with its own network, so the fixture's port_ is not involved.
  RecordingPort port(&thread_, &public_network, kUfrag, kLocalPassword);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  port.PingGateWay();
  EXPECT_TRUE(port.gateway_address().IsNil());
  EXPECT_TRUE(log.Contains("Port::PingGateWay() Start Failed:"));
}

}  // namespace
}  // namespace rtcmedia
