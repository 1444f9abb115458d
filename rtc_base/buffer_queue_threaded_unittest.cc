#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gtest/gtest.h"
#include "rtc_base/buffer_queue.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

// A writer and a reader on two threads pass numbered packets through a small
// queue; every packet arrives once, in order.
TEST(BufferQueueThreadedTest, WriterAndReaderOnTwoThreads) {
  constexpr uint32_t kPackets = 20000;
  BufferQueue queue(8, 64);
  std::atomic<bool> reader_gave_up{false};
  std::thread writer([&] {
    for (uint32_t i = 0; i < kPackets && !reader_gave_up.load();) {
      if (queue.WriteBack(&i, sizeof(i), nullptr)) {
        ++i;
      } else {
        // Sleep rather than yield: on a loaded machine a yielding thread
        // kept the other from the queue for most of its time slices.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
  });
  uint32_t expected = 0;
  bool in_order = true;
  const bool all_read = test::PumpUntil(
      [&] {
        uint32_t value;
        size_t read = 0;
        while (in_order && queue.ReadFront(&value, sizeof(value), &read)) {
          in_order = read == sizeof(value) && value == expected;
          if (in_order) ++expected;
        }
        return !in_order || expected == kPackets;
      },
      [] { std::this_thread::sleep_for(std::chrono::microseconds(20)); }, test::kLongWaitMs);
  reader_gave_up = true;
  writer.join();
  ASSERT_TRUE(in_order) << "packet " << expected << " missing or out of order";
  ASSERT_TRUE(all_read) << "only " << expected << " of " << kPackets << " packets arrived";
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace rtc
