/*
 * Checks TransportFeedbackAdapter by replaying small send-and-feedback scenarios. A fixture
 * registers a recording observer on the adapter. Each test registers packets with AddPacket, marks
 * them sent with ProcessSentPacket, then passes hand-built transport feedback to
 * ProcessTransportFeedback. It then checks the returned report, the vectors the observer received,
 * the bytes still in flight and how far back the send history reaches. The helpers fix the SSRC,
 * tie each RTP sequence number to its transport number, and space arrivals 10 ms apart so expected
 * times can be worked out by hand.
 */
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

constexpr uint32_t kSsrc = 0x1234;
constexpr int64_t kStartMs = 100000;

// Keeps every OnPacketAdded pair and every feedback vector in arrival order, so tests can assert
// on exactly what the adapter reported and how many times.
class RecordingFeedbackObserver : public PacketFeedbackObserver {
 public:
  void OnPacketAdded(uint32_t ssrc, uint16_t transport_sequence_number) override {
    added.push_back({ssrc, transport_sequence_number});
  }
  void OnPacketFeedbackVector(const std::vector<PacketFeedback>& packets) override {
    vectors.push_back(packets);
  }
  std::vector<std::pair<uint32_t, uint16_t>> added;
  std::vector<std::vector<PacketFeedback>> vectors;
};

// The RTP sequence number is the transport number plus 500, wrapping at 65536, so a test can tell
// the two apart. For example, transport 11 carries RTP 511, as checked in the lost-packet test.
RtpPacketSendInfo SendInfo(uint16_t transport_sequence_number, size_t length = 1000) {
  RtpPacketSendInfo info;
  info.transport_sequence_number = transport_sequence_number;
  info.ssrc = kSsrc;
  info.has_rtp_sequence_number = true;
  info.rtp_sequence_number = static_cast<uint16_t>(transport_sequence_number + 500);
  info.length = length;
  return info;
}

// The id is the transport sequence number the adapter matches against. Every packet built here has
// included_in_feedback set, unlike the untracked packet in the allocation test.
rtc::SentPacket Sent(int64_t id, int64_t send_time_ms) {
  rtc::SentPacket sent(id, send_time_ms);
  sent.info.included_in_feedback = true;
  return sent;
}

// Feedback saying which packets from `first` on arrived, 10 ms apart from `base_ms`
// (a multiple of the 64 ms base-time tick, so the first delta is 0).
rtcp::TransportFeedback Feedback(uint16_t first, const std::vector<uint16_t>& received,
                                 int64_t base_ms) {
  rtcp::TransportFeedback feedback;
  // Both base and arrivals are given in microseconds. 5120 ms, the base most tests use, is 80
  // ticks of 64 ms.
  feedback.SetBase(first, base_ms * 1000);
  for (uint16_t seq : received) {
    // A packet at `seq` arrives 10 ms per step after the base: with first 10, packet 12 arrives at
    // 5140 ms. EXPECT_TRUE flags any packet the feedback refuses to hold.
    EXPECT_TRUE(feedback.AddReceivedPacket(seq, (base_ms + 10 * (seq - first)) * 1000));
  }
  return feedback;
}

// observer_ is declared before adapter_, so it is built first and destroyed last. The destructor
// body deregisters it while both are still alive.
class TransportFeedbackAdapterTest : public ::testing::Test {
 protected:
  TransportFeedbackAdapterTest() { adapter_.RegisterPacketFeedbackObserver(&observer_); }
  ~TransportFeedbackAdapterTest() override { adapter_.DeRegisterPacketFeedbackObserver(&observer_); }

  // No overhead, and the add time equals the send time, so each packet counts exactly `length`
  // bytes in flight.
  void AddAndSend(uint16_t seq, int64_t send_ms, size_t length = 1000) {
    adapter_.AddPacket(SendInfo(seq, length), 0, Timestamp::Millis(send_ms));
    adapter_.ProcessSentPacket(Sent(seq, send_ms));
  }

  RecordingFeedbackObserver observer_;
  TransportFeedbackAdapter adapter_;
};

TEST_F(TransportFeedbackAdapterTest, SecondSendOfAPacketIsNotReportedOrCountedAgain) {
  adapter_.AddPacket(SendInfo(1, 1000), /*overhead_bytes=*/40, Timestamp::Millis(kStartMs));
  EXPECT_THAT(observer_.added, ElementsAre(std::make_pair(kSsrc, uint16_t{1})));
  absl::optional<SentPacket> first = adapter_.ProcessSentPacket(Sent(1, kStartMs + 1));
  ASSERT_TRUE(first.has_value());
  // The size includes the overhead given at AddPacket: 1000 + 40.
  EXPECT_EQ(first->size, DataSize::Bytes(1040));
  EXPECT_EQ(first->send_time, Timestamp::Millis(kStartMs + 1));
  EXPECT_EQ(first->data_in_flight, DataSize::Bytes(1040));
  // A second send of id 1 returns nothing and does not add to the outstanding bytes, which stay at
  // 1040 rather than 2080.
  EXPECT_FALSE(adapter_.ProcessSentPacket(Sent(1, kStartMs + 30)).has_value());
  EXPECT_EQ(adapter_.GetOutstandingData(), DataSize::Bytes(1040));
  // Unknown ids give nothing.
  EXPECT_FALSE(adapter_.ProcessSentPacket(Sent(2, kStartMs + 31)).has_value());
}

TEST_F(TransportFeedbackAdapterTest, LostPacketIsReportedAndStaysInHistory) {
  for (uint16_t seq = 10; seq <= 13; ++seq) AddAndSend(seq, kStartMs + seq);
  EXPECT_EQ(adapter_.GetOutstandingData(), DataSize::Bytes(4000));

  // The first report anchors the remote base of 5120 ms to the local time kStartMs + 100. Packet
  // 12 is 20 ms after the base remotely, so it is expected at kStartMs + 120.
  auto report = adapter_.ProcessTransportFeedback(Feedback(10, {10, 12, 13}, 5120),
                                                  Timestamp::Millis(kStartMs + 100));
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(observer_.vectors.size(), 1u);
  // The observer gets one entry per packet from the base on, in sequence order. The missing packet
  // 11 is marked with arrival -1.
  EXPECT_THAT(observer_.vectors[0],
              ElementsAre(Field(&PacketFeedback::arrival_time_ms, kStartMs + 100),
                          Field(&PacketFeedback::arrival_time_ms, -1),
                          Field(&PacketFeedback::arrival_time_ms, kStartMs + 120),
                          Field(&PacketFeedback::arrival_time_ms, kStartMs + 130)));
  EXPECT_EQ(observer_.vectors[0][1].sequence_number, 11);
  EXPECT_EQ(observer_.vectors[0][1].ssrc, kSsrc);
  EXPECT_EQ(observer_.vectors[0][1].rtp_sequence_number, 511);
  ASSERT_EQ(report->packet_feedbacks.size(), 4u);
  EXPECT_FALSE(report->packet_feedbacks[1].IsReceived());
  EXPECT_EQ(report->packet_feedbacks[1].sent_packet.sequence_number, 11);
  EXPECT_EQ(report->packet_feedbacks[3].receive_time, Timestamp::Millis(kStartMs + 130));
  // All 4000 bytes count before the report. Afterwards none are in flight, not even the 1000 bytes
  // of packet 11, which was lost.
  EXPECT_EQ(report->prior_in_flight, DataSize::Bytes(4000));
  EXPECT_EQ(report->data_in_flight, DataSize::Zero());
  EXPECT_TRUE(report->sendless_arrival_times.empty());

  // 11 is still known: a later report that shows it received finds it; the
  // others left the history.
  auto later = adapter_.ProcessTransportFeedback(Feedback(10, {10, 11}, 5120),
                                                 Timestamp::Millis(kStartMs + 200));
  ASSERT_TRUE(later.has_value());
  ASSERT_EQ(later->packet_feedbacks.size(), 1u);
  EXPECT_EQ(later->packet_feedbacks[0].sent_packet.sequence_number, 11);
  EXPECT_EQ(later->sendless_arrival_times.size(), 1u);
}

TEST_F(TransportFeedbackAdapterTest, ReceivedButNeverSentPacketEndsInSendlessArrivals) {
  adapter_.AddPacket(SendInfo(1), 0, Timestamp::Millis(kStartMs));
  // Packet 1 was added but never passed to ProcessSentPacket. Its arrival is therefore kept only
  // as a sendless time: kStartMs + 50, the local anchor of this first report.
  auto report = adapter_.ProcessTransportFeedback(Feedback(1, {1}, 5120),
                                                  Timestamp::Millis(kStartMs + 50));
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->packet_feedbacks.empty());
  EXPECT_THAT(report->sendless_arrival_times, ElementsAre(Timestamp::Millis(kStartMs + 50)));
}

TEST_F(TransportFeedbackAdapterTest, UnknownPacketsAreWarnedAbout) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // Neither 7 nor 8 was ever added, and the warning gives that count of 2.
  adapter_.ProcessTransportFeedback(Feedback(7, {7, 8}, 5120), Timestamp::Millis(kStartMs));
  EXPECT_TRUE(log.Contains("Failed to lookup send time for 2 packets. Send time history too small?",
                           rtc::LS_WARNING));
}

TEST_F(TransportFeedbackAdapterTest, LaterReportsMoveByTheBaseTimeDelta) {
  AddAndSend(1, kStartMs);
  AddAndSend(2, kStartMs + 5);
  adapter_.ProcessTransportFeedback(Feedback(1, {1}, 5120), Timestamp::Millis(kStartMs + 40));
  // The remote base moved 64 ms; the local arrival is anchored to the first
  // report, not to when this one arrived.
  auto report = adapter_.ProcessTransportFeedback(Feedback(2, {2}, 5184),
                                                  Timestamp::Millis(kStartMs + 500));
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->packet_feedbacks.size(), 1u);
  EXPECT_EQ(report->packet_feedbacks[0].receive_time, Timestamp::Millis(kStartMs + 40 + 64));
}

TEST_F(TransportFeedbackAdapterTest, OtherRoutesKeepTheirInFlightBytesButLeaveTheReports) {
  AddAndSend(1, kStartMs);
  // Changing the network ids drops the 1000 bytes sent on the earlier route from the outstanding
  // count.
  adapter_.SetNetworkIds(1, 2);
  EXPECT_EQ(adapter_.GetOutstandingData(), DataSize::Zero());
  AddAndSend(2, kStartMs + 10, 500);
  EXPECT_EQ(adapter_.GetOutstandingData(), DataSize::Bytes(500));
  // Packet 1 was received, but it was sent on the old route, so only packet 2 appears in the
  // report.
  auto report = adapter_.ProcessTransportFeedback(Feedback(1, {1, 2}, 5120),
                                                  Timestamp::Millis(kStartMs + 50));
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->packet_feedbacks.size(), 1u);
  EXPECT_EQ(report->packet_feedbacks[0].sent_packet.sequence_number, 2);
}

TEST_F(TransportFeedbackAdapterTest, UntrackedBytesAreChargedToTheNextTrackedPacket) {
  adapter_.AddPacket(SendInfo(1), 0, Timestamp::Millis(kStartMs));
  // Id −1 is not tracked. Because included_in_allocation is set, its 300 bytes are carried forward
  // instead.
  rtc::SentPacket untracked(-1, kStartMs);
  untracked.info.included_in_allocation = true;
  untracked.info.packet_size_bytes = 300;
  EXPECT_FALSE(adapter_.ProcessSentPacket(untracked).has_value());
  auto sent = adapter_.ProcessSentPacket(Sent(1, kStartMs + 1));
  ASSERT_TRUE(sent.has_value());
  // The untracked 300 bytes are charged to the next tracked send. AcknowledgedBitrateEstimator
  // later adds them to that packet's size.
  EXPECT_EQ(sent->prior_unacknowledged_data, DataSize::Bytes(300));
}

TEST_F(TransportFeedbackAdapterTest, PacketsOlderThanSixtySecondsLeaveTheHistory) {
  AddAndSend(1, kStartMs);
  // Sending packet 2 at 60001 ms after packet 1 pushes packet 1 out of the history. Only packet
  // 2's 1000 bytes remain outstanding.
  AddAndSend(2, kStartMs + 60001);
  EXPECT_EQ(adapter_.GetOutstandingData(), DataSize::Bytes(1000));
  auto report = adapter_.ProcessTransportFeedback(Feedback(1, {1}, 5120),
                                                  Timestamp::Millis(kStartMs + 60050));
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->packet_feedbacks.empty());
  EXPECT_EQ(report->sendless_arrival_times.size(), 1u);
}

// How many statuses a report may carry: the packets sent from its base on,
// and nothing for a base past them or further back than the tracked span.
TEST_F(TransportFeedbackAdapterTest, ReportsCoverOnlyPacketsSentFromTheirBase) {
  EXPECT_EQ(adapter_.SentSequenceNumbersFrom(0), 0u);  // nothing sent
  for (uint16_t seq = 100; seq < 110; ++seq) AddAndSend(seq, kStartMs + seq);
  EXPECT_EQ(adapter_.SentSequenceNumbersFrom(100), 10u);
  EXPECT_EQ(adapter_.SentSequenceNumbersFrom(109), 1u);
  EXPECT_EQ(adapter_.SentSequenceNumbersFrom(110), 0u);
  // A base may lie as many numbers before the oldest tracked packet as there are tracked packets.
  // From 90, which is 10 back, the span runs 90..109, giving 20.
  EXPECT_EQ(adapter_.SentSequenceNumbersFrom(90), 20u);  // 10 before the oldest of 10
  // 89 is 11 back, one more than the 10 tracked, so the answer is 0.
  EXPECT_EQ(adapter_.SentSequenceNumbersFrom(89), 0u);
  // Acknowledged packets leave the history; the span shrinks with it.
  adapter_.ProcessTransportFeedback(Feedback(100, {100, 101, 102, 103, 104}, 5120),
                                    Timestamp::Millis(kStartMs + 200));
  // 105..109 are still tracked, which is 5 packets.
  EXPECT_EQ(adapter_.SentSequenceNumbersFrom(105), 5u);
  EXPECT_EQ(adapter_.SentSequenceNumbersFrom(100), 10u);  // a repeat after reordering
  // 99 is 6 back, more than the 5 tracked, so the answer is 0.
  EXPECT_EQ(adapter_.SentSequenceNumbersFrom(99), 0u);
}

}  // namespace
}  // namespace vrtc
