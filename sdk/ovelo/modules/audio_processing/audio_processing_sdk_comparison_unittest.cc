// The stages this module shares with the SDK library's module give the same
// samples at 16 kHz mono on the spoken fixtures: the mobile echo controller
// alone (with the high-pass filter both modules run with it) over talker and
// echo, and the transient suppressor alone over talkers without key
// presses. The SDK's module runs as a program of its own
// (test/sdk_reference_processing.cc).
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

// 160 samples is 10 ms at 16 kHz, the block ProcessStream takes. Both the engine loops and the
// reference frame file are cut into blocks of this size.
constexpr size_t kFrame = 160;
// Reported to the engine before every capture frame. The same value goes to the reference program
// on its command line, so both sides run with one delay.
constexpr int kDelayMs = 20;

class OveloSdkComparisonTest : public ::testing::Test {
 protected:
  // One kit serves every test in the suite and is deleted in TearDownTestSuite.
  static void SetUpTestSuite() { kit_ = new ::test::SpokenFixtureKit("ovelo_apm_fixtures"); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    // A missing tool skips the test before the kit's own status is checked.
    if (!kit_->missing_tool().empty()) NORVANE_SKIP_WITHOUT_TOOL("tool missing: " << kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }

  // Frames of (render, capture) pairs for the reference program.
  static std::string WriteFrames(const std::string& path, const std::vector<int16_t>& far,
                                 const std::vector<int16_t>& near, size_t frames) {
    // Each frame is written as 160 render samples followed by 160 capture samples, so f frames
    // make 320*f int16 values. far and near must hold at least frames*kFrame samples. An empty
    // return means success, which callers check against "".
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return "cannot write " + path;
    for (size_t f = 0; f < frames; ++f) {
      fwrite(&far[f * kFrame], sizeof(int16_t), kFrame, file);
      fwrite(&near[f * kFrame], sizeof(int16_t), kFrame, file);
    }
    fclose(file);
    return "";
  }

  // Feeds the frame file to the reference program on stdin with mode as its arguments, then reads
  // its stdout file back. The result holds at most frames*kFrame samples, and is empty if the
  // output cannot be opened.
  static std::vector<int16_t> RunReference(const std::string& mode, const std::vector<int16_t>& far,
                                           const std::vector<int16_t>& near, size_t frames) {
    ::test::TempDir dir("ovelo_apm_compare");
    const std::string in = dir.path() + "/frames.s16le";
    const std::string out = dir.path() + "/out.s16le";
    // EXPECT is used because gtest's ASSERT macros only work in functions returning void.
    EXPECT_EQ(WriteFrames(in, far, near, frames), "");
    const ::test::CommandResult result =
        ::test::RunCommand(::test::ShellQuoted(OVELO_SDK_REFERENCE_PROCESSING) + " " + mode + " < " +
                           ::test::ShellQuoted(in) + " > " + ::test::ShellQuoted(out));
    EXPECT_EQ(result.exit_status, 0) << result.output;
    std::vector<int16_t> processed(frames * kFrame);
    FILE* file = fopen(out.c_str(), "rb");
    if (!file) return {};
    const size_t read = fread(processed.data(), sizeof(int16_t), processed.size(), file);
    fclose(file);
    // Trimming to the samples actually read lets a short reference output fail the callers' size
    // check.
    processed.resize(read);
    return processed;
  }

  static ::test::SpokenFixtureKit* kit_;
};

::test::SpokenFixtureKit* OveloSdkComparisonTest::kit_ = nullptr;

struct Difference {
  int max_abs = 0;
  size_t differing = 0;
};

// Only the shorter length is compared. For example, a=[100,-5,7] and b=[98,-5] give max_abs 2 and
// differing 1. Subtraction happens in int, so -32768 against 32767 yields 65535 without wrapping.
Difference Compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  Difference d;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const int diff = std::abs(a[i] - b[i]);
    d.max_abs = std::max(d.max_abs, diff);
    d.differing += diff != 0;
  }
  return d;
}

TEST_F(OveloSdkComparisonTest, MobileEchoControlAloneGivesTheSdkSamples) {
  const std::vector<int16_t> far = ::test::ReadWavSamples(kit_->Path("far_16000.wav"));
  const std::vector<int16_t> near = ::test::ReadWavSamples(kit_->Path("echo_16000.wav"));
  // Only whole frames common to both files are used, and the remainder is dropped.
  const size_t frames = std::min(far.size(), near.size()) / kFrame;
  ASSERT_GT(frames, 300u);

  AudioProcessingBuilder builder;
  builder.config.echo_canceller.enabled = true;
  builder.config.echo_canceller.mobile_mode = true;
  rtc::ovelo::scoped_refptr<AudioProcessing> apm = builder.Create();
  const StreamConfig mono(16000, 1);
  std::vector<int16_t> engine(frames * kFrame);
  // Each render frame goes in before the capture frame of the same index, and the delay is set
  // again before every ProcessStream.
  for (size_t f = 0; f < frames; ++f) {
    // A copy is made because ProcessReverseStream writes into its buffer, while far is const and
    // is needed again for RunReference.
    std::vector<int16_t> render(far.begin() + f * kFrame, far.begin() + (f + 1) * kFrame);
    ASSERT_EQ(apm->ProcessReverseStream(render.data(), mono, mono, render.data()), 0);
    apm->set_stream_delay_ms(kDelayMs);
    std::copy(near.begin() + f * kFrame, near.begin() + (f + 1) * kFrame, engine.begin() + f * kFrame);
    // Capture is processed in place, so engine ends up holding the output.
    ASSERT_EQ(apm->ProcessStream(&engine[f * kFrame], mono, mono, &engine[f * kFrame]), 0);
  }
  const std::vector<int16_t> sdk = RunReference("mobile " + std::to_string(kDelayMs), far, near, frames);
  // Checked first because Compare would silently ignore any extra tail.
  ASSERT_EQ(sdk.size(), engine.size());
  const Difference d = Compare(engine, sdk);
  EXPECT_EQ(d.max_abs, 0) << d.differing << " of " << engine.size() << " samples differ";
  // The controller did work: the output is not the input.
  EXPECT_GT(Compare(engine, std::vector<int16_t>(near.begin(), near.begin() + frames * kFrame)).differing,
            engine.size() / 2);
}

TEST_F(OveloSdkComparisonTest, TransientSuppressionAloneGivesTheSdkSamples) {
  const std::vector<int16_t> near = ::test::ReadWavSamples(kit_->Path("talkers_16000.wav"));
  const size_t frames = near.size() / kFrame;
  ASSERT_GT(frames, 300u);
  // The transient-only engine is given no render stream, so the reference gets zeros in each
  // frame's render half.
  const std::vector<int16_t> silence(near.size(), 0);

  AudioProcessingBuilder builder;
  builder.config.transient_suppression.enabled = true;
  rtc::ovelo::scoped_refptr<AudioProcessing> apm = builder.Create();
  const StreamConfig mono(16000, 1);
  // Cut to whole frames so that the engine output and the reference output have the same length.
  std::vector<int16_t> engine(near.begin(), near.begin() + frames * kFrame);
  for (size_t f = 0; f < frames; ++f) {
    ASSERT_EQ(apm->ProcessStream(&engine[f * kFrame], mono, mono, &engine[f * kFrame]), 0);
  }
  const std::vector<int16_t> sdk = RunReference("transient", silence, near, frames);
  ASSERT_EQ(sdk.size(), engine.size());
  const Difference d = Compare(engine, sdk);
  EXPECT_EQ(d.max_abs, 0) << d.differing << " of " << engine.size() << " samples differ";
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
