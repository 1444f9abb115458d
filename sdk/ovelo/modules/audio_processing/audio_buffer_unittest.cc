// The SDK's audio buffer built into the engine's namespace, over the
// engine's audio frame, resamplers and signal routines.
#include "modules/audio_processing/audio_buffer.h"

#include <cmath>
#include <limits>
#include <vector>

#include "api/audio/audio_frame.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

double Energy(const float* x, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return sum;
}

// With the k32768 ceiling, the float 1.0 becomes 32768.0 inside the buffer and comes back as
// exactly 1.0. Converting to int16 saturates it to 32767, while -1.0 becomes -32768.
TEST(OveloAudioBufferTest, FullScaleThroughTheEnginesCopies) {
  AudioBuffer buffer(48000, 1, 48000, 1, 48000, 1);
  buffer.set_unit_scale_ceiling(AudioBuffer::UnitScaleCeiling::k32768);
  std::vector<float> in(480, 1.0f);
  in[1] = -1.0f;
  const float* input[1] = {in.data()};
  buffer.CopyFromFloat(input, StreamConfig(48000, 1));
  EXPECT_EQ(buffer.channels()[0][0], 32768.0f);
  std::vector<float> out(480);
  float* output[1] = {out.data()};
  buffer.CopyToFloat(StreamConfig(48000, 1), output);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], -1.0f);

  buffer.CopyFromFloat(input, StreamConfig(48000, 1));
  AudioFrame frame;
  // Passing no data leaves the frame muted, so the check at 424 shows that CopyToFrame clears the
  // muted state.
  frame.UpdateFrame(0, nullptr, 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  buffer.CopyToFrame(&frame);
  EXPECT_FALSE(frame.muted());
  // The mono buffer is written into both channels of the two-channel frame, so indexes 0 and 1
  // both hold sample 0 (32767), and index 2 holds sample 1 (-32768).
  EXPECT_EQ(frame.data()[0], 32767);
  EXPECT_EQ(frame.data()[1], 32767);
  EXPECT_EQ(frame.data()[2], -32768);
}

TEST(OveloAudioBufferTest, FrameIntoMonoAtThirtyTwoKilohertz) {
  AudioBuffer buffer(32000, 2, 32000, 1, 32000, 1);
  std::vector<int16_t> stereo(2 * 320, 0);
  stereo[0] = -3;
  stereo[2] = 3;
  AudioFrame frame;
  frame.UpdateFrame(0, stereo.data(), 320, 32000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  buffer.CopyFromFrame(frame);
  // The expected values equal each stereo pair halved with truncation toward zero: (-3 + 0) / 2 =
  // -1 and (3 + 0) / 2 = 1.
  EXPECT_EQ(buffer.channels()[0][0], -1.0f);
  EXPECT_EQ(buffer.channels()[0][1], 1.0f);
  EXPECT_EQ(buffer.num_bands(), 2u);
  // At 32 kHz, 320 frames split into two bands of 160 each.
  EXPECT_EQ(buffer.num_frames_per_band(), 160u);
}

// A 1 kHz tone lands in band 0 of each split, and merging gives it back.
TEST(OveloAudioBufferTest, SplitsAndMergesAtThirtyTwoAndFortyEightKilohertz) {
  for (int rate : {32000, 48000}) {
    SCOPED_TRACE(rate);
    // A chunk is 10 ms, which is 320 or 480 frames, giving two or three bands of 160.
    const size_t frames = static_cast<size_t>(rate / 100);
    AudioBuffer buffer(rate, 1, rate, 1, rate, 1);
    std::vector<int16_t> tone(frames);
    double low = 0, high = 0, in_energy = 0, out_energy = 0;
    for (int chunk = 0; chunk < 20; ++chunk) {
      for (size_t i = 0; i < frames; ++i) {
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * (chunk * frames + i) / rate));
      }
      buffer.CopyFromInterleaved(tone.data(), StreamConfig(rate, 1));
      buffer.SplitIntoBands();
      // The first 5 chunks are skipped so filter state can settle before energy is measured.
      if (chunk >= 5) {
        low += Energy(buffer.split_bands(0)[0], 160);
        for (size_t b = 1; b < buffer.num_bands(); ++b) high += Energy(buffer.split_bands(b)[0], 160);
      }
      buffer.MergeBands();
      if (chunk >= 5) {
        // Input and output are compared on the same int16 scale, since CopyFromInterleaved does
        // not rescale the samples.
        in_energy += Energy(std::vector<float>(tone.begin(), tone.end()).data(), frames);
        out_energy += Energy(buffer.channels()[0], frames);
      }
    }
    EXPECT_GT(low, 1000 * high);
    EXPECT_NEAR(out_energy / in_energy, 1.0, 0.05);
  }
}

TEST(OveloAudioBufferTest, NanBecomesZeroWhenResampled) {
  AudioBuffer buffer(44100, 1, 48000, 1, 48000, 1);
  buffer.set_unit_scale_ceiling(AudioBuffer::UnitScaleCeiling::k32768);
  std::vector<float> in(441, std::numeric_limits<float>::quiet_NaN());
  const float* input[1] = {in.data()};
  // Three chunks let the resampler's state carry NaN from one call to the next. Each of the 480
  // output samples at 48 kHz must still be exactly 0.
  for (int chunk = 0; chunk < 3; ++chunk) {
    buffer.CopyFromFloat(input, StreamConfig(44100, 1));
    buffer.SplitIntoBands();
    buffer.MergeBands();
    for (size_t i = 0; i < 480; ++i) ASSERT_EQ(buffer.channels()[0][i], 0.0f) << i;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
