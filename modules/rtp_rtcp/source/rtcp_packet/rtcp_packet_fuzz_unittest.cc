// Bounded random-input run of the RTCP fuzzing step: random blocks shaped
// like RTCP headers of every packet type, and mutated compound packets that
// hold every packet class. CI runs it under AddressSanitizer and
// UndefinedBehaviorSanitizer (label "fuzz").
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/test/rtcp_packet_fuzz_target.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// Compound packets that hold every class the parser knows.
std::vector<Bytes> RtcpSeeds() {
  // One report block, with a negative cumulative loss, is shared by the SR and the RR.
  rtcp::ReportBlock block;
  block.SetMediaSsrc(2);
  block.SetCumulativeLost(-3);
  rtcp::SenderReport sr;
  sr.AddReportBlock(block);
  rtcp::ReceiverReport rr;
  rr.AddReportBlock(block);
  rtcp::Sdes sdes;
  sdes.AddCName(1, "cname");
  rtcp::Bye bye;
  bye.SetReason("gone");
  rtcp::ExtendedReports xr;
  xr.SetRrtr(rtcp::Rrtr(5));
  xr.AddDlrrItem(rtcp::ReceiveTimeInfo(1, 2, 3));
  rtcp::TargetBitrate bitrate;
  bitrate.AddTargetBitrate(1, 1, 300);
  xr.SetTargetBitrate(bitrate);
  rtcp::Nack nack;
  nack.SetPacketIds({1, 2, 40});
  rtcp::Tmmbr tmmbr;
  tmmbr.AddTmmbr(rtcp::TmmbItem(3, 500000, 40));
  rtcp::Tmmbn tmmbn;
  tmmbn.AddTmmbr(rtcp::TmmbItem(3, 500000, 40));
  rtcp::RapidResyncRequest rrr;
  rtcp::TransportFeedback feedback;
  feedback.SetBase(10, 1000000);
  for (uint16_t seq : {10, 11, 14, 15, 40}) feedback.AddReceivedPacket(seq, 1000000 + seq * 900);
  rtcp::Pli pli;
  rtcp::Fir fir;
  fir.AddRequestTo(4, 1);
  rtcp::Remb remb;
  remb.SetBitrateBps(300000);
  remb.SetSsrcs({4});
  rtcp::LossNotification lntf(10, 20, true);
  rtcp::RemoteSimulcastControl control;
  rtcp::UserRequestLayer layer(3);
  layer.AddEntry(5, 1);
  rtcp::RemoteEstimate estimate;
  NetworkStateEstimate network;
  network.link_capacity_lower = DataRate::KilobitsPerSec(300);
  network.link_capacity_upper = DataRate::KilobitsPerSec(900);
  estimate.SetEstimate(network);
  rtcp::RTCPReliablePacket reliable(rtcp::RTCPReliableType::kVideoStreamLayout, 1, 2,
                                    rtc::CopyOnWriteBuffer(std::string("layout")));
  rtcp::RTCPReliableAck ack(rtcp::RTCPReliableType::kVideoStreamLayout, 1, 2);
  rtcp::RemoteRecentRtpQualityStats quality;
  quality.SetStats({1, 2, 3});
  rtcp::RemoteBurstLossLengthEstimate burst;
  burst.SetEstimate({1, 2, 1, 3});
  // Send-side feedback: one SSRC, one spatial layer with two temporal ones.
  rtcp::App bwe;
  bwe.SetSubType(rtcp::SendSideBweFeedback::kSubType);
  const uint8_t bwe_data[] = {1, 0, 1, 1, 0, 0, 20, 5, 1, 0, 0, 0, 9, 1, 0, 2, 0, 0, 100, 1, 0, 200, 0, 0};
  bwe.SetData(bwe_data, sizeof(bwe_data));

  // Each group becomes one compound packet. Each buffer the callback receives becomes its own
  // seed, so a group that split would give more than one seed.
  const std::vector<std::vector<rtcp::RtcpPacket*>> groups = {
      {&sr, &sdes, &bye, &xr, &remb, &lntf},
      {&rr, &nack, &tmmbr, &tmmbn, &rrr, &feedback, &pli, &fir},
      {&control, &layer, &estimate, &reliable, &ack, &quality, &burst, &bwe},
  };
  std::vector<Bytes> seeds;
  for (const auto& group : groups) {
    rtcp::CompoundPacket compound;
    for (rtcp::RtcpPacket* packet : group) compound.Append(packet);
    // EXPECT_TRUE makes any packet class that fails to serialise show up here rather than as a
    // silently missing seed.
    EXPECT_TRUE(compound.Build(1500, [&](absl::Span<const uint8_t> b) {
      seeds.emplace_back(b.begin(), b.end());
    }));
  }
  return seeds;
}

class RtcpPacketFuzzTest : public ::testing::Test {
 protected:
  // Parse failures log warnings; keep the run's output readable.
  void SetUp() override {
    // The threshold is saved here and restored in TearDown, so later tests in the same binary keep
    // their logging.
    previous_ = rtc::GetLogSeverityThreshold();
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  }
  void TearDown() override { rtc::SetLogSeverityThreshold(previous_); }
  int32_t previous_ = rtc::LS_NONE;
};

TEST_F(RtcpPacketFuzzTest, SeedsParseWhole) {
  for (const Bytes& seed : RtcpSeeds()) {
    // The count returned for each seed must reach 6, the size of the smallest group.
    EXPECT_GE(test::FuzzRtcpPacketOnce(seed.data(), seed.size()), 6);
  }
}

TEST_F(RtcpPacketFuzzTest, RandomBlocksOfEveryType) {
  static const uint8_t kTypes[] = {200, 201, 202, 203, 204, 205, 206, 207, 220, 221};
  // A fixed seed makes every run, and every failure, reproducible.
  std::mt19937 rng(0x7c9);
  int blocks = 0;
  for (int i = 0; i < 6000; ++i) {
    // The block is 4 header bytes plus 0 to 39 words, filled at random.
    Bytes input(4 + 4 * (rng() % 40));
    for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
    // A header that fits: version 2, random P and count, a known type.
    input[0] = static_cast<uint8_t>(0x80 | (rng() % 4 == 0 ? 0x20 : 0) | (rng() % 32));
    input[1] = kTypes[rng() % sizeof(kTypes)];
    // The length field is made to match the real size, so most inputs pass the header check and
    // reach the per-type parser.
    const size_t words = (input.size() - 4) / 4;
    input[2] = static_cast<uint8_t>(words >> 8);
    input[3] = static_cast<uint8_t>(words);
    blocks += test::FuzzRtcpPacketOnce(input.data(), input.size());
  }
  // More than half of the 6000 inputs must produce a parsed block, which shows that most inputs
  // get past the header.
  EXPECT_GT(blocks, 3000);
}

TEST_F(RtcpPacketFuzzTest, MutatedCompoundPackets) {
  const std::vector<Bytes> seeds = RtcpSeeds();
  std::mt19937 rng(0xbeef);
  int blocks = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes input = seeds[rng() % seeds.size()];
    const int mutations = 1 + rng() % 4;
    for (int m = 0; m < mutations; ++m) {
      // `at` indexes the current size. Truncation keeps at+1 bytes and insertion only adds bytes,
      // so the input never becomes empty.
      const size_t at = rng() % input.size();
      switch (rng() % 4) {
        case 0:
          input[at] ^= static_cast<uint8_t>(1 << (rng() % 8));
          break;
        case 1:
          input[at] = static_cast<uint8_t>(rng());
          break;
        case 2:
          input.resize(at + 1);  // truncated
          break;
        default:
          input.insert(input.begin() + at, static_cast<uint8_t>(rng()));
      }
    }
    blocks += test::FuzzRtcpPacketOnce(input.data(), input.size());
  }
  // Each input contributes, on average, more than one counted block.
  EXPECT_GT(blocks, 20000);
}

}  // namespace
}  // namespace vrtc
