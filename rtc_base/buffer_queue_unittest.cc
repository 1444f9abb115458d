/*
 * Single-threaded tests of BufferQueue: refusal at capacity, truncating reads, FIFO order over
 * repeated fill-and-drain rounds, zero-length packets, and when the readable and writable hooks
 * fire, counted through a subclass.
 */
#include "rtc_base/buffer_queue.h"

#include <string.h>

#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

// Counts the notifications.
class CountingQueue : public BufferQueue {
 public:
  using BufferQueue::BufferQueue;
  // Incremented by the overridden hooks, and public so the tests read them directly.
  int readable = 0;
  int writable = 0;

 protected:
  void OnBecameReadable() override { ++readable; }
  void OnBecameWritable() override { ++writable; }
};

TEST(BufferQueueTest, CapacityOneRefusesASecondWriteUntilRead) {
  BufferQueue queue(1, 16);
  size_t written = 0;
  EXPECT_TRUE(queue.WriteBack("first", 5, &written));
  EXPECT_EQ(written, 5u);
  written = 0;
  // A refused write leaves bytes_written untouched, so the 0 set above stays.
  EXPECT_FALSE(queue.WriteBack("second", 6, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(queue.size(), 1u);

  char out[16];
  size_t read = 0;
  ASSERT_TRUE(queue.ReadFront(out, sizeof(out), &read));
  EXPECT_EQ(std::string(out, read), "first");
  // The read freed a slot and put the first buffer on the free list, which this write reuses.
  EXPECT_TRUE(queue.WriteBack("second", 6, nullptr));
  ASSERT_TRUE(queue.ReadFront(out, sizeof(out), nullptr));
  EXPECT_EQ(std::string(out, 6), "second");
  EXPECT_FALSE(queue.ReadFront(out, sizeof(out), &read));
}

TEST(BufferQueueTest, ShortReadDropsTheRestOfThePacket) {
  BufferQueue queue(4, 4);
  // The 4-byte default only sizes new buffers; this packet gets a buffer of capacity max(8, 4) =
  // 8.
  ASSERT_TRUE(queue.WriteBack("abcdefgh", 8, nullptr));  // longer than default_size
  ASSERT_TRUE(queue.WriteBack("xy", 2, nullptr));
  char out[3];
  size_t read = 0;
  ASSERT_TRUE(queue.ReadFront(out, sizeof(out), &read));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(std::string(out, read), "abc");
  // The next read starts with the next packet, not the dropped bytes.
  ASSERT_TRUE(queue.ReadFront(out, sizeof(out), &read));
  EXPECT_EQ(std::string(out, read), "xy");
}

TEST(BufferQueueTest, PacketsComeOutInOrderAndBuffersAreReused) {
  BufferQueue queue(3, 32);
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 3; ++i) {
      const std::string packet = std::to_string(round) + ":" + std::to_string(i);
      ASSERT_TRUE(queue.WriteBack(packet.data(), packet.size(), nullptr));
    }
    // The third packet filled the queue of capacity 3, so a fourth is refused.
    EXPECT_FALSE(queue.WriteBack("x", 1, nullptr));
    for (int i = 0; i < 3; ++i) {
      char out[32];
      size_t read = 0;
      ASSERT_TRUE(queue.ReadFront(out, sizeof(out), &read));
      EXPECT_EQ(std::string(out, read), std::to_string(round) + ":" + std::to_string(i));
    }
  }
  // Empty packets are packets too.
  size_t written = 7;
  // A null pointer is accepted for zero bytes because AppendData returns before copying.
  ASSERT_TRUE(queue.WriteBack(nullptr, 0, &written));
  EXPECT_EQ(written, 0u);
  size_t read = 7;
  char out[1];
  ASSERT_TRUE(queue.ReadFront(out, sizeof(out), &read));
  // An empty packet copies nothing and still counts as a successful read.
  EXPECT_EQ(read, 0u);
}

TEST(BufferQueueTest, NotifiesOnEmptyToReadableAndFullToWritable) {
  CountingQueue queue(2, 8);
  char out[8];
  queue.WriteBack("a", 1, nullptr);
  EXPECT_EQ(queue.readable, 1);
  queue.WriteBack("b", 1, nullptr);  // not empty before: no notification
  EXPECT_EQ(queue.readable, 1);
  // Refused at capacity 2, and a refused write fires neither hook.
  EXPECT_FALSE(queue.WriteBack("c", 1, nullptr));
  queue.ReadFront(out, sizeof(out), nullptr);  // was full
  EXPECT_EQ(queue.writable, 1);
  queue.ReadFront(out, sizeof(out), nullptr);  // was not full
  EXPECT_EQ(queue.writable, 1);
  queue.WriteBack("d", 1, nullptr);
  // The queue emptied at the last read, so this write fires readable again.
  EXPECT_EQ(queue.readable, 2);
}

TEST(BufferQueueTest, ClearEmptiesTheQueue) {
  CountingQueue queue(2, 8);
  queue.WriteBack("a", 1, nullptr);
  queue.WriteBack("b", 1, nullptr);
  // Both packets go to the free list without calling either hook.
  queue.Clear();
  EXPECT_EQ(queue.size(), 0u);
  char out[8];
  EXPECT_FALSE(queue.ReadFront(out, sizeof(out), nullptr));
  EXPECT_TRUE(queue.WriteBack("c", 1, nullptr));
  // The queue was empty again, so this write is the second readable notification.
  EXPECT_EQ(queue.readable, 2);
  size_t read = 0;
  ASSERT_TRUE(queue.ReadFront(out, sizeof(out), &read));
  EXPECT_EQ(std::string(out, read), "c");
}

}  // namespace
}  // namespace rtc
