/*
 * Checks each receive-stream rule against hand-picked inputs, testing the boundaries of the gap,
 * the key-frame wait and the delay cap on both sides.
 */
#include "video/internal/video_receive_stream_rules.h"

#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace video_receive_stream_internal {
namespace {

TEST(VideoReceiveStreamRulesTest, OnlyAGapAbove600000MsClearsTheBuffer) {
  EXPECT_FALSE(FrameGapClearsBuffer(0, 10000000));  // no frame before
  // A gap of exactly 600000 ms keeps the buffer; one more ms clears it.
  EXPECT_FALSE(FrameGapClearsBuffer(1000, 601000));
  EXPECT_TRUE(FrameGapClearsBuffer(1000, 601001));
}

TEST(VideoReceiveStreamRulesTest, DecodeWait) {
  struct Case {
    bool screen, smooth, key_required;
    int64_t wait;
  };
  // Each row is screen, smooth, key required and the expected wait. With a smooth wait of 500, a
  // key-frame wait of 200 and a frame wait of 3000, smooth rendering wins only for camera.
  const Case cases[] = {{false, true, true, 500},   {false, true, false, 500},
                        {true, true, true, 200},    {true, true, false, 3000},
                        {false, false, true, 200},  {false, false, false, 3000}};
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeWaitMs(c.screen, c.smooth, 500, c.key_required, 200, 3000), c.wait)
        << c.screen << c.smooth << c.key_required;
  }
}

TEST(VideoReceiveStreamRulesTest, ResultFourDecodesAndRequests) {
  KeyFrameState state;
  EXPECT_TRUE(ApplyDecodeResult(kDecodeOkRequestKeyframe, 1000, 200, &state));
  EXPECT_FALSE(state.keyframe_required);
  EXPECT_TRUE(state.frame_decoded);
  EXPECT_FALSE(ApplyDecodeResult(0, 1000, 200, &state));
}

TEST(VideoReceiveStreamRulesTest, RepeatedFailureWithinTheWaitAsksNoMore) {
  KeyFrameState state;
  // A successful decode first sets frame_decoded, which the quiet rule needs.
  ASSERT_FALSE(ApplyDecodeResult(0, 1000, 200, &state));
  // First failure after a decoded frame: asks.
  EXPECT_TRUE(ApplyDecodeResult(-1, 1100, 200, &state));
  // Stamps the request time, as the stream does after a request.
  state.last_keyframe_request_ms = 1100;
  // Key frame already required and asked 200 ms ago at most: quiet.
  EXPECT_FALSE(ApplyDecodeResult(-1, 1300, 200, &state));
  // 1301 - 1100 = 201 ms, past the 200 ms wait, so it asks again.
  EXPECT_TRUE(ApplyDecodeResult(-1, 1301, 200, &state));
  // Before any decoded frame every failure asks.
  KeyFrameState fresh;
  EXPECT_TRUE(ApplyDecodeResult(-1, 10, 200, &fresh));
  fresh.last_keyframe_request_ms = 10;
  EXPECT_TRUE(ApplyDecodeResult(-1, 20, 200, &fresh));
}

TEST(VideoReceiveStreamRulesTest, E2eRecordFromPtpTiming) {
  PtpTimeStampInfo ptp;
  ptp.trailing[0] = 7;
  ptp.trailing[1] = 3;
  for (int i = 2; i < 8; ++i) ptp.trailing[i] = 0xFF;
  E2eDelayInfo info = BuildE2eDelay(ptp, 40, 5, absl::nullopt);
  EXPECT_TRUE(info.server_elapsed_ms.empty());
  EXPECT_EQ(info.e2e_delay_ms, 7 + 3 + 40 + 5);

  ptp.trailing[2] = 10;
  ptp.trailing[5] = 20;
  info = BuildE2eDelay(ptp, 40, 5, absl::nullopt);
  EXPECT_EQ(info.server_elapsed_ms, (std::vector<int64_t>{10, 20}));
  // 7 + 3 + 10 + 20 + 40 + 5 = 85.
  EXPECT_EQ(info.e2e_delay_ms, 85);

  struct Case {
    int64_t measured, total;
  };
  // 7000 is capped at 5000, and 5000 and 4999 pass as measured; 50 and -30 (taken as 0) fall below
  // the sum of 85, which is kept.
  for (const Case& c : {Case{7000, 5000}, Case{5000, 5000}, Case{4999, 4999}, Case{50, 85},
                        Case{-30, 85}}) {
    EXPECT_EQ(BuildE2eDelay(ptp, 40, 5, c.measured).e2e_delay_ms, c.total) << c.measured;
  }
}

TEST(VideoReceiveStreamRulesTest, AdaptiveSubscriptionStates) {
  EXPECT_EQ(AdaptiveSubscriptionState(false, true, true, true), 0);
  EXPECT_EQ(AdaptiveSubscriptionState(true, false, false, false), 1);
  EXPECT_EQ(AdaptiveSubscriptionState(true, false, true, false), 2);
  // Muted and lowered together report muted.
  EXPECT_EQ(AdaptiveSubscriptionState(true, true, true, false), 3);
  EXPECT_EQ(AdaptiveSubscriptionState(true, false, true, true), 4);
  EXPECT_EQ(AdaptiveSubscriptionState(true, true, false, true), 5);
}

TEST(VideoReceiveStreamRulesTest, RedRatioCappedAtSixBothWays) {
  EXPECT_DOUBLE_EQ(RedRatio(100, 100, 0), 6.0);
  EXPECT_DOUBLE_EQ(RedRatio(0, 0, 0), 6.0);
  // (6000 + 4000) / 1000 = 10, capped at 6.
  EXPECT_DOUBLE_EQ(RedRatio(6000, 4000, 1000), 6.0);
  // (100 + 150) / 1000 = 0.25.
  EXPECT_DOUBLE_EQ(RedRatio(100, 150, 1000), 0.25);
}

}  // namespace
}  // namespace video_receive_stream_internal
}  // namespace vrtc
