// The render queue between a real render thread and the capture thread.
#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/internal/echo_canceller3_parts.h"

namespace vrtc {
namespace aec3_internal {
namespace {

TEST(RenderTransferQueueThreadedTest, ItemsArriveInOrderAndIntact) {
  RenderTransferQueue queue(2, 2);
  constexpr int kItems = 20000;
  std::thread producer([&queue] {
    BandFrames item = MakeBandFrames(2, 2);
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
    for (auto& band : item)
      for (auto& channel : band)
        for (float v : channel)
          ASSERT_EQ(v, static_cast<float>(next));
    ++next;
  }
  producer.join();
  EXPECT_FALSE(queue.Remove(&item));
}

}  // namespace
}  // namespace aec3_internal
}  // namespace vrtc
