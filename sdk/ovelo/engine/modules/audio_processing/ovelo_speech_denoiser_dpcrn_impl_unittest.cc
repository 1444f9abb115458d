#include "engine/modules/audio_processing/ovelo_speech_denoiser_dpcrn_impl.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace OveloEngine {
namespace {

using vrtc::ovelo::AudioFrame;

// A model that changes nothing but applies the periodic Hann window, whose
// copies at a hop of 256 sum to one: overlap-add gives the input back.
class WindowedIdentityModel : public OveloDenoiseModel {
 public:
  WindowedIdentityModel() {
    for (size_t n = 0; n < kWindow; ++n) window_[n] = 0.5f - 0.5f * std::cos(2.0f * 3.14159265358979f * n / kWindow);
  }
  void ProcessFrame(const float* input, float* output) override {
    ++calls_;
    for (size_t n = 0; n < kWindow; ++n) output[n] = input[n] * window_[n];
  }
  void SetParameter(int) override {}
  void ProcessBuffer(const float* input, int count, float* output) override {
    for (int start = 0; start + static_cast<int>(kWindow) <= count; start += 256) {
      float frame[kWindow];
      ProcessFrame(input + start, frame);
      for (size_t n = 0; n < kWindow; ++n) output[start + n] += frame[n];
    }
  }
  int calls() const { return calls_; }

 private:
  static constexpr size_t kWindow = 512;
  float window_[kWindow];
  int calls_ = 0;
};

// 10 ms of a tone at `rate` in every channel, continuing from frame `index`.
void FillTone(AudioFrame* frame, int rate, size_t channels, int index, double hz, double amplitude) {
  const size_t n = static_cast<size_t>(rate / 100);
  frame->sample_rate_hz_ = rate;
  frame->num_channels_ = channels;
  frame->samples_per_channel_ = n;
  int16_t* data = frame->mutable_data();
  for (size_t i = 0; i < n; ++i) {
    const double t = (index * n + i) / static_cast<double>(rate);
    const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * t)));
    for (size_t c = 0; c < channels; ++c) data[i * channels + c] = s;
  }
}

bool IsSilent(const AudioFrame& frame) {
  for (size_t i = 0; i < frame.samples_per_channel_ * frame.num_channels_; ++i) {
    if (frame.data()[i] != 0) return false;
  }
  return true;
}

TEST(OveloSpeechDenoiserDpcrnImplTest, PassesFramesUnchangedUntilReadyWithAModel) {
  struct Case {
    const char* name;
    bool attach_model;
    bool init;
    bool enable;
  } const kCases[] = {
      {"no model", false, true, true},
      {"not initialised", true, false, true},
      {"not enabled", true, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WindowedIdentityModel model;
    OveloSpeechDenoiserDpcrnImpl denoiser;
    if (c.attach_model) denoiser.SetModel(&model);
    if (c.init) denoiser.Init();
    denoiser.Enable(c.enable);
    for (int f = 0; f < 6; ++f) {
      AudioFrame frame, expected;
      FillTone(&frame, 48000, 2, f, 440, 8000);
      FillTone(&expected, 48000, 2, f, 440, 8000);
      denoiser.Process(&frame);
      ASSERT_EQ(frame.samples_per_channel_, 480u);
      ASSERT_EQ(std::vector<int16_t>(frame.data(), frame.data() + 960),
                std::vector<int16_t>(expected.data(), expected.data() + 960));
    }
    EXPECT_EQ(model.calls(), 0);
  }
  OveloSpeechDenoiserDpcrnImpl denoiser;
  denoiser.Prepare();
  denoiser.Enable(true);
  denoiser.Process(nullptr);  // ignored
}

// 16 kHz mono: no resampling, so the output is the input three frames
// later, after the first 256 samples faded in by the window.
TEST(OveloSpeechDenoiserDpcrnImplTest, FourthFrameIsTheFirstNonSilentAndThenTheInputReturns) {
  WindowedIdentityModel model;
  OveloSpeechDenoiserDpcrnImpl denoiser;
  denoiser.SetModel(&model);
  denoiser.Init();
  denoiser.Enable(true);
  std::vector<int16_t> input, output;
  for (int f = 0; f < 20; ++f) {
    AudioFrame frame;
    FillTone(&frame, 16000, 1, f, 300, 10000);
    input.insert(input.end(), frame.data(), frame.data() + 160);
    denoiser.Process(&frame);
    ASSERT_EQ(frame.sample_rate_hz_, 16000);
    ASSERT_EQ(frame.samples_per_channel_, 160u);
    if (f < 3) {
      EXPECT_TRUE(IsSilent(frame)) << "frame " << f;
    } else if (f == 3) {
      EXPECT_FALSE(IsSilent(frame));
      // 40 ms in: one window run, its 256 samples queued, 160 taken.
      EXPECT_EQ(model.calls(), 1);
      EXPECT_EQ(denoiser.output_queue_size(), 96u);
    }
    output.insert(output.end(), frame.data(), frame.data() + 160);
  }
  const size_t lag = 3 * 160;
  for (size_t i = lag + 256; i < output.size(); ++i) {
    ASSERT_NEAR(output[i], input[i - lag], 1) << "sample " << i;
  }
}

// 48 kHz stereo goes through the 16 kHz mono model and comes back in its own
// format with both channels alike; numpy finds the input in the output.
TEST(OveloSpeechDenoiserDpcrnImplTest, StereoAt48kHzKeepsItsFormatAndContent) {
  WindowedIdentityModel model;
  OveloSpeechDenoiserDpcrnImpl denoiser;
  denoiser.SetModel(&model);
  denoiser.Init();
  denoiser.Enable(true);
  std::vector<int16_t> input_left, output_left;
  for (int f = 0; f < 40; ++f) {
    // A rising sweep 200 Hz to 3 kHz (no repeating shape to confuse the
    // delay search), below the model's 8 kHz band edge.
    AudioFrame frame;
    frame.sample_rate_hz_ = 48000;
    frame.num_channels_ = 2;
    frame.samples_per_channel_ = 480;
    int16_t* data = frame.mutable_data();
    for (size_t i = 0; i < 480; ++i) {
      const double t = (f * 480 + i) / 48000.0;
      const double phase = 2 * M_PI * (200 * t + 0.5 * (2800 / 0.4) * t * t);
      data[2 * i] = data[2 * i + 1] = static_cast<int16_t>(std::lround(8000 * std::sin(phase)));
    }
    for (size_t i = 0; i < 480; ++i) input_left.push_back(data[2 * i]);
    denoiser.Process(&frame);
    ASSERT_EQ(frame.sample_rate_hz_, 48000);
    ASSERT_EQ(frame.num_channels_, 2u);
    ASSERT_EQ(frame.samples_per_channel_, 480u);
    for (size_t i = 0; i < 480; ++i) {
      ASSERT_EQ(frame.data()[2 * i], frame.data()[2 * i + 1]) << "frame " << f << " sample " << i;
      output_left.push_back(frame.data()[2 * i]);
    }
    if (f < 3) {
      EXPECT_TRUE(IsSilent(frame)) << "frame " << f;
    }
  }
  std::ostringstream request;
  request << "lag 48000\ninput";
  for (int16_t s : input_left) request << ' ' << s;
  request << "\noutput";
  for (int16_t s : output_left) request << ' ' << s;
  request << "\n";
  const test::CommandResult check =
      test::RunPythonScript(test::ReadWholeFile(OVELO_ENGINE_PROCESSING_CHECKS), request.str());
  ASSERT_EQ(check.exit_status, 0) << check.output;
  std::istringstream result(check.output);
  std::string word1, word2;
  int lag = 0;
  double correlation = 0;
  ASSERT_TRUE(static_cast<bool>(result >> word1 >> lag >> word2 >> correlation)) << check.output;
  // Three frames of queueing plus the two resamplers' short delays.
  EXPECT_GE(lag, 3 * 480);
  EXPECT_LE(lag, 3 * 480 + 96);
  EXPECT_GE(correlation, 0.99) << check.output;
}

}  // namespace
}  // namespace OveloEngine
