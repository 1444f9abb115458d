/*
 * Tests the system clock's singleton and NTP conversion, MicrosToNtp's split into seconds and
 * fraction, and the millisecond timestamps that RtcEvent carries.
 */
#include "system_wrappers/include/clock.h"

#include "api/rtc_event_log/rtc_event.h"
#include "gtest/gtest.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace ovelo {
namespace {

TEST(OveloClockTest, NtpTimeOfInstantsOneSecondApart) {
  Clock* clock = Clock::SystemInstance();
  EXPECT_EQ(clock, Clock::SystemInstance());
  const int64_t now_us = clock->CurrentTime();
  const uint64_t a = clock->ConvertTimestampToNtpTime(now_us);
  const uint64_t b = clock->ConvertTimestampToNtpTime(now_us + 1000000);
  // Instants exactly one second apart differ by 1 in the seconds half and not at all in the
  // fraction.
  EXPECT_EQ((b >> 32) - (a >> 32), 1u);
  EXPECT_EQ(b & 0xFFFFFFFFu, a & 0xFFFFFFFFu);
  // After 2020 on NTP's era-0 scale (which wraps in 2036).
  EXPECT_GT(a >> 32, 3786825600u);
}

TEST(OveloClockTest, NtpFraction) {
  const struct {
    int64_t time_us;
    int64_t offset_us;
    uint64_t expected;
  } kCases[] = {
      {0, 0, 0},
      {500000, 0, uint64_t{1} << 31},
      {1250000, 1000000, (uint64_t{2} << 32) | (uint64_t{1} << 30)},
      // Seconds keep their low 32 bits.
      {0, (int64_t{1} << 32) * 1000000 + 3000000, uint64_t{3} << 32},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MicrosToNtp(c.time_us, c.offset_us), c.expected) << c.time_us << " " << c.offset_us;
  }
}

// Overriding GetType is all a subclass needs here for RtcEvent to be constructible.
class TestEvent : public RtcEvent {
 public:
  Type GetType() const override { return Type::AudioNetworkAdaptation; }
};

TEST(OveloClockTest, EventsCarryTheirCreationMillisecond) {
  const int64_t before_ms = rtc::ovelo::TimeMillis();
  TestEvent event;
  // The timestamp is a whole millisecond in µs, taken between the two TimeMillis reads.
  EXPECT_EQ(event.timestamp_us() % 1000, 0);
  EXPECT_GE(event.timestamp_us(), before_ms * 1000);
  EXPECT_LE(event.timestamp_us(), rtc::ovelo::TimeMillis() * 1000);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
