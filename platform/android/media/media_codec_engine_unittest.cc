/*
 * Drives the engine only through its public interface: output timing against the set latency,
 * Flush and Stop with work in flight, refusal of bad indices, ranges and configurations, and a VP8
 * encode-decode round trip at odd sizes. Each test builds its own engine and uses long timeouts,
 * so a wait ends only when the expected event happens.
 */
#include "platform/android/media/media_codec_engine.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kLongWaitUs = 20'000'000;  // a deadline, never expected to pass

// Builds and starts a planar encoder at 300 kbit/s; a refused config fails the test and returns
// null, which callers check with ASSERT.
std::unique_ptr<MediaCodecEngine> MakeEncoder(const std::string& mime, int width, int height) {
  MediaCodecEngine::Config config;
  config.mime = mime;
  config.encoder = true;
  config.width = width;
  config.height = height;
  config.color_format = MediaCodecEngine::kColorFormatYuv420Planar;
  config.bitrate_bps = 300000;
  std::string error;
  auto engine = MediaCodecEngine::Create(config, &error);
  EXPECT_NE(engine, nullptr) << error;
  if (engine) engine->Start();
  return engine;
}

// Queues one grey planar picture; returns the input index used.
int QueuePicture(MediaCodecEngine& engine, int width, int height, int64_t pts_us) {
  const int index = engine.DequeueInput(kLongWaitUs);
  EXPECT_GE(index, 0);
  if (index < 0) return index;
  // Size of a tightly packed planar picture, as Encode requires. Example: 64 by 48 gives 3072 + 2
  // * 768 = 4608 bytes; value 128 fills every plane.
  const int chroma = ((width + 1) / 2) * ((height + 1) / 2);
  const int size = width * height + 2 * chroma;
  std::memset(engine.input_buffer(index), 128, size);
  EXPECT_TRUE(engine.QueueInput(index, 0, size, pts_us, 0));
  return index;
}

// With 300 ms latency the first output must not appear sooner than 300 ms after queueing, and it
// must carry the sync-frame flag.
TEST(MediaCodecEngineTest, OutputsWaitForTheLatency) {
  auto engine = MakeEncoder("video/x-vnd.on2.vp8", 64, 48);
  ASSERT_NE(engine, nullptr);
  engine->SetOutputLatencyMs(300);
  const auto queued = Clock::now();
  QueuePicture(*engine, 64, 48, 0);
  MediaCodecEngine::OutputInfo info;
  const int index = engine->DequeueOutput(kLongWaitUs, &info);
  ASSERT_GE(index, 0);
  EXPECT_GE(Clock::now() - queued, std::chrono::milliseconds(300));
  EXPECT_EQ(info.flags & MediaCodecEngine::kFlagSyncFrame, MediaCodecEngine::kFlagSyncFrame);
  EXPECT_TRUE(engine->ReleaseOutput(index));
  // A second release of the same index is refused.
  EXPECT_FALSE(engine->ReleaseOutput(index));
}

// The stall keeps outputs in ready_ so Flush has something to drop; afterwards no output appears
// within 100 ms and every input slot can be claimed again.
TEST(MediaCodecEngineTest, FlushDropsHeldOutputsAndFreesEveryBuffer) {
  auto engine = MakeEncoder("video/x-vnd.on2.vp8", 64, 48);
  ASSERT_NE(engine, nullptr);
  engine->SetStalled(true);
  for (int n = 0; n < 3; ++n) QueuePicture(*engine, 64, 48, n * 33333);
  engine->Flush();
  engine->SetStalled(false);
  // Whatever was held is gone; all inputs are free again.
  MediaCodecEngine::OutputInfo info;
  EXPECT_EQ(engine->DequeueOutput(100'000, &info), MediaCodecEngine::kTryAgainLater);
  for (int n = 0; n < MediaCodecEngine::kInputBufferCount; ++n) {
    EXPECT_GE(engine->DequeueInput(kLongWaitUs), 0);
  }
}

// Six pictures against four output buffers, none released, leave the worker blocked in
// TakeOutputBuffer; Stop must wake it through stopping_ and join it.
TEST(MediaCodecEngineTest, StopReturnsWhileTheWorkerWaitsForAnOutputBuffer) {
  auto engine = MakeEncoder("video/x-vnd.on2.vp8", 64, 48);
  ASSERT_NE(engine, nullptr);
  // More pictures than output buffers, none returned: the worker blocks.
  for (int n = 0; n < MediaCodecEngine::kOutputBufferCount + 2; ++n) {
    QueuePicture(*engine, 64, 48, n * 33333);
  }
  MediaCodecEngine::OutputInfo info;
  for (int n = 0; n < MediaCodecEngine::kOutputBufferCount; ++n) {
    EXPECT_GE(engine->DequeueOutput(kLongWaitUs, &info), 0);
  }
  engine->Stop();
}

TEST(MediaCodecEngineTest, RefusesInputsItDidNotHandOut) {
  auto engine = MakeEncoder("video/avc", 64, 48);
  ASSERT_NE(engine, nullptr);
  const int size = static_cast<int>(engine->input_capacity());
  EXPECT_FALSE(engine->QueueInput(0, 0, 10, 0, 0));  // not dequeued
  const int index = engine->DequeueInput(kLongWaitUs);
  ASSERT_GE(index, 0);
  struct Case {
    int offset;
    int size;
  };
  // Negative offset, negative size, and two ranges that end one byte past the capacity.
  for (const Case& c : {Case{-1, 10}, Case{0, -1}, Case{1, size}, Case{size, 1}}) {
    EXPECT_FALSE(engine->QueueInput(index, c.offset, c.size, 0, 0)) << c.offset << " " << c.size;
  }
  // An index one past the last slot is refused.
  EXPECT_FALSE(engine->QueueInput(MediaCodecEngine::kInputBufferCount, 0, 1, 0, 0));
  EXPECT_FALSE(engine->ReleaseOutput(-1));
}

TEST(MediaCodecEngineTest, RefusesWhatItCannotCode) {
  struct Case {
    std::string mime;
    bool encoder;
    int width;
    int color_format;
  };
  // An unsupported video mime, an input colour format outside planar and semi-planar, a zero
  // width, and a non-video mime; each must leave a message in error.
  for (const Case& c : {Case{"video/x-vnd.on2.vp9", true, 64, 19},
                        Case{"video/avc", true, 64, 20},
                        Case{"video/avc", false, 0, 19},
                        Case{"audio/opus", false, 64, 19}}) {
    MediaCodecEngine::Config config;
    config.mime = c.mime;
    config.encoder = c.encoder;
    config.width = c.width;
    config.height = 48;
    config.color_format = c.color_format;
    std::string error;
    EXPECT_EQ(MediaCodecEngine::Create(config, &error), nullptr) << c.mime;
    EXPECT_FALSE(error.empty());
  }
}

// libx264 takes only even sizes; libvpx takes any.
TEST(MediaCodecEngineTest, OddSizesRoundTrip) {
  const int width = 65;
  const int height = 47;
  auto encoder = MakeEncoder("video/x-vnd.on2.vp8", width, height);
  ASSERT_NE(encoder, nullptr);
  MediaCodecEngine::Config config;
  config.mime = "video/x-vnd.on2.vp8";
  config.width = width;
  config.height = height;
  std::string error;
  auto decoder = MediaCodecEngine::Create(config, &error);
  ASSERT_NE(decoder, nullptr) << error;
  decoder->Start();
  QueuePicture(*encoder, width, height, 1000);
  int pictures = 0;
  MediaCodecEngine::OutputInfo info;
  // Encoder outputs are fed to the decoder until one that is not codec config has gone in.
  while (pictures == 0) {
    const int out = encoder->DequeueOutput(kLongWaitUs, &info);
    ASSERT_GE(out, 0);
    const int in = decoder->DequeueInput(kLongWaitUs);
    ASSERT_GE(in, 0);
    std::memcpy(decoder->input_buffer(in), encoder->output_buffer(out) + info.offset, info.size);
    ASSERT_TRUE(decoder->QueueInput(in, 0, info.size, info.presentation_time_us, info.flags));
    if (!(info.flags & MediaCodecEngine::kFlagCodecConfig)) ++pictures;
    encoder->ReleaseOutput(out);
  }
  // The decoder's first output is the layout change for the 65 by 47 picture.
  EXPECT_EQ(decoder->DequeueOutput(kLongWaitUs, &info), MediaCodecEngine::kOutputFormatChanged);
  const MediaCodecEngine::OutputFormat format = decoder->output_format();
  EXPECT_EQ(format.width, width);
  EXPECT_EQ(format.height, height);
  const int out = decoder->DequeueOutput(kLongWaitUs, &info);
  ASSERT_GE(out, 0);
  EXPECT_EQ(info.presentation_time_us, 1000);
  const uint8_t* luma = decoder->output_buffer(out) + info.offset;
  EXPECT_NEAR(luma[0], 128, 3);
  // The bottom-right luma sample, found through the reported stride.
  EXPECT_NEAR(luma[(height - 1) * format.stride + width - 1], 128, 3);
  EXPECT_EQ(decoder->error_count(), 0);
  EXPECT_EQ(encoder->error_count(), 0);
}

}  // namespace
}  // namespace platform
