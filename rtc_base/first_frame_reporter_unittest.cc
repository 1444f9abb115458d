/*
 * Checks every report method of FirstFrameReporter for its event number and details by capturing
 * the events it posts. Each table case calls its method twice inside a fresh event capture and
 * expects exactly two identical events. This shows both that the formatting is right and that the
 * reporter keeps no state between calls.
 */
#include "rtc_base/first_frame_reporter.h"

#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/threads_test_support.h"

namespace {

using ::testing::ElementsAre;

TEST(FirstFrameReporterTest, EventNumbersAndDetails) {
  struct Case {
    std::function<void(const FirstFrameReporter&)> report;
    const char* number;
    const char* details;
  };
  const Case cases[] = {
      {[](const FirstFrameReporter& r) { r.ReportEncoderInputFrame(1280, 720, 1); }, "300001",
       "1280|720|1"},
      // A frame without buffer.
      {[](const FirstFrameReporter& r) { r.ReportEncoderInputFrame(0, 0, -1); }, "300001",
       "0|0|-1"},
      {[](const FirstFrameReporter& r) { r.ReportEncoderFrameToEncode(640, 360, 2); }, "300002",
       "640|360|2"},
      {[](const FirstFrameReporter& r) { r.ReportEncodedImage(-5, 9000); }, "300003",
       "-5|9000"},
      // Single values are unsigned.
      {[](const FirstFrameReporter& r) { r.ReportVideoPacketSent(0xFFFFFFFFu); }, "300004",
       "4294967295"},
      {[](const FirstFrameReporter& r) { r.ReportAudioPacketSent(1234); }, "310001", "1234"},
      {[](const FirstFrameReporter& r) { r.ReportVideoKeyFramePacket(77); }, "300011", "77"},
      {[](const FirstFrameReporter& r) { r.ReportVideoKeyFrameAssembled(); }, "300012", ""},
      {[](const FirstFrameReporter& r) { r.ReportVideoFrameDecoded(1, 2); }, "300013", "1|2"},
      {[](const FirstFrameReporter& r) { r.ReportVideoReceiveFrame(0, 0, -1); }, "300014",
       "0|0|-1"},
      {[](const FirstFrameReporter& r) { r.ReportAudioPacketReceived(3000000000u); }, "310011",
       "3000000000"},
  };
  const FirstFrameReporter reporter;
  for (const Case& c : cases) {
    // Labels any failure with the event number of the case.
    SCOPED_TRACE(c.number);
    // Made inside the loop so that each case sees only its own two events.
    rtc::testing::ScopedEventCapture events;
    c.report(reporter);
    // Stateless: a second call posts a second event.
    c.report(reporter);
    const std::vector<rtc::testing::CapturedEvent> posted = events.Events();
    ASSERT_EQ(posted.size(), 2u);
    for (const rtc::testing::CapturedEvent& event : posted) {
      EXPECT_EQ(event.type, "rtcEvent");
      EXPECT_EQ(event.code, 0);
      // The fixed tag and trailing field are matched along with the number and details.
      EXPECT_THAT(event.fields, ElementsAre(c.number, c.details, "FirstFrame", "1004"));
    }
  }
}

}  // namespace
