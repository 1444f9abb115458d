/*
 * Tests RemixAndResample, which turns one 10 ms block of interleaved int16 audio into the rate and
 * channel count already set in the destination frame, using a PushResampler the caller owns. The
 * first test keeps the rates equal so the channel rules show exactly. The second checks output
 * size, format and level across changes of rate and layout. The death test checks that a zero
 * source rate, or a block that is not 10 ms long, ends the process with the logged message.
 */
#include "audio/remix_resample.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace voe {
namespace {

// At equal rates the resampler copies, so channel handling shows exactly.
TEST(EngineRemixAndResampleTest, ChannelRulesAtEqualRates) {
  // `source` holds two samples per channel, interleaved; `expected` holds frame_channels values
  // per sample.
  struct Case {
    const char* name;
    std::vector<int16_t> source;  // two frames of interleaved samples
    size_t source_channels;
    size_t frame_channels;
    std::vector<int16_t> expected;
  } const kCases[] = {
      // The average truncates toward zero: (-3 + 0) / 2 = -1, (7 + 8) / 2 = 7.
      {"stereo to mono", {-3, 0, 7, 8}, 2, 1, {-1, 7}},
      {"three channels to mono", {3, 3, 4, -30000, -30000, -30000}, 3, 1, {3, -30000}},
      // Each pair summed and halved by an arithmetic shift: (-3 + 0) >> 1 = -2.
      {"quad to stereo", {1, 2, -3, 0, 32767, 32767, -32768, -32768}, 4, 2, {1, -2, 32767, -32768}},
      {"mono to stereo", {5, -6}, 1, 2, {5, 5, -6, -6}},
      {"mono kept", {5, -6}, 1, 1, {5, -6}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // 200 Hz: two samples are one 10 ms block.
    AudioFrame frame;
    frame.sample_rate_hz_ = 200;
    // Only the destination's rate and channel count are set; RemixAndResample takes them as the
    // target and fills in the rest.
    frame.num_channels_ = c.frame_channels;
    PushResampler<int16_t> resampler;
    RemixAndResample(c.source.data(), 2, c.source_channels, 200, &resampler, &frame);
    ASSERT_EQ(frame.samples_per_channel_, 2u);
    EXPECT_EQ(std::vector<int16_t>(frame.data(), frame.data() + c.expected.size()), c.expected);
  }
}

TEST(EngineRemixAndResampleTest, ConvertsRateAndLayoutOfTenMilliseconds) {
  struct Case {
    int source_rate;
    size_t source_channels;
    int frame_rate;
    size_t frame_channels;
  } const kCases[] = {
      {44100, 2, 48000, 1}, {48000, 1, 16000, 1}, {16000, 1, 48000, 2}, {32000, 4, 8000, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.source_rate << " Hz x" << c.source_channels << " -> " << c.frame_rate
                                    << " Hz x" << c.frame_channels);
    // n is 10 ms of source audio, e.g. 441 samples per channel at 44.1 kHz.
    const size_t n = static_cast<size_t>(c.source_rate / 100);
    AudioFrame frame;
    frame.sample_rate_hz_ = c.frame_rate;
    frame.num_channels_ = c.frame_channels;
    // One resampler per case, reused for all ten blocks, so its filter state carries over between
    // consecutive blocks.
    PushResampler<int16_t> resampler;
    double energy = 0;
    // A 500 Hz tone at 8000 amplitude; after the resampler's start-up the
    // level is the tone's whatever the format.
    for (int block = 0; block < 10; ++block) {
      std::vector<int16_t> source(n * c.source_channels);
      for (size_t i = 0; i < n; ++i) {
        const double t = (block * n + i) / static_cast<double>(c.source_rate);
        for (size_t ch = 0; ch < c.source_channels; ++ch)
          source[i * c.source_channels + ch] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * t));
      }
      RemixAndResample(source.data(), n, c.source_channels, c.source_rate, &resampler, &frame);
      ASSERT_EQ(frame.samples_per_channel_, static_cast<size_t>(c.frame_rate / 100));
      ASSERT_EQ(frame.num_channels_, c.frame_channels);
      ASSERT_EQ(frame.sample_rate_hz_, c.frame_rate);
      // Only blocks 5 to 9 are measured, which skips the resampler's start-up transient.
      if (block >= 5) {
        for (size_t i = 0; i < frame.samples_per_channel_ * frame.num_channels_; ++i)
          energy += static_cast<double>(frame.data()[i]) * frame.data()[i];
      }
    }
    // The RMS is taken over five blocks and every channel. A sine of amplitude 8000 has an RMS of
    // about 5657, and the tolerance is 3 percent, about 170.
    const double rms = std::sqrt(energy / (5.0 * frame.samples_per_channel_ * frame.num_channels_));
    EXPECT_NEAR(rms, 8000 / std::sqrt(2.0), 8000 / std::sqrt(2.0) * 0.03);
  }
}

TEST(EngineRemixAndResampleDeathTest, RefusedFormatIsFatal) {
  AudioFrame frame;
  frame.sample_rate_hz_ = 48000;
  frame.num_channels_ = 1;
  PushResampler<int16_t> resampler;
  // The buffer has 480 samples so both calls stay inside it. The second call passes 400, short of
  // the 441 that 10 ms at 44.1 kHz needs.
  std::vector<int16_t> source(480);
  // A source rate of 0 makes the resampler's set-up fail, and the message names both rates and the
  // channel count.
  EXPECT_DEATH(RemixAndResample(source.data(), 480, 1, 0, &resampler, &frame),
               "InitializeIfNeeded failed: sample_rate_hz = 0, dst_frame->sample_rate_hz_ = 48000, "
               "audio_ptr_num_channels = 1");
  // Not 10 ms of 44.1 kHz.
  EXPECT_DEATH(RemixAndResample(source.data(), 400, 1, 44100, &resampler, &frame), "Resample failed: audio_ptr = ");
}

}  // namespace
}  // namespace voe
}  // namespace ovelo
}  // namespace vrtc
