// The TURN port against a small TURN server scripted by each test on a real
// UDP socket of 127.0.0.1: the test reads every request the port sends and
// answers it (challenges, 300, 437, 438, missing attributes, lifetimes), so
// the port runs its real socket and thread code.
#include "p2p/base/turn_port.h"

#include <algorithm>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/connection.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/field_trial.h"
#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/scripted_udp_server.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"

namespace rtcmedia {
namespace {

// Drives the TURN port's state machine step by step against ScriptedTurnServer. That server reads
// each datagram the port sends to a real loopback UDP socket, and the test answers with hand-built
// STUN messages signed with LongTermKey. TurnPortScriptedTest owns a network thread: the port is
// made, started, queried and deleted only through Invoke (OnNetwork), while PortEvents records the
// port's signals there for the test thread to poll. A test typically calls CreatePort, StartPort,
// then CompleteAllocation or its own exchange, and must read each expected request in the order
// the port sends it. When tshark and Python are installed, the wire format and integrity are also
// checked from outside.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "wonderland";
constexpr char kRealm[] = "norvane.test";
// Upper bound for each wait on the server socket or a port event.
constexpr int kWaitMs = 10000;

// Writes the full STUN encoding, attributes included, as a byte string ready for the socket.
std::string Serialize(const StunMessage& message) {
  rtc::ByteBufferWriter buffer;
  message.Write(&buffer);
  return std::string(buffer.Data(), buffer.Length());
}

// Long-term credential key from user, realm and password. Answers signed with it pass the port's
// check, and the port's authenticated requests validate against it.
std::string LongTermKey() {
  std::string key;
  ComputeStunCredentialHash(kUser, kRealm, kPassword, &key);
  return key;
}

// One UDP socket on 127.0.0.1 that the test reads and answers by hand.
class ScriptedTurnServer {
 public:
  bool ok() const { return socket_.ok(); }
  // The port sends to this address; its port is whatever the scripted socket was bound to.
  rtc::SocketAddress address() const { return rtc::SocketAddress("127.0.0.1", socket_.port()); }
  // The source of the last datagram read.
  rtc::SocketAddress client() const {
    return rtc::SocketAddress("127.0.0.1", socket_.last_sender_port());
  }
  // Every datagram read so far, in order.
  const std::vector<std::string>& received() const { return socket_.received(); }

  // The next datagram, or "" when none came within `timeout_ms`.
  std::string Receive(int timeout_ms = kWaitMs) { return socket_.Receive(timeout_ms); }

  // The next STUN message of a transaction not seen before; null when none
  // came within `timeout_ms` or it does not parse. A port retransmits a
  // request the script has not answered yet, and on a loaded machine the
  // script answers late: a retransmission is the same request again, never
  // the next step of the exchange.
  std::unique_ptr<TurnMessage> ReceiveMessage(std::string* raw = nullptr,
                                              int timeout_ms = kWaitMs) {
    // One deadline for the whole call, so skipped retransmissions never stretch the wait past
    // timeout_ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      const int left_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - std::chrono::steady_clock::now())
                                               .count());
      // Clamped at 0 once the deadline has passed.
      const std::string bytes = Receive(std::max(left_ms, 0));
      // raw always ends as the last datagram read, which is the returned message's bytes whenever
      // a message is returned.
      if (raw != nullptr) *raw = bytes;
      if (bytes.empty()) return nullptr;
      auto message = std::make_unique<TurnMessage>();
      rtc::ByteBufferReader reader(bytes.data(), bytes.size());
      // A datagram that is not STUN, such as ChannelData, ends the call with null; it is not
      // skipped.
      if (!message->Read(&reader)) return nullptr;
      // insert reports false for an ID already seen, so a retransmission is dropped and the loop
      // reads again.
      if (seen_transactions_.insert(message->transaction_id()).second) return message;
    }
  }

  // Always goes to the port that sent last, so after the port moves to a new socket the answers
  // follow it.
  void Send(const std::string& bytes) { socket_.SendTo(socket_.last_sender_port(), bytes); }

  // Answers `request` with a message of `type`, filled by `fill`, integrity
  // keyed with `key` when it is not empty.
  void Answer(const StunMessage& request, int type,
              const std::function<void(TurnMessage*)>& fill, const std::string& key) {
    TurnMessage response;
    response.SetType(type);
    // Same transaction ID, so the port matches this answer to its pending request.
    response.SetTransactionID(request.transaction_id());
    if (fill) fill(&response);
    if (!key.empty()) response.AddMessageIntegrity(key);
    Send(Serialize(response));
  }

  void AnswerError(const StunMessage& request, int code, bool realm, bool nonce,
                   const std::string& nonce_value = "nonce-1") {
    // OR-ing 0x110 sets the STUN error-response class on the request's method: an allocate
    // request, 0x0003, becomes 0x0113. No integrity is added, since key is empty.
    Answer(request, request.type() | 0x110,
           [&](TurnMessage* m) {
             m->AddAttribute(std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, code,
                                                                      "Scripted"));
             if (realm) m->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_REALM, kRealm));
             if (nonce) {
               m->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_NONCE, nonce_value));
             }
           },
           "");
  }

  // Answers an allocate request with the three attributes of a success.
  void AnswerAllocateSuccess(const StunMessage& request, int lifetime, uint16_t relayed_port) {
    // The mapped address is the port's socket as the server saw it; the relayed address is any
    // loopback port the test names.
    Answer(request, TURN_ALLOCATE_RESPONSE,
           [&](TurnMessage* m) {
             m->AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS,
                                                                       client()));
             m->AddAttribute(std::make_unique<StunXorAddressAttribute>(
                 STUN_ATTR_XOR_RELAYED_ADDRESS, rtc::SocketAddress("127.0.0.1", relayed_port)));
             m->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_TURN_LIFETIME,
                                                                   static_cast<uint32_t>(lifetime)));
           },
           LongTermKey());
  }

  // 401 for the first allocate, success for the authenticated one; returns
  // whether both came as expected.
  bool CompleteAllocation(int lifetime = 600, uint16_t relayed_port = 50000) {
    // Both steps read only new transactions, so a late retransmission of the first allocate cannot
    // be taken for the second.
    std::unique_ptr<TurnMessage> first = ReceiveMessage();
    if (first == nullptr || first->type() != TURN_ALLOCATE_REQUEST) return false;
    AnswerError(*first, 401, true, true);
    std::string raw;
    std::unique_ptr<TurnMessage> second = ReceiveMessage(&raw);
    if (second == nullptr || second->type() != TURN_ALLOCATE_REQUEST) return false;
    // Checked on the raw bytes: a second allocate keyed with anything but LongTermKey makes the
    // call return false before any success is sent.
    if (!StunMessage::ValidateMessageIntegrity(raw.data(), raw.size(), LongTermKey())) return false;
    AnswerAllocateSuccess(*second, lifetime, relayed_port);
    return true;
  }

 private:
  test::ScriptedUdpServer socket_;
  // IDs already returned by ReceiveMessage; they persist across the cases a test runs on the same
  // fixture.
  std::set<std::string> seen_transactions_;
};

// Runs what the network thread has queued so far (posted connection
// deletions among it) before the port goes.
void DrainQueued(rtc::Thread* thread) {
  std::atomic<bool> ran{false};
  // Posted tasks run in order, so the flag is set only after everything queued before it.
  thread->PostTask(RTC_FROM_HERE, [&ran] { ran = true; });
  test::WaitUntil([&] { return ran.load(); }, 10000);
}

// Signals of one port, recorded from the network thread.
class PortEvents : public sigslot::has_slots<> {
 public:
  void OnCandidate(Port*, const Candidate& c) {
    std::lock_guard<std::mutex> lock(mutex);
    candidates.push_back(c);
  }
  void OnCandidateError(Port*, const IceCandidateErrorEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(e);
  }
  // Counted without the mutex; these two are atomics.
  void OnPortError(Port*) { ++port_errors; }
  void OnRelayClosed(TurnPort*) { ++relay_closed; }
  void OnRefreshResult(TurnPort*, int code) { refresh_results.push_back(code); }
  void OnPermissionResult(TurnPort*, const rtc::SocketAddress&, int code) {
    permission_results.push_back(code);
  }
  void OnPacket(Connection*, const char* data, size_t size, int64_t) {
    std::lock_guard<std::mutex> lock(mutex);
    packets.emplace_back(data, size);
  }
  std::vector<IceCandidateErrorEvent> Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }
  std::vector<Candidate> Candidates() {
    std::lock_guard<std::mutex> lock(mutex);
    return candidates;
  }
  std::vector<std::string> Packets() {
    std::lock_guard<std::mutex> lock(mutex);
    return packets;
  }

  std::mutex mutex;
  std::vector<Candidate> candidates;
  std::vector<IceCandidateErrorEvent> errors;
  std::vector<std::string> packets;
  std::atomic<int> port_errors{0};
  std::atomic<int> relay_closed{0};
  std::vector<int> refresh_results;     // network thread only; read after Invoke
  std::vector<int> permission_results;  // network thread only; read after Invoke
};

class TurnPortScriptedTest : public ::testing::Test {
 protected:
  // The server socket exists with the fixture, before any port, so CreatePort can use its address.
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    thread_ = rtc::Thread::CreateWithSocketServer();
    thread_->Start();
    factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(thread_.get());
    network_ = std::make_unique<rtc::Network>("lo", "loopback", rtc::IPAddress(0x7F000000), 8,
                                              rtc::IPAddress(0x7F000001),
                                              rtc::ADAPTER_TYPE_LOOPBACK);
    network_->AddIP(rtc::IPAddress(0x7F000001));
  }
  void TearDown() override {
    // Drains and deletes; when a test already destroyed the port, port_ is null and the delete
    // does nothing.
    DestroyPort();
    thread_->Stop();
  }

  void CreatePort(const ProtocolAddress& server,
                  const RelayCredentials& credentials = RelayCredentials(kUser, kPassword)) {
    // Created on the network thread and wired to PortEvents there, but not started, so a test can
    // inspect or adjust the port before StartPort sends the first allocate.
    thread_->Invoke<void>(RTC_FROM_HERE, [&] {
      port_ = TurnPort::Create(thread_.get(), factory_.get(), network_.get(), 0, 0, "ufrag",
                               "password", server, credentials, 0, "", {}, {}, nullptr, nullptr);
      port_->KeepAliveUntilPruned();
      port_->SignalCandidateReady.connect(&events_, &PortEvents::OnCandidate);
      port_->SignalCandidateError.connect(&events_, &PortEvents::OnCandidateError);
      port_->SignalPortError.connect(&events_, &PortEvents::OnPortError);
      port_->SignalRelayClosed.connect(&events_, &PortEvents::OnRelayClosed);
      port_->SignalRefreshResult.connect(&events_, &PortEvents::OnRefreshResult);
      port_->SignalPermissionResult.connect(&events_, &PortEvents::OnPermissionResult);
    });
  }
  void StartPort() {
    thread_->Invoke<void>(RTC_FROM_HERE, [&] { port_->PrepareAddress(); });
  }
  void DestroyPort() {
    DrainQueued(thread_.get());
    thread_->Invoke<void>(RTC_FROM_HERE, [&] {
      delete port_;
      port_ = nullptr;
    });
  }
  template <typename F>
  auto OnNetwork(F&& f) {
    // The Invoke type is what f returns, so a value computed on the network thread comes back to
    // the test thread.
    return thread_->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }

  // A connection from the relay candidate to a UDP peer.
  Connection* ConnectTo(const rtc::SocketAddress& peer, const std::string& ufrag = "remote") {
    return OnNetwork([&] {
      // A host UDP candidate at peer. ufrag lets a test vary the remote user fragment for the same
      // address.
      Candidate remote(1, "udp", peer, 100, ufrag, "pw", LOCAL_PORT_TYPE, 0, "1");
      Connection* c = port_->CreateConnection(remote, ORIGIN_MESSAGE);
      if (c != nullptr) c->SignalPacketReceived.connect(&events_, &PortEvents::OnPacket);
      return c;
    });
  }

  void CheckWireWithTshark(const std::string& authenticated_allocate) {
    const std::string tshark = test::FindTool("tshark");
    if (tshark.empty()) {
      // The rest of the test still runs without it.
      fprintf(stderr, "tshark is not installed (scripts/install-deps.sh): wire check skipped\n");
      return;
    }
    test::TempDir dir("turn_wire");
    const uint16_t server_port = server_.address().port();
    // Every datagram the server read becomes a UDP frame from the port's last client port to the
    // server port.
    const std::string pcap = dir.WriteFile(
        "turn.pcap", test::MakeUdpPcap(server_.received(), server_.client().port(), server_port));
    // The filter keeps the server's traffic and decodes it as STUN; the listed fields are read
    // from each frame.
    const std::vector<test::TsharkFrame> frames = test::DecodeWithTshark(
        tshark, pcap, "udp.port==" + std::to_string(server_port) + ",stun",
        {"stun.type", "stun.channel", "stun.length", "data", "stun.att.hmac"});
    std::vector<std::string> types;
    for (const test::TsharkFrame& f : frames) {
      // ChannelData frames have no stun.type, so they are listed by their channel number instead.
      types.push_back(f.Value("stun.type").empty() ? "channel " + f.Value("stun.channel")
                                                   : f.Value("stun.type"));
    }
    // The server read, in order: two allocates, CreatePermission, the non-payload Send indication,
    // ChannelBind, the "hello" Send indication, then the ChannelData frame. The server's own
    // answers are not in received().
    const std::vector<std::string> expected = {"0x0003", "0x0003", "0x0008", "0x0016",
                                               "0x0009", "0x0016", "channel 0x4000"};
    ASSERT_EQ(types, expected);
    // The ChannelData length field counts only the 5 payload bytes.
    EXPECT_EQ(frames[6].Value("stun.length"), "5");
    EXPECT_EQ(frames[6].Value("data"), "6d65646961");  // "media"
    // Integrity of the second allocate, recomputed independently.
    const std::string message = dir.WriteFile("allocate.bin", authenticated_allocate);
    // The script skips the 20-byte header and walks the attributes until MESSAGE-INTEGRITY
    // (0x0008); each attribute is 4 bytes of type and length plus its value padded to 4, so a
    // length of 5 advances by 4 + 8 = 12. It then sets the header length to end just after the
    // 24-byte integrity attribute and signs what precedes it with HMAC-SHA1, keyed by MD5 of
    // user:realm:password.
    const std::string script = dir.WriteFile("long_term_integrity.py", R"(import hashlib, hmac, struct, sys
m = open(sys.argv[1], "rb").read()
i = 20
while struct.unpack("!H", m[i:i + 2])[0] != 0x0008:
    i += 4 + ((struct.unpack("!H", m[i + 2:i + 4])[0] + 3) & ~3)
header = m[:2] + struct.pack("!H", i - 20 + 24) + m[4:i]
key = hashlib.md5(b"alice:norvane.test:wonderland").digest()
print(hmac.new(key, header, hashlib.sha1).hexdigest())
)");
    const test::CommandResult hmac = test::RunCommand("/usr/bin/python3 " + test::ShellQuoted(script) +
                                                      " " + test::ShellQuoted(message) + " 2>&1");
    ASSERT_EQ(hmac.exit_status, 0) << hmac.output;
    // tshark prints the HMAC as colon-separated hex; the colons are removed so it can be compared
    // with the script's 40 hex digits.
    std::string expected_hmac = frames[1].Value("stun.att.hmac");
    expected_hmac.erase(std::remove(expected_hmac.begin(), expected_hmac.end(), ':'),
                        expected_hmac.end());
    // substr drops the line end that print adds.
    EXPECT_EQ(hmac.output.substr(0, 40), expected_hmac);
  }

  // The next message of `type`, skipping retransmissions of unanswered
  // requests.
  std::unique_ptr<TurnMessage> ReceiveOfType(int type, const std::string& skip_id = "") {
    // At most 20 new messages are read; other types and skip_id are discarded, and a timeout or a
    // non-STUN datagram ends the search with null.
    for (int i = 0; i < 20; ++i) {
      std::unique_ptr<TurnMessage> m = server_.ReceiveMessage();
      if (m == nullptr) return nullptr;
      if (m->type() == type && m->transaction_id() != skip_id) return m;
    }
    return nullptr;
  }

  bool WaitForError(int code) {
    return test::WaitUntil(
        [&] {
          for (const auto& e : events_.Errors()) {
            // Satisfied only once the port error has also arrived, so callers can then count both.
            if (e.error_code == code) return events_.port_errors.load() > 0;
          }
          return false;
        },
        kWaitMs);
  }

  ScriptedTurnServer server_;
  PortEvents events_;
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory_;
  std::unique_ptr<rtc::Network> network_;
  TurnPort* port_ = nullptr;
};

TEST_F(TurnPortScriptedTest, UrlsAndDefaultServerPort) {
  // Server port 0 is replaced by the default TURN port, and the server is recorded as attempted
  // under that port.
  CreatePort(ProtocolAddress(rtc::SocketAddress("127.0.0.1", 0), PROTO_UDP));
  StartPort();
  OnNetwork([&] {
    EXPECT_EQ(port_->server_address().address.port(), kTurnDefaultServerPort);
    EXPECT_EQ(port_->attempted_servers().count(rtc::SocketAddress("127.0.0.1", 3478)), 1u);
    EXPECT_EQ(port_->MakeServerUrl(false), "turn:127.0.0.1:3478?transport=udp");
  });
  DestroyPort();
  // Never started: MakeServerUrl(true) reads the configured address, and TLS is written as turns
  // with transport=tcp.
  CreatePort(ProtocolAddress(rtc::SocketAddress("turn.example.net", 5349), PROTO_TLS));
  OnNetwork([&] {
    EXPECT_EQ(port_->MakeServerUrl(true), "turns:turn.example.net:5349?transport=tcp");
  });
}

// Each configuration ends with one candidate error of the table and one
// port error.
TEST_F(TurnPortScriptedTest, FailuresBeforeAnySocket) {
  struct Case {
    ProtocolAddress server;
    RelayCredentials credentials;
    int code;
    std::string reason;
  };
  // Each case fails before an allocate can go out: empty credentials, a protocol the port makes no
  // client socket for, and an IPv6 server for the IPv4-only loopback network.
  const Case cases[] = {
      {ProtocolAddress(server_.address(), PROTO_UDP), RelayCredentials("", ""), 401,
       "Missing TURN server credentials."},
      {ProtocolAddress(server_.address(), PROTO_SSLTCP), RelayCredentials(kUser, kPassword), 600,
       "Failed to create TURN client socket."},
      {ProtocolAddress(rtc::SocketAddress("::1", 3478), PROTO_UDP),
       RelayCredentials(kUser, kPassword), 600, "IP address family does not match."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Cleared each round, since WaitForError and the size check must see only this case's events.
    events_.errors.clear();
    events_.port_errors = 0;
    CreatePort(c.server, c.credentials);
    StartPort();
    ASSERT_TRUE(WaitForError(c.code));
    EXPECT_EQ(events_.Errors().size(), 1u);
    EXPECT_EQ(events_.Errors()[0].error_text, c.reason);
    DestroyPort();
  }
}

// 401 then an authenticated allocate; the relay candidate; permission,
// channel bind before the first ChannelData; the receive paths' length
// rules; one release on destruction.
TEST_F(TurnPortScriptedTest, AllocatesBindsAndRelays) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
  StartPort();

  std::unique_ptr<TurnMessage> first = server_.ReceiveMessage();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type(), TURN_ALLOCATE_REQUEST);
  // The first allocate is unauthenticated: no USERNAME and no integrity, only the requested
  // transport.
  EXPECT_EQ(first->GetAttribute(STUN_ATTR_USERNAME), nullptr);
  EXPECT_EQ(first->GetAttribute(STUN_ATTR_MESSAGE_INTEGRITY), nullptr);
  ASSERT_NE(first->GetUInt32(STUN_ATTR_REQUESTED_TRANSPORT), nullptr);
  // REQUESTED-TRANSPORT holds the protocol number in its top byte; 0x11 is 17, UDP.
  EXPECT_EQ(first->GetUInt32(STUN_ATTR_REQUESTED_TRANSPORT)->value(), 0x11000000u);
  server_.AnswerError(*first, 401, true, true);

  std::string raw;
  std::unique_ptr<TurnMessage> second = server_.ReceiveMessage(&raw);
  ASSERT_NE(second, nullptr);
  // The retry carries the user and repeats the realm and nonce from the 401.
  ASSERT_NE(second->GetByteString(STUN_ATTR_USERNAME), nullptr);
  EXPECT_EQ(second->GetByteString(STUN_ATTR_USERNAME)->GetString(), kUser);
  EXPECT_EQ(second->GetByteString(STUN_ATTR_REALM)->GetString(), kRealm);
  EXPECT_EQ(second->GetByteString(STUN_ATTR_NONCE)->GetString(), "nonce-1");
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(raw.data(), raw.size(), LongTermKey()));
  server_.AnswerAllocateSuccess(*second, 600, 50000);

  ASSERT_TRUE(test::WaitUntil([&] { return !events_.Candidates().empty(); }, kWaitMs));
  const Candidate relay = events_.Candidates()[0];
  EXPECT_EQ(relay.type(), RELAY_PORT_TYPE);
  EXPECT_EQ(relay.address(), rtc::SocketAddress("127.0.0.1", 50000));
  // The related address is the mapped one: the port's socket as the server saw it.
  EXPECT_EQ(relay.related_address(), server_.client());
  EXPECT_EQ(relay.relay_protocol(), "udp");
  EXPECT_EQ(relay.url(), "turn:127.0.0.1:" + std::to_string(server_.address().port()) +
                             "?transport=udp");
  // With a 600 s lifetime the refresh is planned 60 s early: 540000 ms.
  EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("Scheduled refresh in 540000ms."); },
                              kWaitMs));

  // A new peer: a permission at once, channel 0x4000.
  const rtc::SocketAddress peer("127.0.0.1", 40000);
  Connection* connection = ConnectTo(peer);
  ASSERT_NE(connection, nullptr);
  // A new peer gets a CreatePermission as soon as the connection is made, carrying the peer in
  // XOR-PEER-ADDRESS.
  std::unique_ptr<TurnMessage> permission = server_.ReceiveMessage();
  ASSERT_NE(permission, nullptr);
  EXPECT_EQ(permission->type(), 0x0008);
  EXPECT_EQ(permission->GetAddress(STUN_ATTR_XOR_PEER_ADDRESS)->GetAddress(), peer);
  // 0x0108 is the CreatePermission success; the wait below looks for the port logging it.
  server_.Answer(*permission, 0x0108, nullptr, LongTermKey());
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("succeeded"); }, kWaitMs));

  // A non-payload send stays a Send indication without binding.
  OnNetwork([&] {
    // With payload false, the data goes as a Send indication and no ChannelBind follows.
    return port_->SendTo("check", 5, peer, rtc::PacketOptions(), /*payload=*/false);
  });
  std::unique_ptr<TurnMessage> check = server_.ReceiveMessage();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->type(), 0x0016);

  // The first payload: ChannelBind first, then the Send indication.
  EXPECT_EQ(OnNetwork([&] { return connection->Send("hello", 5, rtc::PacketOptions()); }), 5);
  // The first payload sends the bind before the indication carrying it. The channel number sits in
  // the top 16 bits of the attribute, so 0x4000 reads as 0x40000000.
  std::unique_ptr<TurnMessage> bind = server_.ReceiveMessage();
  ASSERT_NE(bind, nullptr);
  EXPECT_EQ(bind->type(), 0x0009);
  EXPECT_EQ(bind->GetUInt32(STUN_ATTR_CHANNEL_NUMBER)->value(), 0x40000000u);
  std::unique_ptr<TurnMessage> indication = server_.ReceiveMessage();
  ASSERT_NE(indication, nullptr);
  EXPECT_EQ(indication->type(), 0x0016);
  EXPECT_EQ(indication->GetByteString(STUN_ATTR_DATA)->GetString(), "hello");
  // Answered only after both were read; until the entry is bound, payload keeps going as
  // indications.
  server_.Answer(*bind, 0x0109, nullptr, LongTermKey());
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        // Polled on the network thread, which owns the entry.
        return OnNetwork([&] {
          return port_->FindEntryByAddress(peer)->state() == TURNENTRY_STATE_BOUND;
        });
      },
      kWaitMs));

  // Bound: ChannelData with the entry's number, 4 bytes of overhead.
  EXPECT_EQ(OnNetwork([&] { return connection->Send("media", 5, rtc::PacketOptions()); }), 5);
  const std::string frame = server_.Receive();
  ASSERT_EQ(frame.size(), 9u);
  // Header bytes: channel 0x4000, then length 0x0005.
  EXPECT_EQ(frame.substr(0, 4), std::string("\x40\x00\x00\x05", 4));
  EXPECT_EQ(frame.substr(4), "media");

  // ChannelData of 4 + 100 bytes announcing 120 is dropped; announcing 90
  // delivers 90 bytes; an unknown channel is dropped.
  std::string body(100, 'x');
  // 0x78 is 120, more than the 100 bytes that follow; 0x5A is 90, fewer, and the 10 extra bytes
  // are ignored; 0x4001 is 16385, a channel that no entry has.
  std::string too_long = std::string("\x40\x00\x00\x78", 4) + body;
  std::string shorter = std::string("\x40\x00\x00\x5A", 4) + body;
  std::string unknown = std::string("\x40\x01\x00\x05", 4) + "abcde";
  // The two bad frames go first, so the first delivered packet must be the 90-byte one.
  server_.Send(too_long);
  server_.Send(unknown);
  server_.Send(shorter);
  ASSERT_TRUE(test::WaitUntil([&] { return !events_.Packets().empty(); }, kWaitMs));
  EXPECT_EQ(events_.Packets()[0], std::string(90, 'x'));
  EXPECT_TRUE(log.Contains("incorrect length, len: 120"));
  EXPECT_TRUE(log.Contains("for invalid channel, channel_id: 16385"));

  // tshark decodes what reached the server: the request sequence, the
  // ChannelData frame; Python's HMAC recomputes the long-term integrity.
  CheckWireWithTshark(raw);

  // A Data indication from an IP without entry is still delivered, with a
  // warning; one from the peer reaches the connection.
  TurnMessage data;
  // 0x0017 is a Data indication; it carries no integrity and any 12-byte transaction ID.
  data.SetType(0x0017);
  data.SetTransactionID("abcdefghijkl");
  data.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_PEER_ADDRESS, peer));
  data.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_DATA, "indicated"));
  server_.Send(Serialize(data));
  // Delivered to the connection, because the peer has an entry.
  ASSERT_TRUE(test::WaitUntil([&] { return events_.Packets().size() == 2; }, kWaitMs));
  EXPECT_EQ(events_.Packets()[1], "indicated");
  TurnMessage stray;
  stray.SetType(0x0017);
  stray.SetTransactionID("bcdefghijklm");
  stray.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_PEER_ADDRESS, rtc::SocketAddress("127.0.0.9", 1000)));
  stray.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_DATA, "stray"));
  // From an address with no entry; the test only waits for the warning.
  server_.Send(Serialize(stray));
  EXPECT_TRUE(test::WaitUntil(
      [&] { return log.Contains("Received TURN data indication with unknown peer address"); },
      kWaitMs));

  // Destroying the port releases the allocation; reads of 500 ms each collect what it sent until
  // the socket falls quiet.
  DestroyPort();
  // Exactly one Refresh with LIFETIME 0 releases the allocation.
  int releases = 0;
  while (std::unique_ptr<TurnMessage> m = server_.ReceiveMessage(nullptr, 500)) {
    if (m->type() == TURN_REFRESH_REQUEST) {
      ++releases;
      ASSERT_NE(m->GetUInt32(STUN_ATTR_TURN_LIFETIME), nullptr);
      EXPECT_EQ(m->GetUInt32(STUN_ATTR_TURN_LIFETIME)->value(), 0u);
    }
  }
  EXPECT_EQ(releases, 1);
}

// Answers that end the allocation: a second 401, a 401 without realm or
// nonce, a success without one of its three attributes, redirections that
// are refused, a plain error.
TEST_F(TurnPortScriptedTest, AllocationErrorsEndGathering) {
  // Named by the server's final answer; each case must end with its code, one candidate error, one
  // port error and no candidate.
  enum Answer {
    kSecond401,
    k401WithoutRealm,
    k401WithoutNonce,
    kNoMapped,
    kNoRelayed,
    kNoLifetime,
    kRedirectLoopback,
    kRedirectNoAddress,
    kRedirectOtherFamily,
    kForbidden,
  };
  struct Case {
    Answer answer;
    int code;
  };
  const Case cases[] = {{kSecond401, 401},         {k401WithoutRealm, 401},
                        {k401WithoutNonce, 401},   {kNoMapped, 600},
                        {kNoRelayed, 600},         {kNoLifetime, 600},
                        {kRedirectLoopback, 300},  {kRedirectNoAddress, 300},
                        {kRedirectOtherFamily, 300}, {kForbidden, 403}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    events_.errors.clear();
    events_.port_errors = 0;
    CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
    StartPort();
    std::unique_ptr<TurnMessage> first = server_.ReceiveMessage();
    ASSERT_NE(first, nullptr);
    const StunMessage* request = first.get();
    std::unique_ptr<TurnMessage> second;
    // The two realm-less and nonce-less 401s answer the first, unauthenticated allocate. Every
    // other case first challenges and then answers the authenticated retry.
    if (c.answer != k401WithoutRealm && c.answer != k401WithoutNonce) {
      server_.AnswerError(*first, 401, true, true);
      second = server_.ReceiveMessage();
      ASSERT_NE(second, nullptr);
      request = second.get();
    }
    // The port's socket as the server sees it, used for both addresses in a success.
    const rtc::SocketAddress mapped = server_.client();
    // Sends a signed success that lacks the one attribute named by missing.
    auto success_without = [&](int missing) {
      server_.Answer(*request, TURN_ALLOCATE_RESPONSE,
                     [&](TurnMessage* m) {
                       if (missing != STUN_ATTR_XOR_MAPPED_ADDRESS) {
                         m->AddAttribute(std::make_unique<StunXorAddressAttribute>(
                             STUN_ATTR_XOR_MAPPED_ADDRESS, mapped));
                       }
                       if (missing != STUN_ATTR_XOR_RELAYED_ADDRESS) {
                         m->AddAttribute(std::make_unique<StunXorAddressAttribute>(
                             STUN_ATTR_XOR_RELAYED_ADDRESS, mapped));
                       }
                       if (missing != STUN_ATTR_TURN_LIFETIME) {
                         m->AddAttribute(
                             std::make_unique<StunUInt32Attribute>(STUN_ATTR_TURN_LIFETIME, 600));
                       }
                     },
                     LongTermKey());
    };
    // Sends an unsigned 300 with ALTERNATE-SERVER set to alternate, or none when it is null.
    auto redirect_to = [&](const rtc::SocketAddress* alternate) {
      server_.Answer(*request, TURN_ALLOCATE_ERROR_RESPONSE,
                     [&](TurnMessage* m) {
                       m->AddAttribute(std::make_unique<StunErrorCodeAttribute>(
                           STUN_ATTR_ERROR_CODE, 300, "Try Alternate"));
                       if (alternate != nullptr) {
                         m->AddAttribute(std::make_unique<StunAddressAttribute>(
                             STUN_ATTR_ALTERNATE_SERVER, *alternate));
                       }
                     },
                     "");
    };
    // Alternates that still end in 300: a second loopback address, no address at all, and IPv6 for
    // an IPv4 port.
    const rtc::SocketAddress loopback("127.0.0.2", 3478);
    const rtc::SocketAddress v6("2001:db8::1", 3478);
    switch (c.answer) {
      case kSecond401:
        server_.AnswerError(*request, 401, true, true);
        break;
      case k401WithoutRealm:
        server_.AnswerError(*request, 401, false, true);
        break;
      case k401WithoutNonce:
        server_.AnswerError(*request, 401, true, false);
        break;
      case kNoMapped:
        success_without(STUN_ATTR_XOR_MAPPED_ADDRESS);
        break;
      case kNoRelayed:
        success_without(STUN_ATTR_XOR_RELAYED_ADDRESS);
        break;
      case kNoLifetime:
        success_without(STUN_ATTR_TURN_LIFETIME);
        break;
      case kRedirectLoopback:
        redirect_to(&loopback);
        break;
      case kRedirectNoAddress:
        redirect_to(nullptr);
        break;
      case kRedirectOtherFamily:
        redirect_to(&v6);
        break;
      case kForbidden:
        server_.AnswerError(*request, 403, false, false);
        break;
    }
    ASSERT_TRUE(WaitForError(c.code));
    EXPECT_EQ(events_.Errors().size(), 1u);
    EXPECT_EQ(events_.port_errors.load(), 1);
    EXPECT_TRUE(events_.Candidates().empty());
    DestroyPort();
    // Drains what the destroyed port sent, so the next case's first read is its own new allocate.
    while (server_.ReceiveMessage(nullptr, 100) != nullptr) {
    }
  }
}

// Two 437 answers move the port to two fresh sockets; the third gives 437.
TEST_F(TurnPortScriptedTest, AllocationMismatchRetriesTwice) {
  CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
  StartPort();
  std::vector<uint16_t> client_ports;
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<TurnMessage> request = server_.ReceiveMessage();
    ASSERT_NE(request, nullptr);
    // Recorded for each request, since after a 437 the port sends from a new socket.
    client_ports.push_back(server_.client().port());
    // 437 with no realm or nonce, three times in a row.
    server_.AnswerError(*request, 437, false, false);
  }
  ASSERT_TRUE(WaitForError(437));
  EXPECT_EQ(events_.Errors()[0].error_text, "Maximum retries reached for allocation mismatch.");
  // Each retry came from a different local port.
  EXPECT_NE(client_ports[0], client_ports[1]);
  EXPECT_NE(client_ports[1], client_ports[2]);
}

// An allocation answered 438 after the challenge is retried with the nonce
// just given (a server may move the client to a listener that no longer
// knows its nonce); three retries in a row at most, then it fails with 438.
TEST_F(TurnPortScriptedTest, AllocationRetriesAStaleNonce) {
  CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
  StartPort();
  std::unique_ptr<TurnMessage> request = server_.ReceiveMessage();
  ASSERT_NE(request, nullptr);
  server_.AnswerError(*request, 401, true, true);
  request = server_.ReceiveMessage();
  ASSERT_NE(request, nullptr);
  // The 438 names a new nonce, "fresh".
  server_.AnswerError(*request, 438, true, true, "fresh");
  std::string raw;
  request = server_.ReceiveMessage(&raw);
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(request->type(), TURN_ALLOCATE_REQUEST);
  EXPECT_EQ(request->GetByteString(STUN_ATTR_NONCE)->GetString(), "fresh");
  // Still keyed with the long-term key: only the nonce changed, not the user, realm or password.
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(raw.data(), raw.size(), LongTermKey()));
  server_.AnswerAllocateSuccess(*request, 600, 50000);
  ASSERT_TRUE(test::WaitUntil([&] { return !events_.Candidates().empty(); }, kWaitMs));
  EXPECT_TRUE(events_.Errors().empty());
  DestroyPort();
  // Retransmissions of the first port's requests.
  while (server_.ReceiveMessage(nullptr, 100) != nullptr) {
  }

  CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
  StartPort();
  request = server_.ReceiveMessage();
  ASSERT_NE(request, nullptr);
  server_.AnswerError(*request, 401, true, true);
  // kTurnMaxStaleNonceRetries + 1 answers of 438, each with a new nonce. The retries use up all
  // but the last, and the last fails the allocation.
  for (int i = 0; i <= kTurnMaxStaleNonceRetries; ++i) {
    request = server_.ReceiveMessage();
    ASSERT_NE(request, nullptr) << i;
    server_.AnswerError(*request, 438, true, true, "stale-" + std::to_string(i));
  }
  ASSERT_TRUE(WaitForError(438));
  EXPECT_EQ(events_.Candidates().size(), 1u);  // the first port's
  // No further allocate goes out after the failure.
  EXPECT_EQ(server_.ReceiveMessage(nullptr, 300), nullptr);
}

// Refresh timing from the lifetime; 438 retried with the new nonce at most
// three times in a row, then the refresh fails; a 438 without nonce stops.
TEST_F(TurnPortScriptedTest, RefreshLifetimesAndStaleNonce) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
  OnNetwork([&] {
    // Called directly on an unstarted port, and each call logs its delay: 60 s gives 30000 ms, 600
    // s gives 540000 ms and 7200 s gives 3540000 ms.
    port_->PlanRefresh(60);
    port_->PlanRefresh(600);
    port_->PlanRefresh(7200);
    // Drops the refresh requests just planned, so none of them is sent.
    port_->requests()->DeleteAll();
  });
  EXPECT_TRUE(log.Contains("Scheduled refresh in 30000ms."));
  EXPECT_TRUE(log.Contains("Scheduled refresh in 540000ms."));
  EXPECT_TRUE(log.Contains("Scheduled refresh in 3540000ms."));
  DestroyPort();

  CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
  StartPort();
  // A lifetime of 0 refreshes at once.
  ASSERT_TRUE(server_.CompleteAllocation(/*lifetime=*/0));
  std::unique_ptr<TurnMessage> refresh = server_.ReceiveMessage();
  ASSERT_NE(refresh, nullptr);
  ASSERT_EQ(refresh->type(), TURN_REFRESH_REQUEST);
  // A routine refresh sends no LIFETIME attribute.
  EXPECT_EQ(refresh->GetUInt32(STUN_ATTR_TURN_LIFETIME), nullptr);
  for (int i = 0; i < kTurnMaxStaleNonceRetries; ++i) {
    const std::string nonce = "stale-" + std::to_string(i);
    server_.AnswerError(*refresh, 438, true, true, nonce);
    refresh = server_.ReceiveMessage();
    ASSERT_NE(refresh, nullptr);
    // Each retry uses the nonce just given.
    EXPECT_EQ(refresh->GetByteString(STUN_ATTR_NONCE)->GetString(), nonce);
  }
  server_.AnswerError(*refresh, 438, true, true, "stale-last");
  // After the failed refresh the port becomes receive-only.
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return port_->state() == TURNPORT_STATE_RECEIVEONLY; }); },
      kWaitMs));
  // Read through OnNetwork, because only the network thread writes refresh_results.
  EXPECT_EQ(OnNetwork([&] { return events_.refresh_results; }), std::vector<int>{438});
  EXPECT_EQ(server_.ReceiveMessage(nullptr, 300), nullptr);
  DestroyPort();

  // A 438 without nonce ends that refresh; nothing more is sent for it.
  CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
  StartPort();
  ASSERT_TRUE(server_.CompleteAllocation(0));
  refresh = server_.ReceiveMessage();
  ASSERT_NE(refresh, nullptr);
  // Realm but no nonce, so the port has no nonce to retry with.
  server_.AnswerError(*refresh, 438, true, false);
  EXPECT_EQ(server_.ReceiveMessage(nullptr, 500), nullptr);
  EXPECT_TRUE(log.Contains("Missing STUN_ATTR_NONCE attribute in stale nonce error response."));
}

// Permission and channel-bind requests retry a stale nonce at most three
// times in a row, each time with the nonce just given; the fourth 438 fails
// the request as any other error would.
TEST_F(TurnPortScriptedTest, EntryRequestsRetryAStaleNonceThreeTimes) {
  // Both request kinds follow the same script; only the message type awaited differs.
  const struct {
    const char* name;
    int type;
  } kCases[] = {{"create permission", 0x0008}, {"channel bind", 0x0009}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
    StartPort();
    ASSERT_TRUE(server_.CompleteAllocation());
    ASSERT_TRUE(test::WaitUntil([&] { return !events_.Candidates().empty(); }, kWaitMs));
    const rtc::SocketAddress peer("127.0.0.1", 40000);
    Connection* connection = ConnectTo(peer);
    ASSERT_NE(connection, nullptr);
    // In both cases the permission comes first; ReceiveOfType skips anything else.
    std::unique_ptr<TurnMessage> request = ReceiveOfType(0x0008);
    ASSERT_NE(request, nullptr);
    // For the bind case, the permission succeeds and a payload send then starts the ChannelBind.
    if (c.type == 0x0009) {
      server_.Answer(*request, 0x0108, nullptr, LongTermKey());
      OnNetwork([&] { return connection->Send("hello", 5, rtc::PacketOptions()); });
      request = ReceiveOfType(0x0009);
      ASSERT_NE(request, nullptr);
    }
    for (int i = 0; i < kTurnMaxStaleNonceRetries; ++i) {
      const std::string nonce = "entry-stale-" + std::to_string(i);
      server_.AnswerError(*request, 438, true, true, nonce);
      // The answered request's ID is skipped as well, so only the retry is taken.
      request = ReceiveOfType(c.type, request->transaction_id());
      ASSERT_NE(request, nullptr);
      EXPECT_EQ(request->GetByteString(STUN_ATTR_NONCE)->GetString(), nonce);
    }
    server_.AnswerError(*request, 438, true, true, "entry-stale-last");
    // A failed permission shows up in the permission results; a failed bind leaves the entry
    // unbound.
    if (c.type == 0x0008) {
      ASSERT_TRUE(test::WaitUntil(
          [&] {
            return OnNetwork([&] { return events_.permission_results; }) == std::vector<int>{438};
          },
          kWaitMs));
    } else {
      ASSERT_TRUE(test::WaitUntil(
          [&] {
            return OnNetwork([&] {
              const TurnEntry* entry = port_->FindEntryByAddress(peer);
              return entry != nullptr && entry->state() == TURNENTRY_STATE_UNBOUND;
            });
          },
          kWaitMs));
    }
    // No fifth attempt.
    for (std::string bytes = server_.Receive(300); !bytes.empty(); bytes = server_.Receive(300)) {
      // Any STUN message still arriving must not be another attempt of the failed request.
      TurnMessage message;
      rtc::ByteBufferReader reader(bytes.data(), bytes.size());
      if (message.Read(&reader)) {
        EXPECT_NE(message.type(), c.type);
      }
    }
    DestroyPort();
    // What the port sent on its way out is no part of the next case.
    while (!server_.Receive(200).empty()) {
    }
    // Reset for the next case; candidates is shared with the network thread, so it is cleared
    // under the mutex.
    events_.permission_results.clear();
    std::lock_guard<std::mutex> lock(events_.mutex);
    events_.candidates.clear();
  }
}

// A refresh answer with lifetime 0 closes the port.
TEST_F(TurnPortScriptedTest, RefreshWithLifetimeZeroCloses) {
  CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
  StartPort();
  // Lifetime 0 sends the first refresh at once.
  ASSERT_TRUE(server_.CompleteAllocation(0));
  std::unique_ptr<TurnMessage> refresh = server_.ReceiveMessage();
  ASSERT_NE(refresh, nullptr);
  // A success without valid integrity never reaches the request.
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // 0x0104 is the Refresh success; signed with a wrong key, the port drops it and stays READY.
  server_.Answer(*refresh, 0x0104,
                 [](TurnMessage* m) {
                   m->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_TURN_LIFETIME, 0));
                 },
                 "wrong key");
  ASSERT_TRUE(test::WaitUntil(
      [&] { return log.Contains("Received TURN message with invalid message integrity"); },
      kWaitMs));
  EXPECT_EQ(OnNetwork([&] { return port_->state(); }), TURNPORT_STATE_READY);
  // The same answer, correctly signed: lifetime 0 ends the allocation, the relay-closed signal
  // fires once and the state becomes DISCONNECTED.
  server_.Answer(*refresh, 0x0104,
                 [](TurnMessage* m) {
                   m->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_TURN_LIFETIME, 0));
                 },
                 LongTermKey());
  ASSERT_TRUE(test::WaitUntil([&] { return events_.relay_closed.load() == 1; }, kWaitMs));
  EXPECT_EQ(OnNetwork([&] { return port_->state(); }), TURNPORT_STATE_DISCONNECTED);
  // No release is sent for a closed allocation.
  DestroyPort();
  EXPECT_EQ(server_.ReceiveMessage(nullptr, 300), nullptr);
}

// Connection refusals, channel numbers, the channel range, permission
// errors and entry removal after the last connection.
TEST_F(TurnPortScriptedTest, EntriesAndConnections) {
  CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
  StartPort();
  ASSERT_TRUE(server_.CompleteAllocation());
  ASSERT_TRUE(test::WaitUntil([&] { return !events_.Candidates().empty(); }, kWaitMs));

  // Refused: TCP candidates, ".local" names, the other family.
  OnNetwork([&] {
    // TCP candidates, ".local" host names and IPv6 addresses on this IPv4 port all give null.
    Candidate tcp(1, "tcp", rtc::SocketAddress("127.0.0.1", 1), 1, "u", "p", "local", 0, "1");
    EXPECT_EQ(port_->CreateConnection(tcp, ORIGIN_MESSAGE), nullptr);
    Candidate mdns(1, "udp", rtc::SocketAddress("abc.local", 1), 1, "u", "p", "local", 0, "1");
    EXPECT_EQ(port_->CreateConnection(mdns, ORIGIN_MESSAGE), nullptr);
    Candidate v6(1, "udp", rtc::SocketAddress("::1", 1), 1, "u", "p", "local", 0, "1");
    EXPECT_EQ(port_->CreateConnection(v6, ORIGIN_MESSAGE), nullptr);
  });

  const rtc::SocketAddress first("127.0.0.1", 40001);
  const rtc::SocketAddress second("127.0.0.1", 40002);
  ASSERT_NE(ConnectTo(first), nullptr);
  // The first peer's CreatePermission, answered with 403 below.
  std::unique_ptr<TurnMessage> permission = server_.ReceiveMessage();
  ASSERT_NE(permission, nullptr);
  // 403 prunes nothing here (no writable connection) and is reported.
  server_.AnswerError(*permission, 403, false, false);
  ASSERT_NE(ConnectTo(second), nullptr);
  // The second peer's CreatePermission, left unanswered.
  ASSERT_NE(server_.ReceiveMessage(), nullptr);
  OnNetwork([&] {
    // Channels are numbered per new entry from 0x4000, so the second peer gets 0x4001 whatever
    // became of the first's permission.
    EXPECT_EQ(port_->FindEntryByAddress(first)->channel_number(), 0x4000);
    EXPECT_EQ(port_->FindEntryByAddress(second)->channel_number(), 0x4001);
  });
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return events_.permission_results; }) == std::vector<int>{403}; },
      kWaitMs));

  // Past 0x7FFF a new peer gets no channel and stays on Send indications.
  const rtc::SocketAddress last("127.0.0.1", 40003);
  // Numbers end at 0x7FFF, so starting the next one at 0x8000 leaves the new entry with channel 0.
  OnNetwork([&] { port_->set_next_channel_number_for_testing(0x8000); });
  Connection* unbound = ConnectTo(last);
  ASSERT_NE(unbound, nullptr);
  ASSERT_NE(server_.ReceiveMessage(), nullptr);  // its permission
  OnNetwork([&] { EXPECT_EQ(port_->FindEntryByAddress(last)->channel_number(), 0); });
  // Two payload sends, both Send indications, since without a channel nothing switches to
  // ChannelData.
  for (int i = 0; i < 2; ++i) {
    OnNetwork([&] { return unbound->Send("data", 4, rtc::PacketOptions()); });
    std::unique_ptr<TurnMessage> sent = ReceiveOfType(0x0016);
    ASSERT_NE(sent, nullptr);
  }

  // Destroying the last connection to a peer schedules the removal of its
  // entry; a new connection before it runs keeps the entry, otherwise it
  // goes and sends to the peer fail.
  OnNetwork([&] { port_->set_entry_removal_delay_for_testing(1000); });
  // Shortens the removal delay with the call just above, then removes the second peer's only
  // connection, which schedules removal of its entry.
  OnNetwork([&] { port_->GetConnection(second)->Destroy(); });
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return port_->GetConnection(second) == nullptr; }); }, kWaitMs));
  // Reconnecting before the delay passes keeps the second entry, as checked at the end.
  ASSERT_NE(ConnectTo(second), nullptr);
  OnNetwork([&] {
    Connection* pruned = port_->GetConnection(first);
    // Destroyed if still present; its entry then goes after the delay.
    if (pruned != nullptr) pruned->Destroy();
  });
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return port_->FindEntryByAddress(first) == nullptr; }); },
      kWaitMs));
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_EQ(OnNetwork([&] {
              // With no entry left, SendTo reports 0 and logs the error checked below.
              return port_->SendTo("x", 1, first, rtc::PacketOptions(), true);
            }),
            0);
  EXPECT_TRUE(log.Contains("Did not find the TurnEntry for address "));
  OnNetwork([&] { EXPECT_NE(port_->FindEntryByAddress(second), nullptr); });
}

// With the multi-mapping trial, a changed remote ufrag sends a new
// permission carrying it.
TEST_F(TurnPortScriptedTest, MultiMappingSendsRemoteUfrag) {
  // Enabled before the port is made, and reset to no trials at the end.
  vrtc::ReplaceFieldTrials("VRTC-TurnAddMultiMapping/Enabled/");
  CreatePort(ProtocolAddress(server_.address(), PROTO_UDP));
  StartPort();
  ASSERT_TRUE(server_.CompleteAllocation());
  ASSERT_TRUE(test::WaitUntil([&] { return !events_.Candidates().empty(); }, kWaitMs));
  const rtc::SocketAddress peer("127.0.0.1", 40001);
  ASSERT_NE(ConnectTo(peer, "first"), nullptr);
  std::unique_ptr<TurnMessage> permission = server_.ReceiveMessage();
  ASSERT_NE(permission, nullptr);
  EXPECT_EQ(permission->GetByteString(kTurnAttrRemoteUfrag)->GetString(), "first");
  const std::string first_id = permission->transaction_id();
  ASSERT_NE(ConnectTo(peer, "second"), nullptr);
  // A second connection to the same peer with another ufrag sends a new CreatePermission; the
  // first one's ID is skipped.
  permission = ReceiveOfType(0x0008, first_id);
  ASSERT_NE(permission, nullptr);
  EXPECT_EQ(permission->GetByteString(kTurnAttrRemoteUfrag)->GetString(), "second");
  vrtc::ReplaceFieldTrials("");
}

TEST(TurnChannelDataTest, WrapAndUnwrap) {
  std::string frame;
  // Channel 0x4001, length 3, then the payload: 7 bytes in all.
  ASSERT_TRUE(WrapChannelData(0x4001, "abc", 3, &frame));
  EXPECT_EQ(frame, std::string("\x40\x01\x00\x03" "abc", 7));
  int channel = 0;
  const char* payload = nullptr;
  size_t size = 0;
  // Three bytes past the announced length are accepted and left out of size; the temporary string
  // lives until the call returns.
  ASSERT_TRUE(UnwrapChannelData((frame + "pad").data(), frame.size() + 3, &channel, &payload, &size));
  EXPECT_EQ(channel, 0x4001);
  EXPECT_EQ(size, 3u);
  // 6 bytes cannot hold the 4-byte header plus 3 bytes of payload.
  EXPECT_FALSE(UnwrapChannelData(frame.data(), 6, &channel, &payload, &size));  // short
  // Leading bytes 0x0001 are a STUN type, not a channel number.
  EXPECT_FALSE(UnwrapChannelData("\x00\x01\x00\x00", 4, &channel, &payload, &size));  // STUN
  // 0x10000 bytes do not fit the 16-bit length field, whose largest value is 0xFFFF.
  EXPECT_FALSE(WrapChannelData(0x4000, frame.data(), 0x10000, &frame));
}

}  // namespace
}  // namespace rtcmedia
