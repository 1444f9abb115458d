/*
 * Exercises RtpDemuxer's conflict checks and routing order, and the RtpStreamReceiverController
 * built on it. Each test makes its own demuxer or controller, registers RecordingSink objects and
 * feeds packets from RoutedPacket, whose arguments as used here are SSRC, payload type, MID, RSID
 * and repaired RSID. Results come from the sinks' recorded SSRC lists, OnRtpPacket's return value,
 * the ForTesting counters and captured log lines.
 */
#include "call/rtp_demuxer.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "call/rtp_stream_receiver_controller.h"
#include "call/test/rtp_packet_builder.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using call_test::RoutedPacket;

// Keeps the SSRC of each delivered packet in arrival order, so a test checks both which sink took
// a packet and how many it took.
class RecordingSink : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override { ssrcs.push_back(packet.Ssrc()); }
  std::vector<uint32_t> ssrcs;
};

// Empty mid or rsid mean no MID or RSID and the sets default to empty, so Criteria("m", "") is a
// bare MID rule.
RtpDemuxerCriteria Criteria(std::string mid, std::string rsid, std::set<uint32_t> ssrcs = {},
                            std::set<uint8_t> payload_types = {}) {
  RtpDemuxerCriteria criteria;
  criteria.mid = std::move(mid);
  criteria.rsid = std::move(rsid);
  criteria.ssrcs = std::move(ssrcs);
  criteria.payload_types = std::move(payload_types);
  return criteria;
}

struct ConflictCase {
  const char* name;
  RtpDemuxerCriteria first;
  RtpDemuxerCriteria second;
  bool second_added;
};

// Each case gets a fresh demuxer: the first criteria must be accepted, and only the second's
// result is compared with second_added.
TEST(RtpDemuxerTest, ConflictRules) {
  const ConflictCase cases[] = {
      {"bare MID after (MID, RSID)", Criteria("m", "r"), Criteria("m", ""), false},
      {"(MID, RSID) after bare MID", Criteria("m", ""), Criteria("m", "r"), false},
      {"same (MID, RSID) twice", Criteria("m", "r"), Criteria("m", "r"), false},
      {"other RSID of the same MID", Criteria("m", "r"), Criteria("m", "s"), true},
      {"bare MID twice", Criteria("m", ""), Criteria("m", ""), false},
      {"other MID", Criteria("m", ""), Criteria("n", ""), true},
      {"same SSRC twice", Criteria("", "", {5}), Criteria("", "", {6, 5}), false},
      {"payload types never conflict", Criteria("", "", {}, {96}), Criteria("", "", {}, {96}),
       true},
      {"RSID-only twice is accepted", Criteria("", "r"), Criteria("", "r"), true},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    RtpDemuxer demuxer;
    RecordingSink a, b;
    ASSERT_TRUE(demuxer.AddSink(c.first, &a));
    EXPECT_EQ(demuxer.AddSink(c.second, &b), c.second_added);
  }
}

// b shares SSRC 5 with a, so the whole call is refused: SSRC 6 and payload type 96 stay
// unregistered and b stands in no table for RemoveSink to find.
TEST(RtpDemuxerTest, RejectedCriteriaChangeNothing) {
  RtpDemuxer demuxer;
  RecordingSink a, b;
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {5}), &a));
  EXPECT_FALSE(demuxer.AddSink(Criteria("", "", {6, 5}, {96}), &b));
  // Neither SSRC 6 nor payload type 96 went to b.
  EXPECT_FALSE(demuxer.OnRtpPacket(RoutedPacket(6, 96)));
  EXPECT_FALSE(demuxer.RemoveSink(&b));
}

// The first packet of SSRC 42 reaches a through its payload-type rule and leaves a learned
// binding, which then blocks an SSRC rule for 42.
TEST(RtpDemuxerTest, LearnedSsrcConflictsWithNewSsrcRule) {
  RtpDemuxer demuxer;
  RecordingSink a, b;
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {}, {111}), &a));
  ASSERT_TRUE(demuxer.OnRtpPacket(RoutedPacket(42, 111)));
  EXPECT_FALSE(demuxer.AddSink(42, &b));
  // The learned binding now routes other payload types of that SSRC too.
  ASSERT_TRUE(demuxer.OnRtpPacket(RoutedPacket(42, 100)));
  EXPECT_EQ(a.ssrcs, (std::vector<uint32_t>{42, 42}));
  // Removing the sink drops the binding as well.
  EXPECT_TRUE(demuxer.RemoveSink(&a));
  EXPECT_TRUE(demuxer.AddSink(42, &b));
}

// With MID routing on, a packet carrying a MID no rule names is dropped even though its SSRC has a
// rule; without a MID the same SSRC reaches a.
TEST(RtpDemuxerTest, UnknownMidIsDroppedDespiteBinding) {
  RtpDemuxer demuxer;
  RecordingSink a;
  ASSERT_TRUE(demuxer.AddSink(Criteria("audio", "", {7}), &a));
  EXPECT_FALSE(demuxer.OnRtpPacket(RoutedPacket(7, 96, "video")));
  EXPECT_TRUE(demuxer.OnRtpPacket(RoutedPacket(7, 96)));
  EXPECT_EQ(a.ssrcs.size(), 1u);
}

// SSRC 9 carries MID m with an RSID no pair names, and SSRC 10 a bare m that only a pair uses;
// neither falls back to the SSRC 9 or payload type 96 rules.
TEST(RtpDemuxerTest, KnownMidIsNeverRoutedBySsrcOrPayloadType) {
  RtpDemuxer demuxer;
  RecordingSink pair_sink, ssrc_sink, pt_sink;
  ASSERT_TRUE(demuxer.AddSink(Criteria("m", "hi"), &pair_sink));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {9}), &ssrc_sink));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {}, {96}), &pt_sink));
  EXPECT_FALSE(demuxer.OnRtpPacket(RoutedPacket(9, 96, "m", "lo")));
  EXPECT_FALSE(demuxer.OnRtpPacket(RoutedPacket(10, 96, "m")));
  // The latched MID keeps later bare packets of SSRC 10 off the PT rule too.
  EXPECT_FALSE(demuxer.OnRtpPacket(RoutedPacket(10, 96)));
  // A (MID, RSID) match binds; the latched values route bare packets after.
  EXPECT_TRUE(demuxer.OnRtpPacket(RoutedPacket(11, 96, "m", "hi")));
  EXPECT_TRUE(demuxer.OnRtpPacket(RoutedPacket(11, 96)));
  EXPECT_EQ(pair_sink.ssrcs, (std::vector<uint32_t>{11, 11}));
  EXPECT_TRUE(ssrc_sink.ssrcs.empty());
  EXPECT_TRUE(pt_sink.ssrcs.empty());
}

TEST(RtpDemuxerTest, RepairedRsidWinsOverRsid) {
  RtpDemuxer demuxer;
  RecordingSink media, repair;
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "r0"), &media));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "r1"), &repair));
  EXPECT_TRUE(demuxer.OnRtpPacket(RoutedPacket(3, 96, "", "r0", "r1")));
  EXPECT_EQ(repair.ssrcs.size(), 1u);
  EXPECT_TRUE(media.ssrcs.empty());
}

// Two sinks on payload type 96 make it ambiguous, so the packet is dropped and nothing is bound;
// once a is gone the single sink takes it and gains the SSRC 1 binding.
TEST(RtpDemuxerTest, AmbiguousPayloadTypeBindsOnceUnique) {
  RtpDemuxer demuxer;
  RecordingSink a, b;
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {}, {96}), &a));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {}, {96}), &b));
  EXPECT_FALSE(demuxer.OnRtpPacket(RoutedPacket(1, 96)));
  ASSERT_TRUE(demuxer.RemoveSink(&a));
  EXPECT_TRUE(demuxer.OnRtpPacket(RoutedPacket(1, 96)));
  EXPECT_EQ(demuxer.NumSsrcBindingsForTesting(), 1u);
  EXPECT_EQ(b.ssrcs.size(), 1u);
}

// The 1000 SSRC rules of bulk fill the table, so SSRC 5000's payload-type match is delivered and
// logged instead of bound.
TEST(RtpDemuxerTest, BindingLimitWarnsAndStillDelivers) {
  RtpDemuxer demuxer;
  RecordingSink bulk, pt_sink;
  RtpDemuxerCriteria many;
  for (uint32_t ssrc = 1; ssrc <= RtpDemuxer::kMaxSsrcBindings; ++ssrc) many.ssrcs.insert(ssrc);
  ASSERT_TRUE(demuxer.AddSink(many, &bulk));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {}, {100}), &pt_sink));

  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_TRUE(demuxer.OnRtpPacket(RoutedPacket(5000, 100)));
  EXPECT_TRUE(
      log.Contains("New SSRC=5000 sink binding ignored; limit of1000 bindings has been reached.",
                   rtc::LS_WARNING));
  EXPECT_EQ(demuxer.NumSsrcBindingsForTesting(), RtpDemuxer::kMaxSsrcBindings);
  // Not bound: a packet of that SSRC with another payload type finds nothing.
  EXPECT_FALSE(demuxer.OnRtpPacket(RoutedPacket(5000, 101)));
  EXPECT_EQ(pt_sink.ssrcs.size(), 1u);
}

// Every packet is routed by the bare MID rule; each latch table stops at 1000 entries and logs its
// limit once, hence two lines, while all 3000 packets are delivered.
TEST(RtpDemuxerTest, LatchedTablesStopGrowingAtTheLimit) {
  RtpDemuxer demuxer;
  RecordingSink sink;
  ASSERT_TRUE(demuxer.AddSink(Criteria("m", ""), &sink));
  test::ScopedLogCapture log(rtc::LS_WARNING);
  for (uint32_t ssrc = 1; ssrc <= 3000; ++ssrc) {
    ASSERT_TRUE(demuxer.OnRtpPacket(RoutedPacket(ssrc, 96, "m", "r")));
  }
  EXPECT_EQ(demuxer.NumLatchedMidsForTesting(), RtpDemuxer::kMaxSsrcBindings);
  EXPECT_EQ(demuxer.NumLatchedRsidsForTesting(), RtpDemuxer::kMaxSsrcBindings);
  EXPECT_EQ(log.Count("latch ignored"), 2u);
  EXPECT_EQ(sink.ssrcs.size(), 3000u);
}

TEST(RtpDemuxerTest, DescribePacket) {
  EXPECT_EQ(RtpDemuxer::DescribePacket(RoutedPacket(17, 96)), "PT=96 SSRC=17");
  EXPECT_EQ(RtpDemuxer::DescribePacket(RoutedPacket(17, 111, "0", "hi", "lo")),
            "PT=111 SSRC=17 MID=0 RSID=hi RRSID=lo");
}

// A second receiver for SSRC 77 is refused and logged yet still returned; destroying the first
// removes its sink, leaving SSRC 77 with no sink.
TEST(RtpStreamReceiverControllerTest, IgnoresMidAndLogsRegistrations) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  RtpStreamReceiverController controller;
  RecordingSink sink, other;
  auto receiver = controller.CreateReceiver(77, &sink);
  EXPECT_TRUE(log.Contains("RtpStreamReceiverController::AddSink SSRC=77.", rtc::LS_INFO));
  // A MID no rule knows would drop the packet in a MID-routing demuxer.
  EXPECT_TRUE(controller.OnRtpPacket(RoutedPacket(77, 96, "unknown")));
  EXPECT_EQ(sink.ssrcs.size(), 1u);

  auto duplicate = controller.CreateReceiver(77, &other);
  EXPECT_TRUE(log.Contains(
      "RtpStreamReceiverController::Receiver::Receiver: Sink could not be added for SSRC=77.",
      rtc::LS_ERROR));
  ASSERT_NE(duplicate, nullptr);
  receiver.reset();
  EXPECT_FALSE(controller.OnRtpPacket(RoutedPacket(77, 96)));
}

// A sink may unregister itself from inside its own delivery.
TEST(RtpStreamReceiverControllerTest, SinkMayCallBackIntoController) {
  // Delivery holds the recursive lock, so RemoveSink from inside OnRtpPacket takes it again on the
  // same thread instead of blocking.
  RtpStreamReceiverController controller;
  struct SelfRemovingSink : RtpPacketSinkInterface {
    void OnRtpPacket(const RtpPacketReceived&) override { removed = controller->RemoveSink(this); }
    RtpStreamReceiverController* controller = nullptr;
    bool removed = false;
  } sink;
  sink.controller = &controller;
  ASSERT_TRUE(controller.AddSink(5, &sink));
  EXPECT_TRUE(controller.OnRtpPacket(RoutedPacket(5, 96)));
  EXPECT_TRUE(sink.removed);
  EXPECT_FALSE(controller.OnRtpPacket(RoutedPacket(5, 96)));
}

}  // namespace
}  // namespace vrtc
