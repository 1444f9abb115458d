/*
 * Drives the observer with synthetic frames at chosen render times. It checks the freeze
 * threshold, the sample minimum, pause handling, downswitch and blockiness figures, and the exact
 * report text. Finally, it compares freeze and pause figures on pseudo-random traces with a Python
 * model of the same rules, run by the test harness.
 */
#include "video/video_quality_observer.h"

#include <string>
#include <vector>

#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Pixel content never matters to the observer; only the size and the RTP timestamp are read.
VideoFrame MakeFrame(int width, int height, uint32_t rtp_timestamp) {
  return VideoFrame::Builder()
      .set_video_frame_buffer(I420Buffer::Create(width, height))
      .set_timestamp_rtp(rtp_timestamp)
      .Build();
}

// Renders frames of one size at the given intervals (the first at `start_ms`).
class Renderer {
 public:
  // The clock starts at 100000 ms, and each Render first adds its interval, so the first frame
  // lands one interval later. The RTP timestamp rises by one per frame, and next_rtp gives the one
  // the next Render will use.
  explicit Renderer(VideoQualityObserver* observer) : observer_(observer) {}
  void Render(int64_t interval_ms, int width = 640, int height = 360) {
    now_ms_ += interval_ms;
    observer_->OnRenderedFrame(MakeFrame(width, height, rtp_++), now_ms_);
  }
  void RenderSteady(int count, int64_t interval_ms, int width = 640, int height = 360) {
    for (int i = 0; i < count; ++i) Render(interval_ms, width, height);
  }
  uint32_t next_rtp() const { return rtp_; }

 private:
  VideoQualityObserver* const observer_;
  int64_t now_ms_ = 100000;
  uint32_t rtp_ = 1000;
};

TEST(VideoQualityObserverTest, FreezeNeedsThreeTimesTheAverageAndAtLeast150MsMore) {
  struct Case {
    int64_t gap_ms;
    uint32_t freezes;
  };
  // At 33 ms the threshold is max(3 x avg, avg + 150) with the gap already in
  // the 30-frame average: 186 ms for a 150 ms gap, 188 ms for 200 ms.
  for (const Case& c : {Case{150, 0}, Case{185, 0}, Case{200, 1}}) {
    VideoQualityObserver observer(0);
    Renderer renderer(&observer);
    renderer.RenderSteady(40, 33);
    // For 150 ms the average is 1107 / 30 = 36, giving a threshold of 186. For 185 ms it is 1142 /
    // 30 = 38, giving 188, so neither is a freeze.
    renderer.Render(c.gap_ms);
    EXPECT_EQ(observer.NumFreezes(), c.freezes) << c.gap_ms;
    EXPECT_EQ(observer.TotalFreezesDurationMs(), c.freezes ? c.gap_ms : 0) << c.gap_ms;
  }
}

TEST(VideoQualityObserverTest, NoFreezeBeforeTheSixthFrame) {
  for (int steady_frames : {4, 5}) {
    VideoQualityObserver observer(0);
    Renderer renderer(&observer);
    renderer.RenderSteady(steady_frames, 33);
    // With 4 steady frames the long gap is only the fourth delay. With 5 steady frames it is the
    // fifth: the average is 2132 / 5 = 426, the threshold is max(1278, 576) = 1278, and 2000 ms
    // passes it.
    renderer.Render(2000);  // frame 5 (4 delays) or frame 6 (5 delays)
    EXPECT_EQ(observer.NumFreezes(), steady_frames == 5 ? 1u : 0u) << steady_frames;
  }
}

TEST(VideoQualityObserverTest, PauseIsNoFreezeAndStaysOutOfTheAverage) {
  VideoQualityObserver observer(0);
  Renderer renderer(&observer);
  renderer.RenderSteady(40, 33);
  observer.OnStreamInactive();
  renderer.Render(5000);
  EXPECT_EQ(observer.NumFreezes(), 0u);
  EXPECT_EQ(observer.NumPauses(), 1u);
  EXPECT_EQ(observer.TotalPausesDurationMs(), 5000u);
  // Had the 5000 ms entered the average, 200 ms would be far below 3 x avg.
  renderer.Render(200);
  EXPECT_EQ(observer.NumFreezes(), 1u);
  // Thirty-nine steady gaps follow the first frame, and the pause and freeze gaps both count
  // toward the total duration.
  EXPECT_EQ(observer.TotalFramesDurationMs(), 39u * 33 + 5000 + 200);
}

// The returned summary is what these tests inspect; the log capture lives only across the call.
std::string Report(VideoQualityObserver* observer) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  return observer->UpdateHistograms();
}

TEST(VideoQualityObserverTest, DownswitchesCountOnlyWhenPixelsDrop) {
  struct Case {
    int first_w, first_h, second_w, second_h;
    const char* expected_line;
  };
  const Case cases[] = {
      // 1 switch over 120 x 33 ms = 3960 ms: 60000 / 3960 = 15 per minute.
      {1280, 720, 640, 360, "VRTC.Video.NumberResolutionDownswitchesPerMinute 15\n"},
      {640, 360, 1280, 720, "VRTC.Video.NumberResolutionDownswitchesPerMinute 0\n"},
  };
  for (const Case& c : cases) {
    VideoQualityObserver observer(0);
    Renderer renderer(&observer);
    // The size changes on frame 61, and 120 gaps of 33 ms make 3960 ms, past the 3000 ms minimum.
    renderer.RenderSteady(60, 33, c.first_w, c.first_h);
    renderer.RenderSteady(61, 33, c.second_w, c.second_h);
    EXPECT_NE(Report(&observer).find(c.expected_line), std::string::npos) << c.expected_line;
  }
}

TEST(VideoQualityObserverTest, BlockinessFollowsCodecAndQp) {
  struct Case {
    VideoCodecType codec;
    uint8_t qp;
    bool blocky;
  };
  const Case cases[] = {
      {kVideoCodecVP8, 70, false}, {kVideoCodecVP8, 71, true},   {kVideoCodecVP9, 180, false},
      {kVideoCodecVP9, 181, true}, {kVideoCodecH264, 255, false},
  };
  for (const Case& c : cases) {
    VideoQualityObserver observer(0);
    Renderer renderer(&observer);
    // Each frame's decode is reported with the timestamp its render will use. With 121 frames the
    // 3960 ms passes the minimum, and every gap follows a blocky frame or none does, giving 100 or
    // 0.
    for (int i = 0; i < 121; ++i) {
      observer.OnDecodedFrame(MakeFrame(2, 2, renderer.next_rtp()), c.qp, c.codec);
      renderer.Render(33);
    }
    const std::string report = Report(&observer);
    EXPECT_NE(report.find(c.blocky ? "VRTC.Video.TimeInBlockyVideoPercentage 100\n"
                                   : "VRTC.Video.TimeInBlockyVideoPercentage 0\n"),
              std::string::npos)
        << c.codec << " " << int{c.qp} << "\n"
        << report;
  }
}

TEST(VideoQualityObserverTest, BlockyCacheOverflowDropsTheFiftyOldest) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  VideoQualityObserver observer(0);
  // The set holds 101 entries when the 102nd arrives, so the trim, and its warning, happens
  // exactly once.
  for (uint32_t ts = 0; ts < 102; ++ts) observer.OnDecodedFrame(MakeFrame(2, 2, ts), 100, kVideoCodecVP8);
  EXPECT_EQ(log.Count("Overflow of blocky frames cache."), 1u);
  // 101 held when the 102nd came: 0..49 went, 50..101 stay.
  int64_t now = 0;
  auto render_and_report_blocky = [&](uint32_t ts) {
    observer.OnRenderedFrame(MakeFrame(2, 2, ts), now);
    now += 1000;
  };
  // Renders at 0, 1000, 2000 and 3000 ms give 3000 ms, just meeting the report minimum; with under
  // five gaps no freeze can occur.
  render_and_report_blocky(49);  // dropped: not blocky
  render_and_report_blocky(50);  // kept: blocky for the next 1000 ms
  render_and_report_blocky(51);  // kept
  // Rendering 50 erased itself and anything smaller, so 7 finds nothing. Only the gaps after 50
  // and 51 are blocky, which is 2000 / 3000 = 66.
  render_and_report_blocky(7);   // never blocky
  // Blocky from 50 to the render of 7: 2000 of 3000 ms.
  EXPECT_NE(Report(&observer).find("VRTC.Video.TimeInBlockyVideoPercentage 66\n"), std::string::npos);
}

TEST(VideoQualityObserverTest, ShortStreamReportsOnlyTheMeans) {
  VideoQualityObserver observer(1);  // screen content
  Renderer renderer(&observer);
  renderer.RenderSteady(40, 33);
  renderer.Render(400);  // a freeze
  renderer.RenderSteady(10, 33);
  // The 400 ms gap passes the 195 ms threshold. The stretches are 1287 ms before the freeze and
  // 330 ms after it, with a mean of 808. The total of 2017 ms is under 3000, so only the two means
  // appear.
  EXPECT_EQ(Report(&observer),
            "VRTC.Video.Screenshare.MeanTimeBetweenFreezesMs 808\n"
            "VRTC.Video.Screenshare.MeanFreezeDurationMs 400\n");
}

TEST(VideoQualityObserverTest, NothingReportedWithoutFrames) {
  VideoQualityObserver observer(0);
  EXPECT_EQ(Report(&observer), "");
}

// Freeze and pause counts and durations on seeded interval traces against a
// model written from the rules alone.
TEST(VideoQualityObserverTest, FreezesAndPausesMatchAnIndependentModel) {
  std::string traces;
  uint32_t seed = 2024;
  auto next = [&seed](uint32_t range) {
    // A fixed-seed linear congruential generator makes every run produce the same traces.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  for (int trace = 0; trace < 30; ++trace) {
    VideoQualityObserver observer(0);
    int64_t now = 0;
    std::string line;
    for (int i = 0; i < 400; ++i) {
      const uint32_t roll = next(1000);
      // A roll under 5 flags a pause before the frame. Rolls 5 to 39 add up to 399 ms to the
      // interval, which creates freeze candidates.
      if (roll < 5) {
        observer.OnStreamInactive();
        line += "P ";
      }
      int64_t interval = 20 + next(30);
      if (roll >= 5 && roll < 40) interval += next(400);
      now += interval;
      observer.OnRenderedFrame(MakeFrame(2, 2, i), now);
      // Each line lists the pause markers and render times, then "=" and the observer's four
      // figures, which is the format the script splits on.
      line += std::to_string(now) + " ";
    }
    traces += line + "= " + std::to_string(observer.NumFreezes()) + " " +
              std::to_string(observer.TotalFreezesDurationMs()) + " " +
              std::to_string(observer.NumPauses()) + " " +
              std::to_string(observer.TotalPausesDurationMs()) + "\n";
  }
  // The model keeps a 30-gap window with integer averaging, needs five gaps before judging, keeps
  // pause gaps out of the window, and counts a pause only after a first frame.
  const char kScript[] = R"(
import sys
def model(events):
    window, last, rendered, paused = [], None, 0, False
    freezes, freeze_ms, pauses, pause_ms = 0, 0, 0, 0
    for e in events:
        if e == 'P':
            paused = True
            continue
        now = int(e)
        if rendered > 0:
            delay = now - last
            if not paused:
                window = (window + [delay])[-30:]
                if len(window) >= 5:
                    avg = sum(window) // len(window)
                    if delay >= max(3 * avg, avg + 150):
                        freezes += 1
                        freeze_ms += delay
        if paused:
            paused = False
            if rendered > 0:
                pauses += 1
                pause_ms += now - last
        last = now
        rendered += 1
    return [freezes, freeze_ms, pauses, pause_ms]
bad = 0
for line in open(sys.argv[1]):
    events, counts = line.split('=')
    if model(events.split()) != [int(c) for c in counts.split()]:
        bad += 1
        print(counts.strip(), model(events.split()))
print('OK' if bad == 0 else 'BAD %d' % bad)
)";
  // The script prints each mismatching trace's figures and ends with OK only when every one of the
  // 30 traces matched.
  EXPECT_EQ(test::RunPythonScript(kScript, traces).output, "OK\n");
}

}  // namespace
}  // namespace vrtc
