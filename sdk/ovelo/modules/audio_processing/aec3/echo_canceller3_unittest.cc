// The echo canceller's top level: the render queue, blocking of both
// directions, saturation, render channel handling with the stereo detector,
// the fixed capture delay, the linear output, construction from field
// trials, and the processing module running it through the engine's factory.
// Most tests give the canceller a recording block processor; the module
// test runs the real one.
#include "modules/audio_processing/aec3/echo_canceller3.h"

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "sdk/ovelo/engine/modules/audio_processing/echo_canceller3_factory.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// Samples per band in each 10 ms frame. 160 samples make 2.5 blocks of 64, so frames and blocks do
// not line up: two frames make five blocks.
constexpr size_t kFrame = 160;

// What the canceller handed to its block processors, across rebuilds.
struct BlockProcessorLog {
  // One build of a block processor, with the record and channel counts it was given. A second
  // entry means the canceller rebuilt its processor.
  struct Creation {
    EchoCanceller3Config config;
    size_t render_channels;
    size_t capture_channels;
  };
  std::vector<Creation> creations;
  std::vector<Aec3Block> render_blocks;
  std::vector<Aec3Block> capture_blocks;
  // One entry per capture block, in the same order as capture_blocks and saturations.
  std::vector<bool> gain_changes;
  std::vector<bool> saturations;
  // Whether the capture block came with a linear-output block to fill.
  std::vector<bool> linear_output_given;
  // -1 until the canceller forwards a delay report.
  int reported_delay_ms = -1;
  // Empty until SetCaptureOutputUsed reaches the processor.
  absl::optional<bool> output_used;
};

// Leaves the capture as it is and writes half of its lowest band as the
// linear output.
class RecordingBlockProcessor : public BlockProcessor {
 public:
  // The log is shared, so every processor built across rebuilds writes to the same record.
  explicit RecordingBlockProcessor(std::shared_ptr<BlockProcessorLog> log) : log_(std::move(log)) {}
  // The fixed 44 lets a test see that GetEchoMetrics forwards to the processor.
  void ReportMetrics(EchoMetrics* metrics) const override { metrics->delay_ms = 44; }
  void ReportAudioBufferDelay(int delay_ms) override { log_->reported_delay_ms = delay_ms; }
  void ProcessCaptureBlock(bool echo_path_gain_change, bool capture_signal_saturation,
                           Aec3Block* linear_output, Aec3Block* capture) override {
    // The capture is copied before anything else; since it is never modified, the copy is what the
    // canceller delivered.
    log_->capture_blocks.push_back(*capture);
    log_->gain_changes.push_back(echo_path_gain_change);
    log_->saturations.push_back(capture_signal_saturation);
    log_->linear_output_given.push_back(linear_output != nullptr);
    // The factor 0.5 lets a test tell the linear output from the capture. Only band 0 is written.
    if (linear_output) {
      for (size_t ch = 0; ch < (*linear_output)[0].size(); ++ch) {
        for (size_t k = 0; k < kBlockSize; ++k)
          (*linear_output)[0][ch][k] = 0.5f * (*capture)[0][ch][k];
      }
    }
  }
  void InsertRenderBlock(const Aec3Block& render) override { log_->render_blocks.push_back(render); }
  void SetEchoLeakageDetected(bool) override {}
  void SetCaptureOutputUsed(bool used) override { log_->output_used = used; }

 private:
  const std::shared_ptr<BlockProcessorLog> log_;
};

// Pairs a canceller with the log its processors write to.
struct CancellerUnderTest {
  std::shared_ptr<BlockProcessorLog> log = std::make_shared<BlockProcessorLog>();
  std::unique_ptr<EchoCanceller3> canceller;
};

CancellerUnderTest MakeCanceller(const EchoCanceller3Config& config,
                                 const absl::optional<EchoCanceller3Config>& multichannel,
                                 int rate, size_t render_channels, size_t capture_channels) {
  CancellerUnderTest t;
  // Captured by value in the factory, so the log stays alive as long as the canceller can build
  // processors, independent of moves of the returned struct.
  std::shared_ptr<BlockProcessorLog> log = t.log;
  t.canceller = std::make_unique<EchoCanceller3>(
      config, multichannel, rate, render_channels, capture_channels,
      [log](const EchoCanceller3Config& active, int, size_t render, size_t capture) {
        // Every call is recorded, including rebuilds after the stereo detector switches.
        log->creations.push_back({active, render, capture});
        return std::make_unique<RecordingBlockProcessor>(log);
      });
  return t;
}

// Input, processing and output share one rate and channel count. Above 16 kHz the buffer is split
// into bands; at 48 kHz that gives the three bands the band test relies on.
std::unique_ptr<AudioBuffer> MakeBuffer(int rate, size_t channels) {
  auto buffer = std::make_unique<AudioBuffer>(rate, channels, rate, channels, rate, channels);
  if (rate > 16000)
    buffer->SplitIntoBands();
  return buffer;
}

// Band b of channel ch takes value(b, ch, k) for its 160 samples.
template <typename ValueOf>
void FillBands(AudioBuffer* buffer, ValueOf value) {
  for (size_t b = 0; b < buffer->num_bands(); ++b) {
    for (size_t ch = 0; ch < buffer->num_channels(); ++ch) {
      for (size_t k = 0; k < kFrame; ++k)
        buffer->split_bands(b)[ch][k] = value(b, ch, k);
    }
  }
}

// Band 0, channel 0 of the recorded blocks, one after the other.
std::vector<float> Concatenated(const std::vector<Aec3Block>& blocks, size_t channel = 0) {
  // Each block contributes 64 samples, so 25 blocks give the 1600 samples checked in the delay
  // test.
  std::vector<float> samples;
  for (const Aec3Block& block : blocks)
    samples.insert(samples.end(), block[0][channel].begin(), block[0][channel].end());
  return samples;
}

// Checks for the text as a substring in any captured entry.
bool LogHas(const platform::ScopedAndroidLogCapture& capture, const std::string& text) {
  for (const auto& entry : capture.entries()) {
    if (entry.text.find(text) != std::string::npos)
      return true;
  }
  return false;
}

// Lowers the threshold to INFO for the scope, so the creation and warning lines are captured, and
// restores the previous threshold on destruction.
class ScopedInfoLog {
 public:
  ScopedInfoLog() : threshold_(rtc::ovelo::GetLogSeverityThreshold()) {
    rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO);
  }
  ~ScopedInfoLog() { rtc::ovelo::SetLogSeverityThreshold(threshold_); }

 private:
  const int32_t threshold_;
};

TEST(OveloEchoCanceller3Test, CreationLogAndForwardedCalls) {
  ScopedInfoLog info;
  platform::ScopedAndroidLogCapture log;
  // 48 kHz with two render channels and one capture channel, to check the creation line.
  CancellerUnderTest t = MakeCanceller(EchoCanceller3Config(), absl::nullopt, 48000, 2, 1);
  EXPECT_TRUE(LogHas(log, "AEC3 created with sample rate: 48000 Hz, num render channels: 2, "
                          "num capture channels: 1"));
  ASSERT_EQ(t.log->creations.size(), 1u);
  EXPECT_EQ(t.log->creations[0].render_channels, 1u);  // stereo not yet seen
  EXPECT_EQ(t.log->creations[0].capture_channels, 1u);
  // Both calls go straight through to the processor, as the log fields below show.
  t.canceller->ReportAudioBufferDelay(37);
  t.canceller->SetCaptureOutputUsed(false);
  EXPECT_EQ(t.log->reported_delay_ms, 37);
  EXPECT_EQ(t.log->output_used, false);
  // 44 comes from the recording processor's ReportMetrics.
  EXPECT_EQ(t.canceller->GetEchoMetrics().delay_ms, 44);
  EXPECT_TRUE(t.canceller->AltersSignal());
}

TEST(OveloEchoCanceller3Test, SaturationFromTheFullBandCaptureOnly) {
  struct Case {
    float peak;
    bool saturated;
  };
  // A magnitude of 32700 counts as saturated with either sign; 32699 does not.
  for (const Case& c : {Case{32700.f, true}, Case{-32700.f, true}, Case{32699.f, false}}) {
    CancellerUnderTest t = MakeCanceller(EchoCanceller3Config(), absl::nullopt, 16000, 1, 2);
    auto capture = MakeBuffer(16000, 2);
    FillBands(capture.get(), [](size_t, size_t, size_t) { return 0.f; });
    // The peak sits only in channel 1 at the frame's last sample, so every channel and sample of
    // the full-band capture is examined.
    capture->channels()[1][159] = c.peak;
    t.canceller->AnalyzeCaptureFrame(capture.get());
    // The first frame yields two blocks (128 of 160 samples, 32 held over). The second yields
    // three (32 + 160 = 192), so five in all.
    t.canceller->ProcessCaptureFrame(capture.get(), false);
    // Unchanged by processing without a new analysis.
    FillBands(capture.get(), [](size_t, size_t, size_t) { return 0.f; });
    // No analysis precedes this call, so the flag from the last analysis applies to its blocks
    // too, although the frame is now silent.
    t.canceller->ProcessCaptureFrame(capture.get(), false);
    ASSERT_EQ(t.log->saturations.size(), 5u);
    for (bool saturation : t.log->saturations)
      EXPECT_EQ(saturation, c.saturated) << c.peak;
  }
}

TEST(OveloEchoCanceller3Test, TheQueueHolds100FramesAndDropsThe101st) {
  CancellerUnderTest t = MakeCanceller(EchoCanceller3Config(), absl::nullopt, 16000, 1, 1);
  auto render = MakeBuffer(16000, 1);
  // Frame f is filled with f + 1, so the values 1 to 101 show which frames were kept.
  for (int frame = 0; frame < 101; ++frame) {
    FillBands(render.get(), [frame](size_t, size_t, size_t) { return frame + 1.f; });
    t.canceller->AnalyzeRenderFrame(render.get());
  }
  auto capture = MakeBuffer(16000, 1);
  // One capture frame drains the whole render queue: 100 × 160 = 16000 = 250 × 64 samples.
  t.canceller->ProcessCaptureFrame(capture.get(), false);
  // 100 frames of 160 samples are exactly 250 blocks; the last is frame 100's.
  ASSERT_EQ(t.log->render_blocks.size(), 250u);
  EXPECT_EQ(t.log->render_blocks.front()[0][0][0], 1.f);
  // The last sample of block 250 belongs to frame 100, so frame 101 was dropped whole.
  EXPECT_EQ(t.log->render_blocks.back()[0][0][63], 100.f);
  // The queue takes frames again once drained.
  t.canceller->AnalyzeRenderFrame(render.get());
  t.canceller->ProcessCaptureFrame(capture.get(), false);
  // 160 more samples give two whole blocks, with 32 samples held over, so 252.
  EXPECT_EQ(t.log->render_blocks.size(), 252u);
}

TEST(OveloEchoCanceller3Test, BandsOf48kHzFramesKeepTheirPlaceInTheBlocks) {
  CancellerUnderTest t = MakeCanceller(EchoCanceller3Config(), absl::nullopt, 48000, 1, 1);
  auto render = MakeBuffer(48000, 1);
  // Bands get 10, 20 and 30 so that any swap between bands would show in the blocks.
  FillBands(render.get(), [](size_t b, size_t, size_t) { return 10.f * (b + 1); });
  t.canceller->AnalyzeRenderFrame(render.get());
  // A frame split differently is ignored.
  auto wrongly_split = MakeBuffer(16000, 1);
  // A 16 kHz buffer has one band, which does not match the canceller's three, so the frame is
  // dropped and only two render blocks follow.
  t.canceller->AnalyzeRenderFrame(wrongly_split.get());
  auto capture = MakeBuffer(48000, 1);
  FillBands(capture.get(), [](size_t b, size_t, size_t) { return 100.f * (b + 1); });
  t.canceller->ProcessCaptureFrame(capture.get(), false);
  ASSERT_EQ(t.log->render_blocks.size(), 2u);
  ASSERT_EQ(t.log->capture_blocks.size(), 2u);
  for (size_t b = 0; b < 3; ++b) {
    // Sample 5 of the second block lies inside the frame's data; band b keeps its value, so the
    // order of bands is kept.
    EXPECT_EQ(t.log->render_blocks[1][b][0][5], 10.f * (b + 1));
    EXPECT_EQ(t.log->capture_blocks[1][b][0][5], 100.f * (b + 1));
  }
}

// A capture ramp (sample n of the stream has the value n + 1) shows the
// delay the blocks reach the block processor with.
void RunCaptureRamp(CancellerUnderTest* t, int frames, AudioBuffer* render = nullptr,
                    int render_channels = 1) {
  auto capture = MakeBuffer(16000, 1);
  for (int frame = 0; frame < frames; ++frame) {
    if (render) {
      FillBands(render, [render_channels](size_t, size_t ch, size_t k) {
        return render_channels > 1 && ch == 1 ? 3000.f + k : 1000.f + k;
      });
      t->canceller->AnalyzeRenderFrame(render);
    }
    // Sample n of the capture stream holds n + 1, so a zero can only come from the delay's initial
    // fill.
    FillBands(capture.get(), [frame](size_t, size_t, size_t k) { return frame * 160.f + k + 1; });
    t->canceller->ProcessCaptureFrame(capture.get(), false);
  }
}

// With delay d, the first d delivered samples are zero and sample n carries n − d + 1. A delay of
// 200 exceeds three blocks.
TEST(OveloEchoCanceller3Test, FixedCaptureDelay) {
  for (size_t delay : {size_t{0}, size_t{48}, size_t{200}}) {
    EchoCanceller3Config config;
    config.delay.fixed_capture_delay_samples = delay;
    CancellerUnderTest t = MakeCanceller(config, absl::nullopt, 16000, 1, 1);
    // Ten frames are 1600 samples, exactly 25 blocks, so nothing is left held over.
    RunCaptureRamp(&t, 10);
    const std::vector<float> seen = Concatenated(t.log->capture_blocks);
    ASSERT_EQ(seen.size(), 1600u);
    for (size_t n = 0; n < seen.size(); ++n) {
      // For delay 48 and n = 50 the expected value is 3.
      const float expected = n < delay ? 0.f : static_cast<float>(n - delay + 1);
      ASSERT_EQ(seen[n], expected) << "delay " << delay << " sample " << n;
    }
  }
}

TEST(OveloEchoCanceller3Test, FixedDelayContinuesWhenTheMultichannelRecordHasNone) {
  EchoCanceller3Config config;
  config.delay.fixed_capture_delay_samples = 48;
  // A hysteresis of zero lets persistent stereo be declared at once, so the rebuild happens within
  // the ten frames.
  config.multi_channel.stereo_detection_hysteresis_seconds = 0.f;
  EchoCanceller3Config multichannel = EchoCanceller3::MultichannelDefaultConfig();
  CancellerUnderTest t = MakeCanceller(config, multichannel, 16000, 2, 1);
  auto render = MakeBuffer(16000, 2);
  RunCaptureRamp(&t, 10, render.get(), 2);
  ASSERT_EQ(t.log->creations.size(), 2u);
  // The rebuilt processor's record has no fixed delay.
  EXPECT_EQ(t.log->creations[1].config.delay.fixed_capture_delay_samples, 0u);
  const std::vector<float> seen = Concatenated(t.log->capture_blocks);
  for (size_t n = 48; n < seen.size(); ++n)
    ASSERT_EQ(seen[n], static_cast<float>(n - 47)) << n;
}

TEST(OveloEchoCanceller3Test, IdenticalStereoRunsMonoUntilTheChannelsDifferPersistently) {
  EchoCanceller3Config config;
  config.multi_channel.stereo_detection_hysteresis_seconds = 0.5f;  // 50 frames
  CancellerUnderTest t =
      MakeCanceller(config, EchoCanceller3::MultichannelDefaultConfig(), 16000, 2, 1);
  auto render = MakeBuffer(16000, 2);
  auto capture = MakeBuffer(16000, 1);
  // Identical channels: one processed channel, no gain change, channel 0.
  for (int frame = 0; frame < 20; ++frame) {
    FillBands(render.get(), [](size_t, size_t, size_t k) { return 1000.f + k; });
    t.canceller->AnalyzeRenderFrame(render.get());
    t.canceller->ProcessCaptureFrame(capture.get(), false);
  }
  ASSERT_EQ(t.log->creations.size(), 1u);
  EXPECT_EQ(t.log->creations[0].render_channels, 1u);
  // The mono build uses the record passed in, whose coarse filter has 13 blocks, against 11 in the
  // multichannel record.
  EXPECT_EQ(t.log->creations[0].config.filter.coarse.length_blocks, 13u);
  EXPECT_EQ(t.log->render_blocks.back()[0].size(), 1u);
  for (bool change : t.log->gain_changes)
    EXPECT_FALSE(change);

  // Differing channels: averaged into one channel with the gain-change flag
  // on every capture block, until the content is persistent.
  const size_t blocks_before = t.log->render_blocks.size();
  // Marks where the differing frames start in the gain-change list.
  const size_t captures_before = t.log->gain_changes.size();
  // 50 differing frames are exactly the hysteresis, not yet enough to count as persistent.
  for (int frame = 0; frame < 50; ++frame) {
    FillBands(render.get(), [](size_t, size_t ch, size_t) { return ch == 0 ? 1000.f : 3000.f; });
    t.canceller->AnalyzeRenderFrame(render.get());
    t.canceller->ProcessCaptureFrame(capture.get(), false);
  }
  ASSERT_EQ(t.log->creations.size(), 1u);
  // 2000 is the mean of 1000 and 3000: the two channels are averaged into one.
  for (size_t i = blocks_before + 1; i < t.log->render_blocks.size(); ++i)
    ASSERT_EQ(t.log->render_blocks[i][0][0][10], 2000.f) << i;
  // Every capture block in the differing stretch carries the gain-change flag.
  for (size_t i = captures_before; i < t.log->gain_changes.size(); ++i)
    ASSERT_TRUE(t.log->gain_changes[i]) << i;

  // The 51st differing frame makes it persistent: rebuilt for two channels
  // with the multichannel record, and no more gain changes.
  FillBands(render.get(), [](size_t, size_t ch, size_t) { return ch == 0 ? 1000.f : 3000.f; });
  t.canceller->AnalyzeRenderFrame(render.get());
  t.canceller->ProcessCaptureFrame(capture.get(), false);
  ASSERT_EQ(t.log->creations.size(), 2u);
  EXPECT_EQ(t.log->creations[1].render_channels, 2u);
  EXPECT_EQ(t.log->creations[1].config.filter.coarse.length_blocks, 11u);
  // The canceller itself now reports two processed render channels.
  EXPECT_EQ(t.canceller->num_processed_render_channels(), 2u);
  const Aec3Block& last = t.log->render_blocks.back();
  ASSERT_EQ(last[0].size(), 2u);
  // After the rebuild the channels reach the processor separately, not averaged.
  EXPECT_EQ(last[0][0][10], 1000.f);
  EXPECT_EQ(last[0][1][10], 3000.f);
  EXPECT_FALSE(t.log->gain_changes.back());
}

TEST(OveloEchoCanceller3Test, WithoutDetectionMultichannelRenderUsesAllChannelsFromTheStart) {
  EchoCanceller3Config config;
  config.multi_channel.detect_stereo_content = false;
  // The detector follows the record in force at construction, here the
  // multichannel one: the two agree on detection (the factory sees to it).
  EchoCanceller3Config multichannel = EchoCanceller3::MultichannelDefaultConfig();
  multichannel.multi_channel.detect_stereo_content = false;
  // With detection off and a multichannel record, the first build already has two channels and
  // uses the multichannel tuning (1.5).
  CancellerUnderTest with = MakeCanceller(config, multichannel, 32000, 2, 1);
  ASSERT_EQ(with.log->creations.size(), 1u);
  EXPECT_EQ(with.log->creations[0].render_channels, 2u);
  EXPECT_EQ(with.log->creations[0].config.suppressor.normal_tuning.max_inc_factor, 1.5f);
  // Without a multichannel record the first build still has two channels, but with the main
  // record's tuning (2).
  CancellerUnderTest without = MakeCanceller(config, absl::nullopt, 32000, 2, 1);
  EXPECT_EQ(without.log->creations[0].render_channels, 2u);
  EXPECT_EQ(without.log->creations[0].config.suppressor.normal_tuning.max_inc_factor, 2.f);
}

TEST(OveloEchoCanceller3Test, LinearOutputStaysInStepWhetherAskedForOrNot) {
  EchoCanceller3Config config;
  config.filter.export_linear_aec_output = true;
  CancellerUnderTest t = MakeCanceller(config, absl::nullopt, 16000, 1, 1);
  auto capture = MakeBuffer(16000, 1);
  auto linear = MakeBuffer(16000, 1);
  for (int frame = 0; frame < 9; ++frame) {
    FillBands(capture.get(), [frame](size_t, size_t, size_t k) { return frame * 160.f + k + 1; });
    FillBands(linear.get(), [](size_t, size_t, size_t) { return -1.f; });
    // Frames 1, 4 and 7 are processed without asking for the linear output.
    const bool ask = frame % 3 != 1;
    t.canceller->ProcessCaptureFrame(capture.get(), ask ? linear.get() : nullptr, false);
    if (!ask) {
      // When not asked, the buffer keeps the -1 fill.
      EXPECT_EQ(linear->split_bands(0)[0][0], -1.f);
      continue;
    }
    // Half the capture, one block (64 samples) late.
    for (size_t k = 0; k < kFrame; ++k) {
      // The linear output lags the capture by 64 samples. For frame 0, k = 63 gives n = −1 and 0,
      // and k = 64 gives n = 0 and 0.5.
      const int n = frame * 160 + static_cast<int>(k) - 64;
      ASSERT_EQ(linear->split_bands(0)[0][k], n < 0 ? 0.f : 0.5f * (n + 1)) << frame << " " << k;
    }
  }
  // The processor gets a linear block for every capture block, asked for or not, which keeps the
  // output in step.
  for (bool given : t.log->linear_output_given)
    EXPECT_TRUE(given);
}

TEST(OveloEchoCanceller3Test, LinearOutputWithoutExportIsRefusedAndTheFrameProcessed) {
  ScopedInfoLog info;
  platform::ScopedAndroidLogCapture log;
  CancellerUnderTest t = MakeCanceller(EchoCanceller3Config(), absl::nullopt, 16000, 1, 1);
  auto capture = MakeBuffer(16000, 1);
  auto linear = MakeBuffer(16000, 1);
  FillBands(linear.get(), [](size_t, size_t, size_t) { return -1.f; });
  // Asking for the linear output without export logs a warning, but the frame is still processed.
  t.canceller->ProcessCaptureFrame(capture.get(), linear.get(), false);
  EXPECT_TRUE(LogHas(log, "Trying to retrieve the linear AEC output without properly "
                          "configuring AEC3."));
  EXPECT_EQ(t.log->capture_blocks.size(), 2u);
  // The buffer passed in keeps its -1 fill.
  EXPECT_EQ(linear->split_bands(0)[0][7], -1.f);
  for (bool given : t.log->linear_output_given)
    EXPECT_FALSE(given);
}

TEST(OveloEchoCanceller3Test, TrialsAdjustTheRecordAndTheCheckRepairsIt) {
  // The trials must be in place before construction, because they are applied when the canceller
  // is built.
  field_trial::SetFieldTrialTextForTesting(
      "VRTC-Aec3UseDot9SecondsInitialStateDuration/Enabled/"
      "VRTC-Aec3SuppressorTuningOverride/dominant_nearend_detection_hold_duration:-7/");
  CancellerUnderTest t = MakeCanceller(EchoCanceller3Config(),
                                       EchoCanceller3::MultichannelDefaultConfig(), 16000, 1, 1);
  // Clearing right away shows that the record was already adjusted at construction.
  field_trial::SetFieldTrialTextForTesting(nullptr);
  EXPECT_EQ(t.canceller->config().filter.initial_state_seconds, 0.9f);
  // The list's -7 is replaced by the validation check with 50.
  EXPECT_EQ(t.canceller->config().suppressor.dominant_nearend_detection.hold_duration, 50);
  // The processor is built from the adjusted record.
  EXPECT_EQ(t.log->creations[0].config.filter.initial_state_seconds, 0.9f);
}

TEST(OveloEchoCanceller3Test, MultichannelDefaults) {
  const EchoCanceller3Config config = EchoCanceller3::MultichannelDefaultConfig();
  const EchoCanceller3Config defaults;
  EXPECT_EQ(config.filter.coarse.length_blocks, 11u);
  EXPECT_EQ(config.filter.coarse.rate, 0.95f);
  EXPECT_EQ(config.filter.coarse.noise_gate, defaults.filter.coarse.noise_gate);
  EXPECT_EQ(config.filter.coarse_initial.length_blocks, 11u);
  EXPECT_EQ(config.filter.coarse_initial.rate, 0.95f);
  EXPECT_EQ(config.suppressor.normal_tuning.max_inc_factor, 1.5f);
  EXPECT_EQ(config.suppressor.normal_tuning.max_dec_factor_lf, 0.35f);
  // Copying the defaults back into the three changed parts must give the default record, so the
  // multichannel record differs only in those parts.
  EchoCanceller3Config back = config;
  back.filter.coarse = defaults.filter.coarse;
  back.filter.coarse_initial = defaults.filter.coarse_initial;
  back.suppressor.normal_tuning = defaults.suppressor.normal_tuning;
  EXPECT_EQ(Aec3ConfigToJson(back), Aec3ConfigToJson(defaults));
}

TEST(OveloEchoCanceller3Test, TestFactoryCopiesTheFieldsBothRecordsMustShare) {
  EchoCanceller3Config config;
  // The five fields set here must reach the multichannel record too.
  config.delay.fixed_capture_delay_samples = 32;
  config.filter.high_pass_filter_echo_reference = true;
  config.filter.export_linear_aec_output = true;
  config.multi_channel.detect_stereo_content = false;
  config.multi_channel.stereo_detection_timeout_threshold_seconds = 7;
  // num_filters is not one of the copied fields, so the multichannel record keeps its own value.
  config.delay.num_filters = 6;  // not shared
  OveloEngine::EchoCanceller3Factory factory(config);
  EchoCanceller3Config expected = EchoCanceller3::MultichannelDefaultConfig();
  expected.delay.fixed_capture_delay_samples = 32;
  expected.filter.high_pass_filter_echo_reference = true;
  expected.filter.export_linear_aec_output = true;
  expected.multi_channel.detect_stereo_content = false;
  expected.multi_channel.stereo_detection_timeout_threshold_seconds = 7;
  EXPECT_EQ(Aec3ConfigToJson(factory.multichannel_config()), Aec3ConfigToJson(expected));
  EXPECT_EQ(Aec3ConfigToJson(factory.config()), Aec3ConfigToJson(config));
  // 32 kHz, two render channels and one capture channel.
  std::unique_ptr<EchoControl> control = factory.Create(32000, 2, 1);
  auto* canceller = dynamic_cast<EchoCanceller3*>(control.get());
  ASSERT_NE(canceller, nullptr);
  // With detection off, both render channels are processed from the start.
  EXPECT_EQ(canceller->num_processed_render_channels(), 2u);
  // The record in force is the multichannel one, with its 11-block coarse filter.
  EXPECT_EQ(canceller->active_config().filter.coarse.length_blocks, 11u);
}

// The processing module runs the canceller made by the engine's factory: stereo
// far end, mono microphone hearing it 20 ms later. The real delay estimation
// behind it finds the echo.
TEST(OveloEchoCanceller3Test, RunsInTheProcessingModuleThroughTheTestFactory) {
  ScopedInfoLog info;
  platform::ScopedAndroidLogCapture log;
  EchoCanceller3Config config;
  config.filter.export_linear_aec_output = true;
  AudioProcessingBuilder builder;
  builder.config.echo_canceller.enabled = true;
  builder.config.pipeline.multi_channel_render = true;
  builder.config.echo_canceller.export_linear_output = true;
  // The module builds its canceller through this factory rather than its own.
  builder.echo_control_factory =
      std::make_unique<OveloEngine::EchoCanceller3Factory>(config);
  rtc::ovelo::scoped_refptr<AudioProcessing> apm = builder.Create();
  ASSERT_TRUE(apm);

  constexpr int kRate = 48000;
  constexpr size_t kSamples = 480;
  // 960 samples are 20 ms at 48 kHz.
  constexpr size_t kEchoDelay = 960;  // 20 ms
  const StreamConfig render_format(kRate, 2);
  const StreamConfig capture_format(kRate, 1);
  // A fixed seed makes the noise, and so the delay estimate, the same on every run.
  std::mt19937 generator(5);
  std::normal_distribution<float> noise(0.f, 0.1f);
  // The 960 leading zeros make the first 20 ms of capture silent.
  std::vector<float> far_end(kEchoDelay, 0.f);
  std::array<std::vector<float>, 2> render{std::vector<float>(kSamples),
                                           std::vector<float>(kSamples)};
  std::vector<float> capture(kSamples);
  for (int frame = 0; frame < 300; ++frame) {
    for (size_t k = 0; k < kSamples; ++k) {
      render[0][k] = render[1][k] = noise(generator);
      far_end.push_back(render[0][k]);
    }
    for (size_t k = 0; k < kSamples; ++k)
      capture[k] = 0.3f * far_end[far_end.size() - kSamples - kEchoDelay + k];
    float* render_channels[2] = {render[0].data(), render[1].data()};
    ASSERT_EQ(apm->ProcessReverseStream(render_channels, render_format, render_format,
                                        render_channels),
              0);
    float* capture_channels[1] = {capture.data()};
    ASSERT_EQ(apm->ProcessStream(capture_channels, capture_format, capture_format,
                                 capture_channels),
              0);
  }
  // The creation line shows two render channels although both channels carry the same signal.
  EXPECT_TRUE(LogHas(log, "AEC3 created with sample rate: 48000 Hz, num render channels: 2, "
                          "num capture channels: 1"));
  std::array<std::array<float, 160>, 1> linear{};
  // The linear output can be fetched because export is on both in the module and in the record.
  EXPECT_TRUE(apm->GetLinearEchoOutput(rtc::ArrayView<std::array<float, 160>>(linear)));
  const AudioProcessingStats stats = apm->GetStatistics();
  ASSERT_TRUE(stats.delay_ms);
  // The estimated delay must lie within 8 ms of the 20 ms put into the capture.
  EXPECT_NEAR(*stats.delay_ms, 20, 8);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
