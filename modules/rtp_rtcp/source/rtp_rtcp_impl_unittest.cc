/*
 * Tests ModuleRtpRtcpImpl on one thread against a simulated clock, a transport that records every
 * outgoing packet, receive statistics and an RTT source whose value a test can set. Each test
 * builds a module with Make(Config()), which turns on compound RTCP and points the remote SSRC at
 * the other side, and then drives it in one of three ways: it calls methods directly, it feeds
 * serialized RTCP into IncomingRtcpPacket, or it calls Run so the periodic process step fires as
 * the clock advances. Results are read back from the module's getters, from observers, or by
 * walking the recorded RTCP bytes header by header.
 */
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/receive_statistics_impl.h"
#include "modules/rtp_rtcp/source/rtcp_packet/description_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/rtp_rtcp/test/rtp_rtcp_module_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// The module's own media SSRC when it is a sender; kRtxSsrc is the matching retransmission SSRC.
constexpr uint32_t kSenderSsrc = 0x5000;
constexpr uint32_t kRtxSsrc = 0x5001;
// The far side's SSRC, and the local SSRC of receive-only modules.
constexpr uint32_t kReceiverSsrc = 0x6000;

// Build may hand over the packet in several chunks, so each chunk is appended and the result is
// one contiguous buffer.
std::vector<uint8_t> Serialize(const rtcp::RtcpPacket& packet) {
  std::vector<uint8_t> bytes;
  packet.Build(1500, [&](absl::Span<const uint8_t> built) {
    bytes.insert(bytes.end(), built.begin(), built.end());
  });
  return bytes;
}

// Every NACK item the transport carried, per packet.
std::vector<std::vector<uint16_t>> SentNacks(const std::vector<std::vector<uint8_t>>& rtcp) {
  std::vector<std::vector<uint16_t>> nacks;
  for (const auto& packet : rtcp) {
    const uint8_t* end = packet.data() + packet.size();
    // Walks a compound packet one sub-packet at a time through NextPacket; a header that fails to
    // parse ends the walk for that packet only, and the remaining recorded packets are still
    // scanned.
    for (const uint8_t* next = packet.data(); next < end;) {
      rtcp::CommonHeader header;
      if (!header.Parse(next, end - next)) break;
      if (header.type() == rtcp::Rtpfb::kPacketType &&
          header.fmt() == rtcp::Nack::kFeedbackMessageType) {
        rtcp::Nack nack;
        EXPECT_TRUE(nack.Parse(header));
        nacks.push_back(nack.packet_ids());
      }
      next = header.NextPacket();
    }
  }
  return nacks;
}

// A receiver report from the remote side about our SSRC.
std::vector<uint8_t> ReceiverReport(uint32_t extended_highest, int32_t cumulative_lost) {
  // Only the report block's extended highest sequence number and cumulative loss are set, because
  // those are the two values the loss and acknowledgement paths read.
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kReceiverSsrc);
  rtcp::ReportBlock block;
  block.SetMediaSsrc(kSenderSsrc);
  block.SetExtHighestSeqNum(extended_highest);
  block.SetCumulativeLost(cumulative_lost);
  rr.AddReportBlock(block);
  return Serialize(rr);
}

class RtpRtcpModuleTest : public ::testing::Test {
 protected:
  // Each test gets a fresh global config, so a test can change flags such as EnableSmoothLoss
  // before it calls Make without affecting other tests.
  RtpRtcpModuleTest() : global_(VexoGlobalConfig::CreateForTesting()) {}

  // With receiver_only the local SSRC becomes kReceiverSsrc, so one fixture can play either end of
  // the session.
  RtpRtcp::Configuration Config(bool receiver_only = false) {
    RtpRtcp::Configuration config;
    config.receiver_only = receiver_only;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    config.receive_statistics = &receive_statistics_;
    config.rtt_stats = &rtt_stats_;
    config.local_media_ssrc = receiver_only ? kReceiverSsrc : kSenderSsrc;
    config.global_config = global_.get();
    return config;
  }
  std::unique_ptr<ModuleRtpRtcpImpl> Make(const RtpRtcp::Configuration& config) {
    auto module = std::make_unique<ModuleRtpRtcpImpl>(config);
    module->SetRTCPStatus(RtcpMode::kCompound);
    module->SetRemoteSSRC(config.receiver_only ? kSenderSsrc : kReceiverSsrc);
    return module;
  }
  // Runs the module's process step whenever due, for `ms` milliseconds.
  void Run(RtpRtcp* module, int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      if (module->TimeUntilNextProcess() == 0) module->Process();
      clock_.AdvanceMs(1);
    }
  }

  // Members are constructed in declaration order and receive_statistics_ takes &clock_, so clock_
  // has to stay declared before it.
  rtp_test::SimulatedClock clock_{1000000};
  std::unique_ptr<VexoGlobalConfig> global_;
  rtp_test::ModuleRecordingTransport transport_;
  ReceiveStatisticsImpl receive_statistics_{&clock_};
  rtp_test::RecordingRttStats rtt_stats_;
};

// A receive-only module has no RTP sender, so the sender-related getters return their empty
// values.
TEST_F(RtpRtcpModuleTest, ReceiveOnlyModuleHasNoRtpSenderAndStillReports) {
  auto module = Make(Config(/*receiver_only=*/true));
  EXPECT_EQ(module->RtpSender(), nullptr);
  EXPECT_FALSE(module->SendingMedia());
  EXPECT_EQ(module->RtxSendStatus(), 0);
  EXPECT_EQ(module->FlexfecSsrc(), absl::nullopt);
  // The operations that tolerate a missing RTP sender do nothing.
  module->SetMaxRtpPacketSize(1200);
  module->SetRid("r0");
  module->SetMid("m0");
  module->SetSendingMediaStatus(true);
  EXPECT_FALSE(module->SendingMedia());
  // Calling this must not fail even though no RTP sender exists to resend from.
  module->OnReceivedNack({1, 2, 3});
  module->OnReportBlocksForLoss({}, 10);
  // Without an RTP sender the module still sends its regular RRs.
  Run(module.get(), 3000);
  ASSERT_FALSE(transport_.rtcp.empty());
  rtcp::CommonHeader header;
  ASSERT_TRUE(header.Parse(transport_.rtcp[0].data(), transport_.rtcp[0].size()));
  EXPECT_EQ(header.type(), rtcp::ReceiverReport::kPacketType);
  // After the run the next process step is due within 5 ms, so the periodic schedule keeps going
  // with no sender present.
  EXPECT_LE(module->TimeUntilNextProcess(), 5);
}

TEST_F(RtpRtcpModuleTest, PayloadFrequencySelectsTheAudioRtxRule) {
  struct Case {
    int frequency;
    bool rtx_ssrc;
    int expected_mode;
  };
  // Only a non-90000 (audio) clock rate combined with a configured RTX SSRC turns RTX on, here to
  // mode 3; each of the other two cases leaves it off.
  const Case cases[] = {{90000, true, kRtxOff}, {48000, true, 3}, {48000, false, kRtxOff}};
  for (const Case& c : cases) {
    RtpRtcp::Configuration config = Config();
    config.audio = c.frequency != 90000;
    if (c.rtx_ssrc) config.rtx_send_ssrc = kRtxSsrc;
    auto module = Make(config);
    module->RegisterSendPayloadFrequency(111, c.frequency);
    EXPECT_EQ(module->RtxSendStatus(), c.expected_mode) << c.frequency;
    // Cases that expect mode 0 stop here, because without RTX there is no RTX packet to build.
    if (c.expected_mode == 0) continue;
    // A retransmission of payload type 111 goes out as payload type 114.
    module->SetStorePacketsStatus(true, 100);
    auto packet = module->RtpSender()->AllocatePacket();
    packet->SetPayloadType(111);
    packet->AllocatePayload(20);
    ASSERT_TRUE(module->RtpSender()->AssignSequenceNumber(packet.get()));
    std::unique_ptr<RtpPacketToSend> rtx = module->RtpSender()->BuildRtxPacket(*packet);
    ASSERT_TRUE(rtx);
    EXPECT_EQ(rtx->PayloadType(), ModuleRtpRtcpImpl::kAudioRtxPayloadType);
    EXPECT_EQ(rtx->Ssrc(), kRtxSsrc);
  }
}

TEST_F(RtpRtcpModuleTest, ModeAndConfigurationForwarding) {
  auto module = Make(Config());
  EXPECT_EQ(module->RTCP(), RtcpMode::kCompound);
  module->SetRTCPStatus(RtcpMode::kReducedSize);
  EXPECT_EQ(module->RTCP(), RtcpMode::kReducedSize);
  // With no call to SetMaxRtpPacketSize the limit is 1460 bytes.
  EXPECT_EQ(module->MaxRtpPacketSize(), 1460u);
  EXPECT_EQ(module->SSRC(), kSenderSsrc);
  EXPECT_EQ(module->SetCNAME(nullptr), -1);
  EXPECT_EQ(module->SetCNAME("me@norvane"), 0);
  module->SetStartTimestamp(4444);
  EXPECT_EQ(module->StartTimestamp(), 4444u);
  module->SetSequenceNumber(77);
  EXPECT_EQ(module->SequenceNumber(), 77);
  EXPECT_EQ(module->DeRegisterSendPayload(96), 0);
  EXPECT_EQ(module->RegisterSendRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 5), 0);
  EXPECT_EQ(module->DeregisterSendRtpHeaderExtension(kRtpExtensionTransportSequenceNumber), 0);
  EXPECT_FALSE(module->TMMBR());
  module->SetTMMBRStatus(true);
  EXPECT_TRUE(module->TMMBR());
  module->SetTMMBRStatus(false);
  EXPECT_FALSE(module->TMMBR());
  EXPECT_FALSE(module->RtcpXrRrtrStatus());
  module->SetRtcpXrRrtrStatus(true);
  EXPECT_TRUE(module->RtcpXrRrtrStatus());
  // Application-specific data is refused here and the call returns -1.
  EXPECT_EQ(module->SetRTCPApplicationSpecificData(1, 2, reinterpret_cast<const uint8_t*>("abcdef"),
                                                   6),
            -1);
  uint8_t loss = 99;
  // With no receiver report received yet, the call succeeds and writes 0 loss.
  EXPECT_EQ(module->SmoothedLoss(&loss), 0);
  EXPECT_EQ(loss, 0);
  // OnSendingRtpFrame returns false until SetSendingStatus(true), and true once sending is on.
  EXPECT_FALSE(module->OnSendingRtpFrame(0, 0, 96, false));  // not sending
  EXPECT_EQ(module->SetSendingStatus(true), 0);
  EXPECT_TRUE(module->Sending());
  EXPECT_TRUE(module->OnSendingRtpFrame(0, 0, 96, false));
}

// A URI/id pair the map refuses costs only that extension.
TEST_F(RtpRtcpModuleTest, RefusedHeaderExtensionIsLoggedAndSkipped) {
  auto module = Make(Config());
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // An unknown URI and, on the next line, a known URI with id 0 are each refused with a warning;
  // neither stops later registrations.
  module->RegisterRtpHeaderExtension("urn:norvane:not-an-extension", 3);
  module->RegisterRtpHeaderExtension("http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01", 0);
  EXPECT_TRUE(log.Contains("not registered"));
  module->RegisterRtpHeaderExtension(
      "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01", 5);
  EXPECT_TRUE(module->RtpSender()->IsRtpHeaderExtensionRegistered(
      kRtpExtensionTransportSequenceNumber));
}

TEST_F(RtpRtcpModuleTest, NackListTimingAndCaps) {
  rtt_stats_.set_processed_rtt(40);
  auto module = Make(Config(/*receiver_only=*/true));
  // The RTT reaches the module only through the process step, so the clock must run before the
  // NACK timing can use 40 ms.
  Run(module.get(), 200);  // the process step distributes the RTT
  ASSERT_EQ(module->rtt_ms(), 40);
  // Receiver reports sent during the run are dropped so that SentNacks sees only NACKs.
  transport_.rtcp.clear();

  std::vector<uint16_t> list = {10, 11, 12};
  EXPECT_EQ(module->SendNACK(list.data(), static_cast<uint16_t>(list.size())), 0);
  // Within 5 + 1.5 x 40 = 65 ms: the same list sends nothing, a longer one
  // only its new tail.
  clock_.AdvanceMs(30);
  EXPECT_EQ(module->SendNACK(list.data(), static_cast<uint16_t>(list.size())), 0);
  list.push_back(20);
  list.push_back(21);
  EXPECT_EQ(module->SendNACK(list.data(), static_cast<uint16_t>(list.size())), 0);
  // 36 ms on top of the earlier 30 ms makes 66, one past the 65 ms window, so the whole list goes
  // out again, including the tail sent at 30 ms.
  clock_.AdvanceMs(36);  // 66 ms after the full list
  EXPECT_EQ(module->SendNACK(list.data(), static_cast<uint16_t>(list.size())), 0);
  EXPECT_EQ(SentNacks(transport_.rtcp),
            (std::vector<std::vector<uint16_t>>{{10, 11, 12}, {20, 21}, {10, 11, 12, 20, 21}}));

  // 300 new numbers: the first 253 go out.
  transport_.rtcp.clear();
  // 100 ms is past the 65 ms window, so none of the earlier numbers are held back by it.
  clock_.AdvanceMs(100);
  std::vector<uint16_t> many(300);
  std::iota(many.begin(), many.end(), uint16_t{1000});
  module->SendNACK(many.data(), static_cast<uint16_t>(many.size()));
  auto nacks = SentNacks(transport_.rtcp);
  ASSERT_EQ(nacks.size(), 1u);
  // A single NACK packet carries 253 ids: 1000 through 1252, in order, and the other 47 are not
  // sent.
  ASSERT_EQ(nacks[0].size(), 253u);
  EXPECT_EQ(nacks[0].front(), 1000);
  EXPECT_EQ(nacks[0].back(), 1252);
}

TEST_F(RtpRtcpModuleTest, ForwardPredictiveNackSendsTheWholeListEveryTime) {
  // With this flag set the repeat window is skipped, so identical lists sent only 1 ms apart each
  // go out in full.
  global_->EnableForwardPredictiveNack = true;
  auto module = Make(Config(/*receiver_only=*/true));
  const std::vector<uint16_t> list = {5, 6, 7};
  for (int i = 0; i < 3; ++i) {
    module->SendNACK(list.data(), static_cast<uint16_t>(list.size()));
    clock_.AdvanceMs(1);
  }
  EXPECT_EQ(SentNacks(transport_.rtcp), (std::vector<std::vector<uint16_t>>(3, list)));
}

// NACK without an RTT waits 100 ms between full lists.
TEST_F(RtpRtcpModuleTest, NackWithoutRttWaitsTheDefault) {
  // Trace: the list goes out at t=0, again at t=100 because 100 ms has passed, and not at t=101,
  // for a total of 2 NACK packets.
  auto module = Make(Config(/*receiver_only=*/true));
  const std::vector<uint16_t> list = {5};
  module->SendNACK(list.data(), 1);
  clock_.AdvanceMs(100);
  module->SendNACK(list.data(), 1);
  clock_.AdvanceMs(1);
  module->SendNACK(list.data(), 1);
  EXPECT_EQ(SentNacks(transport_.rtcp).size(), 2u);
}

// Records each loss and RTT update the sender reports; changes in the active NACK level are
// ignored.
class RecordingRtpSenderObserver : public RtpSenderObserver {
 public:
  void OnActiveNackLevelChanged(int) override {}
  void OnLossAndRttUpdate(int64_t rtt_ms, uint8_t fraction_lost) override {
    updates.push_back({rtt_ms, fraction_lost});
  }
  std::vector<std::pair<int64_t, uint8_t>> updates;
};

TEST_F(RtpRtcpModuleTest, LossFromReceiverReportsWithSmoothing) {
  global_->EnableSmoothLoss = 1;
  global_->AudioActiveNack = true;
  auto module = Make(Config());
  RecordingRtpSenderObserver observer;
  // From here on the sender reports each loss update to this observer, so the interval loss can be
  // checked directly.
  module->RtpSender()->SetRtpSenderObserver(&observer);

  auto deliver = [&](uint32_t highest, int32_t lost) {
    const std::vector<uint8_t> rr = ReceiverReport(highest, lost);
    module->IncomingRtcpPacket(rr.data(), rr.size());
  };
  deliver(1000, 0);  // baseline only
  EXPECT_TRUE(observer.updates.empty());
  deliver(1009, 0);  // 9 more expected: too few
  EXPECT_TRUE(observer.updates.empty());
  clock_.AdvanceMs(1000);
  // 10 lost of 100 expected gives 10 x 255 / 100 = 25.5, truncated to 25.
  deliver(1100, 10);  // 100 expected, 10 lost: 25/255
  ASSERT_EQ(observer.updates.size(), 1u);
  EXPECT_EQ(observer.updates[0].second, 25);
  uint8_t smoothed = 0;
  module->SmoothedLoss(&smoothed);
  // A rising sample gets 1/8 of the weight and the division truncates: 25 / 8 = 3.125, stored as
  // 3.
  EXPECT_EQ(smoothed, 3);  // (7 x 0 + 25) / 8

  clock_.AdvanceMs(1000);
  deliver(1200, 50);  // 40 of 100 lost: 102/255, rising: (7 x 3 + 102) / 8
  module->SmoothedLoss(&smoothed);
  EXPECT_EQ(smoothed, 15);
  clock_.AdvanceMs(1000);
  // A falling sample gets 3/8 of the weight: 75 / 8 = 9.375, stored as 9.
  deliver(1300, 50);  // none lost, falling: (5 x 15 + 0) / 8
  module->SmoothedLoss(&smoothed);
  EXPECT_EQ(smoothed, 9);

  // Duplicates make the cumulative count shrink: the interval loss is 0,
  // not a wrapped-around huge value.
  clock_.AdvanceMs(1000);
  deliver(1400, 45);
  EXPECT_EQ(observer.updates.back().second, 0);
  // The observer is destroyed before the module, so it is removed here to keep the sender from
  // holding a dangling pointer.
  module->RtpSender()->RemoveRtpSenderObserver(&observer);
}

TEST_F(RtpRtcpModuleTest, RttDefaultsAndSources) {
  auto module = Make(Config());
  // With no RTT sample yet, the expected retransmission time falls back to 125 ms.
  EXPECT_EQ(module->ExpectedRetransmissionTimeMs(), 125);
  int64_t rtt = -1;
  // With no report block from this SSRC, RTT returns -1 and leaves the out-parameter unchanged.
  EXPECT_EQ(module->RTT(kReceiverSsrc, &rtt, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(rtt, -1);  // untouched without a sample

  // The call's processed RTT reaches the module on the next RTT step.
  rtt_stats_.set_processed_rtt(70);
  // 150 ms is enough for the process step to pull the RTT and pass it to both the module and its
  // RTP sender.
  Run(module.get(), 150);
  EXPECT_EQ(module->ExpectedRetransmissionTimeMs(), 70);
  EXPECT_EQ(module->RtpSender()->LastRttMs(), 70);
}

// SR from the module, RR back 20 ms later naming it with no hold time: the
// call hears a 20 ms round trip.
TEST_F(RtpRtcpModuleTest, ReportBlockRttGoesToTheCallWhileSending) {
  auto module = Make(Config());
  module->SetSendingStatus(true);
  module->OnSendingRtpFrame(90000, clock_.NowMs(), 96, false);
  // Runs 1 ms at a time and stops at the first RTCP packet, so the last recorded packet is the SR
  // whose timestamp gets echoed back.
  for (int i = 0; i < 2000 && transport_.rtcp.empty(); ++i) Run(module.get(), 1);
  ASSERT_FALSE(transport_.rtcp.empty());
  // Pull the SR's NTP out of the last report we sent.
  rtcp::CommonHeader header;
  const std::vector<uint8_t>& last = transport_.rtcp.back();
  ASSERT_TRUE(header.Parse(last.data(), last.size()));
  ASSERT_EQ(header.type(), rtcp::SenderReport::kPacketType);
  rtcp::SenderReport sr;
  ASSERT_TRUE(sr.Parse(header));
  // LSR is the middle 32 bits of the 64-bit NTP timestamp, so the low 16 bits of the seconds and
  // the high 16 bits of the fraction.
  const uint32_t lsr = static_cast<uint32_t>(sr.ntp() >> 16);

  clock_.AdvanceMs(20);
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kReceiverSsrc);
  rtcp::ReportBlock block;
  block.SetMediaSsrc(kSenderSsrc);
  block.SetLastSr(lsr);
  block.SetDelayLastSr(0);  // the peer answered at once; 20 ms on the wire
  rr.AddReportBlock(block);
  const std::vector<uint8_t> bytes = Serialize(rr);
  module->IncomingRtcpPacket(bytes.data(), bytes.size());
  // The RTT from the report block reaches the call's RTT stats only on a later process step, so
  // the clock has to keep running.
  Run(module.get(), 200);
  ASSERT_FALSE(rtt_stats_.updates().empty());
  // RTT = arrival time - LSR - DLSR = 20 - 0 = 20 ms; one ms of tolerance allows for NTP fraction
  // rounding.
  EXPECT_NEAR(rtt_stats_.updates().back(), 20, 1);
  EXPECT_NEAR(module->ExpectedRetransmissionTimeMs(), 20, 1);  // receiver's average
}

TEST_F(RtpRtcpModuleTest, TmmbrCarriesTheEstimatePerSsrcAndIsLogged) {
  rtp_test::FixedRemoteBitrateEstimator estimator;
  rtp_test::RecordingEventLog event_log;
  RtpRtcp::Configuration config = Config();
  config.remote_bitrate_estimator = &estimator;
  config.event_log = &event_log;
  auto module = Make(config);
  module->SetTMMBRStatus(true);
  module->SetSendingStatus(true);
  module->OnSendingRtpFrame(90000, clock_.NowMs(), 96, false);
  // One 600000 bps estimate covering two SSRCs; the request checked below asks for 300000, half of
  // it.
  estimator.Set({1, 2}, 600000);
  Run(module.get(), 2000);

  bool found = false;
  for (const auto& packet : transport_.rtcp) {
    const uint8_t* end = packet.data() + packet.size();
    for (const uint8_t* next = packet.data(); next < end;) {
      rtcp::CommonHeader header;
      // Unlike SentNacks, every sub-packet here must parse, so any malformed compound packet fails
      // the test.
      ASSERT_TRUE(header.Parse(next, end - next));
      if (header.type() == rtcp::Rtpfb::kPacketType &&
          header.fmt() == rtcp::Tmmbr::kFeedbackMessageType) {
        rtcp::Tmmbr tmmbr;
        ASSERT_TRUE(tmmbr.Parse(header));
        ASSERT_EQ(tmmbr.requests().size(), 1u);
        // The request names the remote SSRC set by Make, not the SSRCs in the estimate.
        EXPECT_EQ(tmmbr.requests()[0].ssrc(), kReceiverSsrc);
        EXPECT_EQ(tmmbr.requests()[0].bitrate_bps(), 300000u);
        found = true;
      }
      next = header.NextPacket();
    }
  }
  EXPECT_TRUE(found);
  // Every packet the transport accepted is in the event log, as sent.
  EXPECT_EQ(event_log.outgoing_rtcp, transport_.rtcp);
}

TEST_F(RtpRtcpModuleTest, VideoStreamLayoutGoesOutReliably) {
  auto module = Make(Config());
  VideoStream stream;
  stream.width = 1280;
  stream.height = 720;
  stream.max_framerate = 30;
  stream.min_bitrate_bps = 300000;
  stream.max_bitrate_bps = 2500000;
  stream.target_bitrate_bps = 1500000;
  // The layout goes out on the next process step as an APP packet with the reliable subtype, ahead
  // of any regular report.
  module->SendVideoStreamLayout({stream});
  Run(module.get(), 10);
  ASSERT_FALSE(transport_.rtcp.empty());
  rtcp::CommonHeader header;
  ASSERT_TRUE(header.Parse(transport_.rtcp[0].data(), transport_.rtcp[0].size()));
  EXPECT_EQ(header.type(), rtcp::App::kPacketType);
  EXPECT_EQ(header.fmt(), rtcp::RTCPReliablePacket::kSubType);
  // Unacknowledged, it is sent again once the resend interval has passed.
  const size_t first = transport_.rtcp.size();
  // Nothing acknowledges the layout, so within 1100 ms it is sent again and the recorded count
  // grows.
  Run(module.get(), 1100);
  EXPECT_GT(transport_.rtcp.size(), first);
}

TEST_F(RtpRtcpModuleTest, ReportBlocksAcknowledgeTheMediaSsrc) {
  rtp_test::RecordingAckObserver acks;
  RtpRtcp::Configuration config = Config();
  config.ack_observer = &acks;
  auto module = Make(config);
  const std::vector<uint8_t> rr = ReceiverReport(70000, 0);
  module->IncomingRtcpPacket(rr.data(), rr.size());
  // The block's extended highest sequence number, 70000, goes to the ack observer unchanged,
  // including the cycle count above 16 bits.
  EXPECT_EQ(acks.acks, std::vector<int64_t>{70000});
}

TEST_F(RtpRtcpModuleTest, BitrateAndDataCountersForwarding) {
  auto module = Make(Config());
  module->SetStorePacketsStatus(true, 100);
  EXPECT_TRUE(module->StorePackets());
  for (int i = 0; i < 10; ++i) {
    auto packet = module->RtpSender()->AllocatePacket();
    packet->SetPayloadType(96);
    packet->AllocatePayload(100);
    ASSERT_TRUE(module->RtpSender()->AssignSequenceNumber(packet.get()));
    packet->set_packet_type(RtpPacketToSend::Type::kVideo);
    EXPECT_TRUE(module->TrySendPacket(packet.get(), PacedPacketInfo()));
    clock_.AdvanceMs(10);
  }
  size_t bytes = 0;
  uint32_t packets = 0;
  EXPECT_EQ(module->DataCountersRTP(&bytes, &packets), 0);
  EXPECT_EQ(packets, 10u);
  // Each packet is a 12-byte fixed RTP header plus 100 payload bytes with no extensions: 10 x 112
  // = 1120.
  EXPECT_EQ(bytes, 10u * (12 + 100));
  uint32_t total, video, fec, nack, padding;
  module->BitrateSent(&total, &video, &fec, &nack, &padding);
  EXPECT_GT(total, 0u);
  EXPECT_EQ(video, 0u);
  EXPECT_EQ(fec, 0u);
}

TEST_F(RtpRtcpModuleTest, PaddingTellsTheFecController) {
  rtp_test::RecordingFecController fec_controller;
  RtpRtcp::Configuration config = Config();
  config.fec_controller = &fec_controller;
  auto module = Make(config);
  // Padding is supported only after the transport sequence number extension is registered.
  EXPECT_FALSE(module->SupportsPadding());  // no bandwidth-estimation extension
  EXPECT_EQ(module->RegisterSendRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 5), 0);
  EXPECT_TRUE(module->SupportsPadding());
  auto packet = module->RtpSender()->AllocatePacket();
  packet->SetPayloadType(96);
  packet->SetMarker(true);
  packet->AllocatePayload(100);
  ASSERT_TRUE(module->RtpSender()->AssignSequenceNumber(packet.get()));
  packet->set_packet_type(RtpPacketToSend::Type::kVideo);
  ASSERT_TRUE(module->TrySendPacket(packet.get(), PacedPacketInfo()));
  // The padding request is made after a media packet has gone out.
  std::vector<std::unique_ptr<RtpPacketToSend>> padding = module->GeneratePadding(300);
  ASSERT_FALSE(padding.empty());
  // With no RTX SSRC configured, the padding goes out on the media SSRC.
  EXPECT_EQ(padding[0]->Ssrc(), kSenderSsrc);
  // This single GeneratePadding call produces exactly one notice to the FEC controller.
  EXPECT_EQ(fec_controller.padding_notices, 1u);
}

}  // namespace
}  // namespace vrtc
