// Two real connections from the real factory exchange data-channel messages
// over 127.0.0.1: a negotiated id-0 channel like the signalling one and an
// in-band OPEN/OPEN_ACK channel, in both directions, once keyed by DTLS and
// once by SDES. tshark checks the wire; the browser-side statistics reader
// checks both connections' reports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "test/child_process.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using test::TestFactory;
using test::TestPeer;

constexpr int kMessagesEachWay = 50;

// Keeps every message and state a channel reports, in arrival order.
class ChannelRecorder : public DataChannelObserver {
 public:
  explicit ChannelRecorder(rtc::scoped_refptr<DataChannelInterface> channel) : channel_(channel) {
    channel_->RegisterObserver(this);
  }
  ~ChannelRecorder() override { channel_->UnregisterObserver(); }
  void OnStateChange() override {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(channel_->state());
  }
  void OnMessage(const DataBuffer& buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(buffer.data.data<char>(), buffer.data.size());
  }
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  bool Reached(DataChannelInterface::DataState state) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(states_.begin(), states_.end(), state) != states_.end();
  }
  DataChannelInterface* channel() const { return channel_.get(); }

 private:
  rtc::scoped_refptr<DataChannelInterface> channel_;
  mutable std::mutex mutex_;
  std::vector<DataChannelInterface::DataState> states_;
  std::vector<std::string> messages_;
};

// The first transport object's member, 0 when missing.
double TransportMember(const std::string& json, const std::string& member) {
  if (json.empty()) return 0;  // no report within the deadline
  for (const auto& stats : nlohmann::json::parse(json)) {
    if (stats.value("type", "") == "transport" && stats.contains(member)) return stats[member].get<double>();
  }
  return 0;
}

std::vector<std::string> Numbered(const std::string& prefix) {
  std::vector<std::string> messages;
  for (int i = 0; i < kMessagesEachWay; ++i) messages.push_back(prefix + std::to_string(i));
  return messages;
}

void SendAll(ChannelRecorder* recorder, const std::vector<std::string>& messages) {
  for (const std::string& message : messages) ASSERT_TRUE(recorder->channel()->Send(DataBuffer(message)));
}

// One row per frame matching `display_filter`: the fields' values, "," between
// repeated ones.
std::vector<std::vector<std::string>> TsharkRows(const std::string& tshark, const std::string& pcap,
                                                 const std::string& display_filter,
                                                 const std::vector<std::string>& fields) {
  std::string command = ::test::ShellQuoted(tshark) + " -r " + ::test::ShellQuoted(pcap) + " -Y " +
                        ::test::ShellQuoted(display_filter) + " -T fields -E occurrence=a -E separator=/t";
  for (const std::string& field : fields) command += " -e " + field;
  ::test::CommandResult result = ::test::RunCommand(command + " 2>/dev/null");
  std::vector<std::vector<std::string>> rows;
  size_t start = 0;
  while (start < result.output.size()) {
    size_t end = result.output.find('\n', start);
    if (end == std::string::npos) end = result.output.size();
    std::vector<std::string> row;
    std::string line = result.output.substr(start, end - start);
    size_t field_start = 0;
    while (true) {
      size_t tab = line.find('\t', field_start);
      row.push_back(line.substr(field_start, tab == std::string::npos ? std::string::npos : tab - field_start));
      if (tab == std::string::npos) break;
      field_start = tab + 1;
    }
    rows.push_back(row);
    start = end + 1;
  }
  return rows;
}

// Checks every STUN message's MESSAGE-INTEGRITY with RFC 5389's HMAC-SHA1:
// a request is keyed by the receiver's ICE password, a response by the
// sender's. Returns one line per bad or unknown message, "" when all hold.
std::string StunIntegrityFailures(const std::string& tshark, const std::string& pcap, const std::string& ours,
                                  const std::vector<std::pair<int, std::string>>& port_passwords) {
  std::string input;
  for (const auto& entry : port_passwords) input += "pwd " + std::to_string(entry.first) + " " + entry.second + "\n";
  for (const auto& row : TsharkRows(tshark, pcap, ours + "stun", {"udp.srcport", "udp.dstport", "udp.payload"})) {
    if (row.size() == 3) input += "msg " + row[0] + " " + row[1] + " " + row[2] + "\n";
  }
  static const char kScript[] = R"(
import hashlib, hmac, struct, sys
pwd, bad, checked = {}, [], 0
for line in open(sys.argv[1]):
    kind, a, b, *rest = line.split()
    if kind == 'pwd':
        pwd[int(a)] = b
        continue
    msg = bytes.fromhex(rest[0])
    mtype = struct.unpack('!H', msg[0:2])[0]
    key = pwd.get(int(b) if (mtype & 0x0110) == 0 else int(a))
    at, found = 20, False
    while at + 4 <= len(msg):
        atype, alen = struct.unpack('!HH', msg[at:at + 4])
        if atype == 0x0008:
            signed = bytearray(msg[:at])
            struct.pack_into('!H', signed, 2, at + 24 - 20)
            mac = hmac.new(key.encode(), bytes(signed), hashlib.sha1).digest() if key else b''
            if mac != msg[at + 4:at + 24]:
                bad.append('bad integrity %s->%s type %04x' % (a, b, mtype))
            found = True
            break
        at += 4 + ((alen + 3) & ~3)
    if not found:
        bad.append('no integrity %s->%s type %04x' % (a, b, mtype))
    checked += 1
print('\n'.join(bad) if bad else '', end='')
if checked == 0:
    print('no STUN message')
)";
  ::test::CommandResult result = ::test::RunPythonScript(kScript, input);
  if (result.exit_status != 0) return "checker failed: " + result.output;
  return result.output;
}

// The local description's ICE password and the first candidate's port.
void LocalIce(TestPeer* peer, std::string* password, int* port) {
  std::string sdp;
  peer->factory()->signaling()->Invoke<void>(RTC_FROM_HERE, [&] { peer->pc()->local_description()->ToString(&sdp); });
  const size_t at = sdp.find("a=ice-pwd:");
  *password = at == std::string::npos ? "" : sdp.substr(at + 10, sdp.find("\r\n", at) - at - 10);
  SdpParseError error;
  const auto candidate = peer->observer.candidates().at(0);
  std::unique_ptr<IceCandidateInterface> parsed(
      ParseIceCandidate(candidate.mid, candidate.mline_index, candidate.sdp, &error));
  *port = parsed ? parsed->candidate().address().port() : 0;
}

// Two loopback sockets whose datagrams tell when a capture has started:
// "Capture started" comes before packets are seen.
class CaptureProbe {
 public:
  CaptureProbe() : receiver_(socket(AF_INET, SOCK_DGRAM, 0)), sender_(socket(AF_INET, SOCK_DGRAM, 0)) {
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address_);
    bind(receiver_, reinterpret_cast<sockaddr*>(&address_), sizeof(address_));
    getsockname(receiver_, reinterpret_cast<sockaddr*>(&address_), &length);
  }
  ~CaptureProbe() {
    close(sender_);
    close(receiver_);
  }
  int port() const { return ntohs(address_.sin_port); }
  // Sends until `capture` prints one of the probes.
  bool SeenBy(::test::ChildProcess* capture) {
    const std::string seen = "\xe2\x86\x92 " + std::to_string(port()) + " Len=5";
    return ::test::WaitUntil(
        [&] {
          sendto(sender_, "probe", 5, 0, reinterpret_cast<sockaddr*>(&address_), sizeof(address_));
          return capture->Printed(seen);
        },
        ::test::kLongWaitMs);
  }

 private:
  const int receiver_;
  const int sender_;
  sockaddr_in address_{};
};

struct Kind {
  const char* name;
  bool dtls;
};

class PeerConnectionDataTest : public ::testing::TestWithParam<Kind> {};

TEST_P(PeerConnectionDataTest, TwoChannelsCarryMessagesBothWaysThenClose) {
  const bool dtls = GetParam().dtls;
  const std::string tshark = ::test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");

  TestFactory factory(/*with_media_engine=*/false);
  PeerConnectionInterface::RTCConfiguration configuration = TestPeer::DefaultConfiguration();
  if (!dtls) configuration.enable_dtls_srtp = false;
  TestPeer a(&factory, configuration), b(&factory, configuration);
  ASSERT_TRUE(a.pc() && b.pc());
  const int expected_kind = dtls ? rtcmedia::DCT_SCTP : rtcmedia::DCT_SRTP_SCTP;
  EXPECT_EQ(factory.signaling()->Invoke<int>(RTC_FROM_HERE, [&] { return a.internal()->data_channel_type(); }),
            expected_kind);

  // The signalling channel: negotiated out of band, id 0, on both sides.
  DataChannelInit negotiated;
  negotiated.negotiated = true;
  negotiated.id = 0;
  ChannelRecorder a_text(a.pc()->CreateDataChannel("text", &negotiated));
  ChannelRecorder b_text(b.pc()->CreateDataChannel("text", &negotiated));
  // An in-band channel: A sends OPEN, B answers OPEN_ACK.
  ChannelRecorder a_chat(a.pc()->CreateDataChannel("chat", nullptr));

  ASSERT_TRUE(test::Negotiate(&a, &b).ok());
  ASSERT_TRUE(::test::WaitUntil([&] { return a.observer.gathering_complete() && b.observer.gathering_complete(); }));
  ASSERT_FALSE(a.observer.candidates().empty());
  for (TestPeer* peer : {&a, &b}) {
    for (const auto& candidate : peer->observer.candidates()) {
      EXPECT_NE(candidate.sdp.find(" 127.0.0.1 "), std::string::npos) << candidate.sdp;
      EXPECT_NE(candidate.sdp.find(" typ host"), std::string::npos) << candidate.sdp;
    }
  }

  // This connection's ports, for the capture filter and the reading.
  std::string ports;
  std::string capture_filter;
  for (TestPeer* peer : {&a, &b}) {
    for (const auto& candidate : peer->observer.candidates()) {
      SdpParseError error;
      std::unique_ptr<IceCandidateInterface> parsed(
          ParseIceCandidate(candidate.mid, candidate.mline_index, candidate.sdp, &error));
      ASSERT_TRUE(parsed) << error.description;
      const std::string port = std::to_string(parsed->candidate().address().port());
      ports += (ports.empty() ? "" : " || ") + std::string("udp.port == ") + port;
      capture_filter += "udp port " + port + " or ";
    }
  }
  ::test::TempDir dir;
  const std::string pcap = dir.path() + "/lo.pcap";
  // Only this connection's ports and the probe's: other tests share the
  // loopback, and what tshark prints must be this connection's.
  CaptureProbe probe;
  capture_filter += "udp port " + std::to_string(probe.port());
  ::test::ChildProcess capture(dir.path() + "/tshark.log",
                               {tshark, "-i", "lo", "-f", capture_filter, "-P", "-w", pcap});
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(probe.SeenBy(&capture)) << capture.Output();

  ASSERT_TRUE(test::TrickleCandidates(&a, &b));
  ASSERT_TRUE(::test::WaitUntil([&] { return a.observer.ice_connected() && b.observer.ice_connected(); },
                                ::test::kLongWaitMs));
  ASSERT_TRUE(::test::WaitUntil(
      [&] {
        return a_text.Reached(DataChannelInterface::kOpen) && b_text.Reached(DataChannelInterface::kOpen) &&
               a_chat.Reached(DataChannelInterface::kOpen) && b.observer.remote_channels().size() == 1;
      },
      ::test::kLongWaitMs));
  ASSERT_EQ(b.observer.remote_channels()[0]->label(), "chat");
  ChannelRecorder b_chat(b.observer.remote_channels()[0]);
  EXPECT_EQ(b_chat.channel()->id(), a_chat.channel()->id());
  ASSERT_TRUE(::test::WaitUntil([&] { return b_chat.channel()->state() == DataChannelInterface::kOpen; }));

  SendAll(&a_text, Numbered("a-text-"));
  SendAll(&b_text, Numbered("b-text-"));
  SendAll(&a_chat, Numbered("a-chat-"));
  SendAll(&b_chat, Numbered("b-chat-"));
  ASSERT_TRUE(::test::WaitUntil(
      [&] {
        return b_text.messages().size() >= kMessagesEachWay && a_text.messages().size() >= kMessagesEachWay &&
               b_chat.messages().size() >= kMessagesEachWay && a_chat.messages().size() >= kMessagesEachWay;
      },
      ::test::kLongWaitMs));
  EXPECT_EQ(b_text.messages(), Numbered("a-text-"));
  EXPECT_EQ(a_text.messages(), Numbered("b-text-"));
  EXPECT_EQ(b_chat.messages(), Numbered("a-chat-"));
  EXPECT_EQ(a_chat.messages(), Numbered("b-chat-"));

  // Both reports pass the browser-side reader; once idle, what A sent is
  // what B received, give or take the STUN checks in flight.
  std::string a_json, b_json;
  double a_sent = -1, b_received = -2;
  ::test::WaitUntil(
      [&] {
        factory.signaling()->Invoke<void>(RTC_FROM_HERE, [&] {
          a.pc()->ClearStatsCache();
          b.pc()->ClearStatsCache();
        });
        a_json = a.StatsJson();
        b_json = b.StatsJson();
        a_sent = TransportMember(a_json, "bytesSent");
        b_received = TransportMember(b_json, "bytesReceived");
        return a_sent > 0 && std::abs(a_sent - b_received) <= 400;
      },
      ::test::kLongWaitMs);
  EXPECT_GT(a_sent, 0);
  EXPECT_NEAR(a_sent, b_received, 400) << a_json << "\n" << b_json;
  ::test::CommandResult reader = ::test::RunCommand(
      "/usr/bin/python3 " + ::test::ShellQuoted(NORVANE_RTC_STATS_W3C_READER) + " " +
      ::test::ShellQuoted(dir.WriteFile("reports.jsonl", a_json + "\n" + b_json + "\n")) + " 2>&1");
  EXPECT_EQ(reader.exit_status, 0) << reader.output;

  // The SCTP transport of this system has no stream-reset handshake: the
  // peer does not hear of a close, so each side closes its own end.
  for (ChannelRecorder* recorder : {&a_chat, &b_chat, &a_text, &b_text}) recorder->channel()->Close();
  ASSERT_TRUE(::test::WaitUntil(
      [&] {
        return a_chat.Reached(DataChannelInterface::kClosed) && b_chat.Reached(DataChannelInterface::kClosed) &&
               a_text.Reached(DataChannelInterface::kClosed) && b_text.Reached(DataChannelInterface::kClosed);
      },
      ::test::kLongWaitMs))
      << "a_chat " << a_chat.channel()->state() << " b_chat " << b_chat.channel()->state() << " a_text "
      << a_text.channel()->state() << " b_text " << b_text.channel()->state();
  // Nothing arrived twice or late.
  EXPECT_EQ(b_chat.messages().size(), static_cast<size_t>(kMessagesEachWay));
  EXPECT_EQ(a_text.messages().size(), static_cast<size_t>(kMessagesEachWay));
  // The capture writes its file in batches: wait until it has shown the
  // connection's traffic before stopping it.
  EXPECT_TRUE(::test::WaitUntil([&] { return capture.Printed("STUN") && (!dtls || capture.Printed("DTLS")); },
                                ::test::kLongWaitMs));
  // SIGINT to tshark alone lets it collect what its capture child wrote
  // before both end.
  kill(capture.pid(), SIGINT);
  EXPECT_TRUE(::test::WaitUntil([&] { return capture.Exited(); }, ::test::kLongWaitMs)) << capture.Output();
  capture.Stop();

  // The wire: STUN with integrity and fingerprint, and a DTLS handshake that
  // asks for use_srtp only when DTLS keys the session.
  const std::string ours = "(" + ports + ") && ";
  std::string a_pwd, b_pwd;
  int a_port = 0, b_port = 0;
  LocalIce(&a, &a_pwd, &a_port);
  LocalIce(&b, &b_pwd, &b_port);
  const auto stun = TsharkRows(tshark, pcap, ours + "stun", {"stun.att.crc32.status", "stun.att.hmac"});
  ASSERT_FALSE(stun.empty());
  for (const auto& row : stun) {
    EXPECT_EQ(row[0], "1") << "fingerprint checked good";
    EXPECT_FALSE(row[1].empty()) << "message integrity present";
  }
  EXPECT_EQ(StunIntegrityFailures(tshark, pcap, ours, {{a_port, a_pwd}, {b_port, b_pwd}}), "") << "HMAC checked";
  const auto hellos = TsharkRows(tshark, pcap, ours + "dtls.handshake.type == 1", {"dtls.use_srtp.protection_profile"});
  if (dtls) {
    ASSERT_FALSE(hellos.empty());
    EXPECT_FALSE(hellos[0][0].empty()) << "use_srtp offered";
  } else {
    EXPECT_TRUE(hellos.empty()) << "no DTLS without DTLS keying";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PeerConnectionDataTest,
                         ::testing::Values(Kind{"Dtls", true}, Kind{"Sdes", false}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrtc
