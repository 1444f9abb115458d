// The render queue between a real render thread and the capture thread.
#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/aec3/internal/echo_canceller3_parts.h"
#include "modules/audio_processing/audio_buffer.h"

namespace vrtc {
namespace aec3_internal {
namespace {

TEST(RenderTransferQueueThreadedTest, ItemsArriveInOrderAndIntact) {
  // A queue for items of 2 bands by 2 channels.
  RenderTransferQueue queue(2, 2);
  constexpr int kItems = 20000;
  std::thread producer([&queue] {
    BandFrames item = MakeBandFrames(2, 2);
    // i advances only after a successful insert, so a full queue makes the producer retry the same
    // item rather than skip it.
    for (int i = 0; i < kItems;) {
      for (auto& band : item)
        for (auto& channel : band)
          std::fill(channel.begin(), channel.end(), static_cast<float>(i));
      if (queue.Insert(&item))
        ++i;
      else
        std::this_thread::yield();
    }
  });
  BandFrames item = MakeBandFrames(2, 2);
  int next = 0;
  while (next < kItems) {
    if (!queue.Remove(&item)) {
      std::this_thread::yield();
      continue;
    }
    // Every sample of each item is checked, so a torn, mixed, repeated or skipped item fails.
    for (auto& band : item)
      for (auto& channel : band)
        for (float v : channel)
          ASSERT_EQ(v, static_cast<float>(next));
    ++next;
  }
  producer.join();
  // After the producer is done and all 20000 items are consumed, nothing may be left.
  EXPECT_FALSE(queue.Remove(&item));
}

// The canceller driven as the processing module drives it: render from one
// thread, capture from another, with no lock between them.
TEST(EchoCanceller3ThreadedTest, RenderAndCaptureThreadsShareOnlyTheQueue) {
  EchoCanceller3 aec(Aec3Settings(), 48000, 2, 2);
  std::atomic<bool> render_done{false};
  std::thread render_thread([&aec, &render_done] {
    AudioBuffer render(48000, 2, 48000, 2, 48000, 2);
    for (int chunk = 0; chunk < 400; ++chunk) {
      for (size_t ch = 0; ch < 2; ++ch)
        for (size_t k = 0; k < 480; ++k)
          render.channels()[ch][k] = 1000.f * ((chunk * 480 + k) % 97) / 97.f;
      render.SplitIntoBands();
      aec.BufferRenderAudio(&render);
      if (chunk % 8 == 0)
        std::this_thread::yield();
    }
    render_done = true;
  });
  AudioBuffer capture(48000, 2, 48000, 2, 48000, 2);
  int chunks = 0;
  // Capture keeps running until render is done and at least 400 capture chunks have been
  // processed.
  while (!render_done || chunks < 400) {
    for (size_t ch = 0; ch < 2; ++ch)
      std::fill(capture.channels()[ch], capture.channels()[ch] + 480, 100.f);
    aec.InspectCapture(&capture);
    capture.SplitIntoBands();
    aec.RemoveEcho(&capture, false);
    ++chunks;
  }
  render_thread.join();
  EXPECT_GE(aec.GetEchoMetrics().delay_ms, 0);
}

}  // namespace
}  // namespace aec3_internal
}  // namespace vrtc
