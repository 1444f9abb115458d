#include <string.h>

#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "rtc_base/buffer_queue.h"

namespace rtc {
namespace {

// A writer and a reader on two threads pass numbered packets through a small
// queue; every packet arrives once, in order.
TEST(BufferQueueThreadedTest, WriterAndReaderOnTwoThreads) {
  constexpr uint32_t kPackets = 20000;
  BufferQueue queue(8, 64);
  std::thread writer([&] {
    for (uint32_t i = 0; i < kPackets;) {
      if (queue.WriteBack(&i, sizeof(i), nullptr)) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  uint32_t expected = 0;
  while (expected < kPackets) {
    uint32_t value;
    size_t read = 0;
    if (queue.ReadFront(&value, sizeof(value), &read)) {
      ASSERT_EQ(read, sizeof(value));
      ASSERT_EQ(value, expected);
      ++expected;
    } else {
      std::this_thread::yield();
    }
  }
  writer.join();
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace rtc
