#include "modules/remote_bitrate_estimator/inter_arrival.h"

#include <vector>

#include "absl/types/optional.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// 90 kHz timestamps in 5 ms groups, as the single-stream estimator uses.
constexpr uint32_t kGroupTicks = 450;
constexpr double kTicksToMs = 1.0 / 90;

struct Deltas {
  uint32_t timestamp_delta;
  int64_t arrival_delta_ms;
  int size_delta;
};

class Grouping {
 public:
  explicit Grouping(bool burst_grouping) : inter_arrival_(kGroupTicks, kTicksToMs, burst_grouping) {}

  absl::optional<Deltas> Add(uint32_t timestamp, int64_t arrival_ms, size_t size,
                             int64_t system_ms = -1) {
    Deltas deltas{};
    if (inter_arrival_.ComputeDeltas(timestamp, arrival_ms, system_ms < 0 ? arrival_ms : system_ms,
                                     size, &deltas.timestamp_delta, &deltas.arrival_delta_ms,
                                     &deltas.size_delta)) {
      return deltas;
    }
    return absl::nullopt;
  }

 private:
  InterArrival inter_arrival_;
};

TEST(InterArrivalTest, CompletedGroupsYieldDeltasToThePreviousGroup) {
  Grouping grouping(/*burst_grouping=*/false);
  EXPECT_FALSE(grouping.Add(0, 100, 500));
  EXPECT_FALSE(grouping.Add(300, 103, 400));   // same group (within 450 ticks)
  EXPECT_FALSE(grouping.Add(900, 112, 1000));  // completes the first group
  const absl::optional<Deltas> deltas = grouping.Add(1800, 125, 200);
  ASSERT_TRUE(deltas);
  EXPECT_EQ(deltas->timestamp_delta, 900u - 300u);
  EXPECT_EQ(deltas->arrival_delta_ms, 112 - 103);
  EXPECT_EQ(deltas->size_delta, 1000 - 900);
}

TEST(InterArrivalTest, PacketSentBeforeTheGroupIsDroppedUntouched) {
  Grouping grouping(false);
  grouping.Add(0, 100, 100);
  grouping.Add(900, 110, 100);
  EXPECT_FALSE(grouping.Add(800, 111, 5000));  // behind the group's first timestamp
  const absl::optional<Deltas> deltas = grouping.Add(1800, 120, 100);
  ASSERT_TRUE(deltas);
  EXPECT_EQ(deltas->size_delta, 0);  // the dropped packet's bytes were not counted
  EXPECT_EQ(deltas->arrival_delta_ms, 10);
}

TEST(InterArrivalTest, BurstsStayOneGroup) {
  struct Case {
    bool burst_grouping;
    bool one_group;
  };
  for (const Case& c : {Case{true, true}, Case{false, false}}) {
    Grouping grouping(c.burst_grouping);
    grouping.Add(0, 100, 100);
    // Sent 10 ms apart but arriving 1 ms apart: queued back to back.
    grouping.Add(900, 101, 100);
    grouping.Add(1800, 102, 100);
    const absl::optional<Deltas> deltas = grouping.Add(2700, 103, 100);
    // With grouping nothing completed; without, three groups did.
    EXPECT_EQ(!deltas.has_value(), c.one_group) << c.burst_grouping;
  }
  // Packets with one send timestamp stay together however they arrive.
  Grouping grouping(true);
  grouping.Add(0, 100, 100);
  for (int i = 1; i < 10; ++i) EXPECT_FALSE(grouping.Add(0, 100 + 50 * i, 100));
  grouping.Add(900, 700, 100);
  const absl::optional<Deltas> deltas = grouping.Add(1800, 710, 100);
  ASSERT_TRUE(deltas);
  EXPECT_EQ(deltas->size_delta, 100 - 1000);
}

TEST(InterArrivalTest, ArrivalClockJumpResets) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  Grouping grouping(false);
  grouping.Add(0, 100, 100, 100);
  grouping.Add(900, 110, 100, 110);
  grouping.Add(1800, 120, 100, 120);
  // The arrival clock jumps 5 s while the system clock moves 10 ms.
  grouping.Add(2700, 5130, 100, 130);
  EXPECT_FALSE(grouping.Add(3600, 5140, 100, 140));
  EXPECT_TRUE(log.Contains("The arrival time clock offset has changed (diff = ", rtc::LS_WARNING));
  // Grouping starts over (the packet that found the jump is not kept): two
  // groups complete before the next deltas.
  EXPECT_FALSE(grouping.Add(4500, 5150, 100, 150));
  EXPECT_FALSE(grouping.Add(5400, 5160, 100, 160));
  EXPECT_TRUE(grouping.Add(6300, 5170, 100, 170));
}

TEST(InterArrivalTest, PersistentReorderingResets) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  Grouping grouping(false);
  uint32_t timestamp = 0;
  int64_t arrival_ms = 100000;
  grouping.Add(timestamp, arrival_ms, 100);
  // Every group arrives 20 ms before its predecessor completed.
  for (int i = 0; i < 11; ++i) {
    timestamp += 900;
    arrival_ms -= 20;
    EXPECT_FALSE(grouping.Add(timestamp, arrival_ms, 100));
  }
  EXPECT_TRUE(log.Contains("Packets are being reordered on the path from the socket to the bandwidth "
                           "estimator. Ignoring this packet for bandwidth estimation, resetting.",
                           rtc::LS_WARNING));
}

TEST(InterArrivalTest, NewerTimestampAcrossTheWrap) {
  EXPECT_TRUE(IsNewerTimestamp(1, 0xFFFFFFFFu));
  EXPECT_FALSE(IsNewerTimestamp(0xFFFFFFFFu, 1));
  EXPECT_TRUE(IsNewerTimestamp(0x80000000u, 0));  // exactly half: larger wins
  EXPECT_FALSE(IsNewerTimestamp(0, 0x80000000u));
  EXPECT_FALSE(IsNewerTimestamp(5, 5));
}

}  // namespace
}  // namespace vrtc
