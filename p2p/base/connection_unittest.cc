// The connection on a port that records what it sends, on a manual clock:
// the ping's attributes in order, responses (rtt smoothing, first-response
// event, write and check states, nominations, prflx/srflx local candidates),
// error responses, time-outs, prune and destruction, loss counting, the
// data path and the texts. RFC 8445's pair priority and the path score are
// checked against Python's arithmetic.
#include "p2p/base/connection.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/port.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/field_trial.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

constexpr char kLocalUfrag[] = "lufr";
constexpr char kLocalPassword[] = "local-password-0123456789";
constexpr char kRemoteUfrag[] = "rfrg";
constexpr char kRemotePassword[] = "remote-password-987654321";
constexpr uint64_t kTiebreaker = 0x0102030405060708ull;

struct Sent {
  std::string data;
  rtc::SocketAddress to;
  rtc::PacketOptions options;
  bool payload;
};

// A port that records what it sends; a test chooses the send result.
class RecordingPort : public Port {
 public:
  RecordingPort(rtc::Thread* thread, rtc::Network* network)
      : Port(thread, LOCAL_PORT_TYPE, nullptr, network, 0, 0, kLocalUfrag, kLocalPassword) {}

  bool SupportsProtocol(const std::string& protocol) const override { return protocol == "udp"; }
  void PrepareAddress() override {}
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin) override {
    auto* connection = new ProxyConnection(this, 0, 77, remote);
    AddOrReplaceConnection(connection);
    return connection;
  }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int GetError() override { return error; }
  ProtocolType GetProtocol() const override { return PROTO_UDP; }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
             const rtc::PacketOptions& options, bool payload) override {
    sent.push_back({std::string(static_cast<const char*>(data), size), addr, options, payload});
    return send_result != 0 ? send_result : static_cast<int>(size);
  }
  bool OpenSecondSocket() override { return false; }
  int SendToBySecondSocket(const void*, size_t, const rtc::SocketAddress&,
                           const rtc::PacketOptions&, bool) override {
    return -1;
  }
  void ClearSecondSocket() override {}
  bool ChangeToSecondSocket() override { return false; }
  void OnSentPacket(rtc::AsyncPacketSocket*, const rtc::SentPacket&) override {}
  std::vector<Candidate>& candidates_for_test() { return candidates_; }

  std::vector<Sent> sent;
  int send_result = 0;  // 0: the size
  int error = 0;
};

std::string Written(const StunMessage& message) {
  rtc::ByteBufferWriter writer;
  message.Write(&writer);
  return std::string(writer.Data(), writer.Length());
}

std::unique_ptr<IceMessage> Parse(const std::string& bytes) {
  auto message = std::make_unique<IceMessage>();
  rtc::ByteBufferReader reader(bytes.data(), bytes.size());
  if (!message->Read(&reader)) return nullptr;
  return message;
}

void RunDue() {
  rtc::Thread* thread = rtc::Thread::Current();
  rtc::Message msg;
  while (thread->Get(&msg, 0, false)) thread->Dispatch(&msg);
}

class Observer : public ConnectionObserver {
 public:
  void OnConnectionSwitchSuccess(Connection*) override {}
  void NextRequestIds(Connection*, uint32_t*, uint32_t*) override {}
  void UpdateNetworksOnce(Connection*) override { ++network_updates; }
  int network_updates = 0;
};

class ConnectionTest : public ::testing::Test, public sigslot::has_slots<> {
 public:
  void OnStateChanged(Connection*, const char* reason) { reasons_.push_back(reason); }
  void OnDestroyed(Connection*) { connection_ = nullptr; }
  void OnNominated(Connection*) { ++nominated_; }
  void OnPacket(Connection*, const char* data, size_t size, int64_t time_us) {
    packets_.emplace_back(data, size);
    packet_time_us_ = time_us;
  }
  void OnRoleConflict(PortInterface*) { ++role_conflicts_; }

 protected:
  ConnectionTest()
      : thread_(rtc::Thread::Current()),
        network_("eth0", "test", rtc::IPAddress(0xC0A80100), 24, rtc::IPAddress(0xC0A80107),
                 rtc::ADAPTER_TYPE_ETHERNET) {
    thread_->SetClockForTesting(&clock_);
    network_.AddIP(rtc::IPAddress(0xC0A80107));
    SetRtcEventHook([this](const std::string& type, int32_t code,
                           std::vector<std::string>& fields) {
      events_.push_back({type, std::to_string(code)});
      events_.back().insert(events_.back().end(), fields.begin(), fields.end());
    });
  }
  ~ConnectionTest() override {
    SetRtcEventHook(nullptr);
    delete port_;  // deletes the connections still present
    thread_->Clear(nullptr);
    thread_->SetClockForTesting(nullptr);
    vrtc::ReplaceFieldTrials("");
  }

  // A port with a host candidate of priority `local_priority` and one
  // connection to the remote candidate.
  void Create(IceRole role = ICEROLE_CONTROLLING, uint32_t local_priority = 2130706431u,
              uint32_t remote_priority = 1694498815u) {
    delete port_;
    connection_ = nullptr;
    reasons_.clear();
    port_ = new RecordingPort(thread_, &network_);
    port_->SetClockForTesting(&clock_);
    port_->SetIceRole(role);
    port_->SetIceTiebreaker(kTiebreaker);
    port_->SignalRoleConflict.connect(this, &ConnectionTest::OnRoleConflict);
    port_->AddAddress(local_, local_, rtc::SocketAddress(), "udp", "", "", LOCAL_PORT_TYPE, 126, 0,
                      "", true);
    port_->candidates_for_test()[0].set_priority(local_priority);
    Candidate remote(1, "udp", remote_, remote_priority, kRemoteUfrag, kRemotePassword,
                     LOCAL_PORT_TYPE, 0, "9");
    remote.set_id("rid1");
    connection_ = port_->CreateConnection(remote, ORIGIN_MESSAGE);
    connection_->SignalStateChanged.connect(this, &ConnectionTest::OnStateChanged);
    connection_->SignalDestroyed.connect(this, &ConnectionTest::OnDestroyed);
    connection_->SignalNominated.connect(this, &ConnectionTest::OnNominated);
    connection_->SignalPacketReceived.connect(this, &ConnectionTest::OnPacket);
  }

  std::unique_ptr<IceMessage> LastPing() {
    for (auto it = port_->sent.rbegin(); it != port_->sent.rend(); ++it) {
      std::unique_ptr<IceMessage> m = Parse(it->data);
      if (m != nullptr && m->type() == STUN_BINDING_REQUEST) return m;
    }
    return nullptr;
  }

  // The peer's answer to `request`, keyed with the remote password.
  std::string Response(const IceMessage& request, const rtc::SocketAddress& mapped,
                       int error_code = 0) {
    IceMessage response;
    response.SetTransactionID(request.transaction_id());
    if (error_code == 0) {
      response.SetType(STUN_BINDING_RESPONSE);
      response.AddAttribute(
          std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, mapped));
    } else {
      response.SetType(STUN_BINDING_ERROR_RESPONSE);
      response.AddAttribute(
          std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, error_code, "x"));
    }
    response.AddMessageIntegrity(kRemotePassword);
    response.AddFingerprint();
    return Written(response);
  }

  void Deliver(const std::string& bytes) {
    connection_->OnReadPacket(bytes.data(), bytes.size(), 123456);
  }

  // Ping now, advance `rtt_ms`, answer it.
  void PingAndAnswer(int rtt_ms) {
    connection_->Ping(clock_.NowMillis(), PtpPingParam());
    std::unique_ptr<IceMessage> ping = LastPing();
    ASSERT_NE(ping, nullptr);
    clock_.AdvanceMs(rtt_ms);
    Deliver(Response(*ping, local_));
  }

  // A binding request from the peer, valid for this port.
  std::string PeerRequest(const std::function<void(IceMessage*)>& add,
                          const std::string& id = "peerrequest1",
                          const std::string& username = "") {
    IceMessage request;
    request.SetType(STUN_BINDING_REQUEST);
    request.SetTransactionID(id);
    request.AddAttribute(std::make_unique<StunByteStringAttribute>(
        STUN_ATTR_USERNAME,
        username.empty() ? std::string(kLocalUfrag) + ":" + kRemoteUfrag : username));
    if (add) add(&request);
    request.AddMessageIntegrity(kLocalPassword);
    request.AddFingerprint();
    return Written(request);
  }

  rtc::ManualMonotonicClock clock_{1000000};
  rtc::Thread* thread_;
  rtc::Network network_;
  RecordingPort* port_ = nullptr;
  Connection* connection_ = nullptr;
  const rtc::SocketAddress local_{"192.168.1.7", 5000};
  const rtc::SocketAddress remote_{"192.168.1.20", 40000};
  std::vector<std::string> reasons_;
  std::vector<std::vector<std::string>> events_;
  std::vector<std::string> packets_;
  int64_t packet_time_us_ = 0;
  int nominated_ = 0;
  int role_conflicts_ = 0;
};

std::vector<int> Types(const StunMessage& m) {
  std::vector<int> types;
  for (const auto& a : m.attributes()) types.push_back(a->type());
  return types;
}

// Every attribute in its place, with its value; integrity keyed with the
// remote password, fingerprint last.
TEST_F(ConnectionTest, PingAttributesInOrderWithTheirValues) {
  vrtc::ReplaceFieldTrials("VRTC-PiggybackIceCheckAcknowledgement/Enabled/");
  Create(ICEROLE_CONTROLLING, 0x7E00FFFF);
  port_->set_send_retransmit_count_attribute(true);
  // The peer's request makes the next ping carry its id (piggyback).
  const std::string peer = PeerRequest(nullptr, "peer-ping-id");
  Deliver(peer);
  connection_->set_use_candidate_attr(true);
  connection_->set_nomination(3);
  PtpPingParam ptp;
  ptp.present = true;
  ptp.kind = 3;
  ptp.value = 0xABCDEF01;
  connection_->Ping(clock_.NowMillis(), ptp);
  std::unique_ptr<IceMessage> ping = LastPing();
  ASSERT_NE(ping, nullptr);
  const std::vector<int> expected = {
      STUN_ATTR_USERNAME,     STUN_ATTR_RETRANSMIT_COUNT,  STUN_ATTR_PATH_INFO,
      STUN_ATTR_PATH_INFO,    STUN_ATTR_NETWORK_INFO,      STUN_ATTR_LAST_ICE_CHECK_RECEIVED,
      STUN_ATTR_ICE_CONTROLLING, STUN_ATTR_USE_CANDIDATE,  STUN_ATTR_NOMINATION,
      STUN_ATTR_PRIORITY,     STUN_ATTR_MESSAGE_INTEGRITY, STUN_ATTR_FINGERPRINT};
  EXPECT_EQ(Types(*ping), expected);
  const auto& a = ping->attributes();
  EXPECT_EQ(static_cast<const StunByteStringAttribute*>(a[0].get())->GetString(), "rfrg:lufr");
  EXPECT_EQ(static_cast<const StunUInt32Attribute*>(a[1].get())->value(), 0u);
  EXPECT_EQ(static_cast<const StunUInt64Attribute*>(a[2].get())->value(), (2ull << 32) | 77u);
  EXPECT_EQ(static_cast<const StunUInt64Attribute*>(a[3].get())->value(),
            (8ull << 32) | 0xABCDEF01u);
  EXPECT_EQ(static_cast<const StunUInt32Attribute*>(a[4].get())->value(),
            (static_cast<uint32_t>(network_.id()) << 16) | port_->network_cost());
  EXPECT_EQ(static_cast<const StunByteStringAttribute*>(a[5].get())->GetString(), "peer-ping-id");
  EXPECT_EQ(static_cast<const StunUInt64Attribute*>(a[6].get())->value(), kTiebreaker);
  EXPECT_EQ(a[7]->length(), 0u);
  EXPECT_EQ(static_cast<const StunUInt32Attribute*>(a[8].get())->value(), 3u);
  // Type preference 110 on top of the local priority's lower 24 bits.
  EXPECT_EQ(static_cast<const StunUInt32Attribute*>(a[9].get())->value(), (110u << 24) | 0x00FFFF);
  const std::string& raw = port_->sent.back().data;
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(raw.data(), raw.size(), kRemotePassword));
  EXPECT_TRUE(StunMessage::ValidateFingerprint(raw.data(), raw.size()));
  EXPECT_FALSE(port_->sent.back().payload);
  EXPECT_EQ(port_->sent.back().to, remote_);
  EXPECT_EQ(port_->sent.back().options.packet_type, rtc::kPacketTypeStun);

  // A second unanswered ping counts one retransmission; PTP kind 1 is kind 6.
  ptp.kind = 1;
  connection_->Ping(clock_.NowMillis(), ptp);
  ping = LastPing();
  EXPECT_EQ(ping->GetUInt32(STUN_ATTR_RETRANSMIT_COUNT)->value(), 1u);
  EXPECT_NE(ping->GetTaggedAttribute(6), nullptr);
  EXPECT_EQ(ping->GetTaggedAttribute(8), nullptr);
  // Answered with nomination 3 acknowledged: the next ping counts from 0
  // again and carries no NOMINATION.
  clock_.AdvanceMs(10);
  Deliver(Response(*ping, local_));
  EXPECT_EQ(connection_->acked_nomination(), 3u);
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  ping = LastPing();
  EXPECT_EQ(ping->GetUInt32(STUN_ATTR_RETRANSMIT_COUNT)->value(), 0u);
  EXPECT_EQ(ping->GetUInt32(STUN_ATTR_NOMINATION), nullptr);
  EXPECT_EQ(ping->GetTaggedAttribute(6), nullptr);

  // Controlled: ICE-CONTROLLED, no USE-CANDIDATE or NOMINATION; TCP local
  // candidates use type preference 80.
  port_->SetIceRole(ICEROLE_CONTROLLED);
  port_->candidates_for_test()[0].set_protocol("tcp");
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  ping = LastPing();
  const std::vector<int> controlled = {
      STUN_ATTR_USERNAME,     STUN_ATTR_RETRANSMIT_COUNT, STUN_ATTR_PATH_INFO,
      STUN_ATTR_NETWORK_INFO, STUN_ATTR_LAST_ICE_CHECK_RECEIVED, STUN_ATTR_ICE_CONTROLLED,
      STUN_ATTR_PRIORITY,     STUN_ATTR_MESSAGE_INTEGRITY, STUN_ATTR_FINGERPRINT};
  EXPECT_EQ(Types(*ping), controlled);
  EXPECT_EQ(ping->GetUInt32(STUN_ATTR_PRIORITY)->value(), (80u << 24) | 0x00FFFF);

  // Unknown role, no trials, no retransmit flag: the bare request.
  vrtc::ReplaceFieldTrials("");
  Create(ICEROLE_UNKNOWN);
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  const std::vector<int> bare = {STUN_ATTR_USERNAME, STUN_ATTR_PATH_INFO, STUN_ATTR_NETWORK_INFO,
                                 STUN_ATTR_PRIORITY, STUN_ATTR_MESSAGE_INTEGRITY,
                                 STUN_ATTR_FINGERPRINT};
  EXPECT_EQ(Types(*LastPing()), bare);
}

// 200 then 100 gives 175; the first response raises event 120001 and logs;
// the check and write states follow.
TEST_F(ConnectionTest, RttSmoothingAndFirstResponse) {
  Create();
  EXPECT_EQ(connection_->rtt(), 3000);
  EXPECT_EQ(connection_->EffectiveRtt(), 60000);
  EXPECT_EQ(connection_->ToString().substr(connection_->ToString().size() - 2), "-]");
  EXPECT_EQ(connection_->state(), Connection::STATE_WAITING);
  EXPECT_EQ(connection_->write_state(), Connection::STATE_WRITE_INIT);

  test::ScopedLogCapture log(rtc::LS_INFO);
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  EXPECT_EQ(connection_->state(), Connection::STATE_INPROGRESS);
  std::unique_ptr<IceMessage> ping = LastPing();
  clock_.AdvanceMs(200);
  events_.clear();
  Deliver(Response(*ping, local_));
  EXPECT_EQ(connection_->rtt(), 200);
  ASSERT_EQ(events_.size(), 1u);
  ASSERT_EQ(events_[0].size(), 6u);
  EXPECT_EQ(events_[0][0], "rtcEvent");
  EXPECT_EQ(events_[0][1], "0");
  EXPECT_EQ(events_[0][2], "120001");
  // The connection's text as the response arrives: still in progress.
  const std::string at_event = events_[0][3];
  EXPECT_EQ(at_event.substr(0, at_event.find('|')),
            connection_->ToString().substr(0, at_event.find('|')));
  EXPECT_NE(at_event.find("|C--I|-|0|0|"), std::string::npos) << at_event;
  EXPECT_EQ(at_event.substr(at_event.size() - 5), "|200]");
  EXPECT_EQ(events_[0][4], "200");
  EXPECT_EQ(events_[0][5], "1004");
  EXPECT_TRUE(log.Contains(" Recevie First Stun Response 200 ms"));
  EXPECT_TRUE(log.Contains("[NetWork] Connection:"));
  EXPECT_EQ(connection_->state(), Connection::STATE_SUCCEEDED);
  EXPECT_TRUE(connection_->writable());
  EXPECT_TRUE(connection_->receiving());

  PingAndAnswer(100);
  EXPECT_EQ(connection_->rtt(), 175);
  EXPECT_EQ(events_.size(), 1u);  // only the first response
  const std::string text = connection_->ToString();
  EXPECT_EQ(text.substr(text.size() - 5), "|175]");
  EXPECT_NE(text.find("|CRWS|-|0|0|"), std::string::npos) << text;
  EXPECT_EQ(connection_->rtt_samples(), 2);
  ConnectionInfo info = connection_->stats();
  EXPECT_EQ(info.total_round_trip_time_ms, 300u);
  EXPECT_EQ(info.current_round_trip_time_ms, 100u);
  EXPECT_EQ(info.sent_ping_requests_total, 2u);
  EXPECT_EQ(info.sent_ping_requests_before_first_response, 1u);
  EXPECT_EQ(info.recv_ping_responses, 2u);
  // The rtt window averages 200 and 175.
  EXPECT_EQ(connection_->EffectiveRtt(), 187);
}

// From writable, unreliable needs both: the n-th pending ping older than the
// conservative rtt and the oldest older than the unwritable time-out.
TEST_F(ConnectionTest, UnwritableOnlyWhenBothConditionsHold) {
  struct Case {
    const char* name;
    int pings;           // the first, then the others 100 ms apart
    int64_t first_gap;   // between the first and the second
    int64_t after_last;  // ms after the last ping when UpdateState runs
    bool unreliable;
  };
  // rtt 200: conservative rtt 400.
  const Case cases[] = {
      {"both hold", 5, 100, 4602, true},
      {"oldest exactly at the unwritable time-out", 5, 100, 4600, false},
      {"n-th exactly at the conservative rtt", 5, 6000, 400, false},
      {"n-th just past the conservative rtt", 5, 6000, 401, true},
      {"one ping short", 4, 100, 6000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Create();
    PingAndAnswer(200);
    ASSERT_TRUE(connection_->writable());
    for (int i = 0; i < c.pings; ++i) {
      if (i == 1) clock_.AdvanceMs(c.first_gap);
      if (i > 1) clock_.AdvanceMs(100);
      connection_->Ping(clock_.NowMillis(), PtpPingParam());
    }
    clock_.AdvanceMs(c.after_last);
    connection_->UpdateState(clock_.NowMillis());
    EXPECT_EQ(connection_->write_state(), c.unreliable ? Connection::STATE_WRITE_UNRELIABLE
                                                       : Connection::STATE_WRITABLE);
    delete port_;
    port_ = nullptr;
  }
}

// Unreliable or never-answered connections are pruned at the inactive
// time-out; a pruned connection drops its outstanding pings and keeps
// answering. Data on a timed-out, unpruned connection resets it to init.
TEST_F(ConnectionTest, PruneAtInactiveTimeout) {
  Create();
  connection_->set_inactive_timeout(15000);
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  clock_.AdvanceMs(15000);
  connection_->UpdateState(clock_.NowMillis());
  EXPECT_FALSE(connection_->pruned());
  clock_.AdvanceMs(1);
  connection_->UpdateState(clock_.NowMillis());
  EXPECT_TRUE(connection_->pruned());
  EXPECT_EQ(connection_->write_state(), Connection::STATE_WRITE_TIMEOUT);
  EXPECT_TRUE(connection_->requests().empty());
  // Still answers the peer.
  port_->sent.clear();
  Deliver(PeerRequest(nullptr));
  ASSERT_EQ(port_->sent.size(), 1u);
  EXPECT_EQ(Parse(port_->sent[0].data)->type(), STUN_BINDING_RESPONSE);
  EXPECT_EQ(connection_->write_state(), Connection::STATE_WRITE_TIMEOUT);  // pruned stays

  // Not pruned but timed out: data and the peer's pings reset to init.
  connection_->set_write_state(Connection::STATE_WRITE_TIMEOUT);
  Create();
  connection_->set_write_state(Connection::STATE_WRITE_TIMEOUT);
  Deliver("not stun at all");
  EXPECT_EQ(connection_->write_state(), Connection::STATE_WRITE_INIT);
  connection_->set_write_state(Connection::STATE_WRITE_TIMEOUT);
  Deliver(PeerRequest(nullptr));
  EXPECT_EQ(connection_->write_state(), Connection::STATE_WRITE_INIT);
}

// Never received anything and timed out: destroyed 30 s after creation, not
// earlier. Received something: only after 600 s of silence.
TEST_F(ConnectionTest, DestructionAfterSilenceOrNeverReceived) {
  Create();
  const int64_t created = clock_.NowMillis();
  connection_->Ping(created, PtpPingParam());
  clock_.AdvanceMs(20000);
  connection_->UpdateState(clock_.NowMillis());  // pruned: timed out
  ASSERT_EQ(connection_->write_state(), Connection::STATE_WRITE_TIMEOUT);
  clock_.SetMs(created + 30000);
  connection_->UpdateState(clock_.NowMillis());
  RunDue();
  ASSERT_NE(connection_, nullptr);
  clock_.SetMs(created + 30001);
  connection_->UpdateState(clock_.NowMillis());
  ASSERT_NE(connection_, nullptr);  // deleted by the posted message
  RunDue();
  EXPECT_EQ(connection_, nullptr);
  EXPECT_TRUE(port_->connections().empty());

  Create();
  Deliver("data");
  const int64_t received = clock_.NowMillis();
  clock_.SetMs(received + 600000);
  connection_->UpdateState(clock_.NowMillis());
  RunDue();
  ASSERT_NE(connection_, nullptr);
  clock_.SetMs(received + 600001);
  connection_->UpdateState(clock_.NowMillis());
  RunDue();
  EXPECT_EQ(connection_, nullptr);
}

// 401, 420, 430 and 500 change nothing; 487 is the port's role conflict;
// anything else fails and destroys the connection.
TEST_F(ConnectionTest, ErrorResponses) {
  struct Case {
    int code;
    bool killed;
    int role_conflicts;
  };
  const Case cases[] = {{401, false, 0}, {420, false, 0}, {430, false, 0}, {500, false, 0},
                        {487, false, 1}, {400, true, 0},  {438, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    role_conflicts_ = 0;
    Create();
    connection_->Ping(clock_.NowMillis(), PtpPingParam());
    test::ScopedLogCapture log(rtc::LS_INFO);
    Deliver(Response(*LastPing(), local_, c.code));
    EXPECT_EQ(role_conflicts_, c.role_conflicts);
    EXPECT_TRUE(log.Contains("Received STUN error response id="));
    ASSERT_NE(connection_, nullptr);
    EXPECT_EQ(connection_->state(), c.killed ? Connection::STATE_FAILED
                                             : Connection::STATE_INPROGRESS);
    EXPECT_EQ(connection_->write_state(), Connection::STATE_WRITE_INIT);
    EXPECT_EQ(log.Contains("; killing connection", rtc::LS_ERROR), c.killed);
    RunDue();
    EXPECT_EQ(connection_ == nullptr, c.killed);
    delete port_;
    port_ = nullptr;
    connection_ = nullptr;
  }
}

// A response whose integrity does not validate with the remote password is
// dropped; a request from the wrong remote ufrag is answered 401.
TEST_F(ConnectionTest, BadIntegrityAndWrongRemoteUfrag) {
  Create();
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  std::unique_ptr<IceMessage> ping = LastPing();
  IceMessage response;
  response.SetType(STUN_BINDING_RESPONSE);
  response.SetTransactionID(ping->transaction_id());
  response.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, local_));
  response.AddMessageIntegrity("another password");
  response.AddFingerprint();
  Deliver(Written(response));
  EXPECT_FALSE(connection_->writable());
  EXPECT_EQ(connection_->requests().size(), 1u);

  port_->sent.clear();
  Deliver(PeerRequest(nullptr, "peerrequest2", std::string(kLocalUfrag) + ":zzzz"));
  ASSERT_EQ(port_->sent.size(), 1u);
  std::unique_ptr<IceMessage> answer = Parse(port_->sent[0].data);
  EXPECT_EQ(answer->type(), STUN_BINDING_ERROR_RESPONSE);
  EXPECT_EQ(answer->GetErrorCodeValue(), 401);
  EXPECT_EQ(connection_->stats().recv_ping_requests, 0u);
}

// The controlled side takes NOMINATION, or 1 for USE-CANDIDATE alone;
// NOMINATION 0 is refused with a warning, lower values change nothing.
TEST_F(ConnectionTest, NominationOnTheControlledSide) {
  Create(ICEROLE_CONTROLLED);
  struct Step {
    const char* name;
    int nomination;  // -1: none
    bool use_candidate;
    uint32_t expected;
    int signals;
  };
  const Step steps[] = {
      {"plain request", -1, false, 0, 0},
      {"nomination 0", 0, true, 0, 0},
      {"use-candidate alone", -1, true, 1, 1},
      {"nomination 5", 5, false, 5, 2},
      {"lower nomination 3", 3, true, 5, 2},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    test::ScopedLogCapture log(rtc::LS_WARNING);
    Deliver(PeerRequest(
        [&](IceMessage* m) {
          m->AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLING, 1));
          if (s.use_candidate) {
            m->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USE_CANDIDATE));
          }
          if (s.nomination >= 0) {
            m->AddAttribute(std::make_unique<StunUInt32Attribute>(
                STUN_ATTR_NOMINATION, static_cast<uint32_t>(s.nomination)));
          }
        },
        "peerrequest" + std::to_string(n++)));
    EXPECT_EQ(connection_->remote_nomination(), s.expected);
    EXPECT_EQ(nominated_, s.signals);
    EXPECT_EQ(log.Contains("Invalid nomination: 0"), s.nomination == 0);
  }
  EXPECT_TRUE(connection_->stats().nominated);
  EXPECT_EQ(connection_->stats().recv_ping_requests, 5u);
  EXPECT_EQ(connection_->stats().sent_ping_responses, 5u);
}

// The network cost the peer announces becomes the remote candidate's.
TEST_F(ConnectionTest, PeerNetworkCostUpdatesTheRemoteCandidate) {
  Create();
  Deliver(PeerRequest([](IceMessage* m) {
    m->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_NETWORK_INFO, (3u << 16) | 50));
  }));
  EXPECT_EQ(connection_->remote_candidate().network_cost(), 50);
  EXPECT_NE(std::find(reasons_.begin(), reasons_.end(), std::string("HandleBindingRequest")),
            reasons_.end());
}

// A piggybacked acknowledgement of a pending ping counts as its response.
TEST_F(ConnectionTest, PiggybackedAcknowledgement) {
  vrtc::ReplaceFieldTrials("VRTC-PiggybackIceCheckAcknowledgement/Enabled/");
  Create();
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  const std::string id = LastPing()->transaction_id();
  clock_.AdvanceMs(40);
  Deliver(PeerRequest([&](IceMessage* m) {
    m->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_LAST_ICE_CHECK_RECEIVED, id));
  }));
  EXPECT_EQ(connection_->rtt(), 40);
  EXPECT_TRUE(connection_->writable());
  EXPECT_TRUE(connection_->pings_since_last_response().empty());
}

// A mapped address of another local candidate moves the connection there;
// an unknown one adds a peer-reflexive candidate with the request's PRIORITY.
TEST_F(ConnectionTest, ResponseUpdatesTheLocalCandidate) {
  Create();
  const rtc::SocketAddress srflx("203.0.113.5", 6000);
  port_->AddAddress(srflx, local_, local_, "udp", "", "", STUN_PORT_TYPE, 100, 0, "", false);
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  Deliver(Response(*LastPing(), srflx));
  EXPECT_EQ(connection_->local_candidate_index(), 1u);
  EXPECT_EQ(connection_->local_candidate().type(), STUN_PORT_TYPE);

  const rtc::SocketAddress unknown("198.51.100.9", 7000);
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  const uint32_t priority = LastPing()->GetUInt32(STUN_ATTR_PRIORITY)->value();
  Deliver(Response(*LastPing(), unknown));
  ASSERT_EQ(port_->Candidates().size(), 3u);
  EXPECT_EQ(connection_->local_candidate_index(), 2u);
  const Candidate& prflx = connection_->local_candidate();
  EXPECT_EQ(prflx.type(), PRFLX_PORT_TYPE);
  EXPECT_EQ(prflx.address(), unknown);
  EXPECT_EQ(prflx.priority(), priority);
  EXPECT_EQ(prflx.related_address(), srflx);
  EXPECT_EQ(prflx.id().size(), 8u);
  EXPECT_EQ(prflx.foundation(), ComputeFoundation(PRFLX_PORT_TYPE, "udp", "", srflx));
  EXPECT_EQ(std::count(reasons_.begin(), reasons_.end(), std::string("MaybeUpdateLocalCandidate")),
            2);
}

// A slot that prunes the connection while a response is handled (which
// deletes the answered request) leaves nothing dangling; the response is
// still handled to the end.
TEST_F(ConnectionTest, PruneFromAStateSlotDuringAResponse) {
  Create();
  struct Pruner : sigslot::has_slots<> {
    void On(Connection* c, const char* reason) {
      if (std::string(reason) == "set_write_state" && c->writable()) c->Prune();
    }
  } pruner;
  connection_->SignalStateChanged.connect(&pruner, &Pruner::On);
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  Deliver(Response(*LastPing(), rtc::SocketAddress("198.51.100.3", 9)));
  EXPECT_TRUE(connection_->pruned());
  EXPECT_TRUE(connection_->requests().empty());
  ASSERT_EQ(port_->Candidates().size(), 2u);
  EXPECT_EQ(connection_->local_candidate().type(), PRFLX_PORT_TYPE);
}

// Loss is counted only after 101 pings; until then QualityScore assumes
// 50 %. Then loss = unanswered due pings × 100 / window size.
TEST_F(ConnectionTest, LossCounting) {
  Create();
  for (int i = 0; i < 101; ++i) {
    PingAndAnswer(100);
    clock_.AdvanceMs(900);
  }
  EXPECT_FALSE(connection_->loss_stats_started());
  EXPECT_EQ(connection_->loss_percent(), 0);
  EXPECT_EQ(connection_->QualityScore(), QualityScoreOf(connection_->EffectiveRtt(), 50));
  EXPECT_EQ(connection_->rtt(), 100);
  // The 102nd ping starts the statistics; 50 more answered ones fill the
  // 60 s window, then 10 go unanswered.
  for (int i = 0; i < 50; ++i) {
    PingAndAnswer(100);
    clock_.AdvanceMs(900);
  }
  EXPECT_TRUE(connection_->loss_stats_started());
  EXPECT_EQ(connection_->loss_percent(), 0);
  for (int i = 0; i < 10; ++i) {
    connection_->Ping(clock_.NowMillis(), PtpPingParam());
    clock_.AdvanceMs(1000);
  }
  // The window holds the 61 pings of the last 60 s; the 9 unanswered ones
  // older than 1.5 × rtt count (the newest is not due yet): 9 × 100 / 61.
  EXPECT_EQ(connection_->ping_window().size(), 61u);
  EXPECT_EQ(connection_->loss_percent(), 900 / 61);
  EXPECT_EQ(connection_->QualityScore(),
            QualityScoreOf(connection_->EffectiveRtt(), connection_->loss_percent()));
  ASSERT_FALSE(connection_->loss_history().empty());
  EXPECT_LE(connection_->loss_history().size(), 5u);
  EXPECT_EQ(connection_->LossSummary(), "[61-10]");
}

TEST_F(ConnectionTest, PendingPingsText) {
  Create();
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) {
    connection_->Ping(clock_.NowMillis(), PtpPingParam());
    ids.push_back(rtc::HexEncode(LastPing()->transaction_id()));
    if (i == 4) {
      EXPECT_EQ(connection_->PendingPingsText(),
                ids[0] + " " + ids[1] + " " + ids[2] + " " + ids[3] + " " + ids[4] + " ");
    }
  }
  EXPECT_EQ(connection_->PendingPingsText(), ids[0] + " " + ids[1] + " " + ids[2] + " " + ids[3] +
                                                 " " + ids[4] + " ... 2 more");
}

// Requests go out once and are forgotten after 60 s.
TEST_F(ConnectionTest, PingsAreSentOnceAndTimeOut) {
  Create();
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  ASSERT_EQ(port_->sent.size(), 1u);
  clock_.AdvanceMs(59999);
  RunDue();
  EXPECT_EQ(port_->sent.size(), 1u);
  EXPECT_EQ(connection_->requests().size(), 1u);
  test::ScopedLogCapture log(rtc::LS_VERBOSE);
  clock_.AdvanceMs(1);
  RunDue();
  EXPECT_EQ(port_->sent.size(), 1u);
  EXPECT_TRUE(connection_->requests().empty());
  EXPECT_TRUE(log.Contains(": Timing-out STUN ping "));
}

TEST_F(ConnectionTest, ToStringForms) {
  Create();
  char self[32];
  snprintf(self, sizeof(self), "%p", static_cast<void*>(connection_));
  char port[32];
  snprintf(port, sizeof(port), "%p", static_cast<void*>(port_));
  const Candidate& local = connection_->local_candidate();
  const std::string expected =
      std::string("Port->") + port + " Conn[" + self + ":77::" + network_.ToString() + ":" +
      local.id() + ":1:0:local:udp:" + local_.ToSensitiveString() +
      "->rid1:1:1694498815:local:udp:" + remote_.ToSensitiveString() + "|C--W|-|0|0|" +
      std::to_string(connection_->priority()) + "|-]";
  // Connected, not receiving, write init "-", check waiting "W".
  EXPECT_EQ(connection_->ToString(), expected);
  EXPECT_EQ(connection_->ToString(true),
            std::string(" Conn[") + self + ":77:eth0:udp:" + remote_.ToSensitiveString());
}

// RFC 8445 section 6.1.2.3, computed by Python with unbounded integers.
TEST_F(ConnectionTest, PairPriorityMatchesRfc8445) {
  struct Case {
    IceRole role;
    uint32_t local;
    uint32_t remote;
  };
  const Case cases[] = {{ICEROLE_CONTROLLING, 2130706431u, 1694498815u},
                        {ICEROLE_CONTROLLED, 2130706431u, 1694498815u},
                        {ICEROLE_CONTROLLING, 100u, 100u},
                        {ICEROLE_CONTROLLED, 0xFFFFFFFFu, 1u}};
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  std::string input;
  for (const Case& c : cases) {
    input += std::to_string(c.role == ICEROLE_CONTROLLING ? 1 : 0) + " " + std::to_string(c.local) +
             " " + std::to_string(c.remote) + "\n";
  }
  const test::CommandResult r = test::RunPythonScript(
      "import sys\n"
      "for line in open(sys.argv[1]):\n"
      "    ctl, l, r = map(int, line.split())\n"
      "    g, d = (l, r) if ctl else (r, l)\n"
      "    print((1 << 32) * min(g, d) + 2 * max(g, d) + (1 if g > d else 0))\n",
      input);
  ASSERT_EQ(r.exit_status, 0) << r.output;
  std::vector<std::string> lines;
  rtc::Tokenize(r.output, '\n', &lines);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    Create(cases[i].role, cases[i].local, cases[i].remote);
    EXPECT_EQ(std::to_string(connection_->priority()), lines[i]) << i;
    delete port_;
    port_ = nullptr;
  }
  Create(ICEROLE_UNKNOWN);
  EXPECT_EQ(connection_->priority(), 0u);
}

// The score formula against Python's math.log10; a dead path scores worst.
TEST(ConnectionPathScoreTest, MatchesFormulaAndDeadPathIsWorst) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const test::CommandResult r = test::RunPythonScript(
      "import math\n"
      "for rtt, loss in [(100, 1), (100, 10), (250, 37), (80, 99)]:\n"
      "    p = loss / 100.0\n"
      "    print(repr((-1.0 / math.log10(p)) * 4.0 * rtt))\n",
      "");
  ASSERT_EQ(r.exit_status, 0) << r.output;
  std::vector<std::string> lines;
  rtc::Tokenize(r.output, '\n', &lines);
  const int rtts[] = {100, 100, 250, 80};
  const int losses[] = {1, 10, 37, 99};
  for (int i = 0; i < 4; ++i) {
    const double expected = std::stod(lines[i]);
    EXPECT_FLOAT_EQ(PathScore(true, rtts[i], losses[i]), static_cast<float>(expected));
    EXPECT_FLOAT_EQ(PathScore(false, rtts[i], losses[i]), static_cast<float>(expected * 1.5));
    EXPECT_EQ(QualityScoreOf(rtts[i], losses[i]), static_cast<int32_t>(expected));
  }
  EXPECT_EQ(PathScore(true, 120, 0), 120.0f);
  // 100 % loss: the worst score, never the best, and no undefined conversion.
  EXPECT_TRUE(std::isinf(PathScore(true, 120, 100)));
  EXPECT_GT(PathScore(true, 120, 100), 0.0f);
  EXPECT_GT(PathScore(true, 1, 100), PathScore(true, 60000, 99));
  EXPECT_EQ(QualityScoreOf(120, 100), INT32_MAX);
  EXPECT_EQ(QualityScoreOf(60000, 99), static_cast<int32_t>((-1.0 / std::log10(0.99)) * 4.0 * 60000));
  EXPECT_EQ(QualityScoreOf(INT32_MAX, 98), INT32_MAX);
}

// Data in: signal, counters, receiving. Data out: counters, failures count
// as discarded and start the interrupt timer, reported once past 100 ms.
TEST_F(ConnectionTest, DataPathCountersAndNetworkInterrupt) {
  Create();
  Observer observer;
  connection_->set_connection_observer(&observer);
  Deliver("0123456789");
  ASSERT_EQ(packets_.size(), 1u);
  EXPECT_EQ(packets_[0], "0123456789");
  EXPECT_EQ(packet_time_us_, 123456);
  EXPECT_TRUE(connection_->receiving());
  EXPECT_EQ(connection_->last_data_received(), clock_.NowMillis());

  const char payload[100] = {};
  rtc::PacketOptions options;
  EXPECT_EQ(connection_->Send(payload, sizeof(payload), options), 100);
  EXPECT_TRUE(port_->sent.back().payload);
  port_->send_result = -1;
  port_->error = 111;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(connection_->Send(payload, sizeof(payload), options), -1);
    clock_.AdvanceMs(60);
  }
  EXPECT_EQ(observer.network_updates, 0);  // 60 ms of failures
  EXPECT_EQ(connection_->Send(payload, sizeof(payload), options), -1);
  clock_.AdvanceMs(60);
  EXPECT_EQ(connection_->GetError(), 111);
  EXPECT_EQ(observer.network_updates, 1);  // 120 ms of failures
  for (int i = 0; i < 7; ++i) {
    connection_->Send(payload, sizeof(payload), options);
    clock_.AdvanceMs(60);
  }
  EXPECT_EQ(observer.network_updates, 1);  // once per interruption
  port_->send_result = 0;
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(connection_->Send(payload, sizeof(payload), options), 100);
  EXPECT_TRUE(log.Contains(" NetWork Interrupt :540 ms"));
  ConnectionInfo info = connection_->stats();
  EXPECT_EQ(info.sent_total_packets, 12u);
  EXPECT_EQ(info.sent_discarded_packets, 10u);
  EXPECT_EQ(info.sent_total_bytes, 200u);
  EXPECT_EQ(info.recv_total_bytes, 10u);
  EXPECT_TRUE(info.new_connection);
  EXPECT_EQ(info.key, connection_);
}

// Receiving follows the receive times and the receiving time-out.
TEST_F(ConnectionTest, ReceivingFollowsTheTimeout) {
  Create();
  connection_->set_receiving_timeout(2500);
  Deliver("data");
  EXPECT_TRUE(connection_->receiving());
  clock_.AdvanceMs(2500);
  connection_->UpdateReceiving(clock_.NowMillis());
  EXPECT_TRUE(connection_->receiving());
  clock_.AdvanceMs(1);
  connection_->UpdateReceiving(clock_.NowMillis());
  EXPECT_FALSE(connection_->receiving());
  EXPECT_EQ(connection_->receiving_unchanged_since(), clock_.NowMillis());
  EXPECT_EQ(std::count(reasons_.begin(), reasons_.end(), std::string("UpdateReceiving")), 2);
}

// Remote parameters fill a missing password; a peer-reflexive remote
// candidate is replaced by the signalled one.
TEST_F(ConnectionTest, RemoteParametersAndPrflxReplacement) {
  Create();
  Candidate prflx(1, "udp", rtc::SocketAddress("192.168.1.30", 4000), 5, kRemoteUfrag, "",
                  PRFLX_PORT_TYPE, 0, "1");
  Connection* c = port_->CreateConnection(prflx, ORIGIN_MESSAGE);
  c->UpdateRemoteIceParameters("other", "pw", 3);
  EXPECT_EQ(c->remote_candidate().password(), "");
  c->UpdateRemoteIceParameters(kRemoteUfrag, "pw", 3);
  EXPECT_EQ(c->remote_candidate().password(), "pw");
  EXPECT_EQ(c->remote_candidate().generation(), 3u);
  Candidate signalled = c->remote_candidate();
  signalled.set_type(LOCAL_PORT_TYPE);
  signalled.set_priority(999);
  c->ReplacePeerReflexiveRemoteCandidate(signalled);
  EXPECT_EQ(c->remote_candidate().type(), LOCAL_PORT_TYPE);
  EXPECT_EQ(c->remote_candidate().priority(), 999u);
}

}  // namespace
}  // namespace rtcmedia
