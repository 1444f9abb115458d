// The block processor: when processing starts, what the echo remover is told
// about the echo path, the external delay path, the metrics and the
// buffering histograms. Its parts are recording doubles except where the
// real render delay buffer and delay controller are the point.
#include "modules/audio_processing/aec3/block_processor.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/block_processor_test_doubles.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

using ovelo_aec3_test::RecordingEchoRemover;
using ovelo_aec3_test::ScriptedDelayController;
using ovelo_aec3_test::SpyRenderDelayBuffer;

using DelayAdjustment = EchoPathChange::DelayAdjustment;

// Keeps shared handles to the doubles' records, so the test can still read what each part saw
// after ownership of the parts moves into the processor.
struct ProcessorUnderTest {
  std::unique_ptr<BlockProcessor> processor;
  std::shared_ptr<SpyRenderDelayBuffer::Record> buffer;
  std::shared_ptr<ScriptedDelayController::Record> controller;  // null when external
  std::shared_ptr<RecordingEchoRemover::Record> remover;
};

// Builds the processor from recording doubles at 16 kHz with one render channel. The controller is
// left null exactly when the config selects the external delay estimator, as the Create overload
// requires.
ProcessorUnderTest MakeProcessorUnderTest(const EchoCanceller3Config& config) {
  auto buffer = std::make_unique<SpyRenderDelayBuffer>(config, 16000, 1);
  auto remover = std::make_unique<RecordingEchoRemover>();
  ProcessorUnderTest under_test;
  under_test.buffer = buffer->record();
  under_test.remover = remover->record();
  std::unique_ptr<ScriptedDelayController> controller;
  if (!config.delay.use_external_delay_estimator) {
    controller = std::make_unique<ScriptedDelayController>();
    under_test.controller = controller->record();
  }
  under_test.processor = BlockProcessor::Create(config, 16000, std::move(buffer),
                                                std::move(controller), std::move(remover));
  return under_test;
}

// One band and one channel, with every sample set to value.
Aec3Block ConstantBlock(float value) {
  Aec3Block block = MakeAec3Block(1, 1);
  block[0][0].fill(value);
  return block;
}

// Substring search over every captured log entry, so a match may sit anywhere inside a longer
// message.
bool LogContains(const platform::ScopedAndroidLogCapture& capture, const std::string& text) {
  for (const auto& entry : capture.entries()) {
    if (entry.text.find(text) != std::string::npos)
      return true;
  }
  return false;
}

// Lowers the log threshold to info for the test's scope and restores the previous threshold
// afterwards, so the log-text checks see info messages without changing logging for later tests.
class ScopedInfoLogging {
 public:
  ScopedInfoLogging() : threshold_(rtc::ovelo::GetLogSeverityThreshold()) {
    rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO);
  }
  ~ScopedInfoLogging() { rtc::ovelo::SetLogSeverityThreshold(threshold_); }

 private:
  const int32_t threshold_;
};

TEST(OveloBlockProcessorTest, CaptureBeforeRenderPassesUnchangedButIsCounted) {
  ScopedInfoLogging logging;
  platform::ScopedAndroidLogCapture log;
  ProcessorUnderTest t = MakeProcessorUnderTest(EchoCanceller3Config());
  for (int i = 0; i < 3; ++i) {
    Aec3Block capture = ConstantBlock(100.f);
    t.processor->ProcessCaptureBlock(false, false, nullptr, &capture);
    EXPECT_EQ(capture[0][0][17], 100.f);
  }
  // Each of the three early capture blocks counts as one skip, and no part has been reset or run
  // yet.
  EXPECT_EQ(t.buffer->skips, 3);
  EXPECT_EQ(t.buffer->resets, 0);
  EXPECT_TRUE(t.controller->resets.empty());
  EXPECT_TRUE(t.remover->calls.empty());

  // The first render block overruns; the next capture block is block 4 and
  // starts processing: one reset of each part, then the overrun's.
  t.buffer->insert_event = RenderBufferEvent::kOverrun;
  t.processor->InsertRenderBlock(ConstantBlock(1.f));
  t.buffer->insert_event = absl::nullopt;
  EXPECT_EQ(t.controller->render_calls, 1);
  Aec3Block capture = ConstantBlock(100.f);
  t.processor->ProcessCaptureBlock(false, false, nullptr, &capture);
  // 100 becoming 50 shows that this block went through the remover double.
  EXPECT_EQ(capture[0][0][17], 50.f);
  EXPECT_EQ(t.buffer->resets, 1);
  EXPECT_EQ(t.controller->resets, (std::vector<bool>{true, true}));
  ASSERT_EQ(t.remover->calls.size(), 1u);
  // The overrun reaches the remover as a flushed buffer rather than as a new delay.
  EXPECT_EQ(t.remover->calls[0].change.delay_change, DelayAdjustment::kBufferFlushed);
  EXPECT_TRUE(LogContains(log, "Reset due to render buffer overrun at block  4"));

  // Forgotten after one block; no second start-up reset. (Render keeps
  // pace with capture here, so the real buffer reports no underrun.)
  for (int i = 0; i < 3; ++i) {
    t.processor->InsertRenderBlock(ConstantBlock(1.f));
    t.processor->ProcessCaptureBlock(false, false, nullptr, &capture);
  }
  EXPECT_EQ(t.buffer->resets, 1);
  EXPECT_EQ(t.controller->resets.size(), 2u);
  EXPECT_EQ(t.remover->calls.back().change.delay_change, DelayAdjustment::kNoChange);
}

// Checks three sources of an echo path change in turn: the caller's gain flag, a new delay
// estimate with clock drift, and an underrun at render preparation.
TEST(OveloBlockProcessorTest, EchoPathChangeFromGainDelayDriftAndUnderrun) {
  ScopedInfoLogging logging;
  platform::ScopedAndroidLogCapture log;
  ProcessorUnderTest t = MakeProcessorUnderTest(EchoCanceller3Config());
  t.processor->InsertRenderBlock(ConstantBlock(1.f));
  Aec3Block capture = ConstantBlock(10.f);
  Aec3Block linear_output = MakeAec3Block(1, 1);

  // No estimate: nothing changes but the gain flag passes through.
  t.processor->ProcessCaptureBlock(/*echo_path_gain_change=*/true, /*saturation=*/true,
                                   &linear_output, &capture);
  ASSERT_EQ(t.remover->calls.size(), 1u);
  EXPECT_TRUE(t.remover->calls[0].change.gain_change);
  EXPECT_TRUE(t.remover->calls[0].saturation);
  EXPECT_TRUE(t.remover->calls[0].linear_output_given);
  EXPECT_FALSE(t.remover->calls[0].delay);
  EXPECT_EQ(t.remover->calls[0].change.delay_change, DelayAdjustment::kNoChange);
  // One processed block has led to one clock-drift query.
  EXPECT_EQ(t.controller->drift_queries, 1);

  // A new delay is applied once; the estimate is handed on every block.
  t.controller->estimate = EchoDelayEstimate(EchoDelayEstimate::Quality::kRefined, 7);
  t.controller->clock_drift = true;
  for (int i = 0; i < 2; ++i) {
    t.processor->InsertRenderBlock(ConstantBlock(1.f));
    t.processor->ProcessCaptureBlock(false, false, nullptr, &capture);
  }
  ASSERT_EQ(t.remover->calls.size(), 3u);
  // The first block with the estimate 7 reports a new delay together with the drift flag; the gain
  // flag from the previous call is not carried over.
  EXPECT_EQ(t.remover->calls[1].change.delay_change, DelayAdjustment::kNewDelay);
  EXPECT_TRUE(t.remover->calls[1].change.clock_drift);
  EXPECT_FALSE(t.remover->calls[1].change.gain_change);
  EXPECT_EQ(t.remover->calls[2].change.delay_change, DelayAdjustment::kNoChange);
  ASSERT_TRUE(t.remover->calls[2].delay);
  EXPECT_EQ(t.remover->calls[2].delay->delay, 7u);
  // Capture calls are counted from 1, so block 2 is the second call, the first one with the
  // estimate.
  EXPECT_TRUE(LogContains(log, "Delay changed to 7 at block 2"));

  // An underrun at preparation resets the controller keeping its confidence.
  t.buffer->prepare_event = RenderBufferEvent::kUnderrun;
  t.processor->InsertRenderBlock(ConstantBlock(1.f));
  t.processor->ProcessCaptureBlock(false, false, nullptr, &capture);
  // The earlier true comes from the start-up reset; the underrun adds a reset with false.
  EXPECT_EQ(t.controller->resets, (std::vector<bool>{true, false}));
}

// With the external estimator there is no controller, and capture blocks pass through untouched
// until a delay is reported.
TEST(OveloBlockProcessorTest, ExternalDelayWaitsForAReport) {
  EchoCanceller3Config config;
  config.delay.use_external_delay_estimator = true;
  ProcessorUnderTest t = MakeProcessorUnderTest(config);
  t.processor->InsertRenderBlock(ConstantBlock(1.f));
  Aec3Block capture = ConstantBlock(100.f);
  for (int i = 0; i < 5; ++i) {
    t.processor->ProcessCaptureBlock(false, false, nullptr, &capture);
    EXPECT_EQ(capture[0][0][0], 100.f);
  }
  EXPECT_TRUE(t.remover->calls.empty());
  t.processor->ReportAudioBufferDelay(40);
  // The reported 40 ms reaches the render delay buffer as given.
  EXPECT_EQ(t.buffer->reported_delay_ms, 40);
  t.processor->ProcessCaptureBlock(false, false, nullptr, &capture);
  ASSERT_EQ(t.remover->calls.size(), 1u);
  // Without a controller no delay estimate reaches the remover, even once processing has started.
  EXPECT_FALSE(t.remover->calls[0].delay);
  EXPECT_EQ(capture[0][0][0], 50.f);
}

TEST(OveloBlockProcessorTest, MetricsAndForwardedFlags) {
  ProcessorUnderTest t = MakeProcessorUnderTest(EchoCanceller3Config());
  t.buffer->current_delay = 5;
  EchoMetrics metrics;
  t.processor->ReportMetrics(&metrics);
  // 5 blocks of 64 samples at 16 kHz take 4 ms each, giving 20 ms.
  EXPECT_EQ(metrics.delay_ms, 20);
  EXPECT_EQ(metrics.erl_db, 12.5);
  EXPECT_EQ(metrics.erle_db, 7.25);
  t.processor->SetEchoLeakageDetected(true);
  t.processor->SetCaptureOutputUsed(false);
  // Both flags are forwarded to the echo remover as given.
  EXPECT_EQ(t.remover->leakage, true);
  EXPECT_EQ(t.remover->output_used, false);
}

// Returns the count in one category of a five-category enumeration histogram; tests compare it
// before and after, so samples from earlier tests do not matter.
int BufferingHistogramCount(const char* name, int category) {
  return metrics::HistogramFactoryGetEnumeration(name, 5)->Samples()[category];
}

// 700 of the 1300 render insertions report an event, which is more than half. So the overrun
// histogram gains one sample in category 4, and only when the 2500th capture block completes.
TEST(OveloBlockProcessorTest, BufferingHistogramsEvery2500CaptureBlocks) {
  metrics::EnableForTesting();
  const char* kOverruns = "VRTC.Audio.EchoCanceller.RenderOverruns";
  const char* kUnderruns = "VRTC.Audio.EchoCanceller.RenderUnderruns";
  const int overruns_4 = BufferingHistogramCount(kOverruns, 4);
  const int underruns_0 = BufferingHistogramCount(kUnderruns, 0);
  ProcessorUnderTest t = MakeProcessorUnderTest(EchoCanceller3Config());
  // Every preparation reports an underrun: it still counts as category 0.
  t.buffer->prepare_event = RenderBufferEvent::kUnderrun;
  Aec3Block capture = ConstantBlock(1.f);
  for (int i = 0; i < 2500; ++i) {
    if (i < 1300) {
      t.buffer->insert_event = i < 700 ? RenderBufferEvent::kUnderrun : RenderBufferEvent::kNone;
      t.processor->InsertRenderBlock(ConstantBlock(1.f));
    }
    t.processor->ProcessCaptureBlock(false, false, nullptr, &capture);
    // After 2499 capture blocks nothing has been reported yet.
    if (i == 2498) {
      EXPECT_EQ(BufferingHistogramCount(kOverruns, 4), overruns_4);
    }
  }
  EXPECT_EQ(BufferingHistogramCount(kOverruns, 4), overruns_4 + 1);
  // Preparation underruns on every block still leave the underrun histogram in category 0.
  EXPECT_EQ(BufferingHistogramCount(kUnderruns, 0), underruns_0 + 1);
}

TEST(OveloBlockProcessorTest, BufferingCategories) {
  metrics::EnableForTesting();
  struct Case {
    int render_blocks;
    int events;
    int category;
  };
  // Category by the share of render blocks with an event: none is 0, 1 to 10 of 2500 is 1, and 11
  // to 100 is 2. Above that, up to half is 3 (101 of 202 is exactly half), and more than half is 4
  // (101 of 200, 1501 of 3000).
  const Case cases[] = {{2500, 0, 0},   {2500, 1, 1},    {2500, 10, 1}, {2500, 11, 2},
                        {2500, 100, 2}, {2500, 101, 3},  {202, 101, 3}, {200, 101, 4},
                        {3000, 1500, 3}, {3000, 1501, 4}};
  const char* kOverruns = "VRTC.Audio.EchoCanceller.RenderOverruns";
  for (const Case& c : cases) {
    const int before = BufferingHistogramCount(kOverruns, c.category);
    // A fresh metrics object per case, so each case reports only its own window.
    BlockProcessingMetrics metrics;
    for (int i = 0; i < c.render_blocks; ++i)
      metrics.OnRenderBlock(i < c.events);
    // The 2500th capture block closes the window and triggers the report.
    for (int i = 0; i < 2500; ++i)
      metrics.OnCaptureBlock(false);
    EXPECT_EQ(BufferingHistogramCount(kOverruns, c.category), before + 1)
        << c.render_blocks << " " << c.events;
  }
}

// The real render delay buffer and delay controller behind the processor
// find the delay of an echo that is the render signal 40 ms later.
TEST(OveloBlockProcessorTest, RealPartsFindTheEchoDelay) {
  const EchoCanceller3Config config;
  auto remover = std::make_unique<RecordingEchoRemover>();
  std::shared_ptr<RecordingEchoRemover::Record> removed = remover->record();
  std::unique_ptr<BlockProcessor> processor = BlockProcessor::Create(
      config, 16000, RenderDelayBuffer::Create(config, 16000, 1),
      RenderDelayController::Create(config, 16000, 1), std::move(remover));
  constexpr size_t kDelaySamples = 640;  // 40 ms at 16 kHz, 10 blocks
  // The fixed seed keeps the run reproducible.
  std::mt19937 generator(11);
  std::normal_distribution<float> noise(0.f, 3000.f);
  // Starts with 704 zeros, so the first ten capture blocks are silent and the start index below
  // never underflows.
  std::vector<float> render_history(kDelaySamples + kBlockSize, 0.f);
  // 750 blocks of 4 ms give the estimator three seconds of signal.
  for (int block = 0; block < 750; ++block) {
    Aec3Block render = MakeAec3Block(1, 1);
    for (float& sample : render[0][0])
      sample = noise(generator);
    render_history.insert(render_history.end(), render[0][0].begin(), render[0][0].end());
    Aec3Block capture = MakeAec3Block(1, 1);
    // After block b is appended the history holds 704 + 64(b+1) samples. So start = 64(b+1) = 704
    // + 64(b-10), and the capture block is half of render block b-10, ten blocks or 40 ms earlier.
    const size_t start = render_history.size() - kBlockSize - kDelaySamples;
    for (size_t k = 0; k < kBlockSize; ++k)
      capture[0][0][k] = 0.5f * render_history[start + k];
    processor->InsertRenderBlock(render);
    processor->ProcessCaptureBlock(false, false, nullptr, &capture);
  }
  EchoMetrics metrics;
  processor->ReportMetrics(&metrics);
  // By the last block the remover must have been handed a delay estimate.
  ASSERT_TRUE(removed->calls.back().delay);
  // The applied delay leaves the configured headroom ahead of the echo.
  EXPECT_NEAR(metrics.delay_ms, 40, 8);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
