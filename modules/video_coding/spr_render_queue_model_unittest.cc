// The smart-perception render queue under a renderer that blocks for 300 ms
// every 2 s, fed back through the renderer's stall statistics, run beside a
// Python model of the queue's rules (test/spr_render_queue_model.py): every
// decision, cushion target, release (time and frame) and statistics report
// must be the same. The render stream's task queue is played out in
// simulated time by the same rules in both: an insertion runs a dequeue
// (forced when the decision was to render), and one pending wake-up is kept,
// replaced only by an earlier one. Every step is bounded by the trace's end.
#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "modules/video_coding/video_render_frames.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/render_block_stat.h"
#include "test/run_command.h"
#include "test/simulated_clock.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

constexpr int64_t kStartMs = 1000000;
constexpr int kMaxCachedFrames = 8;
constexpr int64_t kStatBlockThresholdMs = 100;
constexpr uint32_t kRenderDelayMs = 10;
constexpr int64_t kStallEveryMs = 2000;
constexpr int64_t kStallMs = 300;
constexpr int64_t kStatsEveryMs = 1000;

std::string ReadModel() { return test::ReadWholeFile(SPR_RENDER_QUEUE_TEST_DATA_DIR "/spr_render_queue_model.py"); }

// The render stream played out on one simulated task queue, with a renderer
// whose call blocks for kStallMs once every kStallEveryMs.
class RenderStreamSimulation {
 public:
  explicit RenderStreamSimulation(const VexoGlobalConfig* config)
      : clock_(kStartMs),
        monotonic_(kStartMs),
        stat_(std::make_shared<rtc::RenderBlockStat>(1, kStatBlockThresholdMs, &monotonic_, config)),
        queue_(kRenderDelayMs, kMaxCachedFrames, stat_, &clock_, config) {}

  void AddFrame(int64_t arrival_ms, uint16_t id, int64_t render_ms) {
    Post(arrival_ms, kInsert, id, render_ms);
  }

  // Runs every task due up to `end_ms` and returns what happened, one line
  // an event, in the model's format.
  std::string Run(int64_t end_ms) {
    for (int64_t t = kStartMs + kStatsEveryMs; t < end_ms; t += kStatsEveryMs) Post(t, kStats, 0, 0);
    while (!tasks_.empty()) {
      auto first = tasks_.begin();
      const int64_t due = std::get<0>(first->first);
      if (due > end_ms) break;
      const Task task = first->second;
      tasks_.erase(first);
      SetNow(std::max(now_ms_, due));
      if (task.kind == kInsert) {
        const int32_t decision = queue_.InsertFrame(Frame(task.id, task.value));
        out_ << "I " << task.id << " " << decision << " " << queue_.target_cached_frames() << "\n";
        Dequeue(decision == kRenderDecisionRender);
      } else if (task.kind == kWakeup) {
        if (task.value != generation_) continue;
        pending_wakeup_ms_ = -1;
        Dequeue(false);
      } else {
        const RenderStats stats = queue_.TakeRenderStats();
        out_ << "S " << now_ms_ << " " << stats.render_rate_fps << " " << stats.frames_dropped << " "
             << stats.average_hold_delay_ms << "\n";
      }
    }
    return out_.str();
  }

  std::string trace_parameters(const VexoGlobalConfig& config) const {
    std::ostringstream line;
    line << "P " << kStartMs << " " << kMaxCachedFrames << " " << config.SprBlockThresholdMs << " "
         << config.SprBlockRatioThreshold << " " << kStatBlockThresholdMs << " "
         << config.VideoFpsBlockThreshold << " " << kRenderDelayMs << " " << kStallEveryMs << " "
         << kStallMs << " " << first_stall_ms_ << " " << kStatsEveryMs << "\n";
    return line.str();
  }

 private:
  enum Kind { kInsert, kWakeup, kStats };
  struct Task {
    Kind kind;
    uint16_t id;
    int64_t value;  // render time, or the wake-up's generation
  };

  static VideoFrame Frame(uint16_t id, int64_t render_ms) {
    VideoFrame frame = VideoFrame::Builder()
                           .set_video_frame_buffer(I420Buffer::Create(16, 16))
                           .set_timestamp_us(render_ms * 1000)
                           .Build();
    frame.set_id(id);
    return frame;
  }

  void Post(int64_t due_ms, Kind kind, uint16_t id, int64_t value) {
    tasks_.emplace(std::make_tuple(due_ms, ++sequence_), Task{kind, id, value});
  }

  void SetNow(int64_t now_ms) {
    clock_.AdvanceMs(now_ms - now_ms_);
    monotonic_.SetMs(now_ms);
    now_ms_ = now_ms;
  }

  void Dequeue(bool force) {
    if (force || queue_.RenderDecision(0) == kRenderDecisionRender) {
      absl::optional<VideoFrame> frame = queue_.TakeFrameToRender();
      if (frame) Render(*frame);
    }
    if (queue_.HasQueuedFrames()) ScheduleWakeup(queue_.MsUntilNextRelease());
  }

  void ScheduleWakeup(uint32_t delay_ms) {
    // As the stream does: a frame due this very millisecond that the queue
    // holds is looked at again a millisecond later.
    const int64_t wakeup_ms = now_ms_ + std::max<uint32_t>(delay_ms, 1);
    if (pending_wakeup_ms_ >= 0 && pending_wakeup_ms_ <= wakeup_ms) return;
    pending_wakeup_ms_ = wakeup_ms;
    Post(wakeup_ms, kWakeup, 0, ++generation_);
  }

  void Render(const VideoFrame& frame) {
    out_ << "R " << now_ms_ << " " << frame.id() << "\n";
    if (now_ms_ >= next_stall_ms_) {
      SetNow(now_ms_ + kStallMs);  // the call blocks the render stream with it
      next_stall_ms_ += kStallEveryMs;
    }
    stat_->OnFrameRendered(RtpPacketInfos());
  }

  test::SimulatedClock clock_;
  rtc::ManualMonotonicClock monotonic_;
  std::shared_ptr<rtc::RenderBlockStat> stat_;
  VideoRenderFramesV2 queue_;
  std::multimap<std::tuple<int64_t, uint64_t>, Task> tasks_;
  uint64_t sequence_ = 0;
  int64_t now_ms_ = kStartMs;
  int64_t pending_wakeup_ms_ = -1;
  int64_t generation_ = 0;
  const int64_t first_stall_ms_ = kStartMs + 1000;
  int64_t next_stall_ms_ = first_stall_ms_;
  std::ostringstream out_;
};

class SprRenderQueueModelTest : public ::testing::TestWithParam<int> {};

TEST_P(SprRenderQueueModelTest, StallingRendererMatchesTheModel) {
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed (scripts/install-deps.sh)");
  }
  auto config = VexoGlobalConfig::CreateForTesting();
  RenderStreamSimulation simulation(config.get());
  std::ostringstream trace;
  trace << simulation.trace_parameters(*config);
  std::mt19937 rng(GetParam());
  std::uniform_int_distribution<int> jitter_ms(0, 45);  // reorders neighbours now and then
  std::vector<std::tuple<int64_t, uint16_t, int64_t>> frames;
  for (int i = 0; i < 900; ++i) {  // 30 s at 30 fps, ids crossing 65535
    const int64_t sent_ms = kStartMs + i * 100 / 3;
    const int64_t arrival_ms = sent_ms + 20 + jitter_ms(rng);
    frames.emplace_back(arrival_ms, static_cast<uint16_t>(65200 + i), sent_ms + 120);
  }
  std::stable_sort(frames.begin(), frames.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  for (const auto& [arrival_ms, id, render_ms] : frames) {
    simulation.AddFrame(arrival_ms, id, render_ms);
    trace << "F " << arrival_ms << " " << id << " " << render_ms << "\n";
  }
  const int64_t end_ms = kStartMs + 31000;
  trace << "E " << end_ms << "\n";
  const std::string events = simulation.Run(end_ms);

  const std::string script = ReadModel();
  ASSERT_FALSE(script.empty());
  const test::CommandResult model = test::RunPythonScript(script, trace.str());
  ASSERT_EQ(model.exit_status, 0) << model.output;
  std::istringstream ours(events), theirs(model.output);
  std::string our_line, their_line;
  int line = 0, held = 0, releases = 0, max_target = 0;
  while (std::getline(ours, our_line)) {
    ASSERT_TRUE(std::getline(theirs, their_line)) << "the model stops before line " << line;
    ASSERT_EQ(our_line, their_line) << "line " << line;
    ++line;
    int id, decision, target;
    if (sscanf(our_line.c_str(), "I %d %d %d", &id, &decision, &target) == 3) {
      held += decision == 0;
      max_target = std::max(max_target, target);
    }
    releases += our_line[0] == 'R';
  }
  EXPECT_FALSE(std::getline(theirs, their_line)) << "the model goes on: " << their_line;
  printf("seed %d: %d events, %d releases, %d frames held, cushion up to %d frames\n", GetParam(),
         line, releases, held, max_target);
  // The run means something: the stalls raised the cushion, frames were
  // held, and nearly every frame reached the renderer.
  EXPECT_GT(max_target, 1);
  EXPECT_GT(held, 0);
  EXPECT_GT(releases, 850);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SprRenderQueueModelTest, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace vrtc
