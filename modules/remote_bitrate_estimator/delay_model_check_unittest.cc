// The delay-based core against an independent Python model of the same
// rules (test/delay_model.py), on synthetic packet traces: a flat path, a
// growing queue, a draining queue and a bottleneck that builds a queue.
// Grouping, filter state, detector state and rate must agree at every
// completed group.
#include <stdio.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/remote_bitrate_estimator/aimd_rate_control.h"
#include "modules/remote_bitrate_estimator/inter_arrival.h"
#include "modules/remote_bitrate_estimator/overuse_detector.h"
#include "modules/remote_bitrate_estimator/overuse_estimator.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// One received packet: a 90 kHz RTP timestamp, an arrival time in ms, a size in bytes, and the
// throughput given to the rate control.
struct TracePacket {
  uint32_t rtp_timestamp;
  int64_t arrival_ms;
  int size;
  int64_t throughput_bps;
};

// One completed group, as produced by the C++ core and by the model, compared field by field.
struct Step {
  int index;
  uint32_t ts_delta;
  int64_t t_delta;
  int size_delta;
  double offset;
  double threshold;
  int state;
  int64_t rate_bps;
};

// Queue behaviour per trace: none, growing, shrinking, or built by a slower link.
enum class Shape { kFlat, kRamp, kDrain, kBottleneck };

// Frames every 33 ms of three 1200-byte packets, sent 1 ms apart, through
// 40 ms of propagation, a shaped queue and up to 2 ms of seeded jitter;
// arrivals stay in order.
std::vector<TracePacket> MakeTrace(Shape shape, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> jitter(0, 2);
  constexpr int kPacketsPerFrame = 3;
  constexpr int kSize = 1200;
  constexpr int kFrames = 450;  // about 15 s
  // 3 × 1200 × 8 × 1000 / 33 = 872,727 bps in integer arithmetic.
  const int64_t send_rate_bps = kPacketsPerFrame * kSize * 8 * 1000 / 33;
  std::vector<TracePacket> trace;
  int64_t last_arrival_ms = 0;
  double bottleneck_free_ms = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    int64_t queue_ms = 0;
    // The ramp adds 3 ms of queue per frame from frame 150 up to 300 ms at frame 250, then holds.
    if (shape == Shape::kRamp && frame >= 150) queue_ms = std::min(frame - 150, 100) * 3;
    // The drain starts with a 600 ms queue and loses 4 ms per frame, reaching zero at frame 150.
    if (shape == Shape::kDrain) queue_ms = std::max(0, 600 - 4 * frame);
    for (int i = 0; i < kPacketsPerFrame; ++i) {
      const int64_t send_ms = 33 * frame + i;
      int64_t arrival_ms = send_ms + 40 + queue_ms + jitter(random);
      if (shape == Shape::kBottleneck) {
        // A 700 kbps FIFO link (the sender offers about 870 kbps).
        const double start_ms = std::max<double>(send_ms + 40, bottleneck_free_ms);
        // 9600 bits at 700 bits per ms take about 13.71 ms.
        bottleneck_free_ms = start_ms + kSize * 8 / 700.0;
        arrival_ms = static_cast<int64_t>(bottleneck_free_ms) + jitter(random);
      }
      // Keeps arrivals in order even when jitter would reorder them.
      arrival_ms = std::max(arrival_ms, last_arrival_ms);
      last_arrival_ms = arrival_ms;
      // The three packets of a frame share one timestamp, 2970 ticks per 33 ms frame. Arrivals are
      // offset by 100 s.
      trace.push_back({static_cast<uint32_t>(33 * frame * 90), 100000 + arrival_ms, kSize,
                       send_rate_bps});
    }
  }
  return trace;
}

std::vector<Step> RunCore(const std::vector<TracePacket>& trace) {
  const pacing_test::FixedTrials trials{};
  // 450 ticks is 5 ms at 90 kHz, converted at 1/90 ms per tick, with burst grouping on.
  InterArrival inter_arrival(450, 1.0 / 90, true);
  OveruseEstimator estimator{OverUseDetectorOptions()};
  OveruseDetector detector(&trials);
  AimdRateControl rate_control(&trials, /*send_side=*/false);
  std::vector<Step> steps;
  for (size_t i = 0; i < trace.size(); ++i) {
    const TracePacket& packet = trace[i];
    Step step{};
    // Arrival time is also passed as system time, so the two deltas are equal and their difference
    // is zero.
    if (!inter_arrival.ComputeDeltas(packet.rtp_timestamp, packet.arrival_ms, packet.arrival_ms,
                                     packet.size, &step.ts_delta, &step.t_delta,
                                     &step.size_delta)) {
      // Packets that complete no group produce no step, so steps follow completed groups only.
      continue;
    }
    const double ts_delta_ms = step.ts_delta * (1.0 / 90);
    // The estimator gets the detector's state from before this group, and detection then uses the
    // updated offset.
    estimator.Update(step.t_delta, ts_delta_ms, step.size_delta, detector.State(),
                     packet.arrival_ms);
    detector.Detect(estimator.offset(), ts_delta_ms, estimator.num_of_deltas(), packet.arrival_ms);
    // A negative throughput would mean unknown. MakeTrace gives the send rate for every packet.
    const RateControlInput input(
        detector.State(), packet.throughput_bps < 0
                              ? absl::nullopt
                              : absl::optional<DataRate>(DataRate::BitsPerSec(packet.throughput_bps)));
    step.index = static_cast<int>(i);
    step.offset = estimator.offset();
    step.threshold = detector.threshold();
    step.state = static_cast<int>(detector.State());
    step.rate_bps = rate_control.Update(&input, Timestamp::Millis(packet.arrival_ms)).bps();
    steps.push_back(step);
  }
  return steps;
}

std::vector<Step> RunModel(const std::vector<TracePacket>& trace, std::string* error) {
  // One line per packet with the four TracePacket fields, the same order the model reads.
  std::ostringstream input;
  for (const TracePacket& packet : trace) {
    input << packet.rtp_timestamp << ' ' << packet.arrival_ms << ' ' << packet.size << ' '
          << packet.throughput_bps << '\n';
  }
  ::test::TempDir dir;
  const std::string path = dir.WriteFile("trace.txt", input.str());
  const ::test::CommandResult result = ::test::RunCommand(
      "/usr/bin/python3 " + ::test::ShellQuoted(DELAY_MODEL_SCRIPT) + " " + ::test::ShellQuoted(path) +
      " 2>&1");
  std::vector<Step> steps;
  // On failure the steps are empty and error holds the script output.
  if (result.exit_status != 0) {
    *error = result.output;
    return steps;
  }
  std::istringstream lines(result.output);
  Step step{};
  // Reads eight fields per line in Step order, stopping at the first line that does not parse.
  while (lines >> step.index >> step.ts_delta >> step.t_delta >> step.size_delta >> step.offset >>
         step.threshold >> step.state >> step.rate_bps) {
    steps.push_back(step);
  }
  return steps;
}

// A relative tolerance of 1e-9, which becomes absolute when |b| is below 1.
bool Close(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); }

TEST(DelayModelCheckTest, CoreMatchesThePythonModelOnEveryTrace) {
  // Skips rather than fails when python3 is absent.
  if (::test::FindTool("/usr/bin/python3").empty())
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed");
  struct Case {
    Shape shape;
    const char* name;
    int expected_state;  // a state the trace must reach
  };
  // State numbers follow BandwidthUsage: 0 normal, 1 under-using, 2 over-using.
  const Case cases[] = {{Shape::kFlat, "flat", 0},
                        {Shape::kRamp, "ramp", 2},
                        {Shape::kDrain, "drain", 1},
                        {Shape::kBottleneck, "bottleneck", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TracePacket> trace = MakeTrace(c.shape, 74);
    const std::vector<Step> core = RunCore(trace);
    std::string error;
    const std::vector<Step> model = RunModel(trace, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(core.size(), model.size());
    // Out of 1350 packets, more than 400 groups must complete.
    ASSERT_GT(core.size(), 400u);
    int states[3] = {0, 0, 0};
    for (size_t i = 0; i < core.size(); ++i) {
      const Step& a = core[i];
      const Step& b = model[i];
      ASSERT_EQ(a.index, b.index) << "step " << i;
      ASSERT_EQ(a.ts_delta, b.ts_delta) << "step " << i;
      ASSERT_EQ(a.t_delta, b.t_delta) << "step " << i;
      ASSERT_EQ(a.size_delta, b.size_delta) << "step " << i;
      ASSERT_TRUE(Close(a.offset, b.offset)) << "step " << i << ": " << a.offset << " vs " << b.offset;
      ASSERT_TRUE(Close(a.threshold, b.threshold)) << "step " << i;
      ASSERT_EQ(a.state, b.state) << "step " << i;
      // Rates may differ by 1 bps from rounding between the two implementations.
      ASSERT_LE(std::abs(a.rate_bps - b.rate_bps), 1) << "step " << i;
      ++states[a.state];
    }
    EXPECT_GT(states[c.expected_state], 0);
    if (c.shape == Shape::kFlat) {
      // A flat path must never leave the normal state.
      EXPECT_EQ(states[1] + states[2], 0);
      // Initialised from 5 s of throughput, then capped by it: 1.5 x the
      // 872,727 bps sent, plus 10 kbps.
      EXPECT_EQ(core.back().rate_bps, 1309091 + 10000);
    }
    printf("[ DELAYMODEL ] %-10s groups %zu normal %d underusing %d overusing %d final rate %lld bps\n",
           c.name, core.size(), states[0], states[1], states[2],
           static_cast<long long>(core.back().rate_bps));  // NOLINT
  }
}

}  // namespace
}  // namespace vrtc
