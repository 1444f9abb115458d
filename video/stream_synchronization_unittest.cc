/*
 * Tests both delay variants of StreamSynchronization with fixed settings. Hand-worked cases cover
 * tolerance, step size, filter carry-over across runs and edge settings, and a log check counts
 * the settings lines. Two comparisons run Python through test::RunPythonScript: seeded traces
 * replayed against a model of both variants, and the least-squares slope checked against numpy.
 * RunOnce is the shared driver: it picks the variant by limited() and passes the current video
 * delay in through the in-out target. Each case builds a fresh instance, because the filter, extra
 * delays and trend state carry over between runs.
 */
#include "video/stream_synchronization.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "video/internal/least_squares_slope.h"

namespace vrtc {
namespace {

// Default settings, in which limited is false.
StreamSynchronization::Settings Standard() { return StreamSynchronization::Settings(); }

StreamSynchronization::Settings Limited() {
  StreamSynchronization::Settings settings;
  settings.limited = true;
  return settings;
}

// The answer of one run together with both targets.
struct Targets {
  bool changed;
  int audio_ms;
  int video_ms;
};

Targets RunOnce(StreamSynchronization* sync, int relative_ms, int audio_current_ms,
            int video_current_ms) {
  // audio_ms starts at 0 and video_ms at the current video delay, which ComputeDelays leaves alone
  // when it returns false; a tolerated run therefore reports these starting values.
  Targets targets{false, 0, video_current_ms};
  targets.changed = sync->limited()
                        ? sync->ComputeDelaysLimited(relative_ms, audio_current_ms,
                                                     &targets.audio_ms, &targets.video_ms)
                        : sync->ComputeDelays(relative_ms, audio_current_ms, &targets.audio_ms,
                                              &targets.video_ms);
  return targets;
}

// The standard variant filters D = relative - audio + video as (D + 3 avg) / 4,
// so from a fresh filter D = 4 x the wanted average.
TEST(StreamSynchronizationTest, StandardToleratesEightyAndMovesHalfTheAverage) {
  struct Case {
    const char* name;
    int average;
    Targets expected;
  };
  // From a fresh filter, relative 4 × 81 = 324 gives an average of 81 and a step of 40. Relative
  // 4000 gives 1000, cut to 600, halved to 300 and clamped to 80.
  const Case cases[] = {
      {"+80 tolerated", 80, {false, 0, 0}},
      {"-80 tolerated", -80, {false, 0, 0}},
      {"+81 delays audio by 40", 81, {true, 40, 0}},
      {"-81 delays video by 40", -81, {true, 0, 40}},
      {"1000 is cut to 600, then the step to 80", 1000, {true, 80, 0}},
      {"-1000 likewise for video", -1000, {true, 0, 80}},
  };
  for (const Case& c : cases) {
    StreamSynchronization sync(1, 2, Standard());
    const Targets targets = RunOnce(&sync, 4 * c.average, 0, 0);
    EXPECT_EQ(targets.changed, c.expected.changed) << c.name;
    EXPECT_EQ(targets.audio_ms, c.expected.audio_ms) << c.name;
    // On a tolerated run the video target is just the current delay that was passed in.
    if (c.expected.changed) {
      EXPECT_EQ(targets.video_ms, c.expected.video_ms) << c.name;
    }
  }
}

TEST(StreamSynchronizationTest, StandardTakesExtraVideoDelayBackBeforeDelayingAudio) {
  StreamSynchronization sync(1, 2, Standard());
  // −4000 filters to −1000, which is cut to −600, halved to −300 and clamped to −80. Audio has no
  // extra delay, so video's extra becomes 0 − (−80) = 80.
  Targets targets = RunOnce(&sync, -4000, 0, 0);  // video gets 80
  EXPECT_EQ(targets.video_ms, 80);
  // Video now behind: its extra delay is taken back before audio is delayed.
  targets = RunOnce(&sync, 4 * 100, 0, 0);  // average 100 -> diff 50
  EXPECT_TRUE(targets.changed);
  EXPECT_EQ(targets.video_ms, 30);
  EXPECT_EQ(targets.audio_ms, 0);
}

TEST(StreamSynchronizationTest, LimitedKeepsItsAverageAcrossRuns) {
  StreamSynchronization sync(1, 2, Limited());
  // Uses the default filter length of 16.
  RunOnce(&sync, 1600, 0, 0);
  EXPECT_EQ(sync.avg_diff_ms(), 100);  // one jump of 1600 moves it by 1600 / 16
  RunOnce(&sync, 0, 0, 0);
  // 1500 / 16 = 93.75, truncated to 93.
  EXPECT_EQ(sync.avg_diff_ms(), 93);  // 15 x 100 / 16, truncated
  RunOnce(&sync, 1600, 0, 0);
  // (1395 + 1600) / 16 = 187.
  EXPECT_EQ(sync.avg_diff_ms(), (15 * 93 + 1600) / 16);
}

TEST(StreamSynchronizationTest, LimitedNeverRefuses) {
  // The limited variant returns true for tolerated, small and large differences alike.
  StreamSynchronization sync(1, 2, Limited());
  for (int diff : {0, 1, -1, 80, -80, 5000, -5000}) {
    EXPECT_TRUE(RunOnce(&sync, diff, 0, 0).changed) << diff;
  }
}

TEST(StreamSynchronizationTest, LimitedEdgeSettingsAreSound) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  StreamSynchronization::Settings settings = Limited();
  // After sanitizing, M = 0, so diff is always 0. The warning shows the original value.
  settings.max_change_diff_ms = -5;  // an empty clamp range: taken as 0
  settings.smooth_filter_length = 0;  // no filter: average 0
  settings.trend_window_size = -3;    // a window that holds nothing: no trend
  StreamSynchronization sync(1, 2, settings);
  EXPECT_TRUE(log.Contains("limited_avsync_max_change_diff_ms_=-5"));
  // Each of these inputs leaves the average at 0 whatever its sign, and neither target goes
  // negative.
  for (int diff : {3000, -3000, 7}) {
    const Targets targets = RunOnce(&sync, diff, 0, 0);
    EXPECT_EQ(sync.avg_diff_ms(), 0);
    EXPECT_TRUE(targets.changed);
    EXPECT_GE(targets.audio_ms, 0);
    EXPECT_GE(targets.video_ms, 0);
  }
}

TEST(StreamSynchronizationTest, LogsItsSettingsOnce) {
  // Each instance logs one line in its own variant's format, so each prefix is counted once. The
  // default threshold 0.5 and trendline true must appear in the limited line.
  test::ScopedLogCapture log(rtc::LS_INFO);
  StreamSynchronization standard(1, 2, Standard());
  StreamSynchronization limited(1, 2, Limited());
  EXPECT_EQ(log.Count("[SYNC_DEBUG] enable_limited_avsync_=false, use v1, "), 1u);
  EXPECT_EQ(log.Count("[AV_SYNC] enable_limited_avsync_=true, "), 1u);
  EXPECT_TRUE(log.Contains("limited_avsync_trend_slope_threshold_=0.5"));
  EXPECT_TRUE(log.Contains("enable_limited_avsync_trendline_=true"));
}

// Both variants beside a python model written from the rules, on seeded
// traces of (relative delay, audio current delay, video current delay), with
// a few setting sets: identical targets and answers on every run.
TEST(StreamSynchronizationTest, BothVariantsMatchAPythonModel) {
  // Five setting sets: the default standard one; a standard one with narrow tolerances and bound;
  // the default limited one; a limited one with a short filter and a quick trend; and a limited
  // one with trend and upper bound off and an extra-delay cap of 400.
  std::vector<StreamSynchronization::Settings> setting_cases;
  setting_cases.push_back(Standard());
  StreamSynchronization::Settings narrow = Standard();
  narrow.max_audio_beyond_video_ms = 20;
  narrow.max_video_beyond_audio_ms = 150;
  narrow.max_sync_drag_down_ms = 100;
  setting_cases.push_back(narrow);
  setting_cases.push_back(Limited());
  StreamSynchronization::Settings limited_short = Limited();
  limited_short.smooth_filter_length = 3;
  limited_short.trend_confidence_count = 1;
  limited_short.trend_window_size = 3;
  limited_short.trend_slope_threshold = 2.0;
  setting_cases.push_back(limited_short);
  StreamSynchronization::Settings limited_plain = Limited();
  limited_plain.trendline = false;
  limited_plain.relative_upperbound = false;
  limited_plain.limited_max_extra_delay_ms = 400;
  setting_cases.push_back(limited_plain);

  // For each trace, a T line carries the 14 settings fields in the order the Python constructor
  // unpacks them, followed by 120 lines of offset, audio current, video current, answer, audio
  // target and video target.
  std::string input;
  uint32_t seed = 99;
  // A 32-bit linear congruential step. The bits above the lowest 8 are reduced modulo range,
  // giving 0 to range − 1.
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % range);
  };
  for (size_t s = 0; s < setting_cases.size(); ++s) {
    const StreamSynchronization::Settings& settings = setting_cases[s];
    for (int trace = 0; trace < 10; ++trace) {
      // A fresh instance per trace, so the model and this code start from the same zero state.
      StreamSynchronization sync(1, 2, settings);
      char header[512];
      // %.17g prints the double threshold with enough digits for Python to read the same value
      // back.
      snprintf(header, sizeof(header), "T %d %d %d %d %d %d %d %d %d %d %d %d %.17g %d\n",
               settings.limited, settings.max_video_beyond_audio_ms,
               settings.max_audio_beyond_video_ms, settings.max_sync_drag_down_ms,
               settings.limited_max_video_beyond_audio_ms,
               settings.limited_max_audio_beyond_video_ms, settings.limited_max_extra_delay_ms,
               settings.trendline, settings.relative_upperbound, settings.smooth_filter_length,
               settings.max_change_diff_ms, settings.trend_window_size,
               settings.trend_slope_threshold, settings.trend_confidence_count);
      input += header;
      // A drifting offset with noise and occasional jumps.
      int offset = next(2000) - 1000;
      for (int run = 0; run < 120; ++run) {
        offset += next(41) - 20;
        if (next(50) == 0) offset = next(4000) - 2000;
        // Current delays lie in 0..299.
        const int audio_current = next(300);
        const int video_current = next(300);
        const Targets targets = RunOnce(&sync, offset, audio_current, video_current);
        input += std::to_string(offset) + " " + std::to_string(audio_current) + " " +
                 std::to_string(video_current) + " " + std::to_string(targets.changed) + " " +
                 std::to_string(targets.audio_ms) + " " + std::to_string(targets.video_ms) + "\n";
      }
    }
  }

  // The model: tdiv reproduces C++ division truncating toward zero, which Python's // does not,
  // since it floors. Base is fixed at 0 and M is raised to at least 0 as in Sanitized. standard()
  // answers (0, 0, vc) on a tolerated run, matching RunOnce's starting values. A window of W ≤ 0
  // keeps no samples.
  const char kScript[] = R"(
import sys

def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q

def clamp(v, lo, hi):
    return min(max(v, lo), hi)

class Sync:
    def __init__(self, p):
        (self.limited, self.V, self.A, self.T, self.LV, self.LA, self.LT, self.trend_on,
         self.cap_on, self.L, self.M, self.W, self.S, self.K) = p
        self.M = max(self.M, 0)
        self.avg = 0
        self.audio_extra = self.audio_last = self.video_extra = self.video_last = 0
        self.samples, self.repeat, self.last_trend = [], 0, 0

    def standard(self, rel, ac, vc):
        d = rel - ac + vc
        self.avg = tdiv(d + 3 * self.avg, 4)
        if (self.avg >= 0 and self.avg <= self.A) or (self.avg < 0 and -self.avg <= self.V):
            return (0, 0, vc)
        avg = self.avg
        if abs(avg) > self.T:
            avg = self.T if avg > 0 else -self.T
        self.avg = 0
        diff = clamp(tdiv(avg, 2), -80, 80)
        if diff > 0:
            if self.video_extra > 0:
                self.video_extra = max(0, self.video_extra - diff); self.audio_extra = 0
            else:
                self.audio_extra += diff; self.video_extra = 0
        else:
            if self.audio_extra > 0:
                self.audio_extra += diff; self.video_extra = 0
            else:
                self.video_extra = max(0, self.video_extra - diff); self.audio_extra = 0
        nv = self.video_extra if self.video_extra > 0 else self.video_last
        nv = min(max(nv, self.video_extra), 10000)
        na = self.audio_extra if self.audio_extra > 0 else self.audio_last
        na = min(max(na, self.audio_extra), 10000)
        self.video_last, self.audio_last = nv, na
        return (1, na, nv)

    def trend(self, d):
        self.samples = (self.samples + [d])[-self.W:] if self.W > 0 else []
        if len(self.samples) < 2:
            return False
        n = len(self.samples)
        sx = sum(range(n)); sy = sum(self.samples)
        sxy = sum(i * y for i, y in enumerate(self.samples)); sxx = sum(i * i for i in range(n))
        den = n * sxx - sx * sx
        t = 0
        if den != 0:
            slope = (n * sxy - sx * sy) / den
            if self.avg >= 1 and slope < -self.S: t = 2
            elif self.avg <= 0 and slope > self.S: t = 1
        if t == 0: self.repeat, self.last_trend = 0, 0
        elif t == self.last_trend: self.repeat += 1
        else: self.repeat, self.last_trend = 0, t
        return self.repeat >= self.K

    def limited_run(self, rel, ac, vc):
        d = rel - ac + vc
        self.avg = 0 if self.L <= 0 else tdiv((self.L - 1) * self.avg + d, self.L)
        avg = self.avg
        diff = clamp(tdiv(avg, 2), -self.M, self.M)
        if avg >= 1:
            if self.video_extra > 0:
                self.video_extra -= diff; self.audio_extra = 0
            elif self.trend_on and self.trend(d) and self.audio_extra > 0 and self.audio_extra - diff > avg:
                self.audio_extra -= diff; self.video_extra = 0
            else:
                half = tdiv(avg - self.LA, 2)
                step = min(half, self.M) if half > 0 else 0
                self.audio_extra += step
                if self.cap_on: self.audio_extra = min(self.audio_extra, avg)
        else:
            if self.audio_extra > 0:
                self.audio_extra += diff; self.video_extra = 0
            elif self.trend_on and self.trend(d) and self.video_extra > 0 and self.video_extra + diff > -avg:
                self.video_extra += diff; self.audio_extra = 0
            else:
                half = tdiv(self.LV + avg, 2)
                step = min(half, 0) if half > -self.M else -self.M
                self.video_extra -= step
                if self.cap_on: self.video_extra = min(self.video_extra, -avg)
        self.video_extra = min(self.LT, max(self.video_extra, 0))
        nv = min(max(self.video_extra, 0), 10000)
        self.audio_extra = min(self.LT, self.audio_extra)
        na = min(max(self.audio_extra, 0), 10000)
        self.video_last, self.audio_last = nv, na
        return (1, na, nv)

bad = runs = 0
sync = None
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == 'T':
        p = [int(x) for x in f[1:13]] + [float(f[13]), int(f[14])]
        sync = Sync(p)
        continue
    rel, ac, vc, changed, at, vt = [int(x) for x in f]
    got = sync.limited_run(rel, ac, vc) if sync.limited else sync.standard(rel, ac, vc)
    runs += 1
    if got != (changed, at, vt):
        bad += 1
        if bad < 5: print(line.strip(), got)
print('OK' if bad == 0 and runs > 0 else 'BAD %d of %d' % (bad, runs))
)";
  // The script reads the traces from its first argument and prints exactly OK only when every run
  // matched and at least one ran; otherwise it prints up to four mismatching lines and BAD.
  EXPECT_EQ(test::RunPythonScript(kScript, input).output, "OK\n");
}

// The trend slope against numpy.polyfit(x, y, 1) on seeded windows.
TEST(StreamSynchronizationTest, TrendSlopeMatchesNumpyPolyfit) {
  // An empty or one-point window gives no slope.
  EXPECT_FALSE(stream_synchronization_internal::LeastSquaresSlope(std::vector<int>{}));
  EXPECT_FALSE(stream_synchronization_internal::LeastSquaresSlope(std::vector<int>{5}));
  std::string input;
  uint32_t seed = 5;
  // Windows of 2 to 39 points. Each value is noise in −10000..10000 plus a ramp of (window % 7 −
  // 3) per index; window 9, for example, adds −1 per step.
  for (int window = 2; window < 40; ++window) {
    std::vector<int> samples;
    for (int i = 0; i < window; ++i) {
      seed = seed * 1664525u + 1013904223u;
      samples.push_back(static_cast<int>((seed >> 8) % 20001) - 10000 + i * (window % 7 - 3));
      input += std::to_string(samples.back()) + " ";
    }
    char slope[64];
    // Printed with 17 significant digits, so the comparison sees the full double.
    snprintf(slope, sizeof(slope), "%.17g",
             *stream_synchronization_internal::LeastSquaresSlope(samples));
    input += std::string("= ") + slope + "\n";
  }
  // The tolerance is relative, 1e-7 of the expected slope, and becomes absolute for slopes smaller
  // than 1 in magnitude.
  const char kScript[] = R"(
import sys, numpy
bad = 0
for line in open(sys.argv[1]):
    values, slope = line.split('=')
    y = [int(v) for v in values.split()]
    expected = numpy.polyfit(range(len(y)), y, 1)[0]
    if abs(expected - float(slope)) > 1e-7 * max(1.0, abs(expected)):
        bad += 1
        print(line.strip(), expected)
print('OK' if bad == 0 else 'BAD %d' % bad)
)";
  // Any window outside the tolerance makes the output BAD with a count instead of OK.
  EXPECT_EQ(test::RunPythonScript(kScript, input).output, "OK\n");
}

}  // namespace
}  // namespace vrtc
