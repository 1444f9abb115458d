// The echo canceller's analysis core on spoken fixtures: the kit's far-end
// talker, delayed by sox (pad) or sent through a known impulse response
// (sox fir), as the render and capture of the delay search, the subtractor
// and the ERL tracker.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "common_audio/test/spoken_fixture_kit.h"
#include "common_audio/wav_file.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/erl_tracker.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"
#include "modules/audio_processing/aec3/render_delay_controller.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

std::vector<float> ReadWav(const std::string& path) {
  const std::vector<int16_t> samples = test::ReadWavSamples(path);
  return std::vector<float>(samples.begin(), samples.end());
}

class Aec3FixtureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kit_ = new test::SpokenFixtureKit(
        "aec3_fixtures", test::SpokenFixtureKit::Contents::kWithoutNoisyTalkers);
    // The far-end talker twice in a row: about 9.7 s of render.
    kit_->Run("sox -R -D " + test::ShellQuoted(Path("far_16000.wav")) + " " +
              test::ShellQuoted(Path("far_16000.wav")) + " " +
              test::ShellQuoted(Path("far2.wav")));
  }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }

  void SetUp() override {
    if (!kit_->missing_tool().empty()) TOOL_MISSING_SKIP_OR_FAIL(kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }

  static std::string Path(const std::string& name) { return kit_->Path(name); }

  // `far2.wav` through a sox effect chain into `name`.
  static void MakeCapture(const std::string& effects, const std::string& name) {
    const test::CommandResult r =
        test::RunCommand("sox -R -D " + test::ShellQuoted(Path("far2.wav")) + " " +
                         test::ShellQuoted(Path(name)) + " " + effects + " 2>&1");
    ASSERT_EQ(0, r.exit_status) << r.output;
  }

  static test::SpokenFixtureKit* kit_;
};

test::SpokenFixtureKit* Aec3FixtureTest::kit_ = nullptr;

// The block processor's use of the render delay buffer and the delay
// controller, without the echo remover.
class DelayPipeline {
 public:
  explicit DelayPipeline(const Aec3Settings& settings)
      : buffer_(RenderDelayBuffer::Create(settings, 16000, 1)),
        controller_(RenderDelayController::Create(settings, 16000)),
        render_(MakeAec3Block(1, 1)) {}

  // Returns whether the alignment changed.
  bool Process(const float* render, const float* capture,
               std::vector<std::array<float, kBlockSize>>* capture_band0) {
    std::copy(render, render + kBlockSize, render_[0][0].begin());
    if (buffer_->InsertRenderBlock(render_) == RenderBufferEvent::kOverrun)
      overrun_ = true;
    capture_band0->resize(1);
    std::copy(capture, capture + kBlockSize, (*capture_band0)[0].begin());
    bool changed = false;
    if (!started_) {
      started_ = true;
      buffer_->ResetAlignment();
      controller_->ResetEstimation(true);
    }
    if (overrun_) {
      controller_->ResetEstimation(true);
      overrun_ = false;
      changed = true;
    }
    if (buffer_->PrepareCaptureProcessing() == RenderBufferEvent::kUnderrun)
      controller_->ResetEstimation(false);
    estimate_ = controller_->EstimateDelay(buffer_->DownsampledHistory(),
                                           buffer_->CurrentDelayBlocks(), *capture_band0);
    if (estimate_ && buffer_->ApplyEstimatedDelay(estimate_->delay))
      changed = true;
    return changed;
  }

  const absl::optional<EchoDelayEstimate>& estimate() const { return estimate_; }
  const RenderHistoryView& history() const { return buffer_->RenderHistory(); }

 private:
  std::unique_ptr<RenderDelayBuffer> buffer_;
  std::unique_ptr<RenderDelayController> controller_;
  Aec3Block render_;
  absl::optional<EchoDelayEstimate> estimate_;
  bool started_ = false;
  bool overrun_ = false;
};

TEST_F(Aec3FixtureTest, PureDelaysAreFoundWithinOneBlock) {
  const std::vector<float> render = ReadWav(Path("far2.wav"));
  for (const int delay_ms : {2, 20, 50, 100, 250, 500, 750, 900}) {
    SCOPED_TRACE(delay_ms);
    const std::string name = "delayed_" + std::to_string(delay_ms) + ".wav";
    MakeCapture("pad " + std::to_string(delay_ms * 16) + "s", name);
    const std::vector<float> capture = ReadWav(Path(name));
    ASSERT_GE(capture.size(), render.size());
    DelayPipeline pipeline{Aec3Settings()};
    std::vector<std::array<float, kBlockSize>> y;
    for (size_t i = 0; i + kBlockSize <= render.size(); i += kBlockSize)
      pipeline.Process(&render[i], &capture[i], &y);
    // Blocks of 64 samples less the 32-sample headroom.
    const int truth = std::max(delay_ms * 16 - 32, 0) / 64;
    ASSERT_TRUE(pipeline.estimate());
    EXPECT_EQ(EchoDelayEstimate::Quality::kRefined, pipeline.estimate()->quality);
    EXPECT_NEAR(truth, static_cast<int>(pipeline.estimate()->delay), 1);
    std::printf("pure delay %d ms: %zu blocks (truth %d)\n", delay_ms,
                pipeline.estimate()->delay, truth);
  }
}

TEST_F(Aec3FixtureTest, LinearEchoPathIsRemovedAndItsErlEstimated) {
  // 40 ms of bulk delay, a direct tap and an exponentially decaying tail of
  // random sign (4 ms time constant, 30 ms long), scaled to an ERL of 10 dB.
  // The direct path carries three quarters of the echo power, as with a
  // handset's speaker next to its microphone.
  constexpr int kBulkDelay = 640;
  std::vector<double> taps(480);
  std::mt19937 rng(17);
  for (size_t n = 0; n < taps.size(); ++n)
    taps[n] = (n == 0 ? 1.0 : 0.1 * ((rng() & 1) ? 1 : -1)) * std::exp(-double(n) / 64.0);
  double energy = 0.0;
  for (double t : taps)
    energy += t * t;
  for (double& t : taps)
    t *= std::sqrt(0.1 / energy);
  {
    // sox's fir centres its taps: len - 1 leading zeros make it causal.
    std::ofstream file(Path("ir_taps.txt"));
    file.precision(10);
    for (size_t n = 0; n + 1 < taps.size(); ++n)
      file << "0\n";
    for (double t : taps)
      file << t << "\n";
  }
  MakeCapture("fir " + test::ShellQuoted(Path("ir_taps.txt")) + " pad " +
                  std::to_string(kBulkDelay) + "s",
              "echo_ir.wav");
  const std::vector<float> render = ReadWav(Path("far2.wav"));
  const std::vector<float> capture = ReadWav(Path("echo_ir.wav"));
  ASSERT_GE(capture.size(), render.size());

  const Aec3Settings settings;
  DelayPipeline pipeline(settings);
  EchoSubtractor subtractor(settings, 1, 1, DetectAec3Optimization());
  NarrowBandDetector detector(settings);
  ErlTracker erl(500);
  BlockFft fft;
  std::vector<SubtractorResult> results;
  std::vector<std::array<float, kBlockSize>> y;
  std::array<float, kBlockSize> y_old{};
  double e2_sum = 0.0, y2_sum = 0.0;
  const size_t two_seconds = 2 * 16000 / kBlockSize;
  size_t block = 0;
  for (size_t i = 0; i + kBlockSize <= render.size(); i += kBlockSize, ++block) {
    if (pipeline.Process(&render[i], &capture[i], &y)) {
      subtractor.HandleEchoPathChange(
          EchoPathChange(false, EchoPathChange::DelayAdjustment::kNewDelay, false));
    }
    const std::vector<float>& h = subtractor.FilterImpulseResponses()[0];
    const size_t peak = std::max_element(h.begin(), h.end(), [](float a, float b) {
                          return std::fabs(a) < std::fabs(b);
                        }) - h.begin();
    const size_t delay_partitions = peak / kBlockSize;
    detector.Update(pipeline.history(), delay_partitions);
    subtractor.Process(pipeline.history(), y, detector, false, &results);
    if (block == two_seconds)
      subtractor.ExitInitialState();
    if (block >= two_seconds) {
      e2_sum += results[0].e2_refined;
      y2_sum += results[0].y2;
    }
    // ERL from aligned render and capture spectra of the same kind (padded,
    // unwindowed transforms).
    ComplexSpectrum Y;
    fft.PaddedFft(y[0], y_old, BlockFft::Window::kRectangular, &Y);
    y_old = y[0];
    std::array<float, kFftLengthBy2Plus1> Y2;
    Y.Spectrum(absl::MakeSpan(Y2));
    const bool converged = block >= two_seconds && results[0].e2_refined < 0.1f * results[0].y2;
    erl.Update(converged, pipeline.history().Spectrum(static_cast<int>(delay_partitions))[0], Y2);
  }
  ASSERT_TRUE(pipeline.estimate());
  // 640 samples less the headroom: 9 blocks.
  EXPECT_EQ(9u, pipeline.estimate()->delay);
  const double erle_db = 10 * std::log10(e2_sum / y2_sum);
  const double erl_db = 10 * std::log10(erl.ErlTimeDomain());
  std::printf("linear echo path: e2/y2 after 2 s %.1f dB, ERL estimate %.1f dB (true -10.0 dB)\n",
              erle_db, erl_db);
  EXPECT_LT(erle_db, -20.0);
  // The tracker follows the lowest block ratios, those of onsets before the
  // tail has built up: it settles near the direct path's loss (-11.2 dB
  // here) or somewhat below, never above the whole path's.
  EXPECT_LE(erl_db, -10.0 + 0.5);
  EXPECT_GE(erl_db, -10.0 - 3.5);
}

}  // namespace
}  // namespace vrtc
