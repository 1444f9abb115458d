/*
 * Tests PacketRouter with counting RTP modules and recording feedback senders. The fixture builds
 * send modules that share one simulated clock and one recording transport, so every packet a
 * module sends lands in transport_.sent(). A separate manual clock, given only to the router,
 * decides REMB timing. Each test removes every module it added before that module goes out of
 * scope.
 */
#include "call/packet_router.h"

#include <stdint.h>

#include <memory>
#include <vector>

#include "call/test/counting_rtp_module.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using call_test::CountingRtpModule;
using call_test::RecordingFeedbackSender;

// Registered in the fixture's map, so Packet() can reserve the transport sequence number, and
// again on the padding test's module.
constexpr int kTransportSeqId = 5;

class PacketRouterTest : public ::testing::Test {
 protected:
  // Members are built in declaration order and router_ comes after remb_clock_, so the router gets
  // an already built clock, and its REMB timer starts at 0 ms.
  PacketRouterTest()
      : clock_(100000), global_(VexoGlobalConfig::CreateForTesting()), router_(&remb_clock_) {
    extensions_.Register<TransportSequenceNumber>(kTransportSeqId);
  }

  // Modules differ only in their media SSRC, which is what the router matches packets against.
  std::unique_ptr<CountingRtpModule> MakeModule(uint32_t ssrc) {
    RtpRtcp::Configuration config;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    config.local_media_ssrc = ssrc;
    config.global_config = global_.get();
    return std::make_unique<CountingRtpModule>(config);
  }
  // With with_transport_seq false no extension is reserved, so the router writes no transport-wide
  // number and the send options keep packet_id -1.
  std::unique_ptr<RtpPacketToSend> Packet(uint32_t ssrc, bool with_transport_seq = true) {
    auto packet = std::make_unique<RtpPacketToSend>(&extensions_);
    packet->SetSsrc(ssrc);
    packet->SetSequenceNumber(seq_++);
    packet->SetPayloadType(96);
    packet->set_packet_type(RtpPacketToSend::Type::kVideo);
    if (with_transport_seq) packet->ReserveExtension<TransportSequenceNumber>();
    packet->AllocatePayload(100);
    return packet;
  }

  rtp_test::SimulatedClock clock_;
  rtc::ManualMonotonicClock remb_clock_{0};
  std::unique_ptr<VexoGlobalConfig> global_;
  rtp_test::RecordingTransport transport_;
  RtpHeaderExtensionMap extensions_;
  PacketRouter router_;
  uint16_t seq_ = 0;
};

// Trace: a and b refuse the first SSRC 3 packet and c takes it; a refuses the SSRC 2 packet and b
// takes it (a=2, b=2, c=1); the cached SSRC 3 goes straight to c. Removing a clears the whole
// cache, so the last packet searches b, then c.
TEST_F(PacketRouterTest, SsrcCacheSkipsTheSearchAndEmptiesOnAnyRemoval) {
  auto a = MakeModule(1);
  auto b = MakeModule(2);
  auto c = MakeModule(3);
  router_.AddSendRtpModule(a.get(), false);
  router_.AddSendRtpModule(b.get(), false);
  router_.AddSendRtpModule(c.get(), false);

  router_.SendPacket(Packet(3), PacedPacketInfo());  // searched: a, b, c
  router_.SendPacket(Packet(2), PacedPacketInfo());  // searched: a, b
  EXPECT_EQ(a->send_attempts(), 2);
  EXPECT_EQ(b->send_attempts(), 2);
  EXPECT_EQ(c->send_attempts(), 1);
  router_.SendPacket(Packet(3), PacedPacketInfo());  // cached
  EXPECT_EQ(b->send_attempts(), 2);
  EXPECT_EQ(c->send_attempts(), 2);

  router_.RemoveSendRtpModule(a.get());
  router_.SendPacket(Packet(3), PacedPacketInfo());  // searched again: b, c
  EXPECT_EQ(b->send_attempts(), 3);
  EXPECT_EQ(c->send_attempts(), 3);
  EXPECT_EQ(transport_.sent().size(), 4u);
  router_.RemoveSendRtpModule(b.get());
  router_.RemoveSendRtpModule(c.get());
}

// The first send caches SSRC 1 on a. With media off, the cached try fails (2 attempts), the entry
// is dropped and the search tries a again (3); nobody takes the packet, so the warning is logged.
TEST_F(PacketRouterTest, RefusingCachedModuleLosesItsEntryAndTheDropIsLogged) {
  auto a = MakeModule(1);
  router_.AddSendRtpModule(a.get(), false);
  router_.SendPacket(Packet(1), PacedPacketInfo());
  a->SetSendingMediaStatus(false);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  auto packet = Packet(1);
  const uint16_t sequence_number = packet->SequenceNumber();
  router_.SendPacket(std::move(packet), PacedPacketInfo());
  EXPECT_EQ(a->send_attempts(), 3) << "cached try, then the search";
  EXPECT_TRUE(log.Contains(
      "Failed to send packet, matching RTP module not found or transport error. SSRC = 1, "
      "sequence number " +
      std::to_string(sequence_number) + ", type:1"));
  router_.RemoveSendRtpModule(a.get());
}

// With keep off the 65534 warm-up packets are not stored. The first number written is 1, so the
// counter then reads 65534; the next packet gets 65535, the unnumbered one uses none, and the
// following two wrap to 0 and 1.
TEST_F(PacketRouterTest, TransportSequenceNumbersWrapAndUnnumberedPacketsTakeNone) {
  auto a = MakeModule(1);
  router_.AddSendRtpModule(a.get(), false);
  transport_.set_keep(false);
  for (int i = 0; i < 65534; ++i) router_.SendPacket(Packet(1), PacedPacketInfo());
  EXPECT_EQ(router_.CurrentTransportSequenceNumber(), 65534);
  transport_.set_keep(true);
  router_.SendPacket(Packet(1), PacedPacketInfo());
  router_.SendPacket(Packet(1, /*with_transport_seq=*/false), PacedPacketInfo());
  router_.SendPacket(Packet(1), PacedPacketInfo());
  router_.SendPacket(Packet(1), PacedPacketInfo());
  const auto sent = transport_.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].options.packet_id, 65535);
  EXPECT_EQ(sent[1].options.packet_id, -1) << "no extension, no number";
  EXPECT_EQ(sent[2].options.packet_id, 0);
  EXPECT_EQ(sent[3].options.packet_id, 1);
  router_.RemoveSendRtpModule(a.get());
}

// plain's request count stays 0 across both padding calls, so the router asks only padder.
TEST_F(PacketRouterTest, PaddingComesFromTheFirstModuleThatSupportsIt) {
  auto plain = MakeModule(1);  // no bandwidth extension: cannot pad
  auto padder = MakeModule(2);
  ASSERT_EQ(padder->RegisterSendRtpHeaderExtension(kRtpExtensionTransportSequenceNumber,
                                                   kTransportSeqId),
            0);
  router_.AddSendRtpModule(plain.get(), false);
  router_.AddSendRtpModule(padder.get(), false);
  // Nothing sent yet: the module has nothing to pad after, and says so.
  EXPECT_TRUE(router_.GeneratePadding(100).empty());
  EXPECT_EQ(padder->padding_requests(), 1);

  // Built from padder's own sender so its SSRC and sequence number are padder's; sending it gives
  // the module media to pad after.
  auto media = padder->RtpSender()->AllocatePacket();
  media->SetPayloadType(96);
  media->SetMarker(true);
  media->AllocatePayload(100);
  ASSERT_TRUE(padder->RtpSender()->AssignSequenceNumber(media.get()));
  media->set_packet_type(RtpPacketToSend::Type::kVideo);
  router_.SendPacket(std::move(media), PacedPacketInfo());

  const auto padding = router_.GeneratePadding(100);
  ASSERT_FALSE(padding.empty());
  for (const auto& packet : padding) {
    EXPECT_EQ(packet->Ssrc(), 2u);
    EXPECT_EQ(packet->packet_type(), RtpPacketToSend::Type::kPadding);
  }
  EXPECT_EQ(plain->padding_requests(), 0);
  router_.RemoveSendRtpModule(plain.get());
  router_.RemoveSendRtpModule(padder.get());
  EXPECT_TRUE(router_.GeneratePadding(100).empty()) << "no modules, no padding";
}

// The interval counts from construction at clock 0: 199 ms is too early, 200 ms is enough.
TEST_F(PacketRouterTest, NoRembWithin200MsOfConstruction) {
  RecordingFeedbackSender receiver;
  router_.AddReceiveRtpModule(&receiver, true);
  remb_clock_.SetMs(199);
  router_.OnReceiveBitrateChanged({1}, 500000);
  EXPECT_TRUE(receiver.rembs.empty());
  remb_clock_.SetMs(200);
  router_.OnReceiveBitrateChanged({1}, 500000);
  EXPECT_EQ(receiver.rembs, std::vector<int64_t>{500000});
  router_.RemoveReceiveRtpModule(&receiver);
}

// 960000 is 96% of 1000000, below 97%, so it goes out at 1100 ms after only 100 ms; 980000 is 98%
// and waits until 1200 ms, 200 ms after the last REMB.
TEST_F(PacketRouterTest, ClearDropIsSentAtOnceSmallOneWaitsTheInterval) {
  struct Case {
    uint32_t next_bps;
    bool sent_at_once;
  };
  for (const Case& c : {Case{960000, true}, Case{980000, false}}) {
    SCOPED_TRACE(c.next_bps);
    rtc::ManualMonotonicClock clock(0);
    PacketRouter router(&clock);
    RecordingFeedbackSender receiver;
    router.AddReceiveRtpModule(&receiver, true);
    clock.SetMs(1000);
    router.OnReceiveBitrateChanged({1}, 1000000);
    clock.SetMs(1100);
    router.OnReceiveBitrateChanged({1}, c.next_bps);
    if (c.sent_at_once) {
      EXPECT_EQ(receiver.rembs, (std::vector<int64_t>{1000000, c.next_bps}));
    } else {
      EXPECT_EQ(receiver.rembs, std::vector<int64_t>{1000000});
      clock.SetMs(1200);
      router.OnReceiveBitrateChanged({1}, c.next_bps);
      EXPECT_EQ(receiver.rembs, (std::vector<int64_t>{1000000, c.next_bps}));
    }
    router.RemoveReceiveRtpModule(&receiver);
  }
}

// At 500 ms only the active sender gets the estimate; after it is removed the receiver carries
// REMB again, and 800 ms is 300 ms past the last one.
TEST_F(PacketRouterTest, SenderCandidateTakesRembOverFromAReceiver) {
  RecordingFeedbackSender receiver;
  router_.AddReceiveRtpModule(&receiver, true);
  auto sender = MakeModule(1);
  router_.AddSendRtpModule(sender.get(), true);
  EXPECT_EQ(receiver.unset_rembs, 1);
  remb_clock_.SetMs(500);
  router_.OnReceiveBitrateChanged({7}, 300000);
  EXPECT_TRUE(receiver.rembs.empty());
  EXPECT_EQ(sender->rembs(), std::vector<int64_t>{300000});

  // The sender leaves: it is unset and the receiver carries REMB again.
  router_.RemoveSendRtpModule(sender.get());
  EXPECT_EQ(sender->unset_rembs(), 1);
  remb_clock_.SetMs(800);
  router_.OnReceiveBitrateChanged({7}, 250000);
  EXPECT_EQ(receiver.rembs, std::vector<int64_t>{250000});
  router_.RemoveReceiveRtpModule(&receiver);
}

// Between receivers the first added carries feedback; once send modules exist, the one with RTCP
// set to compound is used instead, and the one left in MakeModule's default mode is passed over.
TEST_F(PacketRouterTest, FeedbackGoesToAnRtcpSenderThenAReceiverElseNowhere) {
  EXPECT_FALSE(router_.SendCombinedRtcpPacket({}));

  RecordingFeedbackSender first;
  RecordingFeedbackSender second;
  router_.AddReceiveRtpModule(&first, false);
  router_.AddReceiveRtpModule(&second, false);
  EXPECT_TRUE(router_.SendCombinedRtcpPacket({}));
  EXPECT_EQ(first.feedback_sends, 1);
  EXPECT_EQ(second.feedback_sends, 0);

  auto rtcp_off = MakeModule(1);
  auto rtcp_on = MakeModule(2);
  rtcp_on->SetRTCPStatus(RtcpMode::kCompound);
  router_.AddSendRtpModule(rtcp_off.get(), false);
  router_.AddSendRtpModule(rtcp_on.get(), false);
  EXPECT_TRUE(router_.SendCombinedRtcpPacket({}));
  EXPECT_EQ(rtcp_off->feedback_sends(), 0);
  EXPECT_EQ(rtcp_on->feedback_sends(), 1);
  EXPECT_EQ(first.feedback_sends, 1);

  router_.RemoveSendRtpModule(rtcp_off.get());
  router_.RemoveSendRtpModule(rtcp_on.get());
  router_.RemoveReceiveRtpModule(&first);
  router_.RemoveReceiveRtpModule(&second);
}

}  // namespace
}  // namespace vrtc
