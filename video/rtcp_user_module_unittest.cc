/*
 * Drives RtcpUserModule with a simulated clock and a sender that records each request with the
 * time it went out. Process is called the way a process thread would call it. The tests check the
 * resend schedule and timeout, acknowledgement by sequence number, 16-bit wraparound and how a
 * pause request is resent.
 */
#include "video/rtcp_user_module.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

struct SentRequest {
  bool pause_or_resume;
  // For pause-or-resume this holds the flag as 1 or 0.
  int32_t layer;  // the flag for pause-or-resume
  uint16_t seq;
  int64_t at_ms;
};

class RecordingSender : public RtcpUserRequestSender {
 public:
  explicit RecordingSender(const Clock* clock) : clock_(clock) {}
  void SendUserRequestLayer(int32_t layer, uint16_t seq) override {
    sent.push_back({false, layer, seq, clock_->NowMs()});
  }
  void SendUserPauseOrResume(bool flag, uint16_t seq) override {
    sent.push_back({true, flag ? 1 : 0, seq, clock_->NowMs()});
  }
  void SendRemoteRecentRtpQualityStats(uint64_t /*value*/) override {}
  std::vector<SentRequest> sent;

 private:
  const Clock* const clock_;
};

// The module gets a null process thread, so ChangeConsumerLayer skips WakeUp.
class RtcpUserModuleTest : public ::testing::Test {
 protected:
  // Runs the module as the process thread would: whenever it is due, in
  // steps of 100 ms of simulated time.
  void RunFor(int64_t duration_ms) {
    const int64_t end_ms = clock_.NowMs() + duration_ms;
    // Steps of 100 ms land exactly on the whole seconds where a request sent at the start falls
    // due.
    while (clock_.NowMs() < end_ms) {
      clock_.AdvanceMs(100);
      if (module_.TimeUntilNextProcess() == 0) module_.Process();
    }
  }

  test::SimulatedClock clock_{1000000};
  RecordingSender sender_{&clock_};
  RtcpUserModule module_{nullptr, &clock_, &sender_};
};

TEST_F(RtcpUserModuleTest, UnacknowledgedRequestIsResentEverySecondThenTimesOut) {
  test::ScopedLogCapture log;
  const int64_t start_ms = clock_.NowMs();
  module_.ChangeConsumerLayer(2);
  // Initial send at +0, resends at +1000 to +4000; +4900 is still short of the five-second
  // timeout.
  RunFor(4900);
  ASSERT_EQ(sender_.sent.size(), 5u);
  for (size_t i = 0; i < sender_.sent.size(); ++i) {
    EXPECT_FALSE(sender_.sent[i].pause_or_resume);
    EXPECT_EQ(sender_.sent[i].layer, 2);
    EXPECT_EQ(sender_.sent[i].seq, 0);
    EXPECT_EQ(sender_.sent[i].at_ms - start_ms, static_cast<int64_t>(i) * 1000);
  }
  EXPECT_FALSE(log.Contains("send timeout, layer "));
  EXPECT_EQ(module_.pending_count(), 1u);

  // The tick at +5000 reaches first_sent_ms + kTimeoutMs and drops the entry without sending it.
  RunFor(200);
  EXPECT_TRUE(log.Contains("send timeout, layer 2 seq 0", rtc::LS_ERROR));
  EXPECT_EQ(module_.pending_count(), 0u);
  EXPECT_EQ(sender_.sent.size(), 5u);
  // An empty queue reports the largest int64_t, far beyond any real wait.
  EXPECT_GT(module_.TimeUntilNextProcess(), int64_t{1} << 40);
}

TEST_F(RtcpUserModuleTest, AcknowledgementStopsResendsAndUnknownOneChangesNothing) {
  module_.ChangeConsumerLayer(1);
  module_.ChangeConsumerLayer(3);
  // Only 0 and 1 were issued, so 7 removes nothing.
  module_.OnRtcpUserRequestAck(0x1234, /*sequence_number=*/7, /*ack_sequence=*/1);
  EXPECT_EQ(module_.pending_count(), 2u);
  module_.OnRtcpUserRequestAck(0x1234, /*sequence_number=*/0, /*ack_sequence=*/2);
  EXPECT_EQ(module_.pending_count(), 1u);
  sender_.sent.clear();
  // Only seq 1 (layer 3) is left; it was sent at the start and is resent at +1000.
  RunFor(1000);
  ASSERT_EQ(sender_.sent.size(), 1u);
  EXPECT_EQ(sender_.sent[0].layer, 3);
  EXPECT_EQ(sender_.sent[0].seq, 1);
}

TEST_F(RtcpUserModuleTest, SequenceNumberWrapsAfter65536Requests) {
  // Acknowledging each request at once keeps at most one pending, so the 65537th request gets seq
  // 0.
  for (int i = 0; i < 65536; ++i) {
    module_.ChangeConsumerLayer(1);
    module_.OnRtcpUserRequestAck(0, static_cast<uint16_t>(i), 0);
  }
  module_.ChangeConsumerLayer(1);
  ASSERT_EQ(sender_.sent.size(), 65537u);
  EXPECT_EQ(sender_.sent[65535].seq, 65535);
  EXPECT_EQ(sender_.sent.back().seq, 0);
}

TEST_F(RtcpUserModuleTest, PauseRequestGoesFirstAsLayerThenAsPauseOrResume) {
  module_.ChangeConsumerLayer(-1);
  // Sent first as layer -1; resent after a second as pause-or-resume with flag 1 and the same seq.
  RunFor(1000);
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_FALSE(sender_.sent[0].pause_or_resume);
  EXPECT_EQ(sender_.sent[0].layer, -1);
  EXPECT_TRUE(sender_.sent[1].pause_or_resume);
  EXPECT_EQ(sender_.sent[1].layer, 1);
  EXPECT_EQ(sender_.sent[1].seq, sender_.sent[0].seq);
}

}  // namespace
}  // namespace vrtc
