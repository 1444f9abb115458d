/*
 * Tests each conversion path against a direct computation. The two composed paths are compared
 * with a separately kept PushSincResampler over three successive blocks, which also checks that
 * resampler state carries across calls. Further tests cover in-place copying, plain averaging and
 * copying at equal lengths, and the fatal checks on channel shapes and buffer sizes.
 */
#include "common_audio/audio_converter.h"

#include <cmath>
#include <memory>
#include <vector>

#include "common_audio/resampler/push_sinc_resampler.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

// A single contiguous sample buffer with one pointer per channel, the layout Convert takes.
struct Planar {
  Planar(size_t channels, size_t frames) : samples(channels * frames, 0.0f) {
    for (size_t ch = 0; ch < channels; ++ch)
      pointers.push_back(samples.data() + ch * frames);
  }
  std::vector<float> samples;
  std::vector<float*> pointers;
};

void FillTone(Planar& p, size_t frames, float scale) {
  for (size_t ch = 0; ch < p.pointers.size(); ++ch) {
    for (size_t i = 0; i < frames; ++i)
      p.pointers[ch][i] = scale * (ch + 1) * std::sin(0.05f * i);
  }
}

TEST(AudioConverterTest, StereoToMonoDownmixesThenResamples) {
  auto converter = AudioConverter::Create(2, 480, 1, 160);
  Planar src(2, 480);
  Planar dst(1, 160);
  PushSincResampler reference(480, 160);
  std::vector<float> mixed(480);
  std::vector<float> expected(160);
  for (int block = 0; block < 3; ++block) {
    FillTone(src, 480, 1000.0f + block);
    for (size_t i = 0; i < 480; ++i)
      mixed[i] = (src.pointers[0][i] + src.pointers[1][i]) / 2;
    reference.Resample(mixed.data(), 480, expected.data(), 160);
    converter->Convert(src.pointers.data(), 960, dst.pointers.data(), 160);
    for (size_t i = 0; i < 160; ++i)
      ASSERT_EQ(dst.pointers[0][i], expected[i]) << block << ":" << i;
  }
}

TEST(AudioConverterTest, MonoToStereoResamplesThenCopies) {
  auto converter = AudioConverter::Create(1, 160, 2, 480);
  Planar src(1, 160);
  Planar dst(2, 480);
  PushSincResampler reference(160, 480);
  std::vector<float> expected(480);
  for (int block = 0; block < 3; ++block) {
    // The scale changes per block, so a converter that repeated an earlier block's output would
    // fail.
    FillTone(src, 160, 500.0f + block);
    reference.Resample(src.pointers[0], 160, expected.data(), 480);
    converter->Convert(src.pointers.data(), 160, dst.pointers.data(), 960);
    for (size_t i = 0; i < 480; ++i) {
      ASSERT_EQ(dst.pointers[0][i], expected[i]);
      ASSERT_EQ(dst.pointers[1][i], expected[i]);
    }
  }
}

TEST(AudioConverterTest, SameArraysChangeNothing) {
  auto converter = AudioConverter::Create(2, 480, 2, 480);
  Planar buffer(2, 480);
  FillTone(buffer, 480, 3.0f);
  const std::vector<float> before = buffer.samples;
  converter->Convert(buffer.pointers.data(), 960, buffer.pointers.data(), 960);
  // Identical pointer arrays take the copy converter's early return, so the samples are left as
  // they were.
  EXPECT_EQ(buffer.samples, before);
}

TEST(AudioConverterTest, DownmixAveragesAndUpmixCopiesAtEqualFrames) {
  auto down = AudioConverter::Create(4, 10, 1, 10);
  Planar src(4, 10);
  FillTone(src, 10, 1.0f);
  Planar mono(1, 10);
  down->Convert(src.pointers.data(), 40, mono.pointers.data(), 10);
  for (size_t i = 0; i < 10; ++i) {
    // The four channels hold 1 to 4 times the sine, so the average is 2.5 times it.
    EXPECT_FLOAT_EQ(mono.pointers[0][i], (1 + 2 + 3 + 4) * std::sin(0.05f * i) / 4);
  }
  auto up = AudioConverter::Create(1, 10, 3, 10);
  Planar three(3, 10);
  up->Convert(mono.pointers.data(), 10, three.pointers.data(), 30);
  for (size_t ch = 0; ch < 3; ++ch) {
    for (size_t i = 0; i < 10; ++i)
      EXPECT_EQ(three.pointers[ch][i], mono.pointers[0][i]);
  }
}

TEST(AudioConverterDeathTest, RefusedShapesAndSizesAreFatal) {
  EXPECT_DEATH(AudioConverter::Create(3, 480, 2, 480),
               "dst_channels == src_channels \\|\\| dst_channels == 1 \\|\\| src_channels == 1");
  auto converter = AudioConverter::Create(2, 480, 1, 160);
  Planar src(2, 480);
  Planar dst(1, 160);
  // One sample short of 2 × 480; the regexes escape the parentheses and the `*` of the checked
  // condition.
  EXPECT_DEATH(converter->Convert(src.pointers.data(), 959, dst.pointers.data(), 160),
               "src_size == src_channels\\(\\) \\* src_frames\\(\\)");
  EXPECT_DEATH(converter->Convert(src.pointers.data(), 960, dst.pointers.data(), 159),
               "dst_capacity >= dst_channels\\(\\) \\* dst_frames\\(\\)");
}

}  // namespace
}  // namespace vrtc
