/*
 * Tests the denoiser in two ways: through the flat C exports (creation from bytes or a path,
 * refusals, destruction through a unique_ptr deleter) and through DlDenoise built directly from
 * test models. Window and TestSignal supply the expected analysis window and a repeatable input.
 * Stdout wraps every call that prints, so the text can be compared exactly or kept off the test
 * log. Frame tests compare ProcessFrame output with the input times the squared window. Buffer
 * tests check the progress bar, the whole-frame limit and a numpy reference. State tests read
 * input_buffer to see which recurrent output was fed back to which input.
 */
#include "denoise/dl_denoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "denoise/qzai_denoise.h"
#include "platform/tflite/test/test_models.h"

namespace vexo {
namespace {

using platform_tflite::LoadExpectation;
using platform_tflite::ModelExpectation;
using platform_tflite::ReadTestModel;
using platform_tflite::TestModelPath;

// Frame length the header gives for ProcessFrame; the buffer tests also assume a hop of half of
// it, 256.
constexpr int kFrame = 512;

// Sine window sin(π(n + 0.5)/512); the unit-mask tests expect one frame's output to be the input
// times this window squared.
std::vector<float> Window() {
  std::vector<float> w(kFrame);
  // The half-sample offset keeps both ends above zero: n = 0 gives sin(π·0.5/512) ≈ 0.0031.
  for (int n = 0; n < kFrame; ++n) w[n] = static_cast<float>(std::sin(M_PI * (n + 0.5) / kFrame));
  return w;
}

// A slow sine plus a faster cosine at weight 0.3, scaled by `amplitude`; |sin + 0.3·cos| ≤ 1.3, so
// the default peak stays below 0.65.
std::vector<float> TestSignal(int count, float amplitude = 0.5f) {
  std::vector<float> x(count);
  for (int n = 0; n < count; ++n) {
    x[n] = amplitude * static_cast<float>(std::sin(0.07 * n) + 0.3 * std::cos(0.91 * n + 0.2));
  }
  return x;
}

// Everything the code under test printed on standard output while `run` ran.
template <typename Run>
std::string Stdout(Run run) {
  // Flushed first so text buffered before the capture is not counted as output of `run`.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  run();
  // Flushed again so everything `run` printed reaches the capture before it is read back.
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// Releases through DestoryQZAIDenoise, the export the header pairs with creation, so tests free
// denoisers as a caller of the flat interface would.
struct DenoiserDeleter {
  void operator()(norvane::QZAIDenoise* denoiser) const { DestoryQZAIDenoise(denoiser); }
};
using Denoiser = std::unique_ptr<norvane::QZAIDenoise, DenoiserDeleter>;

// Goes through the byte export, which takes the size as int.
Denoiser FromBytes(const std::string& bytes) {
  return Denoiser(CreateQZAIDenoisebyModel(bytes.data(), static_cast<int>(bytes.size())));
}

// CreateQZAIDenoisebyModels answers null unconditionally; null data and sizes of zero or less are
// refused before DlDenoise is built, and destroying null must not crash.
TEST(QZAIDenoiseExportsTest, NullAndEmptyArgumentsGiveNull) {
  const std::string bytes = ReadTestModel("unit_mask3");
  EXPECT_EQ(nullptr, CreateQZAIDenoisebyModels());
  EXPECT_EQ(nullptr, CreateQZAIDenoisebyModel(nullptr, 100));
  EXPECT_EQ(nullptr, CreateQZAIDenoisebyModel(bytes.data(), 0));
  EXPECT_EQ(nullptr, CreateQZAIDenoisebyModel(bytes.data(), -5));
  EXPECT_EQ(nullptr, CreateQZAIDenoise(nullptr));
  DestoryQZAIDenoise(nullptr);
}

TEST(QZAIDenoiseExportsTest, PrintsWhatItLoads) {
  const std::string bytes = ReadTestModel("unit_mask3");
  Denoiser from_bytes;
  // Byte creation prints exactly one line.
  EXPECT_EQ("load model\n", Stdout([&] { from_bytes = FromBytes(bytes); }));
  EXPECT_NE(nullptr, from_bytes);
  Denoiser from_file;
  // Path creation prints two lines before the load line: the path constructor's trace and a TFLite
  // version line.
  EXPECT_EQ(
      "in tflite version DlDenoise::DlDenoise(const char* modelPathUtf8)\n"
      "TFLite Version from c_api: 2.13.0-norvane\n"
      "load model\n",
      Stdout([&] { from_file.reset(CreateQZAIDenoise(TestModelPath("unit_mask3").c_str())); }));
  EXPECT_NE(nullptr, from_file);
}

// The denoiser keeps its own copy: the caller's bytes may go at once.
TEST(QZAIDenoiseExportsTest, ModelBytesOutliveTheCallersCopy) {
  std::string bytes = ReadTestModel("gru_mask");
  Denoiser denoiser;
  Stdout([&] { denoiser = FromBytes(bytes); });
  ASSERT_NE(nullptr, denoiser);
  // Overwriting, clearing and releasing the caller's buffer after creation: a denoiser still
  // reading from it would diverge from the one loaded from the file.
  std::fill(bytes.begin(), bytes.end(), '\xa5');
  bytes.clear();
  bytes.shrink_to_fit();
  Denoiser reference;
  Stdout([&] { reference.reset(CreateQZAIDenoise(TestModelPath("gru_mask").c_str())); });
  ASSERT_NE(nullptr, reference);
  const std::vector<float> x = TestSignal(kFrame, 0.01f);
  // Three frames, so that state carried from one frame into the next is compared as well.
  for (int frame = 0; frame < 3; ++frame) {
    std::vector<float> a(kFrame), b(kFrame);
    denoiser->ProcessFrame(x.data(), a.data());
    reference->ProcessFrame(x.data(), b.data());
    ASSERT_EQ(a, b) << "frame " << frame;
  }
}

TEST(QZAIDenoiseExportsTest, SetParameterChangesNothing) {
  const std::string bytes = ReadTestModel("gru_mask");
  Denoiser plain, tuned;
  Stdout([&] {
    plain = FromBytes(bytes);
    tuned = FromBytes(bytes);
  });
  ASSERT_NE(nullptr, plain);
  ASSERT_NE(nullptr, tuned);
  const std::vector<float> x = TestSignal(kFrame, 0.01f);
  // Zero, small, negative and very large values all go to one of two denoisers fed the same
  // frames; any effect of SetParameter would show as a difference in the same frame.
  for (int value : {0, 1, -1, 100, 1 << 30}) {
    tuned->SetParameter(value);
    std::vector<float> a(kFrame), b(kFrame);
    plain->ProcessFrame(x.data(), a.data());
    tuned->ProcessFrame(x.data(), b.data());
    ASSERT_EQ(a, b) << "after SetParameter(" << value << ")";
  }
}

// One refusal case: the test model's name and text that must appear in what creation printed.
struct Refusal {
  const char* model;
  const char* printed;
};

class RefusedModelTest : public ::testing::TestWithParam<Refusal> {};

// Each refusal answers null, after saying why on standard output.
TEST_P(RefusedModelTest, AnswersNullAndSaysWhy) {
  const std::string bytes = ReadTestModel(GetParam().model);
  // With empty bytes the export returns null without printing, so the expected reason would be
  // absent for the wrong cause.
  ASSERT_FALSE(bytes.empty());
  Denoiser denoiser;
  const std::string printed = Stdout([&] { denoiser = FromBytes(bytes); });
  EXPECT_EQ(nullptr, denoiser);
  // A substring match, because some refusals print other lines around the expected one.
  EXPECT_NE(std::string::npos, printed.find(GetParam().printed)) << printed;
}

// Each case is named after its model, so a failure reports which model was not refused as
// expected.
INSTANTIATE_TEST_SUITE_P(
    Models, RefusedModelTest,
    ::testing::Values(Refusal{"refuse_softmax", "load model\nFailed to create interpreter\n"},
                      Refusal{"refuse_unwritten_input", "Failed to create interpreter\n"},
                      Refusal{"refuse_int_input", "Failed to create interpreter\n"},
                      Refusal{"refuse_two_inputs", "no support model\nModel has 2 inputs; 15 or 3 are supported\n"},
                      Refusal{"refuse_output_count", "Model has 2 outputs for 3 inputs\n"},
                      Refusal{"refuse_short_spectrum", "Spectrum input holds 512 values; at least 514 are needed\n"},
                      Refusal{"refuse_short_state", "output tensor 1 holds 4 values, fewer than the 6 of its input\n"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.model); });

// A size past the cap is refused before a byte is read or copied: the
// buffer behind it holds only 16 (AddressSanitizer would see a copy).
TEST(QZAIDenoiseExportsTest, RefusesOversizedModelsBeforeCopying) {
  const std::vector<char> small(16, 0);
  // One past the cap and the largest int; the message must echo the claimed size unchanged.
  for (int claimed : {DlDenoise::kMaxModelBytes + 1, std::numeric_limits<int>::max()}) {
    Denoiser denoiser;
    const std::string printed = Stdout(
        [&] { denoiser.reset(CreateQZAIDenoisebyModel(small.data(), claimed)); });
    EXPECT_EQ(nullptr, denoiser) << claimed;
    // 67108864 is 64 × 1024 × 1024, the 64 MiB limit the header names.
    EXPECT_EQ("Failed to load TFLite model: " + std::to_string(claimed) + " bytes (1 to 67108864 are accepted)\n",
              printed);
  }
}

TEST(QZAIDenoiseExportsTest, RefusesBytesAndFilesThatAreNoModel) {
  // 300 bytes of text: inside the accepted size range, but not a model.
  const std::string garbage(300, 'x');
  Denoiser denoiser;
  EXPECT_EQ("Failed to load TFLite model\n", Stdout([&] { denoiser = FromBytes(garbage); }));
  EXPECT_EQ(nullptr, denoiser);
  // This path cannot be opened. Only the failure line is required, since the path constructor
  // prints its trace line first.
  const std::string printed =
      Stdout([&] { denoiser.reset(CreateQZAIDenoise("/nonexistent/denoise.tflite")); });
  EXPECT_EQ(nullptr, denoiser);
  EXPECT_NE(std::string::npos, printed.find("Failed to load TFLite model\n")) << printed;
}

class DlDenoiseTest : public ::testing::Test {
 protected:
  // Builds DlDenoise directly, not through the exports, so tests can read input_count and
  // input_buffer; its load messages are captured and dropped.
  std::unique_ptr<DlDenoise> Make(const std::string& model) {
    const std::string bytes = ReadTestModel(model);
    std::unique_ptr<DlDenoise> denoiser;
    Stdout([&] { denoiser = std::make_unique<DlDenoise>(bytes.data(), static_cast<int>(bytes.size())); });
    return denoiser;
  }
};

// Whatever the mask, nothing comes out of silence.
TEST_F(DlDenoiseTest, SilentFrameStaysSilent) {
  // Zero input must give exact zeros for each of these models, over several frames, even with
  // carried state.
  for (const char* model : {"gru_mask", "scaled_mask3", "unit_mask3"}) {
    auto denoiser = Make(model);
    const std::vector<float> silence(kFrame, 0.0f);
    for (int frame = 0; frame < 3; ++frame) {
      // Starts at 1.0 so a sample the frame leaves unwritten fails the exact-zero check.
      std::vector<float> out(kFrame, 1.0f);
      denoiser->ProcessFrame(silence.data(), out.data());
      for (int n = 0; n < kFrame; ++n) ASSERT_EQ(0.0f, out[n]) << model << " sample " << n;
    }
  }
}

TEST_F(DlDenoiseTest, UnitMaskGivesTheInputTimesTheWindowSquared) {
  auto denoiser = Make("unit_mask3");
  const std::vector<float> x = TestSignal(kFrame);
  const std::vector<float> w = Window();
  std::vector<float> y(kFrame);
  denoiser->ProcessFrame(x.data(), y.data());
  // A mask of one leaves only the window applied twice; at n = 0 the expected value is
  // x[0]·0.0031².
  for (int n = 0; n < kFrame; ++n) ASSERT_NEAR(x[n] * w[n] * w[n], y[n], 1e-6) << "sample " << n;
}

// Three frames at hop 256 over 1024 samples: each sample in 256..767 lies in two frames 256
// samples apart, a quarter turn of the window. Their squared windows are sin²θ and cos²θ, which
// sum to 1, so the interior comes back unchanged.
TEST_F(DlDenoiseTest, UnitMaskBufferKeepsTheInteriorUnchanged) {
  auto denoiser = Make("unit_mask3");
  const std::vector<float> x = TestSignal(1024);
  std::vector<float> y(1024, 0.0f);
  Stdout([&] { denoiser->ProcessBuffer(x.data(), 1024, y.data()); });
  for (int n = 256; n < 768; ++n) ASSERT_NEAR(x[n], y[n], 1e-6) << "sample " << n;
}

TEST_F(DlDenoiseTest, BufferPrintsOneProgressLinePerFrame) {
  auto denoiser = Make("unit_mask3");
  const std::vector<float> x = TestSignal(1024);
  std::vector<float> y(1024, 0.0f);
  const std::string printed = Stdout([&] { denoiser->ProcessBuffer(x.data(), 1024, y.data()); });
  // Three frames give bars 50 wide: after frame k the '=' count is 50·k/3 rounded down (16, then
  // 33), then '>' and padding, then the percentage. Intermediate lines end in a carriage return
  // and the last in a newline.
  EXPECT_EQ("[" + std::string(16, '=') + ">" + std::string(33, ' ') + "] 33.3 %\r" +
            "[" + std::string(33, '=') + ">" + std::string(16, ' ') + "] 66.7 %\r" +
            "[" + std::string(50, '=') + "] 100.0 %\n",
            printed);
}

// 700 samples hold one whole frame: the rest is neither read nor written.
TEST_F(DlDenoiseTest, BufferRunsOnlyWholeFrames) {
  auto denoiser = Make("unit_mask3");
  // (700 − 512)/256 + 1 = 1 frame, so one full bar, and samples 512..699 stay zero.
  std::vector<float> x = TestSignal(700);
  std::vector<float> y(700, 0.0f);
  EXPECT_EQ("[" + std::string(50, '=') + "] 100.0 %\n",
            Stdout([&] { denoiser->ProcessBuffer(x.data(), 700, y.data()); }));
  for (int n = 512; n < 700; ++n) ASSERT_EQ(0.0f, y[n]) << "sample " << n;

  // A fresh denoiser, so both runs start from the same state. The tail is changed to 123, and
  // identical output shows samples past the frame are not read.
  auto fresh = Make("unit_mask3");
  std::fill(x.begin() + 512, x.end(), 123.0f);
  std::vector<float> z(700, 0.0f);
  Stdout([&] { fresh->ProcessBuffer(x.data(), 700, z.data()); });
  EXPECT_EQ(y, z);
}

// Fewer than 512 samples hold no frame: nothing is read, written or printed.
TEST_F(DlDenoiseTest, ShortBufferRunsNoFrame) {
  auto denoiser = Make("unit_mask3");
  // −1 is included with the short counts; each must leave the output untouched and print no bar.
  for (int count : {0, 1, 256, 257, 511, -1}) {
    // The input holds 511 samples and the output starts at 7.0, so a read past the end or any
    // write shows.
    const std::vector<float> x = TestSignal(511);
    std::vector<float> y(511, 7.0f);
    EXPECT_EQ("", Stdout([&] { denoiser->ProcessBuffer(x.data(), count, y.data()); })) << count;
    for (float v : y) ASSERT_EQ(7.0f, v) << count;
  }
}

// The whole denoiser against numpy: window, FFT, the model's mask (numpy
// evaluates the model's equations), inverse, overlap-add.
TEST_F(DlDenoiseTest, BufferMatchesTheNumpyReference) {
  // Each expectation holds a 1024-sample signal and the output numpy computed for that model. The
  // three models include the fifteen-input layout.
  for (const char* model : {"scaled_mask3", "gru_mask", "state15"}) {
    ModelExpectation expect;
    ASSERT_TRUE(LoadExpectation(model, &expect));
    ASSERT_EQ(1024u, expect.signal.size());
    auto denoiser = Make(model);
    std::vector<float> y(1024, 0.0f);
    Stdout([&] { denoiser->ProcessBuffer(expect.signal.data(), 1024, y.data()); });
    for (int n = 0; n < 1024; ++n) ASSERT_NEAR(expect.denoised[n], y[n], 1e-6) << model << " sample " << n;
  }
}

// Each state has its own size and comes back as state + its position, so a
// wrong order or a missed copy shows in the values (or breaks the copies).
TEST_F(DlDenoiseTest, FifteenInputStateIsCarriedInOrder) {
  auto denoiser = Make("state15");
  ASSERT_EQ(15, denoiser->input_count());
  const std::vector<float> x = TestSignal(kFrame);
  const std::vector<float> w = Window();
  for (int frame = 1; frame <= 4; ++frame) {
    std::vector<float> y(kFrame);
    denoiser->ProcessFrame(x.data(), y.data());
    // The carried state does not change this model's mask: every frame still gives the input times
    // the window squared.
    for (int n = 0; n < kFrame; ++n) ASSERT_NEAR(x[n] * w[n] * w[n], y[n], 1e-6);
    for (int g = 1; g < 15; ++g) {
      const std::vector<float>& state = denoiser->input_buffer(g);
      // Input g holds 3 + g values, each equal to frame·g; for example, position 4 holds 7 values
      // of 12 after frame 3.
      ASSERT_EQ(static_cast<size_t>(3 + g), state.size()) << "position " << g;
      for (float v : state) ASSERT_EQ(static_cast<float>(frame * g), v) << "position " << g << " frame " << frame;
    }
  }
}

TEST_F(DlDenoiseTest, ThreeInputStateIsCarriedInOrder) {
  auto denoiser = Make("unit_mask3");
  const std::vector<float> x = TestSignal(kFrame);
  std::vector<float> y(kFrame);
  // Input 1 holds 6 values that grow by 1 per frame and input 2 holds 4 that grow by 2, so after
  // frame 2 they read 2 and 4.
  for (int frame = 1; frame <= 3; ++frame) {
    denoiser->ProcessFrame(x.data(), y.data());
    // Output 1 (state a + 1) feeds input 1, output 0 (state b + 2) input 2.
    EXPECT_EQ(std::vector<float>(6, frame * 1.0f), denoiser->input_buffer(1));
    EXPECT_EQ(std::vector<float>(4, frame * 2.0f), denoiser->input_buffer(2));
  }
}

}  // namespace
}  // namespace vexo
