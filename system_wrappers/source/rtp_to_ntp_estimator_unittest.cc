#include "system_wrappers/include/rtp_to_ntp_estimator.h"

#include <stdio.h>

#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint32_t kSsrc = 1234;
// NTP seconds of 2023-11-14, so every time here is far from the epochs.
constexpr int64_t kBaseMs = int64_t{3908988800} * 1000;

// An NTP time (seconds, fraction) that NtpToMs turns back into `ms`.
struct Ntp {
  uint32_t seconds;
  uint32_t fraction;
};
Ntp NtpFromMs(int64_t ms) {
  return {static_cast<uint32_t>(ms / 1000),
          static_cast<uint32_t>((ms % 1000) * 4294967.296 + 0.5)};
}

class RtpToNtpEstimatorTest : public ::testing::Test {
 protected:
  // Feeds one report; `new_report_` tells whether it was stored.
  bool Report(int64_t ntp_ms, uint32_t rtp) {
    const Ntp ntp = NtpFromMs(ntp_ms);
    return estimator_.UpdateMeasurements(ntp.seconds, ntp.fraction, rtp, &new_report_, kSsrc);
  }

  RtpToNtpEstimator estimator_;
  bool new_report_ = false;
  test::ScopedLogCapture log_{rtc::LS_WARNING};
};

TEST(RtpTimestampUnwrapperTest, WrapsForwardAndBack) {
  RtpToNtpEstimator::Unwrapper unwrapper;
  const int64_t kWrap = int64_t{1} << 32;
  EXPECT_EQ(unwrapper.Unwrap(0xFFFFFFF0u), kWrap - 16);
  EXPECT_EQ(unwrapper.Unwrap(16), kWrap + 16);
  EXPECT_EQ(unwrapper.Unwrap(0xFFFFFFF0u), kWrap - 16);
  EXPECT_EQ(unwrapper.Unwrap(0xFFFFFFF8u), kWrap - 8);

  // Going back from a small first value would go below 0: it wraps forward.
  RtpToNtpEstimator::Unwrapper from_small;
  EXPECT_EQ(from_small.Unwrap(100), 100);
  EXPECT_EQ(from_small.Unwrap(0xFFFFFF00u), 0xFFFFFF00u);

  // Exactly half the range away counts as older only when the new low bits
  // are smaller.
  RtpToNtpEstimator::Unwrapper half;
  EXPECT_EQ(half.Unwrap(0x90000000u), 0x90000000);
  EXPECT_EQ(half.Unwrap(0x10000000u), 0x10000000);      // older: steps back
  EXPECT_EQ(half.Unwrap(0x90000000u), 0x90000000);      // newer: steps forward
}

TEST_F(RtpToNtpEstimatorTest, FirstReportMakesNoFitSecondDoes) {
  EXPECT_TRUE(Report(kBaseMs, 1000));
  EXPECT_TRUE(new_report_);
  EXPECT_FALSE(estimator_.params_valid());
  int64_t ntp_ms = -1;
  EXPECT_FALSE(estimator_.Estimate(1000, &ntp_ms));

  EXPECT_TRUE(Report(kBaseMs + 1000, 91000));  // 90 kHz
  EXPECT_TRUE(new_report_);
  ASSERT_TRUE(estimator_.params_valid());
  EXPECT_NEAR(estimator_.frequency_khz(), 90.0, 1e-6);
  ASSERT_TRUE(estimator_.Estimate(181000, &ntp_ms));
  EXPECT_EQ(ntp_ms, kBaseMs + 2000);
  // Rounded to the nearest millisecond.
  ASSERT_TRUE(estimator_.Estimate(1000 + 63, &ntp_ms));  // 0.7 ms
  EXPECT_EQ(ntp_ms, kBaseMs + 1);
  ASSERT_TRUE(estimator_.Estimate(1000 + 27, &ntp_ms));  // 0.3 ms
  EXPECT_EQ(ntp_ms, kBaseMs);
}

TEST_F(RtpToNtpEstimatorTest, EstimatesAcrossTheRtpWrap) {
  EXPECT_TRUE(Report(kBaseMs, 0xFFFF0000u));
  EXPECT_TRUE(Report(kBaseMs + 1000, 0xFFFF0000u + 90000u));  // wraps to 0x00005F90
  int64_t ntp_ms = 0;
  ASSERT_TRUE(estimator_.Estimate(0xFFFF0000u + 180000u, &ntp_ms));
  EXPECT_EQ(ntp_ms, kBaseMs + 2000);
}

TEST_F(RtpToNtpEstimatorTest, RepeatedReportChangesNothing) {
  EXPECT_TRUE(Report(kBaseMs, 1000));
  EXPECT_TRUE(Report(kBaseMs, 5000));  // same NTP time
  EXPECT_FALSE(new_report_);
  EXPECT_TRUE(Report(kBaseMs + 1000, 1000));  // same RTP timestamp
  EXPECT_FALSE(new_report_);
  EXPECT_EQ(estimator_.measurement_count(), 1u);
  EXPECT_FALSE(estimator_.params_valid());
}

TEST_F(RtpToNtpEstimatorTest, ZeroNtpIsRefused) {
  EXPECT_FALSE(estimator_.UpdateMeasurements(0, 0, 1000, &new_report_, kSsrc));
  EXPECT_FALSE(new_report_);
  EXPECT_EQ(estimator_.measurement_count(), 0u);
}

TEST_F(RtpToNtpEstimatorTest, PlausibilityLimits) {
  struct Case {
    int64_t ntp_step_ms;
    int64_t rtp_step;
    bool valid;
  };
  const Case cases[] = {
      {3600000, 90000, true},
      {3600001, 90000, false},
      {0, 90000, false},
      {-1000, 90000, false},
      {1000, int64_t{1} << 25, true},
      {1000, (int64_t{1} << 25) + 1, false},
      {1000, 0, false},  // same RTP timestamp: an already known report
      {1000, -90000, false},
  };
  for (const Case& c : cases) {
    RtpToNtpEstimator estimator;
    bool new_report = false;
    const Ntp first = NtpFromMs(kBaseMs);
    ASSERT_TRUE(estimator.UpdateMeasurements(first.seconds, first.fraction, 1u << 30, &new_report,
                                             kSsrc));
    const Ntp second = NtpFromMs(kBaseMs + c.ntp_step_ms);
    const bool accepted = estimator.UpdateMeasurements(
        second.seconds, second.fraction, static_cast<uint32_t>((1u << 30) + c.rtp_step),
        &new_report, kSsrc);
    const bool duplicate = c.rtp_step == 0 || c.ntp_step_ms == 0;
    EXPECT_EQ(accepted, c.valid || duplicate) << c.ntp_step_ms << " " << c.rtp_step;
    EXPECT_EQ(new_report, c.valid) << c.ntp_step_ms << " " << c.rtp_step;
    EXPECT_EQ(estimator.measurement_count(), c.valid ? 2u : 1u);
  }
}

TEST_F(RtpToNtpEstimatorTest, NewerNtpWithOlderRtpIsLogged) {
  EXPECT_TRUE(Report(kBaseMs, 1000));
  EXPECT_FALSE(Report(kBaseMs + 20, 500));
  ASSERT_EQ(log_.texts().size(), 1u);
  EXPECT_THAT(log_.texts()[0],
              HasSubstr("Newer RTCP SR report with older RTP timestamp, dropping New UnWrapped "
                        "RtpTimeStamp:500 New RtpTimeStamp:500 Old RtpTimeStamp:1000 SSrc:1234"));
}

TEST_F(RtpToNtpEstimatorTest, ThirdInvalidReportInARowRestarts) {
  EXPECT_TRUE(Report(kBaseMs, 1000));
  EXPECT_TRUE(Report(kBaseMs + 1000, 91000));
  ASSERT_TRUE(estimator_.params_valid());

  // A jump of just over an hour, three times (distinct reports each time).
  EXPECT_FALSE(Report(kBaseMs + 1000 + 3600001, 92000));
  EXPECT_FALSE(new_report_);
  EXPECT_FALSE(Report(kBaseMs + 1000 + 3600002, 93000));
  EXPECT_FALSE(new_report_);
  EXPECT_EQ(estimator_.measurement_count(), 2u);
  EXPECT_TRUE(estimator_.params_valid());
  EXPECT_THAT(log_.texts(), IsEmpty());

  EXPECT_FALSE(Report(kBaseMs + 1000 + 3600003, 94000));
  EXPECT_TRUE(new_report_);  // stored, as the first of a new series
  EXPECT_EQ(estimator_.measurement_count(), 1u);
  EXPECT_FALSE(estimator_.params_valid());
  ASSERT_EQ(log_.texts().size(), 1u);
  EXPECT_THAT(log_.texts()[0],
              HasSubstr("Multiple consecutively invalid RTCP SR reports, clearing measurements. "
                        "SSRC:1234"));

  // The new series continues from there.
  EXPECT_TRUE(Report(kBaseMs + 1000 + 3600003 + 1000, 94000 + 90000));
  EXPECT_TRUE(estimator_.params_valid());
}

TEST_F(RtpToNtpEstimatorTest, ValidReportResetsTheInvalidCount) {
  EXPECT_TRUE(Report(kBaseMs, 1000));
  EXPECT_FALSE(Report(kBaseMs + 4000000, 2000));
  EXPECT_FALSE(Report(kBaseMs + 4000001, 3000));
  EXPECT_TRUE(Report(kBaseMs + 1000, 91000));
  EXPECT_FALSE(Report(kBaseMs + 4000002, 92000));
  EXPECT_FALSE(Report(kBaseMs + 4000003, 93000));
  EXPECT_EQ(estimator_.measurement_count(), 2u);
  EXPECT_THAT(log_.texts(), IsEmpty());
}

TEST_F(RtpToNtpEstimatorTest, TwentyFirstReportDropsTheOldest) {
  for (int i = 0; i < 21; ++i) {
    EXPECT_TRUE(Report(kBaseMs + i * 1000, 1000 + i * 90000));
    EXPECT_TRUE(new_report_);
  }
  EXPECT_EQ(estimator_.measurement_count(), 20u);
  // Report 1 is still known (a duplicate); report 0 is not, so it is judged
  // against the newest and refused as older.
  EXPECT_TRUE(Report(kBaseMs + 1000, 1000 + 90000));
  EXPECT_FALSE(new_report_);
  EXPECT_FALSE(Report(kBaseMs, 1000));
}

TEST_F(RtpToNtpEstimatorTest, EstimateBeforeTheNtpEpochFails) {
  // 90 kHz with RTP 0 falling 9 s before NTP time 0.
  ASSERT_TRUE(estimator_.UpdateMeasurements(1, 0, 900000, &new_report_, kSsrc));
  ASSERT_TRUE(estimator_.UpdateMeasurements(2, 0, 990000, &new_report_, kSsrc));
  int64_t ntp_ms = 7;
  EXPECT_FALSE(estimator_.Estimate(0, &ntp_ms));
  EXPECT_EQ(ntp_ms, 7);
  EXPECT_TRUE(estimator_.Estimate(810000, &ntp_ms));
  EXPECT_EQ(ntp_ms, 0);
}

TEST_F(RtpToNtpEstimatorTest, NoisyReportsMatchPythonLeastSquares) {
  // Sender reports every second with a few ms of jitter on the NTP side.
  const int jitter_ms[] = {0, 3, -2, 5, -4, 1, 0, -3, 2, 4, -1, 2};
  std::string xs = "[", ys = "[";
  for (int i = 0; i < 12; ++i) {
    const int64_t ntp_ms = kBaseMs + i * 1000 + jitter_ms[i];
    const uint32_t rtp = 5000 + i * 48000;  // 48 kHz audio
    ASSERT_TRUE(Report(ntp_ms, rtp));
    xs += std::to_string(rtp) + ",";
    ys += std::to_string(ntp_ms) + ",";
  }
  xs += "]";
  ys += "]";
  const std::string command =
      "/usr/bin/python3 -c \"import statistics as s; r = s.linear_regression(" + xs + ", " + ys +
      "); print(repr(1 / r.slope), repr(r.intercept))\"";
  const test::CommandResult python = test::RunCommand(command);
  ASSERT_EQ(python.exit_status, 0) << python.output;
  double frequency = 0, offset = 0;
  ASSERT_EQ(sscanf(python.output.c_str(), "%lf %lf", &frequency, &offset), 2) << python.output;
  EXPECT_NEAR(estimator_.frequency_khz(), frequency, 1e-9 * frequency);
  // The intercept lies ~4e12 ms from 0: compare to a few microseconds.
  EXPECT_NEAR(estimator_.offset_ms(), offset, 0.01);
  int64_t ntp_ms = 0;
  ASSERT_TRUE(estimator_.Estimate(5000 + 12 * 48000, &ntp_ms));
  EXPECT_NEAR(ntp_ms, (5000 + 12 * 48000) / frequency + offset, 1.0);
}

}  // namespace
}  // namespace vrtc
