/*
 * Unit tests for RTCPReceiver that feed it serialized RTCP bytes and check what reaches its module
 * and observers. Packets are built with the rtcp packet classes and joined by Serialize, or
 * written byte by byte where a malformed or hand-shaped block is needed, then passed to
 * IncomingPacket. RecordingModule and RecordingObservers (for RTCPReceiverTest) and
 * FeedbackObservers (for RTCPReceiverFeedbackTest) only append what they are called with, so each
 * test asserts on their vectors after delivery. Time rules are driven by a SimulatedClock that the
 * receiver reads through its config and the tests advance between deliveries.
 */
#include "modules/rtp_rtcp/source/rtcp_receiver.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/time_utils.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// The receiver's own SSRC; the fixtures also set kOurSsrc + 1 as our RTX SSRC.
constexpr uint32_t kOurSsrc = 0x1000;
// The peer set with SetRemoteSSRC, whose reports and requests are acted on.
constexpr uint32_t kRemoteSsrc = 0x2000;
// An SSRC that is neither ours nor the remote one, used to show what is ignored and what is still
// taken from any sender.
constexpr uint32_t kStrangerSsrc = 0x3000;

// Records what the receiver hands its module.
class RecordingModule : public RTCPReceiver::ModuleRtpRtcp {
 public:
  // Each call appends the whole bounding set, so the outer size counts calls and an empty inner
  // vector records a set that was emptied.
  void SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set) override {
    tmmbn.push_back(std::move(bounding_set));
  }
  void OnRequestSendReport() override { ++report_requests; }
  void OnReceivedNack(const std::vector<uint16_t>& numbers) override { nacks.push_back(numbers); }
  void OnReceivedRtcpReportBlocks(const ReportBlockList& blocks) override {
    report_blocks.push_back(blocks);
  }
  // Only the block count and the RTT are kept, which is all the RTT test reads.
  void OnReportBlocksForLoss(const ReportBlockList& blocks, int64_t rtt_ms) override {
    loss_reports.emplace_back(blocks.size(), rtt_ms);
  }
  // Only sequence numbers are kept, in arrival order, so a test can tell which reliable packets
  // and acks were passed on.
  void OnReceivedReliableRtcp(
      const std::vector<std::unique_ptr<rtcp::RTCPReliablePacket>>& packets,
      const std::vector<std::unique_ptr<rtcp::RTCPReliableAck>>& acks) override {
    for (const auto& p : packets) reliable_packet_seqs.push_back(p->sequence_number());
    for (const auto& a : acks) reliable_ack_seqs.push_back(a->sequence_number());
  }

  // Each vector grows by one entry per callback, so the tests compare sizes to count calls.
  std::vector<std::vector<rtcp::TmmbItem>> tmmbn;
  int report_requests = 0;
  std::vector<std::vector<uint16_t>> nacks;
  std::vector<ReportBlockList> report_blocks;
  std::vector<std::pair<size_t, int64_t>> loss_reports;
  std::vector<uint32_t> reliable_packet_seqs;
  std::vector<uint32_t> reliable_ack_seqs;
};

// Stand-ins for the call's and the video coder's observers.
class RecordingObservers : public RtcpIntraFrameObserver,
                           public UserRequestAckObserver,
                           public RecentRtpQualityObserver,
                           public RemoteSimulcastControlObserver,
                           public SendSideBweFeedbackObserver {
 public:
  // Records each send-side bandwidth feedback as one SendSideBwe entry, in call order.
  void OnSendSideBweFeedback(uint32_t bitrate_bps, uint16_t rtt_ms, uint8_t fraction_loss,
                             uint16_t sequence_number) override {
    send_side_bwe.push_back({bitrate_bps, rtt_ms, fraction_loss, sequence_number});
  }
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override { intra_requests.push_back(ssrc); }
  // Stored as a three-int vector so a test can compare error, sequence number and source in one
  // expression.
  void OnUserRequestAck(int error, uint16_t seq, int source) override {
    user_acks.push_back({error, seq, source});
  }
  // Only value1 of the stats is kept.
  void OnRecentRtpQuality(const rtcp::RecentRtpQualityStats& stats) override {
    quality.push_back(stats.value1);
  }
  // The trailing flag is dropped; only SSRC and mask are recorded.
  void OnRemoteSimulcastControl(uint32_t ssrc, uint8_t mask, bool) override {
    simulcast.emplace_back(ssrc, mask);
  }

  std::vector<uint32_t> intra_requests;
  std::vector<std::vector<int>> user_acks;
  std::vector<uint32_t> quality;
  std::vector<std::pair<uint32_t, uint8_t>> simulcast;
  // Holds the four arguments of one OnSendSideBweFeedback call.
  struct SendSideBwe {
    uint32_t bitrate_bps;
    uint16_t rtt_ms;
    uint8_t fraction_loss;
    uint16_t sequence_number;
  };
  std::vector<SendSideBwe> send_side_bwe;
};

// Builds each packet with a 1500-byte limit and appends every chunk its callback gets, so several
// packets come out back to back as one compound packet, in the order given.
std::vector<uint8_t> Serialize(std::initializer_list<const rtcp::RtcpPacket*> packets) {
  std::vector<uint8_t> out;
  for (const rtcp::RtcpPacket* packet : packets) {
    packet->Build(1500,
                  [&](absl::Span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
  }
  return out;
}

// Fixture with one receiver whose observers all point at observers_ and whose module is module_.
class RTCPReceiverTest : public ::testing::Test {
 protected:
  // config_ is filled before the receiver is made from it, and stays a member so a test can copy
  // it to build a second receiver with one more observer.
  RTCPReceiverTest() {
    config_.clock = &clock_;
    config_.local_ssrc = kOurSsrc;
    // Setting an RTX SSRC is what lets blocks, feedback and statistics about kOurSsrc + 1 count as
    // ours in the tests below.
    config_.rtx_ssrc = kOurSsrc + 1;
    config_.intra_frame_observer = &observers_;
    config_.user_request_ack_observer = &observers_;
    config_.recent_rtp_quality_observer = &observers_;
    config_.simulcast_control_observer = &observers_;
    config_.send_side_bwe_feedback_observer = &observers_;
    receiver_ = std::make_unique<RTCPReceiver>(config_, &module_);
    receiver_->SetRemoteSSRC(kRemoteSsrc);
  }
  void Deliver(const std::vector<uint8_t>& bytes) {
    receiver_->IncomingPacket(bytes.data(), bytes.size());
  }
  static rtcp::ReceiverReport Rr(uint32_t sender, uint32_t source) {
    rtcp::ReceiverReport rr;
    rr.SetSenderSsrc(sender);
    rtcp::ReportBlock block;
    block.SetMediaSsrc(source);
    block.SetExtHighestSeqNum(100);
    rr.AddReportBlock(block);
    return rr;
  }

  // Members are destroyed in reverse order, so receiver_ goes before the clock, module and
  // observers it holds pointers to.
  rtp_test::SimulatedClock clock_{1000000};
  RecordingModule module_;
  RecordingObservers observers_;
  RTCPReceiver::Config config_;
  std::unique_ptr<RTCPReceiver> receiver_;
};

// A header whose length runs past the buffer ends parsing: placed first it voids the whole packet,
// placed later it keeps what came before and is counted as skipped.
TEST_F(RTCPReceiverTest, BrokenHeadersStopTheWalkAndAreCounted) {
  rtcp::ReceiverReport rr = Rr(kRemoteSsrc, kOurSsrc);
  rtcp::Sdes sdes;
  sdes.AddCName(kRemoteSsrc, "peer@example");
  // An RR then an SDES, both valid, form the front of the packet.
  std::vector<uint8_t> bytes = Serialize({&rr, &sdes});
  const std::vector<uint8_t> broken = {0x80, 201, 0x00, 0x40};  // length past the end
  bytes.insert(bytes.end(), broken.begin(), broken.end());

  // A broken first header: nothing happens.
  std::vector<uint8_t> broken_first = broken;
  // With the broken header first, no block reaches the module and, unlike a broken later header,
  // nothing is added to the skipped count.
  broken_first.insert(broken_first.end(), bytes.begin(), bytes.end());
  test::ScopedLogCapture log(rtc::LS_WARNING);
  Deliver(broken_first);
  EXPECT_TRUE(log.Contains("Incoming invalid RTCP packet"));
  EXPECT_TRUE(module_.report_blocks.empty());
  EXPECT_EQ(receiver_->num_skipped_packets(), 0u);
  // An empty buffer is reported by its own warning.
  Deliver({});
  EXPECT_TRUE(log.Contains("Incoming empty RTCP packet"));

  // A broken third header keeps the first two blocks.
  Deliver(bytes);
  // The walk stops at the third header, but the RR and SDES before it were already handled, and
  // the bad header adds one to the skipped count.
  ASSERT_EQ(module_.report_blocks.size(), 1u);
  EXPECT_EQ(module_.report_blocks[0].size(), 1u);
  char cname[256];
  ASSERT_EQ(receiver_->RemoteCNAME(kRemoteSsrc, cname), 0);
  EXPECT_STREQ(cname, "peer@example");
  EXPECT_EQ(receiver_->num_skipped_packets(), 1u);

  // An unknown packet type counts too; the count is reported every 10 s.
  const std::vector<uint8_t> unknown = {0x80, 210, 0x00, 0x01, 0, 0, 0, 1};
  Deliver(unknown);
  EXPECT_EQ(receiver_->num_skipped_packets(), 2u);
  // The skipped count is logged only once 10 s have passed; the logged figure is the running
  // count, 3 after the next delivery: the broken header plus two unknown blocks.
  EXPECT_FALSE(log.Contains("RTCP blocks were skipped"));
  clock_.AdvanceMs(10000);
  Deliver(unknown);
  EXPECT_TRUE(log.Contains(
      "3 RTCP blocks were skipped due to being malformed or of unrecognized/unsupported type, "
      "during the past 10 second period."));
}

TEST_F(RTCPReceiverTest, RttFromLastSrAndDelaySinceLastSr) {
  // Worked by hand in 1/65536 s units: we sent an SR at compact time T, the
  // peer held it 1 s (65536) and its report reached us 100 ms (6554) after
  // the SR would have, had it not been held.
  const uint32_t now = static_cast<uint32_t>(clock_.NowNtp() >> 16);
  // 65536 units of 1/65536 s is the 1 s hold.
  const uint32_t kDelay = 65536;
  // 6554 units round to 100 ms, as the expectation's comment shows.
  const uint32_t kRtt = 6554;
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rtcp::ReportBlock block;
  block.SetMediaSsrc(kOurSsrc);
  // LSR set to now minus delay minus RTT makes now - LSR - DLSR come out exactly kRtt.
  block.SetLastSr(now - kDelay - kRtt);
  block.SetDelayLastSr(kDelay);
  rr.AddReportBlock(block);
  Deliver(Serialize({&rr}));
  int64_t last = 0, avg = 0, min = 0, max = 0;
  ASSERT_EQ(receiver_->RTT(kRemoteSsrc, &last, &avg, &min, &max), 0);
  EXPECT_EQ(last, 100);  // (6554 * 1000 + 32768) >> 16

  // Second report 1 s later: 19661 units give (19661 * 1000 + 32768) >> 16 = 300 ms, so last is
  // 300, min 100, max 300 and the mean of the two samples 200.
  clock_.AdvanceMs(1000);
  const uint32_t later = static_cast<uint32_t>(clock_.NowNtp() >> 16);
  rtcp::ReceiverReport rr2;
  rr2.SetSenderSsrc(kRemoteSsrc);
  block.SetLastSr(later - kDelay - 19661);  // 300 ms
  rr2.AddReportBlock(block);
  Deliver(Serialize({&rr2}));
  ASSERT_EQ(receiver_->RTT(kRemoteSsrc, &last, &avg, &min, &max), 0);
  EXPECT_EQ(last, 300);
  EXPECT_EQ(avg, 200);
  EXPECT_EQ(min, 100);
  EXPECT_EQ(max, 300);
  // Each report with a block for us gives one OnReportBlocksForLoss call; the second carries the
  // 300 ms RTT.
  ASSERT_EQ(module_.loss_reports.size(), 2u);
  EXPECT_EQ(module_.loss_reports[1].second, 300);
  // An SSRC never heard from has no RTT, so the call returns -1.
  EXPECT_EQ(receiver_->RTT(kStrangerSsrc, &last, &avg, &min, &max), -1);
}

TEST_F(RTCPReceiverTest, ForeignSsrcs) {
  // A block about a stream we do not send is not ours; one about RTX is.
  rtcp::ReceiverReport rr = Rr(kRemoteSsrc, kStrangerSsrc);
  rtcp::ReceiverReport rtx = Rr(kRemoteSsrc, kOurSsrc + 1);
  Deliver(Serialize({&rr, &rtx}));
  ASSERT_EQ(module_.report_blocks.size(), 1u);
  ASSERT_EQ(module_.report_blocks[0].size(), 1u);
  EXPECT_EQ(module_.report_blocks[0][0].source_ssrc, kOurSsrc + 1);

  // An SR from an SSRC other than the remote one counts as an RR.
  rtcp::SenderReport sr;
  sr.SetSenderSsrc(kStrangerSsrc);
  sr.SetNtp(0x1234567800000000ull);
  Deliver(Serialize({&sr}));
  // No SR has been taken from the remote SSRC yet, so NTP returns false.
  EXPECT_FALSE(receiver_->NTP(nullptr, nullptr, nullptr, nullptr, nullptr));
  sr.SetSenderSsrc(kRemoteSsrc);
  sr.SetRtpTimestamp(777);
  Deliver(Serialize({&sr}));
  uint32_t secs = 0, frac = 0, rtp = 0;
  // The seconds are the high 32 bits of the NTP value set above, 0x12345678.
  ASSERT_TRUE(receiver_->NTP(&secs, &frac, nullptr, nullptr, &rtp));
  EXPECT_EQ(secs, 0x12345678u);
  EXPECT_EQ(rtp, 777u);

  // A NACK for another stream is not acted on.
  rtcp::Nack nack;
  nack.SetSenderSsrc(kRemoteSsrc);
  nack.SetMediaSsrc(kStrangerSsrc);
  nack.SetPacketIds({1, 2, 3});
  Deliver(Serialize({&nack}));
  EXPECT_TRUE(module_.nacks.empty());
  nack.SetMediaSsrc(kOurSsrc);
  Deliver(Serialize({&nack}));
  ASSERT_EQ(module_.nacks.size(), 1u);
  EXPECT_EQ(module_.nacks[0], (std::vector<uint16_t>{1, 2, 3}));
}

TEST_F(RTCPReceiverTest, SystemAppMessages) {
  // Reliable packets carry their own SSRC: the peer's (sequence 7) is passed on, the stranger's
  // (sequence 8) is not.
  rtcp::RTCPReliablePacket from_peer(rtcp::RTCPReliableType::kRemoteNetworkFeedback, 7, kRemoteSsrc,
                                     rtc::CopyOnWriteBuffer(std::string("abc")));
  rtcp::RTCPReliablePacket from_stranger(rtcp::RTCPReliableType::kRemoteNetworkFeedback, 8,
                                         kStrangerSsrc, rtc::CopyOnWriteBuffer(std::string("x")));
  rtcp::RTCPReliableAck ack(rtcp::RTCPReliableType::kVideoStreamLayout, 3, kRemoteSsrc);
  // Quality stats are passed on whatever the sender SSRC.
  rtcp::RemoteRecentRtpQualityStats quality;
  quality.SetSenderSsrc(kStrangerSsrc);  // any sender
  rtcp::RecentRtpQualityStats stats;
  stats.value1 = 4242;
  quality.SetStats(stats);
  Deliver(Serialize({&from_peer, &from_stranger, &ack, &quality}));
  EXPECT_EQ(module_.reliable_packet_seqs, std::vector<uint32_t>{7});
  EXPECT_EQ(module_.reliable_ack_seqs, std::vector<uint32_t>{3});
  EXPECT_EQ(observers_.quality, std::vector<uint32_t>{4242});
  // None of the four blocks counts as skipped, not even the stranger's reliable packet, which is
  // dropped without being counted.
  EXPECT_EQ(receiver_->num_skipped_packets(), 0u);

  // An unknown sub-type from the peer is skipped.
  rtcp::App other;
  other.SetSenderSsrc(kRemoteSsrc);
  other.SetSubType(30);
  other.SetName(rtcp::App::NameFromText("vexo"));
  Deliver(Serialize({&other}));
  // The APP block is counted as skipped because its sub-type is not one the receiver handles.
  EXPECT_EQ(receiver_->num_skipped_packets(), 1u);
}

// The server's send-side bandwidth feedback (APP 18, any name) reaches its
// observer as (bitrate, RTT, loss, feedback sequence number).
TEST_F(RTCPReceiverTest, SendSideBweFeedbackReachesItsObserver) {
  // Sent from the stranger SSRC, so this feedback is not tied to the remote SSRC.
  rtcp::App app;
  app.SetSenderSsrc(kStrangerSsrc);
  app.SetSubType(rtcp::SendSideBweFeedback::kSubType);
  app.SetName(rtcp::App::NameFromText("vrtc"));
  // Leading byte, sequence 0x0102, 300 kbps, RTT 50 ms, loss 10, no SSRCs.
  const uint8_t data[] = {1, 0x01, 0x02, 0x01, 0x2C, 0, 50, 10, 0, 0, 0, 0};
  app.SetData(data, sizeof(data));
  Deliver(Serialize({&app}));
  ASSERT_EQ(observers_.send_side_bwe.size(), 1u);
  // Bytes 0x01 0x2C make 300, and 300 kbps reaches the observer as 300000 bps.
  EXPECT_EQ(observers_.send_side_bwe[0].bitrate_bps, 300000u);
  EXPECT_EQ(observers_.send_side_bwe[0].rtt_ms, 50);
  EXPECT_EQ(observers_.send_side_bwe[0].fraction_loss, 10);
  EXPECT_EQ(observers_.send_side_bwe[0].sequence_number, 0x0102);
}

TEST_F(RTCPReceiverTest, FirNeedsANewSequenceNumberAndAFrameInterval) {
  struct Step {
    int64_t advance_ms;
    uint8_t seq;
    bool request;
  };
  // The 17 ms count from the last request that was taken.
  const Step steps[] = {{0, 1, true},   {100, 1, false}, {0, 2, true},
                        {10, 3, false}, {6, 3, false},   {1, 3, true}};
  // Running count of requests expected so far, compared after every step.
  size_t expected = 0;
  for (const Step& step : steps) {
    // Times are 0, 100, 100, 110, 116 and 117 ms. Seq 1 again at 100 is a repeat and dropped; seq
    // 2 at 100 is taken; seq 3 at 110 (10 ms after the last taken) and 116 (16 ms) is too soon,
    // and at 117 (17 ms) it is taken, so a rejected request does not use up its sequence number.
    clock_.AdvanceMs(step.advance_ms);
    rtcp::Fir fir;
    fir.SetSenderSsrc(kRemoteSsrc);
    fir.AddRequestTo(kOurSsrc, step.seq);
    Deliver(Serialize({&fir}));
    expected += step.request ? 1 : 0;
    EXPECT_EQ(observers_.intra_requests.size(), expected) << "seq " << int{step.seq};
  }
  // A PLI at the same instant as the last FIR is still passed on, so the FIR interval does not
  // hold it back.
  rtcp::Pli pli;
  pli.SetSenderSsrc(kRemoteSsrc);
  pli.SetMediaSsrc(kOurSsrc);
  Deliver(Serialize({&pli}));
  EXPECT_EQ(observers_.intra_requests.size(), expected + 1);
}

// Tables keyed by SSRCs that peers choose are bounded, not grown for every new SSRC.
TEST_F(RTCPReceiverTest, PeerChosenSsrcTablesAreCapped) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // 300 distinct peer SSRCs each send an RR, an XR with RRTR and an SDES CNAME; the 1 ms steps
  // give each a distinct arrival time and RRTR NTP time.
  for (uint32_t i = 0; i < 300; ++i) {
    clock_.AdvanceMs(1);
    rtcp::ReceiverReport rr = Rr(0x50000 + i, kOurSsrc);
    rtcp::ExtendedReports xr;
    xr.SetSenderSsrc(0x50000 + i);
    rtcp::Rrtr rrtr;
    rrtr.SetNtp(clock_.NowNtp());
    xr.SetRrtr(rrtr);
    rtcp::Sdes sdes;
    sdes.AddCName(0x50000 + i, "c" + std::to_string(i));
    Deliver(Serialize({&rr, &xr, &sdes}));
  }
  std::vector<ReportBlockData> blocks = receiver_->GetLatestReportBlockData();
  // Report blocks about our stream from all 300 senders are capped at kMaxReportSendersPerSource.
  EXPECT_EQ(blocks.size(), RTCPReceiver::kMaxReportSendersPerSource);
  // The newest senders are kept.
  char cname[256];
  // The last sender's CNAME survives while the first sender's is gone.
  EXPECT_EQ(receiver_->RemoteCNAME(0x50000 + 299, cname), 0);
  EXPECT_EQ(receiver_->RemoteCNAME(0x50000, cname), -1);
  // The warning for sender index 200 shows that RRTRs are stored up to 200 and later ones are
  // dropped with a log.
  EXPECT_TRUE(log.Contains("Discarding received RRTR for ssrc " + std::to_string(0x50000 + 200) +
                           ", reached maximum number of stored RRTRs."));
  // Two calls each return 50, so the stored RRTRs are handed out in batches of 50 rather than all
  // at once.
  EXPECT_EQ(receiver_->ConsumeReceivedXrReferenceTimeInfo().size(), 50u);
  EXPECT_EQ(receiver_->ConsumeReceivedXrReferenceTimeInfo().size(), 50u);
}

TEST_F(RTCPReceiverTest, XrDlrrRttForTheRemoteSsrc) {
  // RRTR status is enabled before the XR is delivered.
  receiver_->SetRtcpXrRrtrStatus(true);
  const uint32_t now = static_cast<uint32_t>(clock_.NowNtp() >> 16);
  rtcp::ExtendedReports xr;
  xr.SetSenderSsrc(kRemoteSsrc);
  // The item uses a 0.5 s (32768) delay; the remaining 3277 units give (3277 * 1000 + 32768) >> 16
  // = 50 ms.
  xr.AddDlrrItem(rtcp::ReceiveTimeInfo(kRemoteSsrc, now - 32768 - 3277, 32768));  // 50 ms
  Deliver(Serialize({&xr}));
  int64_t rtt = 0;
  ASSERT_TRUE(receiver_->GetAndResetXrRrRtt(&rtt));
  EXPECT_EQ(rtt, 50);
  // The value is reset once read, so a second call without a new XR returns false.
  EXPECT_FALSE(receiver_->GetAndResetXrRrRtt(&rtt));
}

TEST_F(RTCPReceiverTest, XrTargetBitrateDropsLayersOutOfRange) {
  struct AllocationRecorder : VideoBitrateAllocationObserver {
    void OnBitrateAllocationUpdated(const VideoBitrateAllocation& a) override { got.push_back(a); }
    std::vector<VideoBitrateAllocation> got;
  } recorder;
  RTCPReceiver::Config config = config_;
  config.bitrate_allocation_observer = &recorder;
  // A second receiver with the same config plus the allocation observer; it shares module_ with
  // receiver_.
  RTCPReceiver receiver(config, &module_);
  receiver.SetRemoteSSRC(kRemoteSsrc);
  rtcp::TargetBitrate target;
  target.AddTargetBitrate(0, 0, 300);
  target.AddTargetBitrate(5, 0, 900);  // no sixth spatial layer
  target.AddTargetBitrate(0, 4, 900);  // no fifth temporal layer
  rtcp::ExtendedReports xr;
  xr.SetSenderSsrc(kRemoteSsrc);
  xr.SetTargetBitrate(target);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  const std::vector<uint8_t> bytes = Serialize({&xr});
  receiver.IncomingPacket(bytes.data(), bytes.size());
  ASSERT_EQ(recorder.got.size(), 1u);
  // Only the (0, 0) layer survives, so the sum is 300 kbps, that is 300000 bps.
  EXPECT_EQ(recorder.got[0].get_sum_bps(), 300000u);
  EXPECT_TRUE(log.Contains(
      "Invalid layer in XR target bitrate pack: spatial index 5, temporal index 0, dropping."));
  // From anyone but the remote SSRC it is not taken.
  xr.SetSenderSsrc(kStrangerSsrc);
  const std::vector<uint8_t> foreign = Serialize({&xr});
  receiver.IncomingPacket(foreign.data(), foreign.size());
  EXPECT_EQ(recorder.got.size(), 1u);
}

TEST_F(RTCPReceiverTest, UserRequestsOnlyAcknowledgementsReachTheObserver) {
  // Builds a raw block with the request type in byte 4 and the acknowledged sequence number
  // big-endian in bytes 8 and 9.
  auto user_request = [](uint8_t type, uint16_t acked) {
    return std::vector<uint8_t>{0x80,
                                221,
                                0x00,
                                0x02,
                                type,
                                0,
                                0,
                                9,
                                static_cast<uint8_t>(acked >> 8),
                                static_cast<uint8_t>(acked),
                                0,
                                0};
  };
  // A request of type 3 produces no callback.
  Deliver(user_request(3, 0));
  EXPECT_TRUE(observers_.user_acks.empty());
  // A request of type 1 produces one, with error 0, the sequence number from bytes 8 and 9, and
  // source 111.
  Deliver(user_request(1, 0x1234));
  ASSERT_EQ(observers_.user_acks.size(), 1u);
  EXPECT_EQ(observers_.user_acks[0], (std::vector<int>{0, 0x1234, 111}));
}

TEST_F(RTCPReceiverTest, ReportBlockTimeoutsAfterThreeIntervals) {
  EXPECT_FALSE(receiver_->RtcpRrTimeout());
  rtcp::ReceiverReport rr = Rr(kRemoteSsrc, kOurSsrc);
  Deliver(Serialize({&rr}));
  // Exactly 3000 ms after the report there is no timeout; 1 ms later there is.
  clock_.AdvanceMs(3000);
  EXPECT_FALSE(receiver_->RtcpRrTimeout());
  clock_.AdvanceMs(1);
  EXPECT_TRUE(receiver_->RtcpRrTimeout());
  EXPECT_FALSE(receiver_->RtcpRrTimeout());  // once
  // The sequence-number timeout fires too, as no later report arrived.
  EXPECT_TRUE(receiver_->RtcpRrSequenceNumberTimeout());
}

// Every observer the feedback step may call, recording what it got.
class FeedbackObservers : public RtcpIntraFrameObserver,
                          public RtcpLossNotificationObserver,
                          public TransportFeedbackObserver,
                          public RtcpBandwidthObserver,
                          public RtcpStatisticsCallback,
                          public ReportBlockDataObserver {
 public:
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override { intra_requests.push_back(ssrc); }
  void OnReceivedLossNotification(uint32_t ssrc, uint16_t last_decoded, uint16_t,
                                  bool) override {
    loss_notifications.emplace_back(ssrc, last_decoded);
  }
  void OnAddPacket(const RtpPacketSendInfo&) override {}
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override {
    transport_feedbacks.push_back(feedback.media_ssrc());
    feedback_status_counts.push_back(feedback.GetPacketStatusCount());
    feedback_sequence_numbers.push_back(feedback.GetFeedbackSequenceNumber());
  }
  // Records the base it was asked about and answers with sent_from_base; the default 0xffff lets a
  // block be read up to 65,535 statuses, and tests lower it to limit how far a block is read.
  size_t SentSequenceNumbersFrom(uint16_t base_sequence) override {
    bases_asked.push_back(base_sequence);
    return sent_from_base;
  }
  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override {
    estimated_bitrates.push_back(bitrate_bps);
  }
  void OnReceivedRtcpReceiverReport(const ReportBlockList& blocks, int64_t, int64_t) override {
    bandwidth_reports.push_back(blocks.size());
  }
  void StatisticsUpdated(const RtcpStatistics& stats, uint32_t ssrc) override {
    statistics.emplace_back(ssrc, stats.extended_highest_sequence_number);
  }
  void OnReportBlockDataUpdated(const ReportBlockData& data) override {
    report_block_data.push_back(data);
  }

  std::vector<uint32_t> intra_requests;
  std::vector<std::pair<uint32_t, uint16_t>> loss_notifications;
  std::vector<uint32_t> transport_feedbacks;
  std::vector<size_t> feedback_status_counts;
  std::vector<uint8_t> feedback_sequence_numbers;
  std::vector<uint16_t> bases_asked;
  size_t sent_from_base = 0xffff;
  std::vector<uint32_t> estimated_bitrates;
  std::vector<size_t> bandwidth_reports;
  std::vector<std::pair<uint32_t, uint32_t>> statistics;
  std::vector<ReportBlockData> report_block_data;
};

// Each test builds its receivers through MakeReceiver, so a case can choose receiver_only and
// start from fresh receiver state.
class RTCPReceiverFeedbackTest : public ::testing::Test {
 protected:
  std::unique_ptr<RTCPReceiver> MakeReceiver(bool receiver_only) {
    RTCPReceiver::Config config;
    config.clock = &clock_;
    config.receiver_only = receiver_only;
    config.local_ssrc = kOurSsrc;
    config.rtx_ssrc = kOurSsrc + 1;
    config.intra_frame_observer = &observers_;
    config.loss_notification_observer = &observers_;
    config.transport_feedback_observer = &observers_;
    config.bandwidth_observer = &observers_;
    auto receiver = std::make_unique<RTCPReceiver>(config, &module_);
    receiver->SetRemoteSSRC(kRemoteSsrc);
    // The statistics and report block data observers are registered after construction, not
    // through the config.
    receiver->RegisterRtcpStatisticsCallback(&observers_);
    receiver->SetReportBlockDataObserver(&observers_);
    return receiver;
  }
  static void Deliver(RTCPReceiver* receiver, const std::vector<uint8_t>& bytes) {
    receiver->IncomingPacket(bytes.data(), bytes.size());
  }
  // A TMMBR from the remote SSRC with one item addressed to the given SSRC and a packet overhead
  // of 40.
  static std::vector<uint8_t> Tmmbr(uint32_t addressed_to, uint64_t bitrate_bps) {
    rtcp::Tmmbr tmmbr;
    tmmbr.SetSenderSsrc(kRemoteSsrc);
    tmmbr.AddTmmbr(rtcp::TmmbItem(addressed_to, bitrate_bps, 40));
    return Serialize({&tmmbr});
  }

  rtp_test::SimulatedClock clock_{1000000};
  RecordingModule module_;
  FeedbackObservers observers_;
};

// What each kind of feedback reaches, and which SSRCs each observer accepts.
TEST_F(RTCPReceiverFeedbackTest, PacketsReachOnlyTheirObservers) {
  auto pli = [](uint32_t media) {
    rtcp::Pli pli;
    pli.SetSenderSsrc(kRemoteSsrc);
    pli.SetMediaSsrc(media);
    return Serialize({&pli});
  };
  auto loss_notification = [](uint32_t media) {
    rtcp::LossNotification notification(/*last_decoded=*/17, /*last_received=*/19, true);
    notification.SetSenderSsrc(kRemoteSsrc);
    notification.SetMediaSsrc(media);
    return Serialize({&notification});
  };
  auto transport_feedback = [](uint32_t media) {
    rtcp::TransportFeedback feedback;
    feedback.SetSenderSsrc(kRemoteSsrc);
    feedback.SetMediaSsrc(media);
    feedback.SetBase(1, 1000);
    feedback.AddReceivedPacket(1, 1000);
    return Serialize({&feedback});
  };
  auto reports = [] {
    rtcp::ReceiverReport rr;
    rr.SetSenderSsrc(kRemoteSsrc);
    // Three blocks, ours, our RTX and a stranger's, each with extended highest sequence number
    // source + 7, so each statistics entry can be matched to its block.
    for (uint32_t source : {kOurSsrc, kOurSsrc + 1, kStrangerSsrc}) {
      rtcp::ReportBlock block;
      block.SetMediaSsrc(source);
      block.SetExtHighestSeqNum(source + 7);
      rr.AddReportBlock(block);
    }
    return Serialize({&rr});
  };
  auto remb = [] {
    rtcp::Remb remb;
    remb.SetSenderSsrc(kRemoteSsrc);
    remb.SetSsrcs({kOurSsrc});
    remb.SetBitrateBps(500000);
    return Serialize({&remb});
  };
  auto bye = [] {
    rtcp::Bye bye;
    bye.SetSenderSsrc(kRemoteSsrc);
    return Serialize({&bye});
  };
  using U32s = std::vector<uint32_t>;
  using Stats = std::vector<std::pair<uint32_t, uint32_t>>;
  // Each case lists what one delivery of its packet should produce at each observer; empty lists
  // and zero counts mean no call. Loss notifications are taken only for our main SSRC while
  // transport feedback is also taken for RTX; a receive-only module still tells the bandwidth
  // observer of its two blocks but gives no statistics or report block data; a 0 bit/s TMMBR is
  // ignored.
  const struct Case {
    const char* name;
    bool receiver_only;
    std::vector<uint8_t> packet;
    U32s intra_requests;
    size_t loss_notifications;
    U32s transport_feedbacks;
    U32s estimated_bitrates;
    std::vector<size_t> bandwidth_reports;
    Stats statistics;
    size_t report_block_data;
    size_t tmmbn_updates;
  } kCases[] = {
      {"PLI for our stream", false, pli(kOurSsrc), {kOurSsrc}, 0, {}, {}, {}, {}, 0, 0},
      {"PLI for another stream", false, pli(kStrangerSsrc), {}, 0, {}, {}, {}, {}, 0, 0},
      {"loss notification for our stream", false, loss_notification(kOurSsrc), {}, 1, {}, {}, {},
       {}, 0, 0},
      {"loss notification for our RTX stream", false, loss_notification(kOurSsrc + 1), {}, 0,
       {}, {}, {}, {}, 0, 0},
      {"transport feedback for our stream", false, transport_feedback(kOurSsrc), {}, 0,
       {kOurSsrc}, {}, {}, {}, 0, 0},
      {"transport feedback for our RTX stream", false, transport_feedback(kOurSsrc + 1), {}, 0,
       {kOurSsrc + 1}, {}, {}, {}, 0, 0},
      {"transport feedback for another stream", false, transport_feedback(kStrangerSsrc), {}, 0,
       {}, {}, {}, {}, 0, 0},
      {"report blocks: statistics for our streams only", false, reports(), {}, 0, {}, {}, {2},
       {{kOurSsrc, kOurSsrc + 7}, {kOurSsrc + 1, kOurSsrc + 8}}, 2, 0},
      {"report blocks to a receive-only module: no statistics", true, reports(), {}, 0, {}, {},
       {2}, {}, 0, 0},
      {"TMMBR for our stream", false, Tmmbr(kOurSsrc, 300000), {}, 0, {}, {300000}, {}, {}, 0, 1},
      {"TMMBR for another stream", false, Tmmbr(kStrangerSsrc, 300000), {}, 0, {}, {}, {}, {}, 0,
       0},
      {"TMMBR of 0 bit/s", false, Tmmbr(kOurSsrc, 0), {}, 0, {}, {}, {}, {}, 0, 0},
      {"REMB", false, remb(), {}, 0, {}, {500000}, {}, {}, 0, 0},
      {"BYE alone", false, bye(), {}, 0, {}, {}, {}, {}, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Observers, module and receiver are renewed per case so no state from an earlier case, such
    // as TMMBR or FIR state, carries into the next; the previous receiver is already destroyed, as
    // its unique_ptr ended with the last loop body.
    observers_ = FeedbackObservers();
    module_ = RecordingModule();
    std::unique_ptr<RTCPReceiver> receiver = MakeReceiver(c.receiver_only);
    Deliver(receiver.get(), c.packet);
    EXPECT_EQ(receiver->num_skipped_packets(), 0u);
    EXPECT_EQ(observers_.intra_requests, c.intra_requests);
    EXPECT_EQ(observers_.loss_notifications.size(), c.loss_notifications);
    if (c.loss_notifications > 0) {
      // The pair is the media SSRC and the last decoded number 17 given to the LossNotification.
      EXPECT_EQ(observers_.loss_notifications[0], std::make_pair(kOurSsrc, uint16_t{17}));
    }
    EXPECT_EQ(observers_.transport_feedbacks, c.transport_feedbacks);
    EXPECT_EQ(observers_.estimated_bitrates, c.estimated_bitrates);
    EXPECT_EQ(observers_.bandwidth_reports, c.bandwidth_reports);
    EXPECT_EQ(observers_.statistics, c.statistics);
    EXPECT_EQ(observers_.report_block_data.size(), c.report_block_data);
    EXPECT_EQ(module_.tmmbn.size(), c.tmmbn_updates);
  }
}

// TMMBR requests expire 25 s after they were sent; the sender's TMMBR state
// expires 25 s after anything was last heard from it, and a BYE lets it go.
// A compound packet of many transport-wide feedback blocks: only the last
// is used, and only the last is parsed.
TEST_F(RTCPReceiverFeedbackTest, OnlyTheLastTransportFeedbackBlockIsParsed) {
  auto receiver = MakeReceiver(false);
  std::vector<rtcp::TransportFeedback> blocks(3);
  for (size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].SetSenderSsrc(kRemoteSsrc);
    blocks[i].SetMediaSsrc(kOurSsrc);
    // Bases 100, 200 and 300 and feedback sequence numbers 0, 1 and 2 tell the three blocks apart.
    blocks[i].SetBase(static_cast<uint16_t>(100 * (i + 1)), 1000);
    blocks[i].SetFeedbackSequenceNumber(static_cast<uint8_t>(i));
    blocks[i].AddReceivedPacket(static_cast<uint16_t>(100 * (i + 1)), 1000);
  }
  Deliver(receiver.get(), Serialize({&blocks[0], &blocks[1], &blocks[2]}));
  // Only the last block's base was asked about and only its sequence number delivered, so the
  // first two were neither parsed nor passed on.
  EXPECT_EQ(observers_.bases_asked, std::vector<uint16_t>{300});
  EXPECT_EQ(observers_.feedback_sequence_numbers, std::vector<uint8_t>{2});
}

// A 40-byte block announcing 65,535 received packets in run-length chunks
// (and no room for their deltas) is read no further than the packets the
// sender has sent from its base.
TEST_F(RTCPReceiverFeedbackTest, TransportFeedbackIsReadOnlyAsFarAsPacketsWereSent) {
  auto receiver = MakeReceiver(false);
  std::vector<uint8_t> block = {0x8F, 205, 0, 9};  // FMT 15, 10 words
  // Sender then media SSRC, each written big-endian; push_back keeps the low byte of each shift.
  for (uint32_t ssrc : {kRemoteSsrc, kOurSsrc}) {
    for (int shift = 24; shift >= 0; shift -= 8) block.push_back(ssrc >> shift);
  }
  block.insert(block.end(), {0x10, 0x00, 0xFF, 0xFF, 0, 0, 1, 7});  // base 4096, 65,535
  // Nine chunks of 8191 cover 73,719 statuses, more than the 65,535 announced.
  for (int chunk = 0; chunk < 9; ++chunk) block.insert(block.end(), {0x3F, 0xFF});  // 8191 x "1"
  // Two zero bytes end the block at 4 + 8 + 8 + 18 + 2 = 40 bytes, matching the length field of 9,
  // which is ten 32-bit words.
  block.insert(block.end(), {0, 0});
  ASSERT_EQ(block.size(), 40u);

  // Each case sets what SentSequenceNumbersFrom answers and the status counts expected at
  // OnTransportFeedback: 20 when 20 were sent, no call at all when none were, and all 65,535 when
  // that many were.
  struct Case {
    size_t sent_from_base;
    std::vector<size_t> delivered_statuses;
  } cases[] = {{20, {20}}, {0, {}}, {0xffff, {0xffff}}};
  for (const Case& c : cases) {
    observers_.sent_from_base = c.sent_from_base;
    observers_.feedback_status_counts.clear();
    Deliver(receiver.get(), block);
    EXPECT_EQ(observers_.feedback_status_counts, c.delivered_statuses) << c.sent_from_base;
  }
  // One receiver serves all three deliveries and bases_asked is never cleared, so it was asked
  // three times, each about base 4096.
  EXPECT_EQ(observers_.bases_asked, std::vector<uint16_t>(3, 4096));
}

TEST_F(RTCPReceiverFeedbackTest, TmmbrTimersAndBye) {
  std::unique_ptr<RTCPReceiver> receiver = MakeReceiver(false);
  // At time 0 a TMMBR for our stream gives one bounding-set update holding that item.
  Deliver(receiver.get(), Tmmbr(kOurSsrc, 300000));
  ASSERT_EQ(module_.tmmbn.size(), 1u);
  ASSERT_EQ(module_.tmmbn[0].size(), 1u);
  EXPECT_EQ(module_.tmmbn[0][0].bitrate_bps(), 300000u);
  EXPECT_EQ(module_.tmmbn[0][0].packet_overhead(), 40u);

  rtcp::Tmmbn tmmbn;
  tmmbn.SetSenderSsrc(kRemoteSsrc);
  tmmbn.AddTmmbr(rtcp::TmmbItem(kOurSsrc, 200000, 40));
  // A TMMBN from the peer listing kOurSsrc becomes the bounding set, and owner comes back true.
  Deliver(receiver.get(), Serialize({&tmmbn}));
  bool owner = false;
  std::vector<rtcp::TmmbItem> bounding = receiver->BoundingSet(&owner);
  ASSERT_EQ(bounding.size(), 1u);
  EXPECT_EQ(bounding[0].bitrate_bps(), 200000u);
  EXPECT_TRUE(owner);

  // A report 20 s later keeps the sender alive, not its request.
  clock_.AdvanceMs(20000);
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rtcp::ReportBlock block;
  block.SetMediaSsrc(kOurSsrc);
  rr.AddReportBlock(block);
  // Wall-clock readings taken around the delivery bound the block's timestamp.
  const int64_t before_us = rtc::WallClockMicros();
  Deliver(receiver.get(), Serialize({&rr}));
  const int64_t after_us = rtc::WallClockMicros();
  // Report blocks carry their wall-clock (UTC) arrival, not the call's clock.
  ASSERT_EQ(observers_.report_block_data.size(), 1u);
  EXPECT_GE(observers_.report_block_data[0].report_block_timestamp_utc_us, before_us);
  EXPECT_LE(observers_.report_block_data[0].report_block_timestamp_utc_us, after_us);

  clock_.AdvanceMs(5000);
  EXPECT_FALSE(receiver->UpdateTmmbrTimers());  // exactly 25 s is not past
  clock_.AdvanceMs(1);
  EXPECT_FALSE(receiver->UpdateTmmbrTimers());  // heard from 5 s ago
  // The module gets an empty set, since the 300 kbps request sent 25.001 s ago has expired; the
  // estimated bitrate was reported once, on arrival.
  receiver->NotifyTmmbrUpdated();
  ASSERT_EQ(module_.tmmbn.size(), 2u);
  EXPECT_TRUE(module_.tmmbn[1].empty());  // the request itself expired
  EXPECT_EQ(observers_.estimated_bitrates, std::vector<uint32_t>{300000});

  // 25 s of silence after the report: the sender's requests are cleared.
  clock_.AdvanceMs(20000);
  // At 45.001 s, 25.001 s after the RR, a timer pass reports the timeout once; the next pass finds
  // nothing new.
  EXPECT_TRUE(receiver->UpdateTmmbrTimers());
  EXPECT_FALSE(receiver->UpdateTmmbrTimers());
  // Without a BYE its TMMBN is still kept ...
  EXPECT_EQ(receiver->BoundingSet(&owner).size(), 1u);

  // ... with one, the next timer pass lets the sender go, with its report
  // blocks.
  EXPECT_EQ(receiver->GetLatestReportBlockData().size(), 1u);
  rtcp::Bye bye;
  bye.SetSenderSsrc(kRemoteSsrc);
  Deliver(receiver.get(), Serialize({&bye}));
  // The BYE drops the sender's report blocks at once, but the bounding set stays until the next
  // UpdateTmmbrTimers, which returns false yet clears it.
  EXPECT_TRUE(receiver->GetLatestReportBlockData().empty());
  EXPECT_EQ(receiver->BoundingSet(&owner).size(), 1u);
  EXPECT_FALSE(receiver->UpdateTmmbrTimers());
  EXPECT_TRUE(receiver->BoundingSet(&owner).empty());
}

}  // namespace
}  // namespace vrtc
