#include "rtc_base/timestamp_aligner.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "test/scoped_log_capture.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

class TimestampAlignerTest : public ::testing::Test {
 protected:
  test::ScopedLogCapture log_{LS_INFO};
  TimestampAligner aligner_;
};

constexpr int64_t kFrameUs = 33000;

TEST_F(TimestampAlignerTest, FirstFrameBehindResetsAndLaterJumpResetsAgain) {
  // The capture clock runs 2 s behind the system clock.
  EXPECT_EQ(aligner_.TranslateTimestamp(1000000, 3000000), 3000000);
  ASSERT_EQ(log_.texts(LS_INFO).size(), 1u);
  EXPECT_THAT(log_.texts(LS_INFO)[0],
              EndsWith("): Resetting timestamp translation after averaging 0 "
                       "frames. Old offset: 0, new offset: 2000000\n"));

  int64_t capture_us = 1000000;
  int64_t system_us = 3000000;
  for (int i = 0; i < 9; ++i) {
    capture_us += kFrameUs;
    system_us += kFrameUs;
    EXPECT_EQ(aligner_.TranslateTimestamp(capture_us, system_us), system_us);
  }
  EXPECT_EQ(log_.texts(LS_INFO).size(), 1u);

  // The system clock moves 0.5 s further away: more than 300 ms, a reset.
  capture_us += kFrameUs;
  system_us += kFrameUs + 500000;
  EXPECT_EQ(aligner_.UpdateOffset(capture_us, system_us), 2500000);
  ASSERT_EQ(log_.texts(LS_INFO).size(), 2u);
  EXPECT_THAT(log_.texts(LS_INFO)[1],
              EndsWith("): Resetting timestamp translation after averaging 10 "
                       "frames. Old offset: 2000000, new offset: 2500000\n"));
  EXPECT_THAT(log_.texts(LS_WARNING), IsEmpty());
}

TEST_F(TimestampAlignerTest, ErrorsUpTo300MsAreAveragedLargerOnesReset) {
  struct Case {
    int64_t error_us;
    int64_t expected_offset_us;
    bool resets;
  };
  // After one frame at offset 1 s, the second frame's error is averaged
  // over two frames unless it is a jump.
  for (const Case& c : {Case{300000, 1150000, false}, Case{-300000, 850000, false},
                        Case{300001, 1300001, true}, Case{-300001, 699999, true}}) {
    TimestampAligner aligner;
    log_.Clear();
    aligner.UpdateOffset(0, 1000000);
    EXPECT_EQ(aligner.UpdateOffset(kFrameUs, kFrameUs + 1000000 + c.error_us),
              c.expected_offset_us)
        << c.error_us;
    EXPECT_EQ(log_.texts(LS_INFO).size(), c.resets ? 2u : 1u) << c.error_us;
  }
}

TEST_F(TimestampAlignerTest, AveragingWindowHoldsAtMost100Frames) {
  struct Case {
    int steady_frames;
    int64_t expected_step_us;  // effect of one 90 ms error after them
  };
  for (const Case& c : {Case{1, 45000}, Case{9, 9000}, Case{99, 900}, Case{100, 900},
                        Case{500, 900}}) {
    TimestampAligner aligner;
    int64_t capture_us = 0;
    for (int i = 0; i < c.steady_frames; ++i) {
      EXPECT_EQ(aligner.UpdateOffset(capture_us, capture_us + 1000000), 1000000);
      capture_us += kFrameUs;
    }
    EXPECT_EQ(aligner.UpdateOffset(capture_us, capture_us + 1000000 + 90000),
              1000000 + c.expected_step_us)
        << c.steady_frames << " steady frames";
  }
}

TEST_F(TimestampAlignerTest, ResultNeverPassesSystemTimeAndClipBiasPersists) {
  EXPECT_EQ(aligner_.TranslateTimestamp(0, 1000000), 1000000);
  // Captures move on while the system time given stays: the averaged
  // offset would put the results past it, so they are clipped to it, and
  // equal results raise no minimum-step warning.
  EXPECT_EQ(aligner_.TranslateTimestamp(10000, 1000000), 1000000);
  EXPECT_EQ(aligner_.TranslateTimestamp(20000, 1000000), 1000000);
  EXPECT_THAT(log_.texts(LS_WARNING), IsEmpty());
  // The clipped excess (10 ms by now) stays subtracted from later results.
  EXPECT_EQ(aligner_.TranslateTimestamp(60000, 1050000), 1040000);
  // A reset drops the bias.
  EXPECT_EQ(aligner_.TranslateTimestamp(100000, 2000000), 2000000);
  EXPECT_EQ(aligner_.TranslateTimestamp(100000 + kFrameUs, 2000000 + kFrameUs),
            2000000 + kFrameUs);
  EXPECT_THAT(log_.texts(LS_WARNING), IsEmpty());
}

TEST_F(TimestampAlignerTest, ResultsKeepOneMillisecondApartUnlessPastSystemTime) {
  int64_t capture_us = 0;
  int64_t system_us = 1000000;
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(aligner_.TranslateTimestamp(capture_us, system_us), system_us);
    capture_us += kFrameUs;
    system_us += kFrameUs;
  }
  const int64_t last_us = system_us - kFrameUs;

  // Capture time barely moves: the result is pushed to 1 ms after the last.
  capture_us = capture_us - kFrameUs + 200;
  EXPECT_EQ(aligner_.TranslateTimestamp(capture_us, last_us + 5000), last_us + 1000);
  EXPECT_THAT(log_.texts(LS_WARNING), IsEmpty());

  // The system time is only 0.5 ms past the last result: 1 ms later would
  // pass it, so the result is the system time and a warning is written.
  EXPECT_EQ(aligner_.TranslateTimestamp(capture_us + 100, last_us + 1500), last_us + 1500);
  EXPECT_THAT(log_.texts(LS_WARNING),
              ElementsAre(EndsWith("): too short translated timestamp interval: system time "
                                   "(us) = " +
                                   std::to_string(last_us + 1500) + ", interval (us) = 500\n")));
}

}  // namespace
}  // namespace rtc
