// The engine's render delay buffer feeds the delay estimation the same
// decimated render as the SDK's buffer for mono render: same samples, same
// positions, after the same call sequences (this test is built against the
// SDK's headers; the engine side comes through a plain-typed probe).
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/render_ring_probe.h"

namespace {

TEST(OveloRenderRingCrossTest, MonoRenderGivesTheSdkDecimatedRing) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.f, 2000.f);
  std::vector<std::array<float, 64>> blocks(600);
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (size_t i = 0; i < 64; ++i) {
      // Noise plus a tone, so both decimation filters have work.
      blocks[b][i] = noise(rng) + 8000.f * std::sin(0.05f * static_cast<float>(64 * b + i));
    }
  }
  // The engine's defaults as the SDK's settings: five filters.
  vrtc::Aec3Settings settings;
  settings.delay.num_filters = 5;
  for (int renders_per_capture : {1, 2}) {
    auto sdk = vrtc::RenderDelayBuffer::Create(settings, 16000, 1);
    vrtc::Aec3Block block = vrtc::MakeAec3Block(1, 1);
    int renders = 0;
    for (const auto& samples : blocks) {
      block[0][0] = samples;
      sdk->InsertRenderBlock(block);
      if (++renders % renders_per_capture == 0) sdk->PrepareCaptureProcessing();
    }
    const vrtc::DownsampledRenderRing& expected = sdk->DownsampledHistory();
    const ovelo_test::RingSnapshot engine =
        ovelo_test::EngineDownsampledRing(blocks, renders_per_capture);
    EXPECT_EQ(engine.read, expected.read) << renders_per_capture;
    EXPECT_EQ(engine.write, expected.write) << renders_per_capture;
    ASSERT_EQ(engine.samples.size(), expected.buffer.size());
    EXPECT_EQ(engine.samples, expected.buffer) << renders_per_capture;
  }
}

}  // namespace
