/*
 * Checks RemixAndResample on generated 10 ms sine blocks. It checks that each pair of source and
 * destination formats ends in the destination's rate, channel count and 10 ms size with the signal
 * still present. It also checks that equal formats pass samples and timing through unchanged.
 */
#include "audio/remix_resample.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "api/audio/audio_frame.h"
#include "common_audio/resampler/push_resampler.h"

namespace vrtc {
namespace voe {
namespace {

// Builds one 10 ms block at `rate`, with channel 0 at full amplitude and every other channel at
// half, so the two channels of a stereo source differ (peaks 8000 and 4000).
std::vector<int16_t> Sine(int rate, size_t channels, double hz = 300, double amplitude = 8000) {
  const size_t samples = static_cast<size_t>(rate / 100);
  std::vector<int16_t> data(samples * channels);
  for (size_t i = 0; i < samples; ++i) {
    for (size_t c = 0; c < channels; ++c) {
      data[i * channels + c] = static_cast<int16_t>(
          amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate) * (c == 0 ? 1 : 0.5));
    }
  }
  return data;
}

TEST(RemixAndResampleTest, FormatsOfTheDestination) {
  struct Case {
    int src_rate;
    size_t src_channels;
    int dst_rate;
    size_t dst_channels;
    // The expected output per channel is the destination rate / 100, e.g. 160 at 16000 Hz.
    size_t samples_per_channel;
  };
  const Case cases[] = {
      {48000, 2, 16000, 1, 160},  // down-mix first, then 480 -> 160
      {16000, 1, 48000, 2, 480},  // resample as mono, then duplicate
      {44100, 2, 48000, 2, 480},
      {8000, 1, 8000, 1, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.src_rate << "x" << c.src_channels << " -> "
                                      << c.dst_rate << "x" << c.dst_channels);
    PushResampler<int16_t> resampler;
    AudioFrame dst;
    dst.sample_rate_hz_ = c.dst_rate;
    dst.num_channels_ = c.dst_channels;
    // Several blocks, so the resampler's history is in steady state.
    for (int block = 0; block < 3; ++block) {
      const std::vector<int16_t> src = Sine(c.src_rate, c.src_channels);
      RemixAndResample(src.data(), static_cast<size_t>(c.src_rate / 100), c.src_channels,
                       c.src_rate, &resampler, &dst);
    }
    EXPECT_EQ(dst.samples_per_channel_, c.samples_per_channel);
    EXPECT_EQ(dst.num_channels_, c.dst_channels);
    EXPECT_EQ(dst.sample_rate_hz_, c.dst_rate);
    // Mono is resampled and then duplicated, so both channels of each frame must match exactly.
    if (c.dst_channels == 2 && c.src_channels == 1) {
      for (size_t i = 0; i < dst.samples_per_channel_; ++i) {
        ASSERT_EQ(dst.data()[2 * i], dst.data()[2 * i + 1]) << i;
      }
    }
    // Signal made it through: not silence.
    int peak = 0;
    for (size_t i = 0; i < dst.samples_per_channel_ * dst.num_channels_; ++i) {
      peak = std::max(peak, std::abs(static_cast<int>(dst.data()[i])));
    }
    // 300 Hz over 10 ms is three full cycles, so the peaks are reached; the 2000 threshold only
    // tells signal apart from the silence of a refused block.
    EXPECT_GT(peak, 2000);
  }
}

TEST(RemixAndResampleTest, EqualFormatsPassThroughAndCopyTiming) {
  PushResampler<int16_t> resampler;
  AudioFrame src;
  const std::vector<int16_t> samples = Sine(32000, 2);
  src.UpdateFrame(1234, samples.data(), 320, 32000, AudioFrame::kNormalSpeech,
                  AudioFrame::kVadActive, 2);
  src.elapsed_time_ms_ = 77;
  src.ntp_time_ms_ = 88;
  AudioFrame dst;
  dst.sample_rate_hz_ = 32000;
  dst.num_channels_ = 2;
  RemixAndResample(src, &resampler, &dst);
  ASSERT_EQ(dst.samples_per_channel_, 320u);
  // With equal rate and channels, every sample must come through bit for bit.
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(dst.data()[i], samples[i]) << i;
  EXPECT_EQ(dst.timestamp_, 1234u);
  EXPECT_EQ(dst.elapsed_time_ms_, 77);
  EXPECT_EQ(dst.ntp_time_ms_, 88);
}

}  // namespace
}  // namespace voe
}  // namespace vrtc
