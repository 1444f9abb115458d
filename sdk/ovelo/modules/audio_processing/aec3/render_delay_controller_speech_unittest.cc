// The engine's delay estimation on speech made outside it: the far-end
// espeak-ng talker of the spoken fixture kit as render and, delayed by sox
// (silence padded in front), as capture; for the drift check the render is
// resampled by sox to run 100 ppm fast. Render and capture blocks alternate,
// as in a call.
#include <algorithm>
#include <string>
#include <vector>

#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"
#include "modules/audio_processing/aec3/render_delay_controller.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kRate = 16000;

class RenderDelayControllerSpeechTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kit_ = new ::test::SpokenFixtureKit(
        "ovelo_aec3_delay_speech", ::test::SpokenFixtureKit::Contents::kWithoutNoisyTalkers);
    // The far-end talker six times in a row: about 29 s of render.
    std::string files;
    for (int i = 0; i < 6; ++i) files += ::test::ShellQuoted(Path("far_16000.wav")) + " ";
    kit_->Run("sox -R -D " + files + ::test::ShellQuoted(Path("far6.wav")));
  }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    if (!kit_->missing_tool().empty()) {
      NORVANE_SKIP_WITHOUT_TOOL("tool missing: " << kit_->missing_tool());
    }
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }

  static std::string Path(const std::string& name) { return kit_->Path(name); }

  // `far6.wav` through a sox effect chain.
  static std::vector<int16_t> SoxCapture(const std::string& effects, const std::string& name) {
    const ::test::CommandResult r =
        ::test::RunCommand("sox -R -D " + ::test::ShellQuoted(Path("far6.wav")) + " " +
                           ::test::ShellQuoted(Path(name)) + " " + effects + " 2>&1");
    EXPECT_EQ(r.exit_status, 0) << r.output;
    return ::test::ReadWavSamples(Path(name));
  }

  static ::test::SpokenFixtureKit* kit_;
};

::test::SpokenFixtureKit* RenderDelayControllerSpeechTest::kit_ = nullptr;

// Runs `blocks` render/capture block pairs; returns the last estimate and
// whether clock drift was reported.
struct DelayRun {
  absl::optional<EchoDelayEstimate> estimate;
  size_t buffer_delay = 0;
  bool drift = false;
};

DelayRun RunDelayEstimation(const EchoCanceller3Config& config, const std::vector<int16_t>& render,
                            const std::vector<int16_t>& capture, int blocks,
                            bool stop_at_drift = false) {
  auto buffer = RenderDelayBuffer::Create(config, kRate, 1);
  auto controller = RenderDelayController::Create(config, kRate, 1);
  Aec3Block render_block = MakeAec3Block(1, 1);
  Aec3Block capture_block = MakeAec3Block(1, 1);
  DelayRun run;
  for (int b = 0; b < blocks; ++b) {
    for (size_t i = 0; i < kBlockSize; ++i) {
      const size_t n = static_cast<size_t>(b) * kBlockSize + i;
      render_block[0][0][i] = n < render.size() ? render[n] : 0.f;
      capture_block[0][0][i] = n < capture.size() ? 0.5f * capture[n] : 0.f;
    }
    buffer->InsertRender(render_block);
    buffer->PrepareCaptureProcessing();
    run.estimate = controller->EstimateBufferDelay(buffer->DownsampledRender(),
                                                   buffer->CurrentDelay(), capture_block);
    if (run.estimate) buffer->AlignToDelay(run.estimate->delay);
    run.drift = run.drift || controller->ClockDriftDetected();
    if (stop_at_drift && run.drift) break;
  }
  run.buffer_delay = buffer->CurrentDelay();
  return run;
}

// Echo delays from 0 to 600 ms (sox pads the capture with silence): the
// estimate, in blocks, is the delay less the decimated ring's block of
// latency and the half-block headroom (never below 0), within a block, one
// second after the talker starts, with and without pre-echo detection.
// 600 ms lies beyond the five default filters' reach (about 515 ms) and takes
// a sixth.
TEST_F(RenderDelayControllerSpeechTest, SoxPaddedDelaysAreFoundWithinABlockAfterASecond) {
  const std::vector<int16_t> render = ::test::ReadWavSamples(Path("far6.wav"));
  ASSERT_GT(render.size(), static_cast<size_t>(20 * kRate));
  EchoCanceller3Config six_filters;
  six_filters.delay.num_filters = 6;
  struct Case {
    int delay_ms;
    bool six;
  };
  for (const Case& c : {Case{0, false}, Case{12, false}, Case{40, false}, Case{100, false},
                        Case{250, false}, Case{400, false}, Case{500, false}, Case{600, true}}) {
    const std::string name = "delay" + std::to_string(c.delay_ms) + ".wav";
    const std::vector<int16_t> capture =
        SoxCapture("pad " + std::to_string(c.delay_ms / 1000.0), name);
    ASSERT_EQ(capture.size(), render.size() + static_cast<size_t>(c.delay_ms * kRate / 1000))
        << c.delay_ms;
    // The talker starts speaking within the file's first half second.
    const int blocks = (c.delay_ms + 500 + 1000) * kRate / 1000 / static_cast<int>(kBlockSize);
    EchoCanceller3Config config = c.six ? six_filters : EchoCanceller3Config();
    const DelayRun run = RunDelayEstimation(config, render, capture, blocks);
    config.delay.detect_pre_echo = false;
    const DelayRun plain = RunDelayEstimation(config, render, capture, blocks);
    const double expected = std::max(0.0, (c.delay_ms * 16.0 - 32.0) / 64.0 - 1.0);
    ASSERT_TRUE(run.estimate.has_value()) << c.delay_ms;
    ASSERT_TRUE(plain.estimate.has_value()) << c.delay_ms;
    EXPECT_NEAR(static_cast<double>(plain.estimate->delay), expected, 1.0) << c.delay_ms;
    EXPECT_NEAR(static_cast<double>(plain.buffer_delay), expected, 1.0) << c.delay_ms;
    // Pre-echo detection reports the earliest tap from which the error stays
    // low; speech predicts itself a few ms ahead, so at the shortest delays
    // that tap may lie a block or two before the echo (never after it).
    EXPECT_LE(run.estimate->delay, plain.estimate->delay) << c.delay_ms;
    if (c.delay_ms >= 40) {
      EXPECT_NEAR(static_cast<double>(run.estimate->delay), expected, 1.0) << c.delay_ms;
      EXPECT_NEAR(static_cast<double>(run.buffer_delay), expected, 1.0) << c.delay_ms;
    }
    EXPECT_FALSE(run.drift || plain.drift) << c.delay_ms;
  }
}

// Render resampled by sox to run 100 ppm fast against the capture (the far
// talker delayed by 100 ms): the drift detector reports it; the render as it
// is keeps it quiet.
TEST_F(RenderDelayControllerSpeechTest, SoxResampledRenderOfAHundredPpmRaisesDrift) {
  const std::vector<int16_t> render = ::test::ReadWavSamples(Path("far6.wav"));
  const std::vector<int16_t> capture = SoxCapture("pad 0.1", "capture.wav");
  // speed 1.0001 plays the file 100 ppm fast; the rate effect brings it back
  // to 16 kHz samples.
  const std::vector<int16_t> fast_render = SoxCapture("speed 1.0001 rate -v 16000", "fast.wav");
  ASSERT_FALSE(fast_render.empty());
  const int blocks = static_cast<int>(render.size() / kBlockSize);
  EXPECT_FALSE(RunDelayEstimation(EchoCanceller3Config(), render, capture, blocks).drift);
  EXPECT_TRUE(
      RunDelayEstimation(EchoCanceller3Config(), fast_render, capture, blocks, true).drift);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
