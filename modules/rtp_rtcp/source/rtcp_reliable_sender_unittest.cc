/*
 * Runs RTCPReliableSender against a simulated clock. Sent packets are serialised and parsed back
 * by OverTheWire, so the checks see what would cross the network. One test traces the resend
 * timing and acknowledgement matching, one traces receive-side filtering through a table of
 * sequence numbers, and one pairs two senders over a link that drops and duplicates packets.
 */
#include "modules/rtp_rtcp/source/rtcp_reliable_sender.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/description_packets.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using rtcp::RTCPReliableType;
constexpr RTCPReliableType kLayout = RTCPReliableType::kVideoStreamLayout;
constexpr RTCPReliableType kFeedback = RTCPReliableType::kRemoteNetworkFeedback;

// Records each delivery as (type, content text) so tests can count deliveries and compare
// contents.
class RecordingMonitor : public ReliableRTCPMonitor {
 public:
  explicit RecordingMonitor(std::vector<uint8_t> types) : types_(std::move(types)) {}
  void OnReliableRTCP(RTCPReliableType type, const rtc::CopyOnWriteBuffer& content) override {
    received.emplace_back(static_cast<int>(type),
                          std::string(content.cdata<char>(), content.size()));
  }
  std::vector<uint8_t> ReliableTypes() const override { return types_; }

  std::vector<std::pair<int, std::string>> received;

 private:
  std::vector<uint8_t> types_;
};

rtc::CopyOnWriteBuffer Text(const std::string& text) { return rtc::CopyOnWriteBuffer(text); }

// Serialises the packets and parses them back, as they would cross the wire.
struct WireMessages {
  std::vector<std::unique_ptr<rtcp::RTCPReliablePacket>> packets;
  std::vector<std::unique_ptr<rtcp::RTCPReliableAck>> acks;
};
// Each packet is built alone with a 1500-byte limit and must parse back as an APP packet with the
// expected name. It is then sorted by sub-type into messages or acknowledgements, and any other
// sub-type fails the test.
WireMessages OverTheWire(const std::vector<const rtcp::RtcpPacket*>& sent) {
  WireMessages out;
  for (const rtcp::RtcpPacket* packet : sent) {
    std::vector<uint8_t> bytes;
    // Only the last chunk passed to the callback is kept, which holds the whole packet when one
    // reliable packet fits in one chunk.
    packet->Build(1500, [&](absl::Span<const uint8_t> b) { bytes.assign(b.begin(), b.end()); });
    rtcp::CommonHeader header;
    EXPECT_TRUE(header.Parse(bytes.data(), bytes.size()));
    rtcp::App app;
    EXPECT_TRUE(app.Parse(header));
    EXPECT_EQ(app.name(), rtcp::App::NameFromText("vexo"));
    if (app.sub_type() == rtcp::RTCPReliablePacket::kSubType)
      out.packets.push_back(rtcp::RTCPReliablePacket::Parse(app));
    else if (app.sub_type() == rtcp::RTCPReliableAck::kSubType)
      out.acks.push_back(rtcp::RTCPReliableAck::Parse(app));
    else
      ADD_FAILURE() << "unexpected sub-type " << int{app.sub_type()};
  }
  return out;
}

TEST(RTCPReliableSenderTest, RepeatsAfterTheResendIntervalUntilAcknowledged) {
  rtp_test::SimulatedClock clock(0);  // a clock that starts at 0 still sends at once
  RTCPReliableSender sender(&clock, 0x11);
  EXPECT_TRUE(sender.GetPacketsToSend().empty());
  sender.AddPacket(kLayout, Text("layout-1"));
  ASSERT_EQ(sender.GetPacketsToSend().size(), 1u);
  // The first send was at 0 with the 1000 ms default, so it is due only once the time is past
  // 1200. At exactly 1200 nothing is sent.
  clock.AdvanceMs(1200);  // not yet more than 1.2 x 1000
  EXPECT_TRUE(sender.GetPacketsToSend().empty());
  clock.AdvanceMs(1);
  ASSERT_EQ(sender.GetPacketsToSend().size(), 1u);

  // New content replaces the pending message without restarting the timer.
  sender.AddPacket(kLayout, Text("layout-2"));
  // The last send was at 1201, so at 1801 the 1000 ms interval would hold the replacement back
  // until after 2401.
  clock.AdvanceMs(600);
  EXPECT_TRUE(sender.GetPacketsToSend().empty());

  // The RTT as interval: a repeat after more than 60 ms.
  sender.SetResendInterval(50);
  std::vector<const rtcp::RtcpPacket*> sent = sender.GetPacketsToSend();
  ASSERT_EQ(sent.size(), 1u);
  WireMessages wire = OverTheWire(sent);
  ASSERT_EQ(wire.packets.size(), 1u);
  EXPECT_EQ(wire.packets[0]->sequence_number(), 1u);
  EXPECT_EQ(wire.packets[0]->ssrc(), 0x11u);
  // At 1861 the elapsed time equals 1.2 × 50 exactly, and the strict comparison holds the repeat
  // back until 1862.
  clock.AdvanceMs(60);
  EXPECT_TRUE(sender.GetPacketsToSend().empty());
  clock.AdvanceMs(1);
  EXPECT_EQ(sender.GetPacketsToSend().size(), 1u);

  // A few-ms RTT does not make it resend every process step.
  sender.SetResendInterval(3);
  EXPECT_EQ(sender.resend_interval_ms(), RTCPReliableSender::kMinResendIntervalMs);
  clock.AdvanceMs(10);
  EXPECT_TRUE(sender.GetPacketsToSend().empty());

  test::ScopedLogCapture log(rtc::LS_INFO);
  sender.OnAck(rtcp::RTCPReliableAck(kLayout, 0, 0x22));  // older: stays pending
  EXPECT_TRUE(log.Contains("Error Ack Seq:0 LastSeq:1"));
  // At 1972 the time is past 1922, so the still pending sequence number 1 is repeated.
  clock.AdvanceMs(100);
  EXPECT_EQ(sender.GetPacketsToSend().size(), 1u);
  sender.OnAck(rtcp::RTCPReliableAck(kLayout, 1, 0x22));
  // 17 is 0x11, the sender's own ssrc, printed in decimal.
  EXPECT_TRUE(log.Contains("[ReliableRTCP] ssrc:17 Ack Seq:1"));
  clock.AdvanceMs(10000);
  EXPECT_TRUE(sender.GetPacketsToSend().empty());
  sender.OnAck(rtcp::RTCPReliableAck(kLayout, 1, 0x22));
  EXPECT_TRUE(log.Contains("Error Ack Seq:1 No Packet"));
  sender.OnAck(rtcp::RTCPReliableAck(kFeedback, 1, 0x22));
  // No kFeedback message was ever added, so the acknowledgement finds no state for that type.
  EXPECT_TRUE(log.Contains("Recv Unknow Type:2"));
}

// Trace of the receive rules: 5 is delivered; 5 again is only acknowledged; 3 is older than 5 and
// dropped; 9 jumps ahead and is accepted; 65544 truncates to 8, older than 9, and is dropped;
// 65546 truncates to 10 and is accepted.
TEST(RTCPReliableSenderTest, DeliversEachNewMessageOnceAndAcknowledgesEveryCopy) {
  rtp_test::SimulatedClock clock(1000);
  RTCPReliableSender receiver(&clock, 0x22);
  RecordingMonitor feedback({2});
  RecordingMonitor both({1, 2});
  receiver.RegisterObserver(&feedback);
  // The second registration is ignored, so each message reaches this monitor once.
  receiver.RegisterObserver(&feedback);  // registered once
  receiver.RegisterObserver(&both);

  struct Step {
    uint32_t seq;
    bool delivered;
    bool acknowledged;
  };
  const Step steps[] = {
      {5, true, true},           {5, false, true},  // a repeat: acknowledged again
      {3, false, false},                            // old: ignored
      {9, true, true},                              // skipping ahead is fine
      {65536 + 8, false, false},                    // larger, but older by the 16-bit rule
      {65536 + 10, true, true},
  };
  size_t expected_deliveries = 0;
  for (const Step& step : steps) {
    const std::string content = "msg" + std::to_string(step.seq);
    // Each step's content names its sequence number, so a delivery can be matched to its step.
    receiver.OnReliablePacket(rtcp::RTCPReliablePacket(kFeedback, step.seq, 0x11, Text(content)));
    expected_deliveries += step.delivered ? 1 : 0;
    ASSERT_EQ(feedback.received.size(), expected_deliveries) << step.seq;
    ASSERT_EQ(both.received.size(), expected_deliveries) << step.seq;
    if (step.delivered) {
      // Content as received: the text and the zero padding after it.
      EXPECT_EQ(feedback.received.back().second.substr(0, content.size()), content);
    }
    // Pending acknowledgements are drained at every step. Expecting none therefore means this step
    // queued no new acknowledgement.
    WireMessages wire = OverTheWire(receiver.GetPacketsToSend());
    ASSERT_EQ(wire.acks.size(), step.acknowledged ? 1u : 0u) << step.seq;
    if (step.acknowledged) {
      EXPECT_EQ(wire.acks[0]->sequence_number(), step.seq);
      EXPECT_EQ(wire.acks[0]->ssrc(), 0x22u);
    }
  }
  // A type nobody listens to is still acknowledged.
  receiver.OnReliablePacket(rtcp::RTCPReliablePacket(kLayout, 0, 0x11, Text("x")));
  EXPECT_EQ(OverTheWire(receiver.GetPacketsToSend()).acks.size(), 1u);
  EXPECT_EQ(feedback.received.size(), expected_deliveries);
}

// Two ends over a link that drops and duplicates: every message arrives
// exactly once and in order, whatever the link does.
TEST(RTCPReliableSenderTest, LossyDuplicatingLinkDeliversEveryMessageOnce) {
  rtp_test::SimulatedClock clock(5000);
  RTCPReliableSender a(&clock, 0xA);
  RTCPReliableSender b(&clock, 0xB);
  RecordingMonitor at_b({3});
  b.RegisterObserver(&at_b);
  a.SetResendInterval(50);
  // A fixed-seed linear congruential generator keeps the drop and duplicate pattern the same on
  // every run. The percentage comes from bits above 16, which vary more than the low bits.
  uint32_t lcg = 7;
  auto chance = [&lcg](uint32_t percent) {
    lcg = lcg * 1103515245u + 12345u;
    return (lcg >> 16) % 100 < percent;
  };
  for (int message = 0; message < 30; ++message) {
    a.AddPacket(kLayout, Text("layout " + std::to_string(message)));
    bool acked = false;
    // Each step is 5 ms. With a 50 ms interval a repeat is due after more than 60 ms, about every
    // thirteenth step. Each message gets up to 1000 steps to be acknowledged.
    for (int step = 0; step < 1000 && !acked; ++step) {
      clock.AdvanceMs(5);
      for (auto& packet : OverTheWire(a.GetPacketsToSend()).packets) {
        // 40% of messages are dropped, and 30% of those delivered arrive twice, which the receiver
        // must treat as repeats.
        if (chance(40)) continue;
        b.OnReliablePacket(*packet);
        if (chance(30)) b.OnReliablePacket(*packet);
      }
      for (auto& ack : OverTheWire(b.GetPacketsToSend()).acks) {
        if (chance(40)) continue;
        a.OnAck(*ack);
        // acked only ends the inner loop. a clears its pending message only when the acknowledged
        // sequence number matches.
        acked = true;
      }
    }
    ASSERT_TRUE(acked) << message;
  }
  // Exactly 30 deliveries in sending order show no message was lost or handed over twice despite
  // the drops and duplicates.
  ASSERT_EQ(at_b.received.size(), 30u);
  for (int message = 0; message < 30; ++message) {
    const std::string text = "layout " + std::to_string(message);
    EXPECT_EQ(at_b.received[message].second.substr(0, text.size()), text);
  }
}

}  // namespace
}  // namespace vrtc
