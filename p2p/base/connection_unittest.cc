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
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"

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
class SendRecordingPort : public Port {
 public:
  SendRecordingPort(rtc::Thread* thread, rtc::Network* network)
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
  // The second socket exists only when a test enables it; like the UDP
  // port, opening it raises SignalSecondSocketReady at once.
  bool OpenSecondSocket() override {
    ++open_second_calls;
    if (!second_socket_possible) return false;
    second_open = true;
    SignalSecondSocketReady(this);
    return true;
  }
  int SendToBySecondSocket(const void* data, size_t size, const rtc::SocketAddress& addr,
                           const rtc::PacketOptions& options, bool payload) override {
    if (!second_open) return -1;
    second_sent.push_back(
        {std::string(static_cast<const char*>(data), size), addr, options, payload});
    return static_cast<int>(size);
  }
  void ClearSecondSocket() override {
    ++clear_second_calls;
    second_open = false;
  }
  bool ChangeToSecondSocket() override {
    ++change_second_calls;
    if (!second_open || !change_succeeds) return false;
    second_open = false;
    return true;
  }
  void OnSentPacket(rtc::AsyncPacketSocket*, const rtc::SentPacket&) override {}
  std::vector<Candidate>& candidates_for_test() { return candidates_; }

  std::vector<Sent> sent;
  int send_result = 0;  // 0: the size
  int error = 0;
  bool second_socket_possible = false;
  bool second_open = false;
  bool change_succeeds = true;
  std::vector<Sent> second_sent;
  int open_second_calls = 0;
  int clear_second_calls = 0;
  int change_second_calls = 0;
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

class Observer : public ConnectionObserver, public ConnectionExitAddressObserver {
 public:
  void OnConnectionSwitchSuccess(Connection*) override { ++switch_successes; }
  void NextRequestIds(Connection*, uint32_t* connection_id,
                      uint32_t* switch_request_id) override {
    *connection_id = ++next_connection_id;
    *switch_request_id = ++next_switch_request_id;
  }
  void UpdateNetworksOnce(Connection*) override { ++network_updates; }
  void OnConnectionExitAddressChange(Connection*, uint32_t connection_id) override {
    exit_changes.push_back(connection_id);
  }
  int network_updates = 0;
  int switch_successes = 0;
  uint32_t next_connection_id = 900;
  uint32_t next_switch_request_id = 30;
  std::vector<uint32_t> exit_changes;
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
    port_ = new SendRecordingPort(thread_, &network_);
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

  // A success response carrying path-information (kind, value) pairs.
  std::string ResponseWithPathInfo(const IceMessage& request,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& infos) {
    IceMessage response;
    response.SetTransactionID(request.transaction_id());
    response.SetType(STUN_BINDING_RESPONSE);
    response.AddAttribute(
        std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, local_));
    for (const auto& info : infos) {
      response.AddAttribute(std::make_unique<StunUInt64Attribute>(
          STUN_ATTR_PATH_INFO, StunUInt64Attribute::MakeTagged(info.first, info.second)));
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
  SendRecordingPort* port_ = nullptr;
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
  if (access("/usr/bin/python3", X_OK) != 0) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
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
  if (access("/usr/bin/python3", X_OK) != 0) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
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


// ---------------------------------------------------------------------------
// Second socket, switch requests, light load and the switch decision.

// Sets one global configuration field for the test's lifetime.
template <typename T>
class ScopedConfigValue {
 public:
  ScopedConfigValue(T* field, T value) : field_(field), saved_(*field) { *field = value; }
  ~ScopedConfigValue() { *field_ = saved_; }

 private:
  T* const field_;
  const T saved_;
};

uint32_t PathInfoValue(const StunMessage& m, uint32_t kind) {
  const StunUInt64Attribute* a = m.GetTaggedAttribute(kind);
  return a != nullptr ? a->payload() : 0xFFFFFFFFu;
}

// While in switch mode every ping carries the switch request id (kind 0)
// and the inactive timeout (kind 4) between PRIORITY and MESSAGE-INTEGRITY;
// an acknowledgement below the id is ignored, one at or above ends the mode
// and tells the observer.
TEST_F(ConnectionTest, SwitchRequestsUntilAcknowledged) {
  Create();
  Observer observer;
  connection_->set_connection_observer(&observer);
  connection_->set_inactive_timeout(12000);
  const size_t before = port_->sent.size();
  connection_->StartSwitchConnection(7);
  ASSERT_EQ(port_->sent.size(), before + 1);  // pinged at once
  std::unique_ptr<IceMessage> ping = LastPing();
  const std::vector<int> expected = {STUN_ATTR_USERNAME,       STUN_ATTR_PATH_INFO,
                                     STUN_ATTR_NETWORK_INFO,   STUN_ATTR_ICE_CONTROLLING,
                                     STUN_ATTR_PRIORITY,       STUN_ATTR_PATH_INFO,
                                     STUN_ATTR_PATH_INFO,      STUN_ATTR_MESSAGE_INTEGRITY,
                                     STUN_ATTR_FINGERPRINT};
  EXPECT_EQ(Types(*ping), expected);
  const auto& a = ping->attributes();
  EXPECT_EQ(static_cast<const StunUInt64Attribute*>(a[5].get())->value(), (0ull << 32) | 7u);
  EXPECT_EQ(static_cast<const StunUInt64Attribute*>(a[6].get())->value(), (4ull << 32) | 12000u);

  struct Step {
    uint32_t ack;
    bool mode_after;
    int successes_after;
  };
  for (const Step& step : {Step{6, true, 0}, Step{7, false, 1}}) {
    SCOPED_TRACE(step.ack);
    clock_.AdvanceMs(20);
    Deliver(ResponseWithPathInfo(*ping, {{PATH_INFO_SWITCH_ACK, step.ack}}));
    EXPECT_EQ(connection_->switch_mode(), step.mode_after);
    EXPECT_EQ(observer.switch_successes, step.successes_after);
    connection_->Ping(clock_.NowMillis(), PtpPingParam());
    ping = LastPing();
    EXPECT_EQ(PathInfoValue(*ping, PATH_INFO_SWITCH_REQUEST_ID),
              step.mode_after ? 7u : 0xFFFFFFFFu);
  }
  // Without an inactive timeout a switch request carries kind 0 alone.
  connection_->set_inactive_timeout(absl::nullopt);
  connection_->StartSwitchConnection(8);
  ping = LastPing();
  EXPECT_EQ(PathInfoValue(*ping, PATH_INFO_SWITCH_REQUEST_ID), 8u);
  EXPECT_EQ(ping->GetTaggedAttribute(PATH_INFO_INACTIVE_TIMEOUT), nullptr);
}

// The first switch request and then every twentieth is logged.
TEST_F(ConnectionTest, SwitchRequestLoggingCadence) {
  Create();
  test::ScopedLogCapture log(rtc::LS_INFO);
  connection_->StartSwitchConnection(5);
  for (int i = 0; i < 44; ++i) connection_->Ping(clock_.NowMillis(), PtpPingParam());
  EXPECT_EQ(connection_->switch_requests_sent(), 45u);
  const std::vector<test::CapturedLogLine> lines = log.LinesWith("Send Switch Request 5 cnt:");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].text.find("cnt:1"), std::string::npos);
  EXPECT_NE(lines[1].text.find("cnt:21"), std::string::npos);
  EXPECT_NE(lines[2].text.find("cnt:41"), std::string::npos);
  EXPECT_NE(lines[0].text.find("[NetWork] "), std::string::npos);
}

class ConnectionSecondSocketTest : public ConnectionTest {
 protected:
  // A writable connection with rtt 40 whose pings then go unanswered until
  // the write timeout opens the second socket.
  void OpenThroughWriteTimeout() {
    Create();
    port_->second_socket_possible = true;
    observer_ = Observer();
    connection_->set_connection_observer(&observer_);
    PingAndAnswer(40);
    ASSERT_EQ(connection_->rtt(), 40);
    for (int i = 0; i < 5; ++i) {
      connection_->Ping(clock_.NowMillis(), PtpPingParam());
      clock_.AdvanceMs(1200);
    }
    connection_->UpdateState(clock_.NowMillis());
    ASSERT_EQ(connection_->write_state(), Connection::STATE_WRITE_UNRELIABLE);
    events_.clear();
    clock_.AdvanceMs(kDefaultInactiveTimeoutMs);
    connection_->UpdateState(clock_.NowMillis());
  }

  std::unique_ptr<IceMessage> LastSecondPing() {
    if (port_->second_sent.empty()) return nullptr;
    return Parse(port_->second_sent.back().data);
  }

  void DeliverOnSecond(const std::string& bytes) {
    connection_->OnSecondSocketReadPacket(bytes.data(), bytes.size(), 0);
  }

  ScopedConfigValue<bool> open_second_socket_{
      &VexoGlobalConfig::GetInstance()->OpenSecondSocket, true};
  Observer observer_;
};

TEST_F(ConnectionSecondSocketTest, WriteTimeoutOpensItAndPingsGoThroughBoth) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  OpenThroughWriteTimeout();
  EXPECT_EQ(port_->open_second_calls, 1);
  EXPECT_TRUE(connection_->second_socket_active());
  EXPECT_TRUE(connection_->will_prune_pending());
  EXPECT_EQ(connection_->second_connection_id(), 901u);
  EXPECT_EQ(connection_->second_switch_request_id(), 31u);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0][0], "rtcEvent");
  ASSERT_EQ(events_[0].size(), 6u);
  EXPECT_EQ(events_[0][2], "100006");
  EXPECT_EQ(events_[0][3].rfind("Port->", 0), 0u) << events_[0][3];
  EXPECT_EQ(events_[0][4], "40 " + connection_->LossSummary());
  EXPECT_EQ(events_[0][5], "1004");
  EXPECT_TRUE(log.Contains("SecondSocket Start Send Request on second_connection: 901 :31"));

  // The first second-socket request went out at once, with the second id as
  // kind 2 and no PTP kind; the pair's credentials as on the first socket.
  ASSERT_EQ(port_->second_sent.size(), 1u);
  std::unique_ptr<IceMessage> second = LastSecondPing();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(PathInfoValue(*second, PATH_INFO_CONNECTION_ID), 901u);
  EXPECT_EQ(second->GetByteString(STUN_ATTR_USERNAME)->GetString(), "rfrg:lufr");
  EXPECT_EQ(port_->second_sent.back().to, remote_);
  const std::string& raw = port_->second_sent.back().data;
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(raw.data(), raw.size(), kRemotePassword));
  EXPECT_TRUE(StunMessage::ValidateFingerprint(raw.data(), raw.size()));

  // Every ping now goes out once per socket.
  const size_t first_before = port_->sent.size();
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  EXPECT_EQ(port_->sent.size(), first_before + 1);
  EXPECT_EQ(port_->second_sent.size(), 2u);
  EXPECT_EQ(PathInfoValue(*LastPing(), PATH_INFO_CONNECTION_ID), 77u);

  // Ready again while active: logged, the ids stay.
  port_->SignalSecondSocketReady(port_);
  EXPECT_TRUE(log.Contains("SecondSocket already on second_connection: 901 :31"));
  EXPECT_EQ(connection_->second_connection_id(), 901u);
}

// The rtt rule: a second-socket answer is ignored when it is slower than
// the smoothed rtt by more than 300 ms AND more than threefold; otherwise the
// port moves to the second socket, and a selected connection asks the peer
// to switch with the second switch request id.
TEST_F(ConnectionSecondSocketTest, RttRuleDecidesTheSwitch) {
  struct Case {
    int sample_ms;
    bool selected;
    bool switched;
  };
  // rtt 40: 350 > 340 and > 120: ignored. 100 and 339 pass.
  for (const Case& c : {Case{350, true, false}, Case{100, true, true}, Case{339, false, true}}) {
    SCOPED_TRACE(c.sample_ms);
    OpenThroughWriteTimeout();
    // (Deselecting would start switch mode; the unselected case never was.)
    if (c.selected) connection_->set_selected(true);
    events_.clear();
    test::ScopedLogCapture log(rtc::LS_INFO);
    std::unique_ptr<IceMessage> second = LastSecondPing();
    ASSERT_NE(second, nullptr);
    const int32_t rtt_before = connection_->rtt();
    clock_.AdvanceMs(c.sample_ms);
    DeliverOnSecond(Response(*second, local_));
    EXPECT_EQ(port_->change_second_calls, c.switched ? 1 : 0);
    EXPECT_EQ(connection_->second_socket_active(), !c.switched);
    if (!c.switched) {
      EXPECT_TRUE(log.Contains("SecondSocket Recv Stun Response Rtt:350ms, Old Socket Rtt:40ms "
                               "Rtt Too much ignore it"));
      EXPECT_TRUE(events_.empty());
      continue;
    }
    EXPECT_TRUE(log.Contains("ms Change To Second"));
    ASSERT_EQ(events_.size(), 1u);
    ASSERT_EQ(events_[0].size(), 6u);
    EXPECT_EQ(events_[0][2], "100007");
    EXPECT_EQ(events_[0][5], "1004");
    EXPECT_EQ(events_[0][4].rfind(std::to_string(c.sample_ms) + " ", 0), 0u) << events_[0][4];
    if (c.selected) {
      EXPECT_TRUE(connection_->switch_mode());
      EXPECT_EQ(connection_->switch_request_id(), 31u);
      EXPECT_TRUE(log.Contains("Start Request Switch Connection :31"));
      // The answer counted as a response: writable again, rtt smoothed.
      EXPECT_EQ(connection_->write_state(), Connection::STATE_WRITABLE);
      EXPECT_EQ(connection_->rtt(), static_cast<int32_t>((3.0 * rtt_before + c.sample_ms) / 4));
      connection_->Ping(clock_.NowMillis(), PtpPingParam());
      EXPECT_EQ(PathInfoValue(*LastPing(), PATH_INFO_SWITCH_REQUEST_ID), 31u);
    } else {
      EXPECT_FALSE(connection_->switch_mode());
      EXPECT_EQ(connection_->rtt(), rtt_before);
    }
    // Never a received response of the statistics.
    EXPECT_EQ(connection_->stats().recv_ping_responses, 1u);
  }
}

TEST_F(ConnectionSecondSocketTest, FailedPortSwitchKeepsTheSecondSocket) {
  OpenThroughWriteTimeout();
  port_->change_succeeds = false;
  test::ScopedLogCapture log(rtc::LS_INFO);
  std::unique_ptr<IceMessage> second = LastSecondPing();
  clock_.AdvanceMs(50);
  DeliverOnSecond(Response(*second, local_));
  EXPECT_TRUE(connection_->second_socket_active());
  EXPECT_TRUE(log.Contains("Failed To Check Switch Port Switch Failedhas Info ", rtc::LS_WARNING));
}

// A STUN packet on the first socket ends the mode; afterwards, and for
// non-STUN packets meanwhile, the second socket's packets are dropped.
TEST_F(ConnectionSecondSocketTest, FirstSocketStunEndsTheMode) {
  OpenThroughWriteTimeout();
  test::ScopedLogCapture log(rtc::LS_INFO);
  DeliverOnSecond("not stun at all");
  EXPECT_TRUE(log.Contains("Second Socket Should Not Recv Rtp Packet"));
  EXPECT_TRUE(packets_.empty());
  Deliver(PeerRequest(nullptr));
  EXPECT_FALSE(connection_->second_socket_active());
  EXPECT_EQ(port_->clear_second_calls, 1);
  EXPECT_TRUE(log.Contains("SecondSocket: UDPPort First socket Recv StunPacket Stop Dispatch On "
                           "Second Socket"));
  const size_t second_before = port_->second_sent.size();
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  EXPECT_EQ(port_->second_sent.size(), second_before);
  std::unique_ptr<IceMessage> second = Parse(port_->second_sent.back().data);
  DeliverOnSecond(Response(*second, local_));
  EXPECT_TRUE(log.Contains("SecondSocket Second Socket is Failure ignore it"));
  EXPECT_EQ(port_->change_second_calls, 0);
}

// Built once the second socket was given up, the request is dropped: timed
// out, nothing in it, nothing sent.
TEST_F(ConnectionSecondSocketTest, RequestBuiltAfterClearIsDropped) {
  Create();
  SecondSocketRequest request(connection_);
  IceMessage message;
  request.BuildMessage(&message);
  EXPECT_TRUE(request.timed_out());
  EXPECT_EQ(message.type(), 0);
  EXPECT_TRUE(message.attributes().empty());
  EXPECT_TRUE(port_->second_sent.empty());
}

// Without an observer there are no ids to send, so the second socket is
// never used by the connection; with the setting off it is never asked for.
TEST_F(ConnectionSecondSocketTest, NeedsObserverAndSetting) {
  Create();
  port_->second_socket_possible = true;
  port_->SignalSecondSocketReady(port_);
  EXPECT_FALSE(connection_->second_socket_active());
  EXPECT_TRUE(port_->second_sent.empty());

  ScopedConfigValue<bool> off(&VexoGlobalConfig::GetInstance()->OpenSecondSocket, false);
  Create();
  port_->second_socket_possible = true;
  connection_->set_connection_observer(&observer_);
  PingAndAnswer(40);
  for (int i = 0; i < 5; ++i) {
    connection_->Ping(clock_.NowMillis(), PtpPingParam());
    clock_.AdvanceMs(1200);
  }
  connection_->UpdateState(clock_.NowMillis());
  clock_.AdvanceMs(kDefaultInactiveTimeoutMs);
  connection_->UpdateState(clock_.NowMillis());
  EXPECT_EQ(port_->open_second_calls, 0);
  EXPECT_TRUE(connection_->pruned());
}

// Kind 3 naming this connection reaches the exit-address observer; kind 5
// (sync) and kind 7 (delay response) go to the PTP timer, whose answers are
// pinged at once as kinds 6 and 8.
TEST_F(ConnectionTest, ExitAddressAndClockMessagesInResponses) {
  Create();
  Observer observer;
  connection_->set_exit_address_observer(&observer);
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  std::unique_ptr<IceMessage> ping = LastPing();
  test::ScopedLogCapture log(rtc::LS_INFO);
  Deliver(ResponseWithPathInfo(*ping, {{PATH_INFO_EXIT_ADDRESS_CHANGED, 12},
                                       {PATH_INFO_EXIT_ADDRESS_CHANGED, 77}}));
  // The first kind-3 value is the one read; 12 names another connection.
  EXPECT_TRUE(observer.exit_changes.empty());
  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  ping = LastPing();
  Deliver(ResponseWithPathInfo(*ping, {{PATH_INFO_EXIT_ADDRESS_CHANGED, 77}}));
  EXPECT_EQ(observer.exit_changes, std::vector<uint32_t>{77});
  EXPECT_TRUE(log.Contains(" Exit Address Change"));

  connection_->Ping(clock_.NowMillis(), PtpPingParam());
  ping = LastPing();
  const size_t before = port_->sent.size();
  Deliver(ResponseWithPathInfo(*ping, {{PATH_INFO_PTP_SYNC, 123456}}));
  ASSERT_EQ(port_->sent.size(), before + 1);
  ping = LastPing();
  EXPECT_NE(ping->GetTaggedAttribute(PATH_INFO_PTP_REQUEST), nullptr);
  EXPECT_EQ(ping->GetTaggedAttribute(PATH_INFO_PTP_DELAY_REQUEST), nullptr);
  Deliver(ResponseWithPathInfo(*ping, {{PATH_INFO_PTP_DELAY_RESPONSE, 123460}}));
  ASSERT_EQ(port_->sent.size(), before + 2);
  ping = LastPing();
  EXPECT_EQ(PathInfoValue(*ping, PATH_INFO_PTP_DELAY_REQUEST), 0u);
}

// A connection deselected within 5 s of its selection, whose score grew
// beyond the configured factor (10), is marked light-load until
// "light_load_period" has passed while it is receiving; a light-load
// candidate is never proposed for a switch.
TEST_F(ConnectionTest, LightLoadWindow) {
  struct Case {
    int64_t deselect_after_ms;
    bool detect;
    bool marked;
  };
  for (const Case& c : {Case{4500, true, true}, Case{6000, true, false},
                        Case{4500, false, false}}) {
    SCOPED_TRACE(c.deselect_after_ms);
    ScopedConfigValue<bool> detect(&VexoGlobalConfig::GetInstance()->EnableLightLoadDetect,
                                   c.detect);
    Create();
    for (int i = 0; i < 3; ++i) PingAndAnswer(50);
    connection_->set_selected(true);
    EXPECT_EQ(connection_->rtt_at_selection(), 50);
    EXPECT_EQ(connection_->loss_at_selection(), 0);
    // Silence after a ping: the receive gap grows the effective rtt.
    clock_.AdvanceMs(c.deselect_after_ms);
    connection_->Ping(clock_.NowMillis(), PtpPingParam());
    ASSERT_GT(connection_->EffectiveRtt(), 500);
    test::ScopedLogCapture log(rtc::LS_INFO);
    connection_->set_selected(false);
    EXPECT_EQ(connection_->light_load(), c.marked);
    EXPECT_EQ(log.Contains("Mark Light Load Connection:"), c.marked);
    // Deselection restarts the switch requests and forgets the values.
    EXPECT_TRUE(connection_->switch_mode());
    EXPECT_EQ(connection_->switch_requests_sent(), 0u);
    EXPECT_EQ(connection_->rtt_at_selection(), -1);
    EXPECT_FALSE(connection_->selected_since().has_value());
    if (!c.marked) continue;

    // Another connection as the selected one: the light-load one is no
    // candidate.
    Candidate other(1, "udp", rtc::SocketAddress("192.168.1.21", 40001), 1, kRemoteUfrag,
                    kRemotePassword, LOCAL_PORT_TYPE, 0, "9");
    Connection* selected = port_->CreateConnection(other, ORIGIN_MESSAGE);
    EXPECT_EQ(connection_->CompareForSwitch(selected, true), kSwitchNone);

    const int64_t since = connection_->light_load_since();
    clock_.AdvanceMs(VexoGlobalConfig::GetInstance()->LightLoadPeriod - 100);
    PingAndAnswer(50);
    ASSERT_LE(clock_.NowMillis(), since + VexoGlobalConfig::GetInstance()->LightLoadPeriod);
    EXPECT_TRUE(connection_->light_load());  // not yet past the period
    clock_.AdvanceMs(100);
    PingAndAnswer(50);
    EXPECT_FALSE(connection_->light_load());
    EXPECT_EQ(connection_->light_load_since(), 0);
    EXPECT_TRUE(log.Contains("UnMark Light Load Connection:"));
  }
}

SwitchPathView Path(int32_t rtt, int32_t loss, bool stats = true) {
  SwitchPathView v;
  v.effective_rtt_ms = rtt;
  v.loss_percent = loss;
  v.loss_stats_started = stats;
  v.network_best_ip = "10.0.0.2";
  v.remote_priority = 100;
  return v;
}

// Every code of the decision, with the cases that decide between them.
TEST(ConnectionSwitchDecisionTest, Codes) {
  struct Case {
    const char* name;
    std::function<void(SwitchPathView*, SwitchPathView*, SwitchSettings*)> setup;
    bool same_network_check;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"candidate selected", [](SwitchPathView*, SwitchPathView* c, SwitchSettings*) {
         c->selected = true; }, true, kSwitchNone},
      {"candidate light load", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(900, 40); c->light_load = true; }, true, kSwitchNone},
      {"candidate write timed out", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(900, 40); c->write_state = 2; }, true, kSwitchNone},
      {"udp over tcp", [](SwitchPathView* cur, SwitchPathView*, SwitchSettings* s) {
         s->udp_priority = true; cur->remote_udp = false; cur->remote_tcp = true; },
       false, kSwitchUdpPriority},
      {"udp priority off", [](SwitchPathView* cur, SwitchPathView*, SwitchSettings*) {
         cur->remote_udp = false; cur->remote_tcp = true; }, false, kSwitchNone},
      {"good wifi", [](SwitchPathView*, SwitchPathView* c, SwitchSettings*) {
         *c = Path(149, 9); c->wifi = true; }, false, kSwitchToWifi},
      {"wifi after a bad switch", [](SwitchPathView*, SwitchPathView* c, SwitchSettings*) {
         *c = Path(100, 0); c->wifi = true; c->bad_switch_count = 1; }, false, kSwitchNone},
      {"wifi rtt 150 not good", [](SwitchPathView*, SwitchPathView* c, SwitchSettings*) {
         *c = Path(150, 0); c->wifi = true; }, false, kSwitchNone},
      // The Wi-Fi rule answers alone: no rtt rule is consulted.
      {"wifi without statistics", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(3000, 0); *c = Path(20, 0, false); c->wifi = true; }, true, kSwitchNone},
      {"both wifi: better path", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(300, 20); cur->wifi = true; *c = Path(100, 5); c->wifi = true; },
       false, kSwitchBetterPath},
      {"interrupted", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(100, 0); cur->receive_gap_ms = 501; *c = Path(400, 50); }, false,
       kSwitchInterrupted},
      {"gap at the limit", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(100, 0); cur->receive_gap_ms = 500; *c = Path(400, 50); }, false,
       kSwitchNone},
      {"better by the rtt margin", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(300, 6); *c = Path(199, 5); }, false, kSwitchBetterPath},
      {"better by too little", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(300, 6); *c = Path(200, 5); }, false, kSwitchNone},
      {"good while current lossy", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(100, 31); *c = Path(140, 9); }, false, kSwitchBetterPath},
      {"good while current slow", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(501, 0); *c = Path(140, 9); }, false, kSwitchBetterPath},
      {"good while current lr bad", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(201, 16); *c = Path(140, 9); }, false, kSwitchBetterPath},
      {"score logic: better", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings* s) {
         s->select_logic = 1; *cur = Path(300, 0); *c = Path(100, 0); }, false,
       kSwitchBetterPath},
      // W = 140 must exceed the floor of 150.
      {"score logic: W 140", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings* s) {
         s->select_logic = 1; *cur = Path(140, 0); *c = Path(10, 0); }, false, kSwitchNone},
      // margin max(50, 0.2 × 200 = 40) = 50: 240 - 200 = 40 is short.
      {"score logic: margin", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings* s) {
         s->select_logic = 1; *cur = Path(240, 0); *c = Path(200, 0); }, false, kSwitchNone},
      {"rtt large", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(900, 0); *c = Path(199, 0, false); }, false, kSwitchRttLarge},
      // min(200, 540 / 3 = 180)
      {"rtt large: a third", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(540, 0); *c = Path(180, 0, false); }, false, kSwitchNone},
      {"same network, higher priority", [](SwitchPathView* cur, SwitchPathView* c,
                                           SwitchSettings*) {
         *cur = Path(100, 0, false); *c = Path(120, 0, false); c->remote_priority = 101; },
       true, kSwitchSameNetworkPriority},
      {"same network check off", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(100, 0, false); *c = Path(120, 0, false); c->remote_priority = 101; },
       false, kSwitchNone},
      {"same network, score apart", [](SwitchPathView* cur, SwitchPathView* c,
                                       SwitchSettings*) {
         *cur = Path(100, 0, false); *c = Path(150, 0, false); c->remote_priority = 101; },
       true, kSwitchNone},
      {"other network", [](SwitchPathView* cur, SwitchPathView* c, SwitchSettings*) {
         *cur = Path(100, 0, false); *c = Path(100, 0, false); c->remote_priority = 101;
         c->network_best_ip = "10.0.1.2"; }, true, kSwitchNone},
      // The path-score limit: 100 % loss never wins, whichever rule.
      {"dead candidate: interrupt", [](SwitchPathView* cur, SwitchPathView* c,
                                       SwitchSettings*) {
         *cur = Path(100, 0); cur->receive_gap_ms = 900; *c = Path(50, 100); }, true,
       kSwitchNone},
      {"dead candidate: rtt large", [](SwitchPathView* cur, SwitchPathView* c,
                                       SwitchSettings*) {
         *cur = Path(900, 0); *c = Path(50, 100); }, true, kSwitchNone},
      {"dead candidate: udp priority", [](SwitchPathView* cur, SwitchPathView* c,
                                          SwitchSettings* s) {
         s->udp_priority = true; cur->remote_udp = false; cur->remote_tcp = true;
         *c = Path(50, 100); }, true, kSwitchNone},
      {"dead current, live candidate", [](SwitchPathView* cur, SwitchPathView* c,
                                          SwitchSettings* s) {
         s->select_logic = 1; *cur = Path(100, 100); *c = Path(100, 20); }, false,
       kSwitchBetterPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchPathView current = Path(100, 0);
    SwitchPathView candidate = Path(100, 0);
    SwitchSettings settings;
    c.setup(&current, &candidate, &settings);
    EXPECT_EQ(DecideSwitch(current, candidate, settings, c.same_network_check), c.code);
  }
}

// Properties over random inputs: the path score never falls when loss or
// rtt grows, a 100 %-loss path scores worse than any live one, and no
// decision picks a candidate whose measured loss is 100 %.
TEST(ConnectionSwitchDecisionTest, PropertiesOverRandomInputs) {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state](uint32_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<int32_t>(state % bound);
  };
  for (int i = 0; i < 20000; ++i) {
    const bool udp = next(2) == 0;
    const int32_t rtt = next(70000);
    const int32_t rtt2 = rtt + next(5000);
    const int32_t loss = next(101);
    const int32_t loss2 = std::min(100, loss + next(30));
    EXPECT_LE(PathScore(udp, rtt, loss), PathScore(udp, rtt2, loss)) << rtt << " " << loss;
    EXPECT_LE(PathScore(udp, rtt, loss), PathScore(udp, rtt, loss2)) << rtt << " " << loss;
    EXPECT_LE(QualityScoreOf(rtt, loss), QualityScoreOf(rtt2, loss2));
    if (loss < 100) {
      EXPECT_LT(PathScore(next(2) == 0, rtt2, loss), PathScore(udp, next(1000), 100));
    }

    auto random_view = [&]() {
      SwitchPathView v;
      v.selected = next(10) == 0;
      v.light_load = next(10) == 0;
      v.write_state = next(4);
      v.remote_udp = next(3) != 0;
      v.remote_tcp = !v.remote_udp;
      v.wifi = next(2) == 0;
      v.loss_stats_started = next(4) != 0;
      v.bad_switch_count = static_cast<uint64_t>(next(3));
      v.effective_rtt_ms = next(4) == 0 ? 60000 : next(2000);
      v.loss_percent = next(3) == 0 ? 100 : next(101);
      v.receive_gap_ms = next(2) == 0 ? 0 : next(5000);
      v.network_best_ip = next(2) == 0 ? "10.0.0.2" : "10.0.1.2";
      v.remote_priority = static_cast<uint32_t>(next(3));
      return v;
    };
    SwitchPathView current = random_view();
    SwitchPathView candidate = random_view();
    if (next(2) == 0) candidate.loss_percent = 100;
    candidate.loss_stats_started = candidate.loss_stats_started || next(2) == 0;
    SwitchSettings settings;
    settings.select_logic = next(2);
    settings.udp_priority = next(2) == 0;
    settings.score_ratio = static_cast<float>(next(100)) / 100.0f;
    settings.score_margin_min = next(200);
    settings.score_floor = next(400);
    settings.same_score_by_priority = next(4) == 0 ? 1000000 : next(200);
    const int32_t code = DecideSwitch(current, candidate, settings, next(2) == 0);
    EXPECT_GE(code, kSwitchNone);
    EXPECT_LE(code, kSwitchSameNetworkPriority);
    EXPECT_NE(code, kSwitchBackConnection);
    if (candidate.loss_stats_started && candidate.loss_percent >= 100) {
      EXPECT_EQ(code, kSwitchNone) << "iteration " << i;
    }
  }
}

// CompareForSwitch reads both connections: a current one that never got a
// response (effective rtt 60000) loses to a measured one by the rtt-large
// rule; two measured ones on the same network differ by remote priority.
TEST_F(ConnectionTest, CompareForSwitchReadsBothConnections) {
  Create(ICEROLE_CONTROLLING, 2130706431u, 1000);
  Candidate other(1, "udp", rtc::SocketAddress("192.168.1.21", 40001), 2000, kRemoteUfrag,
                  kRemotePassword, LOCAL_PORT_TYPE, 0, "9");
  Connection* current = connection_;
  Connection* candidate = port_->CreateConnection(other, ORIGIN_MESSAGE);
  connection_ = candidate;
  for (int i = 0; i < 3; ++i) PingAndAnswer(50);
  EXPECT_EQ(current->EffectiveRtt(), kConnectionMaxRttMs);
  EXPECT_EQ(candidate->CompareForSwitch(current, false), kSwitchRttLarge);
  EXPECT_EQ(current->CompareForSwitch(candidate, true), kSwitchNone);
  connection_ = current;
  for (int i = 0; i < 3; ++i) PingAndAnswer(60);
  EXPECT_EQ(candidate->CompareForSwitch(current, false), kSwitchNone);
  EXPECT_EQ(candidate->CompareForSwitch(current, true), kSwitchSameNetworkPriority);
  candidate->set_selected(true);
  EXPECT_EQ(candidate->CompareForSwitch(current, true), kSwitchNone);
  EXPECT_EQ(current->CompareForSwitch(nullptr, true), kSwitchNone);
}

// A port deleted while the deletion of a connection it replaced is still
// queued deletes that connection with itself: the queued message must not
// run on a connection whose port is gone (AddressSanitizer checks this).
TEST_F(ConnectionTest, ReplacedConnectionGoesWithItsPort) {
  Create();
  Candidate same = connection_->remote_candidate();
  same.set_id("rid2");
  Connection* replaced = connection_;
  int replaced_destroyed = 0;
  struct Counter : public sigslot::has_slots<> {
    explicit Counter(int* n) : n(n) {}
    void On(Connection*) { ++*n; }
    int* n;
  } counter(&replaced_destroyed);
  replaced->SignalDestroyed.connect(&counter, &Counter::On);
  Connection* replacement = port_->CreateConnection(same, ORIGIN_MESSAGE);
  ASSERT_NE(replacement, replaced);
  EXPECT_EQ(port_->GetConnection(remote_), replacement);
  delete port_;
  port_ = nullptr;
  connection_ = nullptr;
  RunDue();
  EXPECT_EQ(replaced_destroyed, 0);

  // When the queued deletion runs first, the port forgets the connection
  // and does not delete it again.
  Create();
  replaced = connection_;
  replaced->SignalDestroyed.connect(&counter, &Counter::On);
  port_->CreateConnection(same, ORIGIN_MESSAGE);
  RunDue();
  EXPECT_EQ(replaced_destroyed, 1);
  delete port_;
  port_ = nullptr;
  connection_ = nullptr;
}

}  // namespace
}  // namespace rtcmedia
