#include "modules/rtp_rtcp/source/rtp_rtcp_module_policies.h"

#include <numeric>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"

namespace vrtc {
namespace {

std::vector<uint16_t> Range(uint16_t first, size_t count) {
  std::vector<uint16_t> list(count);
  std::iota(list.begin(), list.end(), first);
  return list;
}

TEST(NackListPolicyTest, FullListOncePerRttWindowAndOnlyTheNewTailBetween) {
  rtp_test::SimulatedClock clock(100000);
  NackListPolicy policy(&clock, /*forward_predictive=*/false);
  // RTT 40: a full list at most every 5 + 60 = 65 ms.
  EXPECT_EQ(policy.Select({10, 11, 12}, 40), (std::vector<uint16_t>{10, 11, 12}));
  clock.AdvanceMs(20);
  EXPECT_TRUE(policy.Select({10, 11, 12}, 40).empty());  // nothing new
  EXPECT_EQ(policy.Select({10, 11, 12, 15, 16}, 40), (std::vector<uint16_t>{15, 16}));
  EXPECT_EQ(policy.Select({20, 21}, 40), (std::vector<uint16_t>{20, 21}));  // last not present
  clock.AdvanceMs(45);  // 65 ms since the full list: not more than the wait
  EXPECT_TRUE(policy.Select({10, 11, 12, 15, 16, 20, 21}, 40).empty());
  clock.AdvanceMs(1);
  EXPECT_EQ(policy.Select({10, 11, 12, 15, 16, 20, 21}, 40).size(), 7u);
  // No RTT: 100 ms.
  clock.AdvanceMs(100);
  EXPECT_TRUE(policy.Select({10, 21}, 0).empty());
  clock.AdvanceMs(1);
  EXPECT_EQ(policy.Select({10, 21}, 0).size(), 2u);
}

TEST(NackListPolicyTest, CapsAtOnePacketOfNumbers) {
  rtp_test::SimulatedClock clock(100000);
  NackListPolicy policy(&clock, false);
  const std::vector<uint16_t> sent = policy.Select(Range(1000, 300), 40);
  EXPECT_EQ(sent, Range(1000, 253));
  // Forward-predictive: the full list (capped) every time.
  NackListPolicy predictive(&clock, true);
  EXPECT_EQ(predictive.Select(Range(1, 300), 40).size(), 253u);
  EXPECT_EQ(predictive.Select(Range(1, 5), 40).size(), 5u);
  EXPECT_EQ(predictive.Select(Range(1, 5), 40).size(), 5u);
}

RTCPReportBlock Block(uint32_t ssrc, int32_t lost, uint32_t highest) {
  RTCPReportBlock block;
  block.source_ssrc = ssrc;
  block.packets_lost = lost;
  block.extended_highest_sequence_number = highest;
  return block;
}

TEST(ReportBlockLossEstimatorTest, IntervalLossFromCumulativeCounters) {
  rtp_test::SimulatedClock clock(100000);
  ReportBlockLossEstimator estimator(&clock, 7, /*smooth_loss=*/false);
  EXPECT_FALSE(estimator.OnReportBlocks({Block(7, 5, 1000)}));    // baseline only
  EXPECT_FALSE(estimator.OnReportBlocks({Block(8, 50, 5000)}));   // another stream
  EXPECT_FALSE(estimator.OnReportBlocks({Block(7, 6, 1009)}));    // 9 expected: too few
  EXPECT_EQ(estimator.OnReportBlocks({Block(7, 15, 1100)}), 25);  // 10 x 255 / 100
  // Duplicates lower the cumulative loss: no negative interval loss.
  EXPECT_EQ(estimator.OnReportBlocks({Block(7, 10, 1200)}), 0);
  // A leap beyond the expected count stays at 255.
  EXPECT_EQ(estimator.OnReportBlocks({Block(7, 500, 1220)}), 255);
  // Wrap-around of the extended highest number.
  ReportBlockLossEstimator wrap(&clock, 7, false);
  wrap.OnReportBlocks({Block(7, 0, 0xFFFFFFF0u)});
  EXPECT_EQ(wrap.OnReportBlocks({Block(7, 16, 0x10u)}), 127);  // 16 of 32
}

TEST(ReportBlockLossEstimatorTest, SmoothingFollowsRisesSlowlyAndFallsFaster) {
  rtp_test::SimulatedClock clock(100000);
  ReportBlockLossEstimator estimator(&clock, 7, /*smooth_loss=*/true);
  estimator.OnReportBlocks({Block(7, 0, 0)});
  // 80 / 255 of 255 expected packets lost: loss 80.
  ASSERT_EQ(estimator.OnReportBlocks({Block(7, 80, 255)}), 80);
  EXPECT_EQ(estimator.smoothed_loss(), 10);  // (7 x 0 + 80) / 8
  for (int i = 0; i < 40; ++i) {
    clock.AdvanceMs(1000);
    estimator.OnReportBlocks({Block(7, 80 * (i + 2), 255u * (i + 2))});
  }
  // Converges from below to where truncation stops it: (7 x 73 + 80) / 8 = 73.
  EXPECT_EQ(estimator.smoothed_loss(), 73);
  ReportBlockLossEstimator falling(&clock, 7, true);
  falling.OnReportBlocks({Block(7, 0, 0)});
  for (int i = 1; i <= 60; ++i) falling.OnReportBlocks({Block(7, 80 * i, 255u * i)});
  const uint8_t high = falling.smoothed_loss();
  falling.OnReportBlocks({Block(7, 80 * 60, 255u * 61)});  // no loss
  EXPECT_EQ(falling.smoothed_loss(), static_cast<uint8_t>(5.0 * high * 0.125));
}

TEST(VideoStreamLayoutTest, EncodesCountThenFourteenBytesPerStream) {
  VideoStreamLayoutEntry low{320, 180, 15, 30000, 200000, 150000};
  VideoStreamLayoutEntry high{1280, 720, 30, 300000, 2500000, 1999999};
  EXPECT_EQ(EncodeVideoStreamLayout({low, high}),
            (std::vector<uint8_t>{0, 2,                                                //
                                  0, 14, 1, 64, 0, 180, 0, 15, 0, 30, 0, 200, 0, 150,  //
                                  0, 14, 5, 0,  2, 208, 0, 30, 1, 44, 9, 196, 7, 207}));
  EXPECT_EQ(EncodeVideoStreamLayout({}), (std::vector<uint8_t>{0, 0}));
}

}  // namespace
}  // namespace vrtc
