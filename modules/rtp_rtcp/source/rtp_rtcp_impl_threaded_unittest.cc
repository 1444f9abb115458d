// One RTP/RTCP module under its real threads at once: the module process
// thread (reports, RTT distribution, reliable resends), the pacer thread
// sending media, the RTCP delivery thread handing in receiver reports and
// NACKs (which resend from the history and feed the loss estimate), and the
// receive side asking for NACKs and reading RTTs. Run under ThreadSanitizer
// in CI (label "threaded").
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/receive_statistics_impl.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/test/rtp_rtcp_module_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// The report block names kLocalSsrc as its media SSRC and the remote side uses kRemoteSsrc;
// kRounds is the number of loop iterations each thread runs.
constexpr uint32_t kLocalSsrc = 0x3000;
constexpr uint32_t kRemoteSsrc = 0x4000;
constexpr int kRounds = 1500;

// Builds one compound packet, a receiver report plus a NACK, as the remote side would. Cumulative
// loss grows by 1 every 10 rounds (for example, round 25 gives 2), and the NACK asks for highest -
// 3 and highest - 1, which were sent before and should still be in the 500-packet history. Near
// zero the casts wrap, so highest 1 asks for 65534 and 0.
std::vector<uint8_t> FeedbackFromRemote(uint16_t highest, int round) {
  rtcp::CompoundPacket compound;
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rtcp::ReportBlock block;
  block.SetMediaSsrc(kLocalSsrc);
  block.SetExtHighestSeqNum(highest);
  block.SetCumulativeLost(round / 10);
  rr.AddReportBlock(block);
  rtcp::Nack nack;
  nack.SetSenderSsrc(kRemoteSsrc);
  nack.SetMediaSsrc(kLocalSsrc);
  nack.SetPacketIds({static_cast<uint16_t>(highest - 3), static_cast<uint16_t>(highest - 1)});
  compound.Append(&rr);
  compound.Append(&nack);
  std::vector<uint8_t> bytes;
  // Chunks from Build are appended, so callers always get one buffer.
  compound.Build(1500, [&](absl::Span<const uint8_t> built) {
    bytes.insert(bytes.end(), built.begin(), built.end());
  });
  return bytes;
}

TEST(RtpRtcpModuleThreadedTest, ProcessPacerRtcpAndReceiveThreadsTogether) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  // Smooth loss and audio active NACK are turned on so that incoming report blocks also drive the
  // loss estimate while the other threads run.
  global->EnableSmoothLoss = 1;
  global->AudioActiveNack = true;
  rtp_test::SimulatedClock clock(1000000);
  rtp_test::ModuleRecordingTransport transport;
  transport.keep = false;
  ReceiveStatisticsImpl receive_statistics(&clock);
  rtp_test::RecordingRttStats rtt_stats;
  // A nonzero processed RTT gives the process thread a value to distribute while readers query it.
  rtt_stats.set_processed_rtt(30);
  rtp_test::RecordingAckObserver acks;

  RtpRtcp::Configuration config;
  config.clock = &clock;
  config.outgoing_transport = &transport;
  config.receive_statistics = &receive_statistics;
  config.rtt_stats = &rtt_stats;
  config.local_media_ssrc = kLocalSsrc;
  config.global_config = global.get();
  config.ack_observer = &acks;
  ModuleRtpRtcpImpl module(config);
  module.SetRemoteSSRC(kRemoteSsrc);
  module.SetRTCPStatus(RtcpMode::kCompound);
  // A history of 500 packets holds the recently sent sequence numbers, so the NACKs can trigger
  // real resends.
  module.SetStorePacketsStatus(true, 500);
  module.SetSendingStatus(true);

  // Written by the pacer thread and read by the RTCP thread. media_arrived is written only by the
  // RTCP thread and read after every join.
  std::atomic<uint16_t> last_sequence_number{0};
  std::atomic<bool> media_started{false};
  bool media_arrived = false;

  // This is the only thread that advances the simulated clock, by 1 ms per round. Every 200 rounds
  // (8 times in all) it queues a reliable layout packet that the process step sends and resends.
  std::thread process([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (module.TimeUntilNextProcess() == 0) module.Process();
      if (i % 200 == 0) {
        VideoStream stream;
        stream.width = 320;
        stream.height = 180;
        module.SendVideoStreamLayout({stream});
      }
      clock.AdvanceMs(1);
      std::this_thread::yield();
    }
  });
  // Each round sends one new video packet that may be retransmitted, so a NACK for it can be
  // resent from the history while the next packet goes out.
  std::thread pacer([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto packet = module.RtpSender()->AllocatePacket();
      packet->SetPayloadType(96);
      packet->SetTimestamp(static_cast<uint32_t>(i * 3000));
      packet->AllocatePayload(200);
      ASSERT_TRUE(module.RtpSender()->AssignSequenceNumber(packet.get()));
      packet->set_packet_type(RtpPacketToSend::Type::kVideo);
      packet->set_allow_retransmission(true);
      const uint16_t seq = packet->SequenceNumber();
      module.TrySendPacket(packet.get(), PacedPacketInfo());
      module.OnSendingRtpFrame(static_cast<uint32_t>(i * 3000), clock.NowMs(), 96, false);
      // This is published only after the send, so the feedback never names a sequence number that
      // has not yet left.
      last_sequence_number = seq;
      media_started = true;
      std::this_thread::yield();
    }
  });
  std::thread rtcp_in([&] {
    // Feedback only means something once media went out; waiting for it
    // keeps the acknowledgement check below independent of scheduling.
    media_arrived = test::WaitUntil([&] { return media_started.load(); });
    for (int i = 0; i < kRounds; ++i) {
      // Rounds that run before the first media packet send no feedback.
      if (media_started) {
        const std::vector<uint8_t> feedback = FeedbackFromRemote(last_sequence_number, i);
        module.IncomingRtcpPacket(feedback.data(), feedback.size());
      }
      std::this_thread::yield();
    }
  });
  // Plays the receive side: it sends NACKs for its own list, reads RTT, retransmission time and
  // smoothed loss, and flips TMMBR every round, all racing with the process step that uses these
  // values.
  std::thread receive_side([&] {
    for (int i = 0; i < kRounds; ++i) {
      const uint16_t list[] = {static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1)};
      module.SendNACK(list, 2);
      int64_t rtt = 0;
      module.RTT(kRemoteSsrc, &rtt, nullptr, nullptr, nullptr);
      module.ExpectedRetransmissionTimeMs();
      uint8_t loss = 0;
      module.SmoothedLoss(&loss);
      module.SetTMMBRStatus(i % 2 == 0);
      std::this_thread::yield();
    }
  });
  // All four threads are joined before any counter is read, so the checks below see final values.
  process.join();
  pacer.join();
  rtcp_in.join();
  receive_side.join();

  StreamDataCounters rtp_counters, rtx_counters;
  module.GetSendStreamDataCounters(&rtp_counters, &rtx_counters);
  // The check treats transmitted as including resends, so transmitted minus retransmitted must
  // equal exactly one original per pacer round.
  EXPECT_EQ(rtp_counters.transmitted.packets - rtp_counters.retransmitted.packets,
            static_cast<uint32_t>(kRounds));
  EXPECT_GT(transport.rtcp_count, 0u);
  ASSERT_TRUE(media_arrived) << "the pacer thread sent no media";
  // At least one report block's highest sequence number must have been reported as an
  // acknowledgement.
  EXPECT_FALSE(acks.acks.empty());
}

}  // namespace
}  // namespace vrtc
