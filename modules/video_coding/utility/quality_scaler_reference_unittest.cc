// The quality scaler on a simulated clock against an independent Python model
// (tools/video_coding/quality_scaler_reference.py) over seeded synthetic QP
// and frame-drop traces: the same AdaptDown/AdaptUp calls at the same times.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "test/map_key_value_config.h"
#include "modules/video_coding/utility/quality_scaler.h"
#include "rtc_base/task_queue.h"
#include "test/run_command.h"
#include "test/time_controller.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Number of seeded traces compared against the model; the last check also needs more adaptation
// calls in total than this.
constexpr int kTraces = 200;

// One frame of a trace at `time_ms`; `qp` is meaningful only for 'q' events and is left 0 for
// drops.
struct Event {
  int64_t time_ms;
  char kind;  // 'q' encoded, 'm' dropped by the rate control, 'e' by the encoder
  int qp;
};

// One generated scenario. The experiment and settings values are kept as strings so the same text
// goes both into the field trials and into the model line. "-" marks a setting left unset, which
// `add_setting` in RunScaler skips. `results` holds one character per AdaptDown call, '1'
// accepting and '0' refusing.
struct Trace {
  int low = 0;
  int high = 0;
  int64_t period_ms = 0;
  bool experiment = false;
  std::string alpha_high = "0.9995";
  std::string alpha_low = "0.9999";
  bool use_all = false;
  std::string min_frames = "-";
  std::string initial_scale_factor = "-";
  std::string scale_factor = "-";
  std::string results;
  std::vector<Event> events;

  // Writes the trace as one space-separated line, fields in a fixed order, followed by every event
  // as time:kind, plus :qp for encoded frames. The bools stream as 0 and 1. An empty `results` is
  // written as "1", so the field count never changes.
  std::string ModelLine() const {
    std::ostringstream line;
    line << low << " " << high << " " << period_ms << " " << experiment << " " << alpha_high << " "
         << alpha_low << " " << use_all << " " << min_frames << " " << initial_scale_factor << " "
         << scale_factor << " " << (results.empty() ? "1" : results);
    for (const Event& e : events) {
      line << " " << e.time_ms << ":" << e.kind;
      if (e.kind == 'q') line << ":" << e.qp;
    }
    return line.str();
  }
};

// Draws a uniform index in [0, size - 1], so `options` must not be empty. Repeated entries weight
// the draw: {2000, 2000, 1000, 600} yields 2000 half the time.
template <typename T>
const T& Pick(std::mt19937* rng, const std::vector<T>& options) {
  return options[std::uniform_int_distribution<size_t>(0, options.size() - 1)(*rng)];
}

// Every value is drawn from the one shared generator, so the seed and the order of the draws below
// fix each trace. Moving a draw changes every trace that follows it.
Trace MakeTrace(std::mt19937* rng) {
  auto between = [rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(*rng);
  };
  auto chance = [rng](double p) { return std::bernoulli_distribution(p)(*rng); };
  Trace trace;
  trace.low = between(10, 30);
  // `high` lies in [low, low + 20], so it is never below `low` and can equal it.
  trace.high = trace.low + between(0, 20);
  trace.period_ms = Pick<int64_t>(rng, {2000, 2000, 1000, 600});
  trace.experiment = chance(0.4);
  if (trace.experiment) {
    // Valid pairs only (low at least high): others fall back to the defaults.
    const std::pair<std::string, std::string> alphas = Pick<std::pair<std::string, std::string>>(
        rng, {{"0.9995", "0.9999"}, {"0.99", "0.999"}, {"0.95", "0.9999"}, {"0.95", "0.99"}});
    trace.alpha_high = alphas.first;
    trace.alpha_low = alphas.second;
    // `use_all` is drawn only for experiment traces; otherwise it stays false.
    trace.use_all = chance(0.5);
  }
  trace.min_frames = Pick<std::string>(rng, {"-", "-", "10", "30", "90"});
  trace.initial_scale_factor = Pick<std::string>(rng, {"-", "-", "1.5", "0.3"});
  trace.scale_factor = Pick<std::string>(rng, {"-", "-", "1.0", "0.5"});
  // Forty AdaptDown answers, each a refusal with chance 0.25; RecordingObserver accepts every call
  // past the fortieth.
  for (int i = 0; i < 40; ++i) trace.results += chance(0.25) ? '0' : '1';

  // A random walk of QP with phases of drops, at 15 to 30 fps with jitter.
  const int fps = between(15, 30);
  const int duration_ms = between(10000, 30000);
  double qp = between(5, 60);
  double media_drop = 0;
  double encoder_drop = 0;
  int64_t t = 0;
  // The loop condition tests the previous frame's time, so the last event pushed can lie one frame
  // past `duration_ms`.
  for (int frame = 0; t < duration_ms; ++frame) {
    t = static_cast<int64_t>(frame) * 1000 / fps + between(0, 3);
    // Every 60 frames each drop rate is redrawn: with chance 0.3 it is uniform in [0, 0.9),
    // otherwise 0.
    if (frame % 60 == 0) {
      media_drop = chance(0.3) ? std::uniform_real_distribution<double>(0, 0.9)(*rng) : 0;
      encoder_drop = chance(0.3) ? std::uniform_real_distribution<double>(0, 0.9)(*rng) : 0;
    }
    // Normal step with standard deviation 2, clamped to [1, 70]; it is truncated to an int only
    // when an encoded frame is pushed.
    qp = std::max(1.0, std::min(70.0, qp + std::normal_distribution<double>(0, 2)(*rng)));
    // The encoder drop is tried only when the media drop did not happen, so its effective chance
    // is (1 - media_drop) * encoder_drop.
    if (chance(media_drop)) {
      trace.events.push_back({t, 'm', 0});
    } else if (chance(encoder_drop)) {
      trace.events.push_back({t, 'e', 0});
    } else {
      trace.events.push_back({t, 'q', static_cast<int>(qp)});
    }
  }
  return trace;
}

// Builds the space-separated "up@ms" / "down@ms" string on the simulated clock, in the form it is
// compared with against the model's output line.
class RecordingObserver : public AdaptationObserverInterface {
 public:
  RecordingObserver(test::SimulatedClock* clock, std::string results)
      : clock_(clock), results_(std::move(results)) {}
  void AdaptUp(AdaptReason) override { Record("up"); }
  bool AdaptDown(AdaptReason) override {
    Record("down");
    // The index advances on every AdaptDown, refused or not. Past the end of `results`, every
    // request is accepted.
    const bool ok = next_result_ >= results_.size() || results_[next_result_] == '1';
    ++next_result_;
    return ok;
  }
  // A trace with no calls yields "-" rather than an empty string.
  std::string Calls() const { return calls_.empty() ? "-" : calls_; }

 private:
  void Record(const char* what) {
    if (!calls_.empty()) calls_ += ' ';
    calls_ += std::string(what) + "@" + std::to_string(clock_->NowMs());
  }

  test::SimulatedClock* const clock_;
  const std::string results_;
  size_t next_result_ = 0;
  std::string calls_;
};

// Replays one trace on a simulated clock starting at 0 and returns the observer's call string. The
// scaler is created, fed and destroyed only inside tasks on `queue`. Each task is run by a
// zero-length advance right after it is posted.
std::string RunScaler(const Trace& trace) {
  test::SimulatedTimeController time(0);
  rtc::TaskQueue queue(
      time.task_queue_factory()->CreateTaskQueue("encoder", TaskQueueFactory::Priority::NORMAL));
  RecordingObserver observer(time.clock(), trace.results);
  std::string settings;
  auto add_setting = [&settings](const char* key, const std::string& value) {
    if (value == "-") return;
    if (!settings.empty()) settings += ",";
    settings += std::string(key) + ":" + value;
  };
  add_setting("min_frames", trace.min_frames);
  add_setting("initial_scale_factor", trace.initial_scale_factor);
  add_setting("scale_factor", trace.scale_factor);
  // With the experiment, the value is "Enabled-" followed by eight fixed numbers, the two alphas
  // and 1 or 0 for `use_all`. Without it, the value is an empty string.
  const test::MapKeyValueConfig trials(
      {{"VRTC-Video-QualityScaling", trace.experiment
                                         ? "Enabled-1,2,3,4,5,6,7,8," + trace.alpha_high + "," +
                                               trace.alpha_low + "," + (trace.use_all ? "1" : "0")
                                         : ""},
       {"VRTC-Video-QualityScalerSettings", settings}});
  std::unique_ptr<QualityScaler> scaler;
  queue.PostTask([&] {
    scaler = std::make_unique<QualityScaler>(&queue, &observer,
                                             VideoEncoder::QpThresholds(trace.low, trace.high),
                                             trace.period_ms, &trials);
  });
  time.AdvanceTimeMs(0);
  size_t i = 0;
  while (i < trace.events.size()) {
    const int64_t t = trace.events[i].time_ms;
    // Moves simulated time up to the event's time, running any scaler checks that fall due on the
    // way, before the reports are posted.
    time.AdvanceTimeMs(t - time.clock()->NowMs());
    size_t end = i;
    while (end < trace.events.size() && trace.events[end].time_ms == t) ++end;
    // `i` and `end` are copied into the task. Every event sharing the time `t` is reported in one
    // task.
    queue.PostTask([&, i, end] {
      for (size_t k = i; k < end; ++k) {
        const Event& e = trace.events[k];
        if (e.kind == 'q') {
          // Times are in ms here, while ReportQp is passed microseconds, as the fixture test does
          // with NowUs.
          scaler->ReportQp(e.qp, e.time_ms * 1000);
        } else if (e.kind == 'm') {
          scaler->ReportDroppedFrameByMediaOpt();
        } else {
          scaler->ReportDroppedFrameByEncoder();
        }
      }
    });
    time.AdvanceTimeMs(0);
    i = end;
  }
  // The scaler is destroyed on its queue and that task is run before the calls are read.
  queue.PostTask([&] { scaler.reset(); });
  time.AdvanceTimeMs(0);
  return observer.Calls();
}

// Generates all traces from seed 131, sends their model lines to the Python model as stdin in one
// run, and expects one output line per trace, in order. Each line must equal the call string of
// RunScaler on the same trace.
TEST(QualityScalerReferenceTest, SameCallTimelineAsThePythonModel) {
  if (test::FindTool("/usr/bin/python3").empty())
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  std::mt19937 rng(131);
  std::vector<Trace> traces;
  std::string input;
  for (int i = 0; i < kTraces; ++i) {
    traces.push_back(MakeTrace(&rng));
    input += traces.back().ModelLine() + "\n";
  }
  const test::CommandResult result = test::RunPythonScript(
      "import runpy, sys\nsys.argv = ['model', sys.argv[1]]\n"
      "runpy.run_path('" NORVANE_QUALITY_SCALER_MODEL "', run_name='__main__')\n",
      input);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  size_t calls = 0;
  for (size_t i = 0; i < traces.size(); ++i) {
    std::string expected;
    // A missing output line stops the test, since the lines after it could no longer be matched to
    // their traces.
    ASSERT_TRUE(std::getline(lines, expected));
    const std::string ours = RunScaler(traces[i]);
    EXPECT_EQ(ours, expected) << "trace " << i << ": " << traces[i].ModelLine().substr(0, 80);
    // When QUALITY_SCALER_TRACE_DUMP names a file, the full model line of each mismatching trace
    // is appended to it, in the model's own input format.
    if (getenv("QUALITY_SCALER_TRACE_DUMP") != nullptr && ours != expected) {
      FILE* dump = fopen(getenv("QUALITY_SCALER_TRACE_DUMP"), "a");
      if (dump != nullptr) {
        fprintf(dump, "%s\n", traces[i].ModelLine().c_str());
        fclose(dump);
      }
    }
    // Each '@' marks one AdaptUp or AdaptDown call.
    calls += std::count(ours.begin(), ours.end(), '@');
  }
  // The traces exercise the scaler: many decisions, both ways.
  EXPECT_GT(calls, static_cast<size_t>(kTraces));
}

}  // namespace
}  // namespace vrtc
