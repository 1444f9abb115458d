#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/delay_manager.h"
#include "modules/audio_coding/neteq/delay_peak_detector.h"
#include "modules/audio_coding/neteq/histogram.h"
#include "modules/audio_coding/neteq/internal/arrival_delay_history.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/tick_timer.h"
#include "system_wrappers/include/field_trial.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

constexpr int kFs = 48000;
constexpr uint32_t kTsPerPacket = 960;  // 20 ms at 48 kHz

TEST(TickTimerTest, StopwatchesAndCountdowns) {
  TickTimer timer;
  auto stopwatch = timer.GetNewStopwatch();
  auto countdown = timer.GetNewCountdown(6);
  auto zero = timer.GetNewCountdown(0);
  EXPECT_TRUE(zero->Finished());
  for (int i = 0; i < 5; ++i) timer.Increment();
  EXPECT_FALSE(countdown->Finished());
  timer.Increment();
  EXPECT_TRUE(countdown->Finished());
  EXPECT_EQ(60u, stopwatch->ElapsedMs());

  // Elapsed milliseconds saturate instead of wrapping.
  TickTimer coarse(1000);
  auto long_watch = coarse.GetNewStopwatch();
  coarse.Increment(UINT64_MAX / 1000);
  EXPECT_EQ(UINT64_MAX, long_watch->ElapsedMs());
  TickTimer zero_ms(0);
  auto zero_watch = zero_ms.GetNewStopwatch();
  EXPECT_EQ(UINT64_MAX, zero_watch->ElapsedMs());
}

// The window as first written: a walk over every record on every packet.
class WalkedDelayHistory {
 public:
  void Add(int delay_ms, uint32_t timestamp, int sample_rate_hz) {
    records_.push_back({delay_ms, timestamp});
    const uint32_t max_history = 2u * static_cast<uint32_t>(sample_rate_hz);
    while (!records_.empty() &&
           static_cast<uint32_t>(timestamp - records_.front().second) > max_history) {
      records_.pop_front();
    }
    while (records_.size() > internal::ArrivalDelayHistory::kMaxRecords) records_.pop_front();
  }
  int RelativeDelayMs() const {
    int64_t relative = 0;
    for (const auto& record : records_) relative = std::max<int64_t>(relative + record.first, 0);
    return static_cast<int>(relative);
  }

 private:
  std::deque<std::pair<int, uint32_t>> records_;
};

// Random deviations over timestamps that advance, stand still, jump back
// and forward and wrap: the same relative delay as the walk, packet by
// packet, and never more than one record per millisecond of the window.
TEST(ArrivalDelayHistoryTest, MatchesTheWalkOverRandomStreams) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 random(seed);
    internal::ArrivalDelayHistory history;
    WalkedDelayHistory walked;
    uint32_t timestamp = 0xFFFF0000u;
    for (int i = 0; i < 20000; ++i) {
      const uint32_t dice = random() % 100;
      if (dice < 70) {
        timestamp += 160;
      } else if (dice < 72) {
        timestamp -= 160 * (random() % 50);
      } else if (dice < 73) {
        timestamp += 160 * (random() % 400);
      }  // else it stands still
      const int delay_ms = static_cast<int>(random() % 121) - 60;
      history.Add(delay_ms, timestamp, 8000);
      walked.Add(delay_ms, timestamp, 8000);
      ASSERT_EQ(walked.RelativeDelayMs(), history.RelativeDelayMs()) << seed << " " << i;
      ASSERT_LE(history.size(), internal::ArrivalDelayHistory::kMaxRecords);
    }
    history.Clear();
    EXPECT_EQ(0, history.RelativeDelayMs());
  }
}

TEST(ArrivalDelayHistoryTest, StandingTimestampsKeepTheWindowBounded) {
  internal::ArrivalDelayHistory history;
  for (int i = 0; i < 100000; ++i) history.Add(i % 2 == 0 ? 5 : -4, 1234, 48000);
  EXPECT_EQ(internal::ArrivalDelayHistory::kMaxRecords, history.size());
  // 1000 pairs of +5 and -4 in the window, each adding 1.
  EXPECT_EQ(1000, history.RelativeDelayMs());
}

TEST(HistogramTest, ResetDistributionAndItsQuantile) {
  Histogram histogram(100, 32745, 2.0);
  histogram.Reset();
  int64_t sum = 0;
  for (int bucket : histogram.buckets()) sum += bucket;
  EXPECT_EQ(int64_t{1} << 30, sum);
  EXPECT_EQ(8193 << 16, histogram.buckets()[0]);
  EXPECT_EQ(4096 << 16, histogram.buckets()[1]);
  EXPECT_EQ(3, histogram.Quantile(998579896));  // 0.93
}

TEST(HistogramTest, ForgetFactorClimbsFromZero) {
  Histogram with_weight(100, 32745, 2.0);
  std::vector<int> factors;
  for (int i = 0; i < 4; ++i) {
    factors.push_back(with_weight.forget_factor());
    with_weight.Add(0);
  }
  EXPECT_EQ((std::vector<int>{0, 0, 10922, 16384}), factors);
  for (int i = 0; i < 100000; ++i) with_weight.Add(i % 7);
  EXPECT_EQ(32745, with_weight.forget_factor());

  Histogram without_weight(100, 32745);
  without_weight.Add(5);  // forget factor 0: replaces everything
  EXPECT_EQ(1 << 30, without_weight.buckets()[5]);
  EXPECT_EQ((32745 + 3) >> 2, without_weight.forget_factor());
  EXPECT_EQ(5, without_weight.Quantile(998579896));
  without_weight.Add(1000);  // capped at the last bucket
  EXPECT_GT(without_weight.buckets()[99], 0);
}

TEST(HistogramTest, ScaleKeepsTheTotal) {
  // All weight in the first 20 ms bucket: twice as wide keeps it there,
  // half as wide splits it over two buckets.
  Histogram narrow(10, 32745);
  narrow.Add(0);
  narrow.Scale(20, 40);
  EXPECT_EQ(1 << 30, narrow.buckets()[0]);
  narrow.Scale(40, 20);
  EXPECT_EQ(1 << 29, narrow.buckets()[0]);
  EXPECT_EQ(1 << 29, narrow.buckets()[1]);

  Histogram histogram(100, 32745, 2.0);
  histogram.Reset();
  histogram.Scale(20, 60);
  int64_t sum = 0;
  for (int bucket : histogram.buckets()) sum += bucket;
  EXPECT_EQ(int64_t{1} << 30, sum);
  histogram.Scale(60, 20);
  sum = 0;
  for (int bucket : histogram.buckets()) sum += bucket;
  EXPECT_EQ(int64_t{1} << 30, sum);
}

class DelayManagerTest : public ::testing::Test {
 protected:
  DelayManagerTest() : peak_detector_(&tick_timer_, false) {}

  std::unique_ptr<DelayManager> Make(bool rtx, size_t max_packets = 50) {
    return DelayManager::Create(max_packets, 0, rtx, &peak_detector_, &tick_timer_, &stats_);
  }
  // Advances the clock by `ticks` and inserts the packet.
  void Insert(DelayManager* manager, int ticks, uint16_t seq, uint32_t ts) {
    tick_timer_.Increment(static_cast<uint64_t>(ticks));
    ASSERT_EQ(0, manager->Update(seq, ts, kFs));
  }
  // An update with a long pause puts the process-wide quartering counter
  // back to 0, so each test starts from a known count.
  void ResetQuarteringCount(DelayManager* manager, uint16_t* seq, uint32_t* ts) {
    Insert(manager, 0, *seq, *ts);
    *seq = static_cast<uint16_t>(*seq + 1);
    *ts += kTsPerPacket;
    Insert(manager, 20, *seq, *ts);  // 200 ms: 10 packets late
  }

  TickTimer tick_timer_;
  DelayPeakDetector peak_detector_;
  StatisticsCalculator stats_;
};

TEST_F(DelayManagerTest, LogsItsHistogramConfiguration) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  auto manager = Make(false);
  EXPECT_TRUE(log.Contains(
      "Delay histogram config: quantile=998579896 forget_factor=32745 start_forget_weight=2"));
}

TEST_F(DelayManagerTest, TargetIsFourPacketsUntilTheSecondPacket) {
  auto manager = Make(false);
  EXPECT_EQ(1024, manager->TargetLevel());
  EXPECT_EQ(0, manager->SetPacketAudioLength(20));
  Insert(manager.get(), 0, 100, 1000);
  EXPECT_EQ(1024, manager->TargetLevel());
  Insert(manager.get(), 2, 101, 1000 + kTsPerPacket);
  EXPECT_EQ(256, manager->TargetLevel());
  EXPECT_EQ(-1, manager->Update(102, 1000 + 2 * kTsPerPacket, 0));
}

TEST_F(DelayManagerTest, AGapIsNoDelay) {
  auto manager = Make(false);
  manager->SetPacketAudioLength(20);
  Insert(manager.get(), 0, 1, 0);
  Insert(manager.get(), 2, 2, kTsPerPacket);
  const uint64_t before = stats_.GetLifetimeStatistics().relative_packet_arrival_delay_ms;
  // Three packets lost: the next one arrives 80 ms later, exactly on time.
  Insert(manager.get(), 8, 6, 5 * kTsPerPacket);
  EXPECT_EQ(before, stats_.GetLifetimeStatistics().relative_packet_arrival_delay_ms);
  EXPECT_EQ(256, manager->TargetLevel());
}

TEST_F(DelayManagerTest, ReorderedPacketsKeepTheStopwatchWithRtx) {
  for (bool rtx : {true, false}) {
    auto manager = Make(rtx);
    manager->SetPacketAudioLength(20);
    Insert(manager.get(), 0, 1000, 0);
    Insert(manager.get(), 2, 1001, kTsPerPacket);
    const uint64_t start = stats_.GetLifetimeStatistics().relative_packet_arrival_delay_ms;
    // 20 late packets 10 ms apart: with RTX handling the stopwatch keeps
    // running from packet 1001, so each reports a growing delay.
    for (int i = 0; i < 20; ++i) Insert(manager.get(), 1, 990, 0);
    const uint64_t after_20 = stats_.GetLifetimeStatistics().relative_packet_arrival_delay_ms;
    // The 21st restarts it (and takes 990 as the last packet).
    Insert(manager.get(), 1, 990, 0);
    const uint64_t after_21 = stats_.GetLifetimeStatistics().relative_packet_arrival_delay_ms;
    Insert(manager.get(), 1, 990, 0);
    const uint64_t after_22 = stats_.GetLifetimeStatistics().relative_packet_arrival_delay_ms;
    // Delay of a late packet: |iat + offset * 20 - 20| with offset 1001 + 1 - 990 = 12.
    if (rtx) {
      uint64_t expected = 0;
      for (int i = 1; i <= 20; ++i) expected += static_cast<uint64_t>(10 * i + 12 * 20 - 20);
      EXPECT_EQ(expected, after_20 - start);
      EXPECT_EQ(static_cast<uint64_t>(210 + 220), after_21 - after_20);
      // Restarted at 990: a duplicate of the last packet, offset 1, 10 ms.
      EXPECT_EQ(10u, after_22 - after_21);
    } else {
      // Every late packet restarts the stopwatch and becomes the last one.
      EXPECT_EQ(static_cast<uint64_t>(10 + 220) + 19 * 10u, after_20 - start);
    }
  }
}

TEST_F(DelayManagerTest, TwoManagersShareTheQuarteringCount) {
  auto a = Make(false);
  auto b = Make(false);
  a->SetPacketAudioLength(20);
  b->SetPacketAudioLength(20);
  uint16_t seq_a = 0;
  uint32_t ts_a = 0;
  ResetQuarteringCount(a.get(), &seq_a, &ts_a);  // count 0 after this update
  // A steady delay of 4 buckets (80 ms) gives a base level of 4 packets.
  uint16_t seq_b = 5000;
  uint32_t ts_b = 0;
  Insert(b.get(), 0, seq_b, ts_b);
  // 100 calm updates shared by the two managers; b's first real update is
  // one of them.
  int updates = 0;
  while (updates < 100) {
    DelayManager* manager = updates % 2 == 0 ? b.get() : a.get();
    uint16_t* seq = updates % 2 == 0 ? &seq_b : &seq_a;
    uint32_t* ts = updates % 2 == 0 ? &ts_b : &ts_a;
    *seq = static_cast<uint16_t>(*seq + 1);
    *ts += kTsPerPacket;
    Insert(manager, 1, *seq, *ts);  // each manager sees 20 ms spacing
    EXPECT_EQ(manager->BaseTargetLevel() < 1 ? 256 : manager->BaseTargetLevel() << 8,
              manager->TargetLevel())
        << "update " << updates;
    ++updates;
  }
  // The 101st update, on either manager, is the quartered one: a level of
  // 1 becomes 0 and then the minimum of one packet. Give `a` a real delay
  // first so that the cut shows: its history holds 200 ms of lateness.
  seq_a = static_cast<uint16_t>(seq_a + 1);
  ts_a += kTsPerPacket;
  Insert(a.get(), 1, seq_a, ts_a);
  EXPECT_EQ(std::max(a->BaseTargetLevel() >> 2, 1) << 8, a->TargetLevel());
  EXPECT_GE(a->BaseTargetLevel(), 4);
}

TEST_F(DelayManagerTest, DelayLimits) {
  auto manager = Make(false, 50);
  EXPECT_TRUE(manager->SetBaseMinimumDelay(10000));
  EXPECT_FALSE(manager->SetBaseMinimumDelay(10001));
  EXPECT_FALSE(manager->SetBaseMinimumDelay(-1));
  EXPECT_EQ(10000, manager->GetBaseMinimumDelay());
  EXPECT_TRUE(manager->SetBaseMinimumDelay(0));

  int low = 0;
  int high = 0;
  manager->BufferLimits(&low, &high);  // packet length not set
  EXPECT_EQ(1024, low);
  EXPECT_EQ(1024 + 32767, high);
  manager->BufferLimits(nullptr, &high);

  manager->SetPacketAudioLength(20);
  manager->BufferLimits(512, &low, &high);
  EXPECT_EQ(512, low);
  EXPECT_EQ(512 + 256, high);  // 20 ms above the target
  manager->BufferLimits(4096, &low, &high);
  EXPECT_EQ(4096 * 5 / 4, high);

  // 50 packets of 20 ms: 75 % is 750 ms.
  EXPECT_TRUE(manager->SetMinimumDelay(750));
  EXPECT_FALSE(manager->SetMinimumDelay(751));
  EXPECT_FALSE(manager->SetMinimumDelay(-1));
  EXPECT_FALSE(manager->SetMaximumDelay(700));  // below the minimum
  EXPECT_TRUE(manager->SetMinimumDelay(0));
  EXPECT_FALSE(manager->SetMaximumDelay(10));   // below the packet length
  EXPECT_TRUE(manager->SetMinimumDelay(100));
  EXPECT_TRUE(manager->SetMaximumDelay(400));
  EXPECT_FALSE(manager->SetMinimumDelay(401));  // now bounded by the maximum
  EXPECT_TRUE(manager->SetMaximumDelay(0));
  EXPECT_EQ(-1, manager->SetPacketAudioLength(0));

  // The minimum delay lifts the target after the next packet.
  Insert(manager.get(), 0, 1, 0);
  Insert(manager.get(), 2, 2, kTsPerPacket);
  EXPECT_EQ((100 << 8) / 20, manager->TargetLevel());
}

TEST_F(DelayManagerTest, CngMarkerAndEmptyPackets) {
  auto manager = Make(false);
  EXPECT_EQ(1, manager->last_pack_cng_or_dtmf());
  manager->LastDecodedWasCngOrDtmf(false);
  EXPECT_EQ(-1, manager->last_pack_cng_or_dtmf());
  manager->set_last_pack_cng_or_dtmf(0);
  manager->LastDecodedWasCngOrDtmf(false);
  EXPECT_EQ(0, manager->last_pack_cng_or_dtmf());
  manager->LastDecodedWasCngOrDtmf(true);
  EXPECT_EQ(1, manager->last_pack_cng_or_dtmf());
  EXPECT_FALSE(manager->PeakFound());

  // An empty packet counts as received: the same number arriving afterwards
  // is a late duplicate (30 ms of delay), not the next packet (10 ms).
  manager->SetPacketAudioLength(20);
  Insert(manager.get(), 0, 65535, 0);
  manager->RegisterEmptyPacket();
  const uint64_t before = stats_.GetLifetimeStatistics().relative_packet_arrival_delay_ms;
  Insert(manager.get(), 3, 0, kTsPerPacket);
  EXPECT_EQ(before + 30, stats_.GetLifetimeStatistics().relative_packet_arrival_delay_ms);
}

TEST(DelayManagerTrialTest, ParsesInjectedTrialTexts) {
  struct Case {
    const char* text;
    int quantile;
    int forget_factor;
    double start_forget_weight;  // 0: none
  } cases[] = {
      {"Enabled", 998579896, 32745, 2},
      {"", 998579896, 32745, 2},
      {"Enabled-96-0.998", 1030792151, 32702, 0},
      {"Enabled-96-0.998-1.5", 1030792151, 32702, 1.5},
      {"Enabled-96-0.998-0.5", 1030792151, 32702, 0},
      {"Enabled-101-0.998", 998579896, 32745, 2},
      {"Enabled-96-1.5", 998579896, 32745, 2},
      {"Enabled-96", 998579896, 32745, 2},
      {"Disabled-96-0.998", 998579896, 32745, 2},
  };
  for (const Case& c : cases) {
    const DelayHistogramConfig config = ParseDelayHistogramConfig(c.text);
    EXPECT_EQ(c.quantile, config.quantile) << c.text;
    EXPECT_EQ(c.forget_factor, config.forget_factor) << c.text;
    EXPECT_EQ(c.start_forget_weight, config.start_forget_weight.value_or(0)) << c.text;
  }
  EXPECT_EQ(absl::optional<int>(40), ParseExtraDelayMs("Enabled-40"));
  EXPECT_EQ(absl::optional<int>(0), ParseExtraDelayMs("Enabled-0"));
  EXPECT_EQ(absl::nullopt, ParseExtraDelayMs("Enabled--5"));
  EXPECT_EQ(absl::nullopt, ParseExtraDelayMs("Enabled"));

  // The trial store holds bare words, so enabled trials keep the defaults.
  ReplaceFieldTrials(
      "VRTC-Audio-NetEqDelayHistogram/Enabled/VRTC-Audio-NetEqExtraDelay/Enabled/"
      "VRTC-Audio-NetEqFramelengthExperiment/Enabled/");
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    TickTimer timer;
    DelayPeakDetector peaks(&timer, false);
    StatisticsCalculator stats;
    auto manager = DelayManager::Create(50, 0, false, &peaks, &timer, &stats);
    EXPECT_TRUE(log.Contains("quantile=998579896 forget_factor=32745"));
    EXPECT_FALSE(log.Contains("NetEq extra delay"));
    peaks.SetPacketAudioLength(60);  // 78 / 60 = 1, raised to 2 by the experiment
    EXPECT_EQ(2, peaks.peak_detection_threshold());
  }
  ReplaceFieldTrials("");
  TickTimer timer;
  DelayPeakDetector peaks(&timer, false);
  peaks.SetPacketAudioLength(60);
  EXPECT_EQ(1, peaks.peak_detection_threshold());
}

// A Python transcription of the histogram and the arrival formulas, run on
// the same seeded arrivals: target levels and buckets must agree bit for bit.
// It keeps the buckets as plain Python integers (exact, and on 100 buckets
// far quicker than array calls) and sums the arrival window's walk in
// closed form rather than step by step.
constexpr char kDelayModel[] = R"PY(
import sys
from bisect import bisect_left
from collections import deque
from itertools import accumulate
ONE = 1 << 30
class Hist:
    def __init__(s, n, base, w):
        s.b = [0] * n; s.base = base; s.ff = 0; s.count = 0; s.w = w
    def reset(s):
        t = 0x4002
        for i in range(len(s.b)):
            t >>= 1; s.b[i] = t << 16
        s.ff = 0; s.count = 0
    def add(s, v):
        b = [(x * s.ff) >> 15 for x in s.b]
        total = sum(b)
        v = min(v, len(b) - 1)
        b[v] += (32768 - s.ff) << 15
        err = total + ((32768 - s.ff) << 15) - ONE
        i = 0
        while err != 0 and i < len(b):
            c = min(abs(err), b[i] >> 4)
            if err > 0:
                b[i] -= c; err -= c
            else:
                b[i] += c; err += c
            i += 1
        s.b = b
        s.count += 1
        if s.w is not None:
            if s.ff != s.base:
                s.ff = max(0, min(s.base, int((1 - s.w / (s.count + 1)) * 32768)))
        else:
            s.ff += (s.base - s.ff + 3) >> 2
        assert sum(b) == ONE, "bucket sum %d" % sum(b)
    def quantile(s, p):
        # The first bucket whose running total reaches p (the buckets are
        # never negative, so the totals never fall).
        return min(bisect_left(list(accumulate(s.b)), p), len(s.b) - 1)
def newer16(a, b):
    d = (a - b) & 0xFFFF
    return (d == 0x8000 and a > b) or (a != b and d < 0x8000)
def newer32(a, b):
    d = (a - b) & 0xFFFFFFFF
    return (d == 0x80000000 and a > b) or (a != b and d < 0x80000000)
lines = open(sys.argv[1]).read().split("\n")
fs, plen, maxpk, rtx, count = map(int, lines[0].split())
h = Hist(100, 32745, 2.0); h.reset()
tick = 0; start = 0; first = True; last_s = last_t = 0; reord = 0
hist_d = deque(); hist_t = deque()
calm = 0; target = 1024; out = []
for line in lines[1:1 + count]:
    adv, s, t = map(int, line.split())
    tick += adv
    if first:
        start = tick; last_s = s; last_t = t; first = False; out.append(target); continue
    if newer32(t, last_t) and newer16(s, last_s):
        length = (((t - last_t) & 0xFFFFFFFF) // ((s - last_s) & 0xFFFF)) * 1000 // fs
    else:
        length = plen
    reordered = False
    if length >= 1:
        iat_ms = (tick - start) * 10
        iat_p = iat_ms // length
        rel = 0
        if newer16(s, (last_s + 1) & 0xFFFF):
            off = (s - last_s - 1) & 0xFFFF
            iat_p -= off; iat_ms -= off * length
        elif not newer16(s, last_s):
            off = (last_s + 1 - s) & 0xFFFF
            iat_p += off; rel = abs(iat_ms + off * length - length); reordered = True
        if not reordered:
            hist_d.append(iat_ms - length); hist_t.append(t)
            while hist_t and ((t - hist_t[0]) & 0xFFFFFFFF) > 2 * fs:
                hist_d.popleft(); hist_t.popleft()
            # The walk rel = max(rel + d, 0) from 0 over the window ends at
            # the last running sum less the lowest one (0 included).
            sums = list(accumulate(hist_d))
            rel = sums[-1] - min(0, min(sums))
        if rel // 20 < 100:
            h.add(rel // 20)
        level = h.quantile(998579896) * 20 // plen
        if iat_p > 8:
            calm = 0
        elif calm < 100:
            calm += 1
        else:
            calm = 0; level >>= 2
        target = max(level, 1) << 8
        target = min(target, 3 * maxpk * 64)
        target = max(target, 256)
    if rtx and reordered and reord < 20:
        reord += 1
    else:
        reord = 0; start = tick; last_s = s; last_t = t
    out.append(target)
print(" ".join(map(str, out)))
print(" ".join(map(str, h.b)))
)PY";

TEST_F(DelayManagerTest, MatchesAPythonTranscriptionBitExactly) {
  if (!test::ToolAvailable("python3")) TOOL_MISSING_SKIP_OR_FAIL("python3");
  auto manager = Make(true, 200);
  manager->SetPacketAudioLength(20);
  std::mt19937 rng(112);
  constexpr int kArrivals = 100000;
  std::ostringstream events;
  events << kFs << " 20 200 1 " << kArrivals << "\n";
  std::vector<int> targets;
  uint16_t seq = 65000;
  uint32_t ts = 0xFFFFFFFFu - 50 * kTsPerPacket;
  // The first two arrivals put the shared quartering count at 0 (a 200 ms
  // pause), as the model assumes.
  std::vector<int> pattern_ticks = {0, 20};
  for (int i = 0; i < kArrivals; ++i) {
    int ticks;
    uint16_t s = seq;
    uint32_t t = ts;
    if (i < 2) {
      ticks = pattern_ticks[static_cast<size_t>(i)];
    } else {
      const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
      ticks = std::uniform_int_distribution<int>(0, 4)(rng);
      if (kind < 3) ticks += std::uniform_int_distribution<int>(5, 40)(rng);  // delay spike
      if (kind >= 90 && kind < 95) {
        // A late or repeated packet from up to 30 back.
        const int back = std::uniform_int_distribution<int>(0, 30)(rng);
        s = static_cast<uint16_t>(seq - back);
        t = ts - static_cast<uint32_t>(back) * kTsPerPacket;
      } else if (kind >= 95) {
        // A loss burst.
        const int lost = std::uniform_int_distribution<int>(1, 8)(rng);
        seq = static_cast<uint16_t>(seq + lost);
        ts += static_cast<uint32_t>(lost) * kTsPerPacket;
      }
    }
    if (s == seq && t == ts) {
      seq = static_cast<uint16_t>(seq + 1);
      ts += kTsPerPacket;
    }
    tick_timer_.Increment(static_cast<uint64_t>(ticks));
    ASSERT_EQ(0, manager->Update(s, t, kFs));
    targets.push_back(manager->TargetLevel());
    events << ticks << " " << s << " " << t << "\n";
  }
  const test::CommandResult result = test::RunPythonScript(kDelayModel, events.str());
  ASSERT_EQ(0, result.exit_status) << result.output.substr(0, 2000);
  std::istringstream lines(result.output);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  std::istringstream target_values(line);
  int value;
  size_t i = 0;
  for (; target_values >> value; ++i) {
    ASSERT_LT(i, targets.size());
    ASSERT_EQ(value, targets[i]) << "arrival " << i;
  }
  EXPECT_EQ(targets.size(), i);
  ASSERT_TRUE(std::getline(lines, line));
  std::istringstream bucket_values(line);
  std::vector<int> buckets;
  while (bucket_values >> value) buckets.push_back(value);
  EXPECT_EQ(manager->histogram().buckets(), buckets);
}

}  // namespace
}  // namespace vrtc
