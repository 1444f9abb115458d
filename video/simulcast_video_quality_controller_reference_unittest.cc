// The simulcast video quality controller against an independent Python
// transcription of its rules (tools/video/simulcast_quality_controller_reference.py)
// on seeded traces of bitrate updates, remote feedback, codec set-ups and
// performance levels: the same layers, frame-rate indexes, smoothed rates,
// allocations and requests to the encoder, event by event.
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "test/run_command.h"
#include "test/time_controller.h"
#include "video/simulcast_video_quality_controller.h"

namespace vrtc {
namespace {

// The transcript reads the allocation and the codec settings only from this slot, the top of the
// three configured streams.
constexpr int kActiveSlot = 2;

// One step of a trace. The clock advances by dt_ms before the step runs. For 'b', a is the target
// kbps. For 'f', a is the scenario, b the feed flag, c the single wanted spatial layer and d the
// minimum layer. For 'l', a is the performance level. 'c' uses no field.
struct Event {
  char kind;  // 'b' bitrate, 'f' feedback, 'c' codec, 'l' level
  int dt_ms;
  int a = 0;
  int b = 0;
  int c = 0;
  int d = 0;
};

// The config settings of one run and its events. mode, interval_ms, clarity and clarity_min_fps go
// into the matching config keys. top_temporal_layers applies only to stream 2.
struct Trace {
  int mode;
  int clarity;
  int interval_ms;
  int clarity_min_fps;
  int top_temporal_layers;
  std::vector<Event> events;
};

// Counts reconfiguration requests and appends each input-rate request as ",I<layer>:<fps>", so the
// transcript keeps them in call order.
class RecordingProcessor : public VideoQualityProcessor {
 public:
  void VQCNeedReconfigEncoder() override { ++reconfigurations; }
  void VQCSetCodecInputRate(int layer, int fps) override {
    calls += ",I" + std::to_string(layer) + ":" + std::to_string(fps);
  }
  int reconfigurations = 0;
  std::string calls;
};

SimulcastStream MakeStream(int width, int height, unsigned min_kbps, unsigned target_kbps,
                           unsigned max_kbps, int temporal_layers) {
  SimulcastStream stream{};
  stream.width = static_cast<unsigned short>(width);
  stream.height = static_cast<unsigned short>(height);
  stream.maxFramerate = 30;
  stream.numberOfTemporalLayers = static_cast<unsigned char>(temporal_layers);
  stream.minBitrate = min_kbps;
  stream.targetBitrate = target_kbps;
  stream.maxBitrate = max_kbps;
  stream.qpMax = 56;
  stream.active = true;
  return stream;
}

// Every trace opens with feedback for scenario 1 wanting layer 2 and a codec set-up, so the
// controller is enabled and shaped before the 250 random events.
Trace MakeTrace(std::mt19937* random) {
  std::uniform_int_distribution<int> percent(0, 99);
  Trace trace;
  trace.mode = percent(*random) % 3;
  trace.clarity = percent(*random) % 2;
  const int intervals[] = {0, 500, 2000};
  trace.interval_ms = intervals[percent(*random) % 3];
  // About 30% of traces use a minimum clarity frame rate of 0.
  trace.clarity_min_fps = percent(*random) < 30 ? 0 : 5;
  trace.top_temporal_layers = 1 + percent(*random) % 4;
  trace.events.push_back({'f', 0, 1, 1, 2, -1});
  trace.events.push_back({'c', 0});
  int kbps = 1000;
  std::uniform_int_distribution<int> dt(0, 1500);
  for (int i = 0; i < 250; ++i) {
    const int roll = percent(*random);
    // The event mix is about 72% bitrate updates, 8% feedback, 12% codec set-ups and 8%
    // performance levels.
    if (roll < 72) {
      // A random walk with now and then a jump.
      if (percent(*random) < 10) {
        // A jump lands anywhere from 10 to 10 + 99 * 40 = 3970 kbps.
        kbps = 10 + percent(*random) * 40;
      } else {
        // The step is (0..99 - 50) * 8, that is -400 to +392 kbps, clamped to 10..4000. For
        // example, 1000 kbps with a draw of 0 becomes 600.
        kbps = std::max(10, std::min(4000, kbps + (percent(*random) - 50) * 8));
      }
      trace.events.push_back({'b', dt(*random), kbps});
    } else if (roll < 80) {
      // Scenario 1 comes up three times in five, scenarios 2 and 0 once each. Feed is on 90% of
      // the time, the spatial layer is 0 to 2 and the minimum layer is -1 to 3.
      const int scenarios[] = {1, 1, 1, 2, 0};
      trace.events.push_back({'f', dt(*random), scenarios[percent(*random) % 5],
                              percent(*random) < 90 ? 1 : 0, percent(*random) % 3,
                              percent(*random) % 5 - 1});
    } else if (roll < 92) {
      trace.events.push_back({'c', dt(*random)});
    } else {
      trace.events.push_back({'l', dt(*random), 1 + percent(*random) % 9});
    }
  }
  return trace;
}

// Replays one trace on a fresh controller and returns one space-separated token per event, in the
// same format the model prints.
std::string RunCpp(const Trace& trace) {
  // Tasks posted to the queue run only when this time controller is advanced. The controller's own
  // notion of now comes from the separate manual clock below.
  test::SimulatedTimeController time(0);
  rtc::TaskQueue queue(
      time.task_queue_factory()->CreateTaskQueue("EncoderQueue", TaskQueueFactory::Priority::NORMAL));
  rtc::ManualMonotonicClock clock;
  const std::map<std::string, std::string> values = {
      {"vqc_profile_level_config", "2,720,10|4,360,20|6,180,10|8,90,10"},
      {"vqc_bitrate_change_mode", std::to_string(trace.mode)},
      {"min_vqc_reset_codec_interval", std::to_string(trace.interval_ms)},
      {"vqc_clarity_is_first", trace.clarity ? "true" : "false"},
      {"vqc_clarity_is_first_min_fps", std::to_string(trace.clarity_min_fps)},
      {"vqc_encoder_use_max", "true"},
      {"vqc_allocat_bitrate", "true"},
      {"vqc_change_stream_on_mulit_stream_active", "true"},
      {"enable_video_quality_control_nvn", "false"}};
  // The hook captures `values` by reference, so it is removed as soon as the config object exists.
  SetConfigValueHook([&values](const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  });
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  SetConfigValueHook(nullptr);
  rtc::VexoPerfMonitor monitor;
  VideoEncoderConfig config;
  config.number_of_streams = 3;
  RecordingProcessor processor;
  SimulcastVideoQualityController::Environment environment;
  environment.global_config = global.get();
  environment.clock = &clock;
  environment.perf_monitor = &monitor;
  auto controller =
      std::make_unique<SimulcastVideoQualityController>(&processor, &config, &queue, environment);
  // Runs whatever is already posted to the queue before the first event.
  time.AdvanceTimeMs(0);

  VideoCodec configured;
  configured.codecType = kVideoCodecVP8;
  configured.numberOfSimulcastStreams = 3;
  configured.simulcastStream[0] = MakeStream(320, 180, 50, 150, 200, 1);
  configured.simulcastStream[1] = MakeStream(640, 360, 200, 500, 700, 1);
  configured.simulcastStream[2] =
      MakeStream(1280, 720, 600, 1500, 2500, trace.top_temporal_layers);

  std::ostringstream out;
  for (size_t i = 0; i < trace.events.size(); ++i) {
    const Event& e = trace.events[i];
    clock.AdvanceMs(e.dt_ms);
    // The call string and the reconfiguration baseline are reset per event, so the ",R" and ",I"
    // fields describe only this event.
    processor.calls.clear();
    const int reconfigurations = processor.reconfigurations;
    if (i > 0) out << ' ';
    if (e.kind == 'b') {
      VideoBitrateAllocation allocation;
      const bool used = controller->VQCOnBitrateUpdated(DataRate::KilobitsPerSec(e.a), &allocation);
      // The B token holds: whether the allocation was written, the bitrate layers joined by '.',
      // the current layer, the frame-rate index, the smoothed bps, then the four temporal bitrates
      // of kActiveSlot.
      out << 'B' << used << ',';
      for (size_t j = 0; j < controller->bitrate_layers().size(); ++j) {
        out << (j ? "." : "") << controller->bitrate_layers()[j];
      }
      out << ',' << controller->current_layer() << ',' << controller->fps_index() << ','
          << controller->smoothed_bitrate_bps() << ',';
      for (int t = 0; t < 4; ++t) out << (t ? "." : "") << allocation.GetBitrate(kActiveSlot, t);
    } else if (e.kind == 'f') {
      controller->SetFeedBackInfo(e.a, e.b != 0, {static_cast<uint16_t>(e.c)}, {0}, e.d);
      out << 'F' << controller->min_downgrade_layer();
    } else if (e.kind == 'c') {
      // Each set-up starts from the same configured codec, so shaping never compounds across
      // events.
      VideoCodec codec = configured;
      const bool changed = controller->VQCSetVideoCodec(&codec);
      out << 'C' << changed << ',';
      for (int s = 0; s < 3; ++s) out << (codec.simulcastStream[s].active ? '1' : '0');
      out << ',' << codec.simulcastStream[kActiveSlot].width << ','
          << static_cast<int>(codec.simulcastStream[kActiveSlot].maxFramerate);
    } else {
      // The level change is posted to the queue; AdvanceTimeMs(0) then runs it before the state is
      // read.
      controller->onPerfLevelChanged(e.a);  // posted: not on the queue
      time.AdvanceTimeMs(0);
      out << 'L' << controller->profile_max_layer().value_or(-1) << ','
          << controller->profile_fps().value_or(-1);
    }
    out << ",R" << processor.reconfigurations - reconfigurations << processor.calls;
  }
  controller.reset();
  return out.str();
}

// Builds 80 traces from a fixed seed and sends all of them to the model in one run. It then
// compares each C++ transcript with the model's line, token by token.
TEST(SimulcastVideoQualityControllerReferenceTest, MatchesTheIndependentModelOnSeededTraces) {
  constexpr int kTraces = 80;
  std::mt19937 random(20261215);
  std::vector<Trace> traces;
  std::ostringstream input;
  for (int t = 0; t < kTraces; ++t) {
    traces.push_back(MakeTrace(&random));
    const Trace& trace = traces.back();
    // Each input line holds the five settings, then ';'-separated events: kind and dt, plus a for
    // 'b' and 'l', or a to d for 'f'.
    input << trace.mode << ' ' << trace.clarity << ' ' << trace.interval_ms << ' '
          << trace.clarity_min_fps << ' ' << trace.top_temporal_layers;
    for (const Event& e : trace.events) {
      input << ';' << e.kind << ' ' << e.dt_ms;
      if (e.kind == 'b' || e.kind == 'l') input << ' ' << e.a;
      if (e.kind == 'f') input << ' ' << e.a << ' ' << e.b << ' ' << e.c << ' ' << e.d;
    }
    input << '\n';
  }
  const test::CommandResult result = test::RunPythonScript(
      "import runpy, sys\nsys.argv = ['model', sys.argv[1]]\n"
      "runpy.run_path('" NORVANE_VQC_MODEL "', run_name='__main__')\n",
      input.str());
  // A model that fails prints its output as the failure message.
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  int layer_changes = 0;
  int rate_changes = 0;
  for (int t = 0; t < kTraces; ++t) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    const std::string actual = RunCpp(traces[t]);
    std::istringstream a(actual);
    std::istringstream b(expected);
    std::string ta;
    std::string tb;
    int index = 0;
    // The comparison is driven by the C++ tokens, so a model line that runs short fails at the
    // first missing token.
    while (a >> ta) {
      ASSERT_TRUE(b >> tb) << "trace " << t << " model ended at event " << index;
      ASSERT_EQ(ta, tb) << "trace " << t << " event " << index;
      // Counts bitrate events that asked the encoder for exactly one reconfiguration, which this
      // test treats as layer changes.
      if (ta[0] == 'B' && ta.find(",R1") != std::string::npos) ++layer_changes;
      if (ta.find(",I") != std::string::npos) ++rate_changes;
      ++index;
    }
  }
  // The traces exercise the decisions, not only the steady state.
  RecordProperty("layer_changes", layer_changes);
  RecordProperty("rate_changes", rate_changes);
  // Over 80 traces this requires more than 240 layer changes and more than 40 events with
  // input-rate calls.
  EXPECT_GT(layer_changes, kTraces * 3);
  EXPECT_GT(rate_changes, kTraces / 2);
}

}  // namespace
}  // namespace vrtc
