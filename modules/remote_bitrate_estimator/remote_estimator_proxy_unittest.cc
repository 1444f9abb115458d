/*
 * Drives RemoteEstimatorProxy through IncomingPacket with headers that carry transport-wide
 * sequence numbers, then triggers Process or an in-header feedback request. Each test inspects the
 * TransportFeedback objects that RecordingFeedbackSender collected. Arrival times are passed
 * explicitly as offsets from kStartMs, while the simulated clock only drives TimeUntilNextProcess
 * and the time Process records. The fixture owns one proxy, and a test that needs a fresh
 * unwrapper builds its own proxy and sender. The last test serialises a feedback and has tshark
 * dissect it, skipping when the tool is absent.
 */
#include "modules/remote_bitrate_estimator/remote_estimator_proxy.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/remote_bitrate_estimator/test/recording_observers.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "test/pcap_tshark.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using bwe_test::RecordingFeedbackSender;
using rtcp::TransportFeedback;

constexpr uint32_t kMediaSsrc = 0x11223344;
// Arrival offsets are added to this large start, so every test arrival stays positive;
// IncomingPacket refuses negative times.
constexpr int64_t kStartMs = 1000000;

// The header always carries a transport sequence number, so IncomingPacket always reaches the
// unwrapper; a request, when given, makes the proxy answer at once.
ParsedRtpHeader TransportHeader(uint16_t transport_seq,
                                absl::optional<FeedbackRequest> request = absl::nullopt) {
  ParsedRtpHeader header;
  header.ssrc = kMediaSsrc;
  header.extension.has_transport_sequence_number = true;
  header.extension.transport_sequence_number = transport_seq;
  header.extension.feedback_request = request;
  return header;
}

// Lists only received entries, in sequence order; numbers that were never received show up only in
// GetPacketStatusCount.
std::vector<uint16_t> ReceivedNumbers(const TransportFeedback& feedback) {
  std::vector<uint16_t> numbers;
  for (const TransportFeedback::ReceivedPacket& packet : feedback.GetReceivedPackets())
    numbers.push_back(packet.sequence_number());
  return numbers;
}

class RemoteEstimatorProxyTest : public ::testing::Test {
 protected:
  RemoteEstimatorProxyTest() : proxy_(&clock_, &sender_, &trials_) {}

  // The proxy ignores the payload size of 1000.
  void Receive(uint16_t seq, int64_t arrival_ms,
               absl::optional<FeedbackRequest> request = absl::nullopt) {
    proxy_.IncomingPacket(arrival_ms, 1000, TransportHeader(seq, request));
  }

  const pacing_test::FixedTrials trials_{};
  rtp_test::SimulatedClock clock_{kStartMs};
  RecordingFeedbackSender sender_;
  RemoteEstimatorProxy proxy_;
};

TEST_F(RemoteEstimatorProxyTest, PeriodicFeedbackCoversEveryArrivalOnce) {
  Receive(10, kStartMs);
  Receive(11, kStartMs + 5);
  Receive(11, kStartMs + 9);  // duplicate: only the first arrival counts
  Receive(13, kStartMs + 20);
  // Base 10 and numbers 10 to 13 give four statuses, with 12 missing. The 5000 us delta is 11
  // arriving 5 ms after 10. BuildFeedbackPacket leaves the window start at 14.
  proxy_.Process();
  ASSERT_EQ(sender_.feedbacks.size(), 1u);
  const TransportFeedback& feedback = sender_.feedbacks[0];
  EXPECT_EQ(feedback.media_ssrc(), kMediaSsrc);
  EXPECT_EQ(feedback.GetBaseSequence(), 10);
  EXPECT_EQ(feedback.GetPacketStatusCount(), 4u);
  EXPECT_EQ(ReceivedNumbers(feedback), (std::vector<uint16_t>{10, 11, 13}));
  EXPECT_EQ(feedback.GetReceivedPackets()[1].delta_us(), 5000);
  EXPECT_EQ(feedback.GetFeedbackSequenceNumber(), 0);
  // Nothing new: nothing sent.
  proxy_.Process();
  EXPECT_EQ(sender_.feedbacks.size(), 1u);
  // The window start is 14 and no entry at or above it remained, so this arrival runs culling.
  // Every entry is under 500 ms old, however, and all of them stay.
  Receive(14, kStartMs + 30);
  proxy_.Process();
  ASSERT_EQ(sender_.feedbacks.size(), 2u);
  EXPECT_EQ(sender_.feedbacks[1].GetBaseSequence(), 14);
  EXPECT_EQ(sender_.feedbacks[1].GetFeedbackSequenceNumber(), 1);
}

TEST_F(RemoteEstimatorProxyTest, NumbersUnwrapBothWays) {
  struct Case {
    uint16_t first;
    uint16_t second;
    std::vector<uint16_t> in_order;
  };
  // 65535 then 0 unwrap to 65535, 65536; 0 then 65535 to 0, -1.
  for (const Case& c : {Case{65535, 0, {65535, 0}}, Case{0, 65535, {65535, 0}}}) {
    // A fresh proxy gives each case a fresh unwrapper. Both orders then share base 65535, because
    // 65535 & 0xFFFF and -1 & 0xFFFF are equal, and the window start follows the lower unwrapped
    // number.
    RecordingFeedbackSender sender;
    RemoteEstimatorProxy proxy(&clock_, &sender, &trials_);
    proxy.IncomingPacket(kStartMs, 100, TransportHeader(c.first));
    proxy.IncomingPacket(kStartMs + 1, 100, TransportHeader(c.second));
    proxy.Process();
    ASSERT_EQ(sender.feedbacks.size(), 1u);
    EXPECT_EQ(sender.feedbacks[0].GetBaseSequence(), 65535);
    EXPECT_EQ(sender.feedbacks[0].GetPacketStatusCount(), 2u);
    EXPECT_EQ(ReceivedNumbers(sender.feedbacks[0]), c.in_order);
  }
}

TEST_F(RemoteEstimatorProxyTest, RequestReportsTheRequestedRange) {
  // With periodic feedback off, only requests produce feedback.
  proxy_.SetSendPeriodicFeedback(false);
  Receive(10, kStartMs);
  Receive(12, kStartMs + 10);
  EXPECT_TRUE(sender_.feedbacks.empty());
  // A count of 5 gives a first number of 14 - 5 + 1 = 10, so the range 10 to 14 holds five
  // statuses.
  Receive(14, kStartMs + 20, FeedbackRequest{/*include_timestamps=*/true, /*sequence_count=*/5});
  ASSERT_EQ(sender_.feedbacks.size(), 1u);
  const TransportFeedback& feedback = sender_.feedbacks[0];
  EXPECT_EQ(feedback.GetBaseSequence(), 10);  // four numbers back
  EXPECT_EQ(feedback.GetPacketStatusCount(), 5u);
  EXPECT_EQ(ReceivedNumbers(feedback), (std::vector<uint16_t>{10, 12, 14}));
  EXPECT_TRUE(feedback.IncludeTimestamps());
  // A zero count asks for nothing.
  Receive(15, kStartMs + 30, FeedbackRequest{false, 0});
  EXPECT_EQ(sender_.feedbacks.size(), 1u);
  // The next request starts after what was reported and erased.
  Receive(16, kStartMs + 40, FeedbackRequest{false, 10});
  ASSERT_EQ(sender_.feedbacks.size(), 2u);
  // The first number is 16 - 10 + 1 = 7. The previous request erased only entries below its first
  // number 10, and there were none, so 10, 12 and 14 are reported again. Since 10 is only 3 past
  // 7, the base stays 7.
  EXPECT_EQ(sender_.feedbacks[1].GetBaseSequence(), 7);
  EXPECT_EQ(ReceivedNumbers(sender_.feedbacks[1]), (std::vector<uint16_t>{10, 12, 14, 15, 16}));
  EXPECT_FALSE(sender_.feedbacks[1].IncludeTimestamps());
}

TEST_F(RemoteEstimatorProxyTest, IntervalFollowsTheSendersRate) {
  struct Case {
    int bitrate_bps;
    int64_t interval_ms;
  };
  // The 544-bit report clamps the rate between 544000 / 250 = 2176 and 544000 / 50 = 10880 bps.
  // For example, 5 % of 108800 is 5440, which gives 544000 / 5440 = 100 ms, while 0 clamps up to
  // 2176 and gives 250 ms.
  for (const Case& c : {Case{0, 250}, Case{43520, 250}, Case{108800, 100}, Case{217600, 50},
                        Case{1000000, 50}}) {
    proxy_.OnBitrateChanged(c.bitrate_bps);
    EXPECT_EQ(proxy_.send_interval_ms(), c.interval_ms) << c.bitrate_bps;
  }
  proxy_.OnBitrateChanged(0);
  EXPECT_EQ(proxy_.TimeUntilNextProcess(), 0);  // before the first Process
  // With no window start, Process only records the time, so the next wait is the full 250 ms.
  proxy_.Process();
  EXPECT_EQ(proxy_.TimeUntilNextProcess(), 250);
  clock_.AdvanceMs(300);
  EXPECT_EQ(proxy_.TimeUntilNextProcess(), 0);
  proxy_.SetSendPeriodicFeedback(false);
  EXPECT_EQ(proxy_.TimeUntilNextProcess(), 86400000);
  Receive(1, kStartMs);
  proxy_.Process();
  EXPECT_TRUE(sender_.feedbacks.empty());
}

TEST_F(RemoteEstimatorProxyTest, ArrivalTimesOutOfRangeAreRefused) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // Both times are refused before any state changes, so no window start exists and Process sends
  // nothing.
  Receive(1, -1);
  Receive(2, std::numeric_limits<int64_t>::max() / 1000 + 1);
  proxy_.Process();
  EXPECT_TRUE(sender_.feedbacks.empty());
  EXPECT_TRUE(log.Contains("Arrival time out of bounds: -1", rtc::LS_WARNING));
  // Times up to this range keep arrival_ms * 1000 within int64_t when the feedback stores
  // microseconds.
  Receive(3, std::numeric_limits<int64_t>::max() / 1000 - 1000);
  proxy_.Process();
  EXPECT_EQ(sender_.feedbacks.size(), 1u);
}

TEST_F(RemoteEstimatorProxyTest, ReportedPacketsStayForLateOnesUntilTheBackWindow) {
  Receive(20, kStartMs);
  Receive(21, kStartMs + 10);
  proxy_.Process();
  // A late packet from before the window reopens it: 19 is reported with
  // 20 and 21 again.
  Receive(19, kStartMs + 20);
  // The window start was 22 with nothing at or above it, so culling ran on 19's arrival. Culling
  // only removes keys below the new number 19, so nothing went, and 19 then lowered the window
  // start.
  proxy_.Process();
  ASSERT_EQ(sender_.feedbacks.size(), 2u);
  EXPECT_EQ(ReceivedNumbers(sender_.feedbacks[1]), (std::vector<uint16_t>{19, 20, 21}));
  // 500 ms after them a new packet culls what was reported.
  Receive(22, kStartMs + 520);
  // Arrival of 22 at 520 ms culled 19 (arrived at 20), 20 (at 0) and 21 (at 10), each at least 500
  // ms old, 19 exactly. Then 18 arrives while 22 is still unreported, so culling is skipped and 18
  // lowers the window start.
  Receive(18, kStartMs + 521);
  proxy_.Process();
  ASSERT_EQ(sender_.feedbacks.size(), 3u);
  EXPECT_EQ(ReceivedNumbers(sender_.feedbacks[2]), (std::vector<uint16_t>{18, 22}));
}

TEST_F(RemoteEstimatorProxyTest, StaleWindowStartAfterPeriodicFeedbackWasOff) {
  Receive(0, kStartMs);
  proxy_.Process();  // the window now starts at 1
  proxy_.SetSendPeriodicFeedback(false);
  for (uint16_t seq : {10000, 20000, 30000}) Receive(seq, kStartMs + seq / 100);
  // A request reports and erases everything before it.
  Receive(40000, kStartMs + 400, FeedbackRequest{true, 1});
  // While periodic feedback was off, the window start never moved. 40000 - 32768 = 7232 dropped
  // entry 0 under the packet limit, and the request erased 10000 to 30000.
  proxy_.SetSendPeriodicFeedback(true);
  proxy_.Process();
  // The window start (1) is out of a 16-bit base's reach of 40000: the
  // feedback starts at the packet.
  ASSERT_EQ(sender_.feedbacks.size(), 3u);
  // 40000 - 1 = 39999 is at least 32767, so BuildFeedbackPacket moves the base to the packet.
  EXPECT_EQ(sender_.feedbacks[2].GetBaseSequence(), 40000);
  EXPECT_EQ(ReceivedNumbers(sender_.feedbacks[2]), std::vector<uint16_t>{40000});
}

TEST_F(RemoteEstimatorProxyTest, LargeWindowsSplitIntoPacketsTheRtcpSenderTakes) {
  // 6000 packets, every third lost, 1 ms apart: far beyond one 1500-byte
  // RTCP packet.
  for (int i = 0; i < 9000; ++i) {
    if (i % 3 != 2) Receive(static_cast<uint16_t>(i), kStartMs + i);
  }
  proxy_.Process();
  // Each feedback stops once its block length plus 16 bytes of headroom would exceed 1200, which
  // is why every part later builds within 1500 bytes.
  ASSERT_GT(sender_.feedbacks.size(), 3u);
  uint16_t next_base = 0;
  size_t received = 0;
  for (const TransportFeedback& feedback : sender_.feedbacks) {
    EXPECT_LE(feedback.BlockLength(), RemoteEstimatorProxy::kMaxFeedbackPacketBytes);
    EXPECT_EQ(feedback.GetBaseSequence(), next_base);  // each continues the last
    // A feedback that stopped early returns the number after its last entry, so the next base
    // equals this base plus its status count, wrapped to 16 bits.
    next_base = static_cast<uint16_t>(feedback.GetBaseSequence() + feedback.GetPacketStatusCount());
    received += feedback.GetReceivedPackets().size();
    bool built = feedback.Build(1500, [](absl::Span<const uint8_t>) {});
    EXPECT_TRUE(built);
  }
  EXPECT_EQ(received, 6000u);
  // On request alike.
  sender_.feedbacks.clear();
  proxy_.SetSendPeriodicFeedback(false);
  // Reported entries stayed after Process, and 9000 is far below the 2^15 limit. A request from
  // 9000 - 9001 + 1 = 0 therefore covers all 6000 earlier arrivals plus 9000.
  Receive(9000, kStartMs + 9000, FeedbackRequest{true, 9001});
  ASSERT_GT(sender_.feedbacks.size(), 3u);
  received = 0;
  for (const TransportFeedback& feedback : sender_.feedbacks) {
    EXPECT_LE(feedback.BlockLength(), RemoteEstimatorProxy::kMaxFeedbackPacketBytes);
    received += feedback.GetReceivedPackets().size();
  }
  EXPECT_EQ(received, 6001u);
}

// tshark's own RTCP dissector reads the feedback the proxy built: base,
// status count and receive deltas match the arrivals.
TEST_F(RemoteEstimatorProxyTest, TsharkReadsTheArrivalMap) {
  const std::string tshark = ::test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  struct Arrival {
    uint16_t seq;
    int64_t offset_ms;
  };
  // Small (1-byte) and large (2-byte) deltas, a reordering across the wrap
  // and a negative delta.
  const std::vector<Arrival> arrivals = {{65534, 0}, {65535, 1}, {1, 2}, {0, 3}, {2, 90}, {3, 90}};
  // Unwrapping gives 65534, 65535, then 65537 for 1. Then 0 steps back by one to 65536, followed
  // by 65538 and 65539, so sorting places 0 (at 3 ms) before 1 (at 2 ms).
  for (const Arrival& arrival : arrivals) Receive(arrival.seq, kStartMs + arrival.offset_ms);
  proxy_.Process();
  ASSERT_EQ(sender_.feedbacks.size(), 1u);
  std::vector<std::string> datagrams;
  ASSERT_TRUE(sender_.feedbacks[0].Build(1500, [&](absl::Span<const uint8_t> bytes) {
    datagrams.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }));
  ::test::TempDir dir;
  const std::string pcap = dir.WriteFile("feedback.pcap", ::test::MakeUdpPcap(datagrams, 40000, 5005));
  const std::vector<::test::TsharkFrame> frames = ::test::DecodeWithTshark(
      tshark, pcap, "udp.port==5005,rtcp",
      {"rtcp.rtpfb.transportcc.baseseq", "rtcp.rtpfb.transportcc.statuscount",
       "rtcp.rtpfb.transportcc.recv_delta", "rtcp.mediassrc"});
  ASSERT_EQ(frames.size(), 1u);
  // The base is the lowest unwrapped number, and six statuses cover 65534 through 3 with no gap.
  EXPECT_EQ(frames[0].Value("rtcp.rtpfb.transportcc.baseseq"), "65534");
  EXPECT_EQ(frames[0].Value("rtcp.rtpfb.transportcc.statuscount"), "6");
  EXPECT_EQ(frames[0].Value("rtcp.mediassrc"), "0x11223344");
  // In sequence order 65534, 65535, 0, 1, 2, 3: deltas in 250 us ticks from
  // the reference (the first arrival) and then from each previous packet.
  std::vector<std::string> expected;
  const std::vector<int64_t> in_order_ms = {0, 1, 3, 2, 90, 90};
  int64_t previous_ms = 0;
  for (int64_t ms : in_order_ms) {
    // Traced, the deltas are 0, 1, 2, -1, 88 and 0 ms, which is 0, 4, 8, -4, 352 and 0 ticks. -4
    // and 352 fall outside 0 to 255, so they print as 0xfffc and 0x0160.
    const int64_t ticks = (ms - previous_ms) * 4;
    char text[16];
    snprintf(text, sizeof(text), ticks >= 0 && ticks <= 255 ? "0x%02llx" : "0x%04llx",
             static_cast<unsigned long long>(ticks & 0xFFFF));  // NOLINT
    expected.push_back(text);
    previous_ms = ms;
  }
  EXPECT_EQ(frames[0].Values("rtcp.rtpfb.transportcc.recv_delta"), expected);
}

}  // namespace
}  // namespace vrtc
