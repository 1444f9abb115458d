/*
 * Drives RtcpMuxFilter through offer, provisional answer and answer sequences, checking state(),
 * MuxActive() and the logged errors, and checks the RtpTransceiverDirection name and intersection
 * helpers against tables of inputs.
 */
#include "pc/rtcp_mux_filter.h"

#include <string>

#include "gtest/gtest.h"
#include "pc/rtp_transceiver_direction.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

TEST(RtcpMuxFilterTest, LocalOfferWithMuxThenRemoteAnswerWithMuxIsActive) {
  RtcpMuxFilter filter;
  ASSERT_TRUE(filter.TakeOffer(true, CS_LOCAL));
  EXPECT_EQ(RtcpMuxFilter::ST_SENTOFFER, filter.state());
  EXPECT_FALSE(filter.MuxActive());
  ASSERT_TRUE(filter.TakeAnswer(true, CS_REMOTE));
  EXPECT_EQ(RtcpMuxFilter::ST_ACTIVE, filter.state());
  EXPECT_TRUE(filter.MuxActive());
}

// Mux is not turned on when the answer leaves it off; the filter starts over rather than staying
// in an answered state.
TEST(RtcpMuxFilterTest, RemoteAnswerWithoutMuxGoesBackToInitial) {
  RtcpMuxFilter filter;
  ASSERT_TRUE(filter.TakeOffer(true, CS_LOCAL));
  ASSERT_TRUE(filter.TakeAnswer(false, CS_REMOTE));
  EXPECT_EQ(RtcpMuxFilter::ST_INIT, filter.state());
  EXPECT_FALSE(filter.MuxActive());
}

// A failed answer leaves the offer pending, so a correct answer may still follow.
TEST(RtcpMuxFilterTest, AnswerEnablingWhatTheOfferDidNotFails) {
  test::ScopedLogCapture logs;
  RtcpMuxFilter filter;
  ASSERT_TRUE(filter.TakeOffer(false, CS_REMOTE));
  EXPECT_FALSE(filter.TakeAnswer(true, CS_LOCAL));
  EXPECT_TRUE(logs.Contains("Invalid parameters in RTCP mux answer"));
  EXPECT_EQ(RtcpMuxFilter::ST_RECEIVEDOFFER, filter.state());
}

// A provisional answer with mux already counts as active; one without mux returns to the offer
// state, and the final answer still decides.
TEST(RtcpMuxFilterTest, ProvisionalAnswersMoveBothWaysBeforeTheFinalOne) {
  RtcpMuxFilter filter;
  ASSERT_TRUE(filter.TakeOffer(true, CS_REMOTE));
  ASSERT_TRUE(filter.TakeProvisionalAnswer(true, CS_LOCAL));
  EXPECT_EQ(RtcpMuxFilter::ST_SENTPRANSWER, filter.state());
  EXPECT_TRUE(filter.MuxActive());
  ASSERT_TRUE(filter.TakeProvisionalAnswer(false, CS_LOCAL));
  EXPECT_EQ(RtcpMuxFilter::ST_RECEIVEDOFFER, filter.state());
  EXPECT_FALSE(filter.MuxActive());
  ASSERT_TRUE(filter.TakeAnswer(true, CS_LOCAL));
  EXPECT_TRUE(filter.MuxActive());
}

// After an offer without mux, a provisional answer without mux is accepted but moves nothing: the
// state stays at the sent offer.
TEST(RtcpMuxFilterTest, ProvisionalAnswerWithMuxAfterOfferWithoutFails) {
  test::ScopedLogCapture logs;
  RtcpMuxFilter filter;
  ASSERT_TRUE(filter.TakeOffer(false, CS_LOCAL));
  EXPECT_FALSE(filter.TakeProvisionalAnswer(true, CS_REMOTE));
  EXPECT_TRUE(logs.Contains("Invalid parameters in RTCP mux provisional answer"));
  EXPECT_TRUE(filter.TakeProvisionalAnswer(false, CS_REMOTE));
  EXPECT_EQ(RtcpMuxFilter::ST_SENTOFFER, filter.state());
}

TEST(RtcpMuxFilterTest, OutOfOrderStepsFailAndChangeNothing) {
  test::ScopedLogCapture logs;
  RtcpMuxFilter filter;
  EXPECT_FALSE(filter.TakeAnswer(true, CS_REMOTE));
  EXPECT_TRUE(logs.Contains("Invalid state for RTCP mux answer"));
  EXPECT_FALSE(filter.TakeProvisionalAnswer(true, CS_LOCAL));
  EXPECT_TRUE(logs.Contains("Invalid state for RTCP mux provisional answer"));
  // After this local offer, only a remote answer or another local offer fits.
  ASSERT_TRUE(filter.TakeOffer(true, CS_LOCAL));
  // This side's own offer cannot be answered by itself, nor crossed by the
  // peer's offer.
  EXPECT_FALSE(filter.TakeAnswer(true, CS_LOCAL));
  EXPECT_FALSE(filter.TakeOffer(true, CS_REMOTE));
  EXPECT_TRUE(logs.Contains("Invalid state for change of RTCP mux offer"));
  EXPECT_EQ(RtcpMuxFilter::ST_SENTOFFER, filter.state());
}

// Once active, each Take call returns the flag it was given and changes nothing, so a false return
// here means the flag was off, not that the step was out of order.
TEST(RtcpMuxFilterTest, OnceActiveEveryStepEchoesItsFlag) {
  RtcpMuxFilter filter;
  ASSERT_TRUE(filter.TakeOffer(true, CS_LOCAL));
  ASSERT_TRUE(filter.TakeAnswer(true, CS_REMOTE));
  EXPECT_FALSE(filter.TakeOffer(false, CS_REMOTE));
  EXPECT_TRUE(filter.TakeOffer(true, CS_REMOTE));
  EXPECT_FALSE(filter.TakeAnswer(false, CS_LOCAL));
  EXPECT_TRUE(filter.MuxActive());
}

}  // namespace
}  // namespace rtcmedia

namespace vrtc {
namespace {

using D = RtpTransceiverDirection;

// Only the four negotiable directions have names; kStopped and values outside the enum give an
// empty string.
TEST(RtpTransceiverDirectionTest, NamesTheFourDirectionsOnly) {
  EXPECT_STREQ("kSendRecv", DirectionName(D::kSendRecv));
  EXPECT_STREQ("kSendOnly", DirectionName(D::kSendOnly));
  EXPECT_STREQ("kRecvOnly", DirectionName(D::kRecvOnly));
  EXPECT_STREQ("kInactive", DirectionName(D::kInactive));
  EXPECT_STREQ("", DirectionName(D::kStopped));
  EXPECT_STREQ("", DirectionName(static_cast<D>(-1)));
}

TEST(RtpTransceiverDirectionTest, IntersectionIsWhatBothAllow) {
  struct Case {
    D a, b, expected;
  };
  // Expected values cover the pairs that leave nothing in common, kStopped, and values outside the
  // enum, all of which give kInactive.
  const Case cases[] = {
      {D::kSendOnly, D::kRecvOnly, D::kInactive}, {D::kSendRecv, D::kSendOnly, D::kSendOnly},
      {D::kSendRecv, D::kRecvOnly, D::kRecvOnly}, {D::kSendRecv, D::kSendRecv, D::kSendRecv},
      {D::kSendRecv, D::kInactive, D::kInactive}, {D::kSendOnly, D::kSendOnly, D::kSendOnly},
      {D::kStopped, D::kSendRecv, D::kInactive},  {static_cast<D>(7), D::kSendRecv, D::kInactive},
      {static_cast<D>(-2), D::kSendRecv, D::kInactive},
  };
  for (const Case& c : cases) {
    // Each case is checked in both argument orders, so the intersection must be symmetric.
    EXPECT_EQ(c.expected, IntersectDirections(c.a, c.b))
        << static_cast<int>(c.a) << " & " << static_cast<int>(c.b);
    EXPECT_EQ(c.expected, IntersectDirections(c.b, c.a));
  }
}

}  // namespace
}  // namespace vrtc
