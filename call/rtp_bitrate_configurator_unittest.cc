/*
 * Drives RtpBitrateConfigurator through SDP and client-mask updates and checks the returned
 * constraints, including when it returns nothing.
 */
#include "call/rtp_bitrate_configurator.h"

#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Min, start and max, in that field order.
constexpr BitrateConstraints kSdp{30000, 300000, 2000000};

// Asserts that a result exists before reading it, so a missing result fails without dereferencing.
void ExpectConstraints(const absl::optional<BitrateConstraints>& result, int32_t min, int32_t start,
                       int32_t max) {
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->min_bitrate_bps, min);
  EXPECT_EQ(result->start_bitrate_bps, start);
  EXPECT_EQ(result->max_bitrate_bps, max);
}

TEST(RtpBitrateConfiguratorTest, TheSameSdpTwiceChangesNothing) {
  RtpBitrateConfigurator configurator(BitrateConstraints{});
  ExpectConstraints(configurator.UpdateWithSdpParameters(kSdp), 30000, 300000, 2000000);
  // Same start as the stored SDP and unchanged limits, so there is nothing to hand out.
  EXPECT_FALSE(configurator.UpdateWithSdpParameters(kSdp).has_value());
  EXPECT_EQ(configurator.GetConfig().start_bitrate_bps, 300000);
}

TEST(RtpBitrateConfiguratorTest, ClientMaximumBelowSdpMaximumWinsWithoutRestart) {
  RtpBitrateConfigurator configurator(kSdp);
  BitrateSettings mask;
  mask.max_bitrate_bps = 500000;
  // The mask sets no start rate, so none is returned.
  ExpectConstraints(configurator.UpdateWithClientPreferences(mask), 30000, -1, 500000);
  // The start rate handed out earlier is kept in the stored config.
  EXPECT_EQ(configurator.GetConfig().start_bitrate_bps, 300000);
  mask.start_bitrate_bps = 400000;
  // 400000 lies inside [30000, 500000] and is passed through unchanged.
  ExpectConstraints(configurator.UpdateWithClientPreferences(mask), 30000, 400000, 500000);
}

TEST(RtpBitrateConfiguratorTest, ClientMinimumAboveSdpMaximumYieldsToTheMaximum) {
  RtpBitrateConfigurator configurator(BitrateConstraints{30000, 300000, 500000});
  BitrateSettings mask;
  mask.min_bitrate_bps = 800000;
  // The minimum of 800000 exceeds the maximum of 500000 and drops to it.
  ExpectConstraints(configurator.UpdateWithClientPreferences(mask), 500000, -1, 500000);
}

TEST(RtpBitrateConfiguratorTest, NewStartRateIsClampedIntoTheLimits) {
  struct Case {
    int32_t min, max, new_start, expected_start;
  };
  // Raised to the minimum, lowered to the maximum, and left alone when there is no maximum.
  for (const Case& c : {Case{300000, 2000000, 100000, 300000},
                        Case{30000, 2000000, 3000000, 2000000},
                        Case{30000, -1, 3000000, 3000000}}) {
    SCOPED_TRACE(c.new_start);
    RtpBitrateConfigurator configurator(BitrateConstraints{c.min, 200000, c.max});
    BitrateSettings mask;
    mask.start_bitrate_bps = c.new_start;
    ExpectConstraints(configurator.UpdateWithClientPreferences(mask), c.min, c.expected_start,
                      c.max);
  }
}

TEST(RtpBitrateConfiguratorTest, UnsetMaximumStaysUnset) {
  RtpBitrateConfigurator configurator(BitrateConstraints{30000, 300000, 2000000});
  // MinPositive(-1, -1) stays -1; the maximum changed from 2000000, so a result is returned.
  ExpectConstraints(configurator.UpdateWithSdpParameters(BitrateConstraints{30000, -1, -1}), 30000,
                    -1, -1);
  EXPECT_EQ(configurator.GetConfig().max_bitrate_bps, -1);
}

}  // namespace
}  // namespace vrtc
