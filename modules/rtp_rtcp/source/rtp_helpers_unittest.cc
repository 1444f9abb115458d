// The small shared pieces: DTMF queue, source tracker, NTP conversions,
// TMMBR bounding set, extension block size and RTCP recognition.
#include <stdint.h>

#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/dtmf_queue.h"
#include "modules/rtp_rtcp/source/rtp_header_extension_size.h"
#include "modules/rtp_rtcp/source/rtp_util.h"
#include "modules/rtp_rtcp/source/source_tracker.h"
#include "modules/rtp_rtcp/source/time_util.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"
#include "rtc_base/time_utils.h"
#include "test/run_command.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;

// Twenty events fit and the twenty-first Add is refused; after one Next frees a place a new Add
// succeeds, and keys then come out as 1..20 in insertion order, so the freed place is reused
// without reordering.
TEST(DtmfQueueTest, HoldsTwentyEventsOldestFirst) {
  DtmfQueue queue;
  EXPECT_FALSE(queue.Pending());
  for (uint8_t key = 0; key < 20; ++key) {
    ASSERT_TRUE(queue.Add({100, 126, key, 10}));
  }
  EXPECT_FALSE(queue.Add({100, 126, 99, 10}));
  DtmfEvent event;
  ASSERT_TRUE(queue.Next(&event));
  EXPECT_EQ(event.key, 0);
  // Room comes back as soon as one event is taken, so the bound is on events held, not on events
  // ever added.
  EXPECT_TRUE(queue.Add({100, 126, 20, 10}));
  for (uint8_t key = 1; key <= 20; ++key) {
    ASSERT_TRUE(queue.Next(&event));
    EXPECT_EQ(event.key, key);
  }
  // Once drained, Pending and Next both report empty instead of returning a stale event.
  EXPECT_FALSE(queue.Pending());
  EXPECT_FALSE(queue.Next(&event));
}

// A clock the test moves by hand.
class ManualClock : public Clock {
 public:
  // Every time getter derives from now_ms_, so AdvanceMs moves them all together; the NTP getters
  // always return 0.
  Timestamp Now() const override { return Timestamp::Micros(now_ms_ * 1000); }
  int64_t NowMs() const override { return now_ms_; }
  int64_t NowUs() const override { return now_ms_ * 1000; }
  uint64_t NowNtp() const override { return 0; }
  int64_t NowNtpMs() const override { return 0; }
  void AdvanceMs(int64_t ms) { now_ms_ += ms; }

 private:
  int64_t now_ms_ = 1000000;
};

// Sources come back most recent first and drop out once more than 10000 ms old, measured from the
// clock at each GetSources call.
TEST(SourceTrackerTest, MostRecentFirstAndForgottenAfterTenSeconds) {
  ManualClock clock;
  SourceTracker tracker(&clock);
  // A frame with no packets adds no sources.
  tracker.OnFrameDelivered(RtpPacketInfos());
  EXPECT_TRUE(tracker.GetSources().empty());

  // SSRC 1 with audio level 5 and CSRCs 10 and 11, all stamped at the starting time.
  tracker.OnFrameDelivered(RtpPacketInfos(
      {RtpPacketInfo(/*ssrc=*/1, {10, 11}, /*rtp_timestamp=*/100, uint8_t{5}, absl::nullopt, 0)}));
  clock.AdvanceMs(1);
  // The same CSRC twice in one frame: one entry, moved to the front.
  tracker.OnFrameDelivered(RtpPacketInfos(
      {RtpPacketInfo(2, {10}, 200, absl::nullopt, absl::nullopt, 0),
       RtpPacketInfo(2, {10}, 201, absl::nullopt, absl::nullopt, 0)}));
  // Within the newer frame the SSRC comes before its CSRC, and the older frame follows in the same
  // order; SSRC 2 carries timestamp 201 from the later of its two packets.
  std::vector<RtpSource> sources = tracker.GetSources();
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_EQ(sources[0].source_id, 2u);
  EXPECT_EQ(sources[0].source_type, RtpSource::SourceType::kSsrc);
  EXPECT_EQ(sources[0].rtp_timestamp, 201u);
  EXPECT_EQ(sources[1].source_id, 10u);
  EXPECT_EQ(sources[1].source_type, RtpSource::SourceType::kCsrc);
  EXPECT_EQ(sources[2].source_id, 1u);
  EXPECT_EQ(sources[2].audio_level, absl::optional<uint8_t>(5));
  EXPECT_EQ(sources[3].source_id, 11u);

  // SSRC 1 and CSRC 11 were seen 1 ms before the others.
  clock.AdvanceMs(9999);
  // Expiry is strict: an entry exactly 10000 ms old is still returned.
  EXPECT_EQ(tracker.GetSources().size(), 4u);  // 10000 ms ago stays
  clock.AdvanceMs(1);
  sources = tracker.GetSources();  // 10001 ms ago goes
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].source_id, 2u);
  EXPECT_EQ(sources[1].source_id, 10u);
  // Now SSRC 2 and CSRC 10 are 10001 ms old as well.
  clock.AdvanceMs(1);
  EXPECT_TRUE(tracker.GetSources().empty());
}

// One value per line, each newline-terminated, which the Python scripts read back with split().
std::string Join(const std::vector<int64_t>& values) {
  std::ostringstream out;
  for (int64_t v : values) out << v << "\n";
  return out.str();
}

// NTP time against Python's own calendar arithmetic: the NTP seconds of the
// current wall clock, and the split of monotonic microseconds into seconds
// and 2^-32 fractions with the process's offset.
TEST(TimeUtilTest, NtpTimeMatchesPythonReference) {
  // Inputs go to Python as: the offset first, then the microsecond values to convert, then the NTP
  // seconds of now last; the script converts only values[1:-1], and expected_inputs drops the same
  // two ends.
  const int64_t now_us = rtc::MonotonicMicros();
  const uint64_t ntp_now = MicrosToNtp(now_us);
  const std::vector<int64_t> inputs = {NtpOffsetMs(),       now_us,        0,
                                       999999,              1000000,       123456789012,
                                       int64_t{1} << 40,    static_cast<int64_t>(ntp_now >> 32)};
  // The script prints an extra line only when the NTP seconds differ from the wall clock by more
  // than 2 s, which makes the output comparison fail. Its conversion keeps the low 32 bits of
  // seconds and floors the fraction: 1000000 us with a zero offset gives 1 << 32.
  const char kScript[] = R"py(
import datetime, sys
values = [int(v) for v in open(sys.argv[1]).read().split()]
offset_ms, now_us, ntp_seconds = values[0], values[1], values[-1]
def micros_to_ntp(t):
    t += offset_ms * 1000
    return ((t // 1000000) & 0xFFFFFFFF) << 32 | ((t % 1000000) << 32) // 1000000
# The NTP era began 1900-01-01 UTC.
wall = (datetime.datetime.now(datetime.timezone.utc) -
        datetime.datetime(1900, 1, 1, tzinfo=datetime.timezone.utc)).total_seconds()
if abs(ntp_seconds - wall) > 2:
    print("now: ntp seconds %d, python %f" % (ntp_seconds, wall))
for t in values[1:-1]:
    print(micros_to_ntp(t))
)py";
  const test::CommandResult result = test::RunPythonScript(kScript, Join(inputs));
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::vector<int64_t> expected_inputs(inputs.begin() + 1, inputs.end() - 1);
  std::ostringstream ours;
  for (int64_t t : expected_inputs) ours << MicrosToNtp(t) << "\n";
  // Exact text match, one conversion per line in input order.
  EXPECT_EQ(result.output, ours.str());
}

// The reference treats an interval as 16.16 fixed-point seconds, rounds ms half up with a floor of
// 1, and maps values above 0x80000000 to 1. Examples: 32 gives 32000/65536 = 0.49, rounded to 0
// and raised to 1; 33 gives 0.504, rounded to 1; 99 gives 1.51, rounded to 2; 0x8000 gives exactly
// 500.
TEST(TimeUtilTest, CompactNtpIntervalsMatchPythonReference) {
  const struct {
    uint32_t interval;
    int64_t ms;
  } kCases[] = {{0x80000001, 1}, {0xFFFFFFFF, 1}, {0, 1},          {0x10000, 1000},
                {32, 1},         {33, 1},         {98, 1},         {99, 2},
                {0x8000, 500},   {0x80000000, 32768000}, {123456789, 1883801}};
  std::vector<int64_t> intervals;
  for (const auto& c : kCases) {
    EXPECT_EQ(CompactNtpIntervalToMs(c.interval), c.ms) << c.interval;
    intervals.push_back(c.interval);
  }
  const char kScript[] = R"py(
import sys
from fractions import Fraction
for line in open(sys.argv[1]).read().split():
    v = int(line)
    if v > 0x80000000:
        print(1); continue
    exact = Fraction(v * 1000, 65536)
    ms = int(exact + Fraction(1, 2))  # half up
    print(ms if ms > 0 else 1)
)py";
  // Each interval is thus checked twice: against the literal table and against the script's exact
  // rational arithmetic.
  const test::CommandResult result = test::RunPythonScript(kScript, Join(intervals));
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::ostringstream ours;
  for (int64_t v : intervals) ours << CompactNtpIntervalToMs(static_cast<uint32_t>(v)) << "\n";
  EXPECT_EQ(result.output, ours.str());
}

// SSRCs in the set's own order, so the comparison checks order as well as membership.
std::vector<uint32_t> Owners(const std::vector<rtcp::TmmbItem>& set) {
  std::vector<uint32_t> ssrcs;
  for (const auto& item : set) ssrcs.push_back(item.ssrc());
  return ssrcs;
}

// Each candidate is {ssrc, bitrate in bps, overhead}, as the lower-bitrate and MinBitrateBps cases
// bear out.
TEST(TmmbrHelpTest, BoundingSet) {
  const struct {
    const char* name;
    std::vector<rtcp::TmmbItem> candidates;
    std::vector<uint32_t> owners;
  } kCases[] = {
      {"empty", {}, {}},
      {"only zero bitrates", {{1, 0, 40}}, {}},
      {"one", {{1, 100000, 40}}, {1}},
      {"same overhead: the lower bitrate", {{1, 100000, 40}, {2, 200000, 40}}, {1}},
      {"same overhead and bitrate: the earlier", {{1, 100000, 40}, {2, 100000, 40}}, {1}},
      // The lowest bitrate hides every line of smaller overhead.
      {"lowest bitrate with the most overhead", {{1, 200000, 20}, {2, 100000, 60}}, {2}},
      {"a line below everywhere", {{1, 100000, 20}, {2, 200000, 60}}, {1, 2}},
      {"the middle line above the envelope",
       {{1, 100000, 10}, {2, 300000, 20}, {3, 400000, 60}},
       {1, 3}},
      {"a later line hides an earlier member",
       {{1, 100000, 10}, {2, 200000, 30}, {3, 220000, 40}},
       {1, 3}},
      {"zero overhead", {{1, 100000, 0}, {2, 150000, 10}}, {1, 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<rtcp::TmmbItem> set = TmmbrHelp::FindBoundingSet(c.candidates);
    // Expected owners are listed in the order FindBoundingSet returns them; IsOwner must agree for
    // each one.
    EXPECT_EQ(Owners(set), c.owners);
    for (uint32_t ssrc : c.owners) EXPECT_TRUE(TmmbrHelp::IsOwner(set, ssrc));
  }
  // An SSRC not in the set is no owner, and an empty list has no minimum, reported as UINT64_MAX.
  EXPECT_FALSE(TmmbrHelp::IsOwner({{1, 100, 4}}, 2));
  EXPECT_EQ(TmmbrHelp::MinBitrateBps({}), UINT64_MAX);
  EXPECT_EQ(TmmbrHelp::MinBitrateBps({{1, 300, 4}, {2, 200, 9}}), 200u);
}

TEST(HeaderExtensionBlockSizeTest, Sizes) {
  // A mixed map, so id 20 can be registered beside the low ids; Mid is never registered.
  RtpHeaderExtensionMap map(/*extmap_allow_mixed=*/true);
  map.RegisterByType(5, kRtpExtensionTransmissionTimeOffset);
  map.RegisterByType(6, kRtpExtensionColorSpace);
  map.RegisterByType(20, kRtpExtensionAudioLevel);
  // Expected sizes include the 4-byte block header and round up to whole 32-bit words: 4 + 1 + 3 =
  // 8 for one one-byte element, 4 + 2 + 17 = 23 padded to 24, and with id 20 both elements take
  // two-byte headers, 4 + 5 + 3 = 12.
  const struct {
    const char* name;
    std::vector<RtpExtensionSize> extensions;
    size_t size;
  } kCases[] = {
      {"none registered", {{kRtpExtensionMid, 3}}, 0},
      {"nothing listed", {}, 0},
      {"one of 3 bytes", {{kRtpExtensionTransmissionTimeOffset, 3}}, 8},
      {"one of 17 bytes", {{kRtpExtensionColorSpace, 17}}, 24},
      {"an id above 14 makes every element two-byte",
       {{kRtpExtensionTransmissionTimeOffset, 3}, {kRtpExtensionAudioLevel, 1}},
       12},
      {"unregistered ones do not count",
       {{kRtpExtensionTransmissionTimeOffset, 3}, {kRtpExtensionMid, 10}},
       8},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HeaderExtensionBlockSize(c.extensions, map), c.size) << c.name;
  }
}

// Most cases vary only the second byte; the version bits of the first byte and a 3-byte input are
// the other rejections.
TEST(LooksLikeRtcpTest, PacketTypes) {
  using Bytes = std::vector<uint8_t>;
  const struct {
    Bytes bytes;
    bool rtcp;
  } kCases[] = {
      {{0x80, 0xC8, 0x00, 0x06}, true},   // sender report
      {{0x81, 0xC9, 0x00, 0x07}, true},   // receiver report
      {{0x80, 0xDC, 0x00, 0x01}, true},   // 220
      {{0x80, 0xDD, 0x00, 0x01}, true},   // 221
      {{0x80, 0xC0, 0x00, 0x01}, true},   // 192
      {{0x80, 0xC3, 0x00, 0x01}, true},   // 195
      {{0x80, 0x60, 0x00, 0x01}, false},  // RTP, payload type 96
      {{0x80, 0xE0, 0x00, 0x01}, false},  // RTP, marker + 96
      {{0x80, 0xD0, 0x00, 0x01}, false},  // 208
      {{0x40, 0xC8, 0x00, 0x06}, false},  // version 1
      {{0x80, 0xC8, 0x00}, false},        // too short
  };
  for (const auto& c : kCases) {
    // The second byte is printed as an int so a failure names its case.
    EXPECT_EQ(LooksLikeRtcp(c.bytes), c.rtcp) << static_cast<int>(c.bytes[1]);
  }
}

}  // namespace
}  // namespace vrtc
