/*
 * Tests ReceiveJitterStatistics through its public calls. They check when OnPacketReceived takes,
 * fills, refuses and resets, how large the window can grow, when ComputeStats runs and what it
 * drops, and one stretch traced by hand. A final test replays seeded random traces through both
 * the class and the embedded Python model and compares their printed results line for line.
 */
#include "call/receive_jitter_statistics.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/numerics/xorshift_random.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Packets 20 ms of media apart, arriving on time from `arrival_ms` on.
void Feed(ReceiveJitterStatistics* jitter, uint16_t first_seq, int count, int32_t first_media,
          int64_t arrival_ms) {
  // ASSERT_TRUE inside this void helper returns from Feed at the first refused packet, and the
  // calling test is marked failed.
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(jitter->OnPacketReceived(static_cast<uint16_t>(first_seq + i), first_media + 20 * i,
                                         arrival_ms + 20 * i));
  }
}

TEST(ReceiveJitterStatisticsTest, GapsUpTo1023AreFilled) {
  ReceiveJitterStatistics jitter(0);
  ASSERT_TRUE(jitter.OnPacketReceived(100, 0, 0));
  // The window ends at 101: 1024 beyond it is too far, 1023 beyond is taken.
  EXPECT_FALSE(jitter.OnPacketReceived(101 + 1024, 20, 20));
  EXPECT_EQ(jitter.NumEntriesForTesting(), 1u);
  EXPECT_TRUE(jitter.OnPacketReceived(101 + 1023, 20, 20));
  EXPECT_EQ(jitter.NumEntriesForTesting(), 1u + 1023u + 1u);
  // A missing one inside the window is filled in once.
  EXPECT_TRUE(jitter.OnPacketReceived(500, 10, 30));
  // Sequence number 500 was already received, so this copy is refused as a second copy.
  EXPECT_FALSE(jitter.OnPacketReceived(500, 10, 31));
  // Far ahead (beyond 33793) reads as older than the window.
  EXPECT_FALSE(jitter.OnPacketReceived(static_cast<uint16_t>(100 - 5), 0, 40));
}

TEST(ReceiveJitterStatisticsTest, SequenceNumbersWrap) {
  ReceiveJitterStatistics jitter(0);
  // The sequence numbers run from 65530 to 65535 and then 0 to 5, so the window's end wraps to 6.
  Feed(&jitter, 65530, 12, 0, 0);
  EXPECT_EQ(jitter.NumEntriesForTesting(), 12u);
  EXPECT_EQ(jitter.FirstSequenceNumberForTesting(), 65530);
  // 6 equals the wrapped end, so the packet is appended with no gap.
  EXPECT_TRUE(jitter.OnPacketReceived(6, 240, 240));
  EXPECT_EQ(jitter.NumEntriesForTesting(), 13u);
}

TEST(ReceiveJitterStatisticsTest, DuplicatesCountTowardsTheRejectionReset) {
  ReceiveJitterStatistics jitter(0);
  // The last taken arrival is 1040, and the retries at 1100 are only 60 ms later, so only the
  // rejection count can trigger a reset.
  Feed(&jitter, 10, 3, 0, 1000);
  for (int i = 0; i < ReceiveJitterStatistics::kMaxConsecutiveRejections; ++i) {
    ASSERT_FALSE(jitter.OnPacketReceived(11, 20, 1100));
  }
  EXPECT_EQ(jitter.NumEntriesForTesting(), 3u);
  EXPECT_FALSE(jitter.OnPacketReceived(11, 20, 1100));  // the 65th
  EXPECT_EQ(jitter.NumEntriesForTesting(), 0u);
  // The next packet anchors a new window.
  EXPECT_TRUE(jitter.OnPacketReceived(40000, 0, 1200));
  EXPECT_EQ(jitter.FirstSequenceNumberForTesting(), 40000);
}

TEST(ReceiveJitterStatisticsTest, LateRejectionResetsAtOnce) {
  ReceiveJitterStatistics jitter(0);
  Feed(&jitter, 10, 3, 0, 1000);
  // 6040 - 1040 = 5000 is not more than 5000, so this counts as one rejection; at 5001 the window
  // resets on the spot.
  EXPECT_FALSE(jitter.OnPacketReceived(11, 20, 1040 + 5000));
  EXPECT_EQ(jitter.NumEntriesForTesting(), 3u);
  EXPECT_FALSE(jitter.OnPacketReceived(11, 20, 1040 + 5001));
  EXPECT_EQ(jitter.NumEntriesForTesting(), 0u);
}

// A peer whose media time never moves (every packet one frame) keeps every
// analysis failing; the window still stops at half the sequence-number space
// (newer packets read as older than it) and re-anchors after 65 rejections.
TEST(ReceiveJitterStatisticsTest, WindowIsBounded) {
  ReceiveJitterStatistics jitter(0);
  size_t largest = 0;
  int taken = 0;
  // At i = 0 the lone packet counts 1 < 5 and is dropped. After that the media span stays 0, so
  // nothing is dropped, and the window fills to 32767 entries until s - f reaches 32767 and
  // packets are refused.
  for (int i = 0; i < 100000; ++i) {
    taken += jitter.OnPacketReceived(static_cast<uint16_t>(i), 0, i);
    largest = std::max(largest, jitter.NumEntriesForTesting());
    if (i % 1000 == 0) {
      ReceiveJitterStats stats;
      EXPECT_FALSE(jitter.ComputeStats(1000, &stats, i + 100000));
    }
  }
  // Each refill loses only the 65 refused packets.
  EXPECT_EQ(largest, 32767u);
  EXPECT_GT(taken, 99000);
}

TEST(ReceiveJitterStatisticsTest, WindowArgumentRange) {
  struct Case {
    int32_t window_ms;
    bool analysed;
  };
  for (const Case& c :
       {Case{999, false}, Case{1000, true}, Case{30000, true}, Case{30001, false}}) {
    SCOPED_TRACE(c.window_ms);
    ReceiveJitterStatistics jitter(0);
    // Media runs from 0 to 31980, so even a 30000 ms window meets a stopping packet at index 1500
    // and drops the entries before it.
    Feed(&jitter, 0, 1600, 0, 0);  // 32 s of media
    ReceiveJitterStats stats;
    // 999 and 30001 are refused before the scan and keep all 1600 entries.
    EXPECT_EQ(jitter.ComputeStats(c.window_ms, &stats, 1000000), c.analysed);
    EXPECT_EQ(jitter.NumEntriesForTesting() < 1600u, c.analysed);
  }
}

TEST(ReceiveJitterStatisticsTest, FourPacketsAreDroppedFiveAnalysed) {
  for (int count : {4, 5}) {
    SCOPED_TRACE(count);
    ReceiveJitterStatistics jitter(0);
    Feed(&jitter, 0, count, 0, 0);
    // The first packet beyond the 1000 ms window stops the scan.
    ASSERT_TRUE(jitter.OnPacketReceived(static_cast<uint16_t>(count), 1000, 1000));
    ReceiveJitterStats stats;
    // Four counted packets are too few. Five span 0 to 1000 ms together with the stopper, and are
    // analysed.
    EXPECT_EQ(jitter.ComputeStats(1000, &stats, 5000), count == 5);
    // Either way the scanned packets are gone and the stopping one leads.
    EXPECT_EQ(jitter.NumEntriesForTesting(), 1u);
    EXPECT_EQ(jitter.FirstSequenceNumberForTesting(), count);
  }
}

TEST(ReceiveJitterStatisticsTest, OneMediaTimeStaysInTheWindow) {
  ReceiveJitterStatistics jitter(0);
  // All ten share media time 3000 and none reaches the window end, so the media span is 0.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(jitter.OnPacketReceived(i, 3000, 100 + i));
  ReceiveJitterStats stats;
  EXPECT_FALSE(jitter.ComputeStats(1000, &stats, 100000));
  EXPECT_EQ(jitter.NumEntriesForTesting(), 10u);
  // The stats are partly written even though the call returns false.
  EXPECT_EQ(stats.expected_packets, 10);
}

TEST(ReceiveJitterStatisticsTest, NoAnalysisBeforeWindowPlusHoldOff) {
  ReceiveJitterStatistics jitter(5000);
  Feed(&jitter, 0, 200, 0, 1000);  // first arrival at 1000 ms
  ReceiveJitterStats stats;
  for (int64_t now = 0; now < 8000; now += 500) {
    EXPECT_FALSE(jitter.ComputeStats(2000, &stats, now)) << now;
  }
  EXPECT_FALSE(jitter.ComputeStats(2000, &stats, 7999));
  // Exactly 8000 is enough, because only now < first arrival + window + hold-off refuses.
  EXPECT_TRUE(jitter.ComputeStats(2000, &stats, 8000));
}

TEST(ReceiveJitterStatisticsTest, AnalysisOfAStretch) {
  ReceiveJitterStatistics jitter(0);
  // 10 packets, 20 ms apart; 2 and 5..7 lost; packet 9 comes 500 ms late.
  for (int i = 0; i < 10; ++i) {
    // Received are 0, 1, 3, 4, 8 and 9. Packet 9 has delay (680 - 0) - (180 - 0) = 500, and the
    // rest have 0.
    if (i == 2 || (i >= 5 && i <= 7)) continue;
    ASSERT_TRUE(jitter.OnPacketReceived(i, 20 * i, 20 * i + (i == 9 ? 500 : 0)));
  }
  ASSERT_TRUE(jitter.OnPacketReceived(10, 1000, 1000));  // beyond the window
  ReceiveJitterStats stats;
  stats.loss_run_histogram[3] = 7;  // only added to
  // Base is 0, so 5 delays fall under 400 and all 6 fall under 800.
  ASSERT_TRUE(jitter.ComputeStats(1000, &stats, 5000));
  EXPECT_EQ(stats.expected_packets, 10);
  EXPECT_EQ(stats.first_arrival_ms, 0);
  EXPECT_EQ(stats.last_arrival_ms, 680);
  EXPECT_EQ(stats.media_span_ms, 1000);  // the stopping packet counts as largest
  EXPECT_DOUBLE_EQ(stats.loss, 40.0);
  EXPECT_DOUBLE_EQ(stats.late400, 50.0);  // 4 lost + the late one
  EXPECT_DOUBLE_EQ(stats.late800, 40.0);
  EXPECT_EQ(stats.jitter100, 500);
  // Six delays: index floor(6 * 0.95) - 1 = 4 and floor(6 * 0.9) - 1 = 4.
  EXPECT_EQ(stats.jitter95, 0);
  EXPECT_EQ(stats.jitter90, 0);
  // The runs are packet 2 alone and packets 5 to 7.
  EXPECT_EQ(stats.loss_run_histogram[1], 1);
  EXPECT_EQ(stats.loss_run_histogram[3], 8);
  EXPECT_EQ(stats.loss_run_histogram.size(), 2u);
}

// The analysis as a Python model written from the description, over seeded
// traces with loss, reordering, duplicates and wrapping sequence numbers and
// media times. The model prints one line per ComputeStats call.
constexpr char kModel[] = R"PY(
import sys
import numpy as np

class Model:
    def __init__(self, hold_off):
        self.hold = min(max(hold_off, 0), 10000)
        self.reset()
    def reset(self):
        self.e = []; self.f = 0; self.rej = 0; self.last = 0
    def take(self, s, t, a):
        n = len(self.e); f = self.f
        if n == 0:
            self.f = s; self.e.append([t, a, True]); return True
        if s != f and (s - f) % 65536 >= 32767: return False
        end = (f + n) % 65536; g = (end - s) % 65536
        if end != s and g <= 32766:
            k = (s - f) % 65536
            if self.e[k][2]: return False
            self.e[k] = [t, a, True]; return True
        if s == (end + 1024) % 65536 or 31743 <= g <= 64511: return False
        gap = (s - end) % 65536
        self.e += [[0, 0, False] for _ in range(gap)]
        self.e.append([t, a, True]); return True
    def packet(self, s, t, a):
        if self.take(s, t, a):
            self.last = a; self.rej = 0; return True
        if a - self.last > 5000: self.reset()
        else:
            self.rej += 1
            if self.rej > 64: self.reset()
        return False
    def drop(self, k):
        self.e = self.e[k:]; self.f = (self.f + k) % 65536
    def stats(self, w, now):
        i32 = lambda v: ((v + 2**31) % 2**32) - 2**31
        if w < 1000 or w > 30000 or not self.e: return None
        first = self.e[0]
        if now < first[1] + w + self.hold: return None
        t0 = first[0]; end = (t0 + w) % 2**32
        counted = 0; last = 0; stop = len(self.e); lo = hi = t0
        for i, (t, a, r) in enumerate(self.e):
            if not r: continue
            if (t - end) % 2**32 < 2**31 - 1:
                stop = i; hi = t; break
            counted += 1; last = i
            if i32(lo - t) > 0: lo = t
            if i32(t - hi) > 0: hi = t
        if counted < 5 or counted >= 32768:
            self.drop(stop); return None
        span = i32(hi - lo)
        runs = []; j = 0; d = []
        for i in range(last + 1):
            t, a, r = self.e[i]
            if not r: j += 1; continue
            if j: runs.append(j)
            j = 0
            d.append(0 if i == 0 else i32(i32(a - first[1]) - i32(t - t0)))
        expected = last + 1
        d.sort(); base = min(d[0], 0)
        c4 = sum(1 for v in d if v - base < 400); c8 = sum(1 for v in d if v - base < 800)
        if span == 0: return None
        n = np.float32(len(d))
        i95 = int(n * np.float32(0.95)) - 1; i90 = int(n * np.float32(0.9)) - 1
        j16 = lambda v: 0xFFFF if v < 0 else v % 65536
        out = (first[1], self.e[last][1], expected, span % 65536, j16(d[-1] - base),
               j16(d[i95] - base), j16(d[i90] - base), (expected - c4) * 100 / expected,
               (expected - c8) * 100 / expected, (expected - len(d)) * 100 / expected,
               ' '.join('%d' % r for r in sorted(runs)))
        self.drop(stop)
        return out

lines = open(sys.argv[1]).read().split('\n')
m = None
for line in lines:
    p = line.split()
    if not p: continue
    if p[0] == 'new': m = Model(int(p[1])); print('new')
    elif p[0] == 'p': print('p %d' % m.packet(int(p[1]), int(p[2]), int(p[3])))
    elif p[0] == 's':
        r = m.stats(int(p[1]), int(p[2]))
        if r is None: print('s none %d' % len(m.e))
        else: print('s %d %d %d %d %d %d %d %.9g %.9g %.9g [%s] %d' % (r + (len(m.e),)))
)PY";

// Each trace line goes to the model, and ours records what the class returns in the exact text the
// model prints. The two outputs must therefore match byte for byte.
TEST(ReceiveJitterStatisticsTest, MatchesPythonModelOnSeededTraces) {
  // The test is skipped, not failed, where python3 with numpy is unavailable.
  if (test::RunCommand("/usr/bin/python3 -c 'import numpy' 2>&1").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  std::ostringstream trace;
  std::ostringstream ours;
  // A fixed seed replays the same traces on every run.
  XorShiftRandom random(20261215);
  for (int run = 0; run < 12; ++run) {
    // Runs 0, 3, 6 and 9 use no hold-off; the others use 500 ms times the run number, up to 5500.
    const int hold_off = run % 3 == 0 ? 0 : 500 * run;
    ReceiveJitterStatistics jitter(hold_off);
    trace << "new " << hold_off << "\n";
    ours << "new\n";
    // Start near both wrap points so that sequence numbers and media times
    // cross them.
    uint16_t seq = static_cast<uint16_t>(65536 - 300 + run * 7);
    // Media starts 2000 - 31 * run below 0xFFFFFFFF, so it wraps after about 100 steps of 20 ms.
    uint32_t media = 0xFFFFFFFFu - 2000u + static_cast<uint32_t>(run) * 31u;
    int64_t clock_ms = 10000;
    // The loss probability is 0, 2, 4, 6 or 8 % depending on the run.
    const double loss = 0.02 * (run % 5);
    for (int i = 0; i < 3000; ++i) {
      const bool lost = random.RandDouble() < loss;
      // Runs 3, 7 and 11 get up to 900 ms of jitter, which passes both the 400 and 800 ms bounds;
      // the others get up to 60 ms.
      const int64_t jitter_ms = random.RandRange(0, run % 4 == 3 ? 900 : 60);
      const uint16_t s = seq;
      const int32_t t = static_cast<int32_t>(media);
      seq = static_cast<uint16_t>(seq + 1);
      // Frames of 1 to 3 packets share a media time.
      if (random.RandUpTo(2) == 0) media += 20;
      clock_ms += 7;
      // A lost packet still uses up its sequence number and media time, which leaves gaps in the
      // window.
      if (lost) continue;
      int64_t arrival = clock_ms + jitter_ms;
      // Occasional second copies exercise duplicate refusal and the rejection count.
      const int copies = random.RandUpTo(20) == 0 ? 2 : 1;  // duplicates
      for (int c = 0; c < copies; ++c) {
        trace << "p " << s << " " << t << " " << arrival << "\n";
        ours << "p " << jitter.OnPacketReceived(s, t, arrival) << "\n";
      }
      // An analysis is tried at every 150th packet, but only if that packet was not lost, because
      // the loss check comes first.
      if (i % 150 == 149) {
        const int32_t window = run % 2 == 0 ? 1000 : 2000;
        // now is only 800 ms past the send clock, so the larger hold-offs leave some stretches not
        // yet due.
        const int64_t now = clock_ms + 800;
        trace << "s " << window << " " << now << "\n";
        ReceiveJitterStats stats;
        if (!jitter.ComputeStats(window, &stats, now)) {
          ours << "s none " << jitter.NumEntriesForTesting() << "\n";
          continue;
        }
        std::vector<int> runs;
        // The map iterates in an unspecified order, so it is expanded into a sorted list that
        // matches the model's sorted runs.
        for (const auto& entry : stats.loss_run_histogram) {
          for (int k = 0; k < entry.second; ++k) runs.push_back(entry.first);
        }
        std::sort(runs.begin(), runs.end());
        std::string run_text;
        for (int r : runs) run_text += (run_text.empty() ? "" : " ") + std::to_string(r);
        char line[512];
        // This is the same format the model prints, with %.9g for the three percentages.
        snprintf(line, sizeof(line), "s %lld %lld %d %d %d %d %d %.9g %.9g %.9g [%s] %zu\n",
                 static_cast<long long>(stats.first_arrival_ms),
                 static_cast<long long>(stats.last_arrival_ms), stats.expected_packets,
                 stats.media_span_ms, stats.jitter100, stats.jitter95, stats.jitter90,
                 stats.late400, stats.late800, stats.loss, run_text.c_str(),
                 jitter.NumEntriesForTesting());
        ours << line;
      }
    }
  }
  const test::CommandResult model = test::RunPythonScript(kModel, trace.str());
  ASSERT_EQ(model.exit_status, 0) << model.output;
  EXPECT_EQ(model.output, ours.str());
  // The traces must exercise the analysis, not only its refusals.
  EXPECT_GT(std::count(model.output.begin(), model.output.end(), '['), 20);
}

}  // namespace
}  // namespace vrtc
