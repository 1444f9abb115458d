/*
 * Checks the ring buffer's C interface by what it returns. Zero sizes and null handles are
 * refused. Writes are cut to the free space. Reads either hand back a pointer into the storage or
 * copy into the caller's array when the span wraps or no pointer is passed. Read-pointer moves are
 * clamped by the readable and free counts. Each test holds its buffer in a ScopedRing, so
 * VrtcRingBuffer_Free runs when the test ends, even after a failed ASSERT.
 */
#include "common_audio/ring_buffer.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Lets std::unique_ptr release a buffer with VrtcRingBuffer_Free instead of delete.
struct RingDeleter {
  void operator()(RingBuffer* buffer) const { VrtcRingBuffer_Free(buffer); }
};
using ScopedRing = std::unique_ptr<RingBuffer, RingDeleter>;

TEST(VrtcRingBufferTest, CreateRefusesEmptySizes) {
  EXPECT_EQ(nullptr, VrtcRingBuffer_Create(0, 4));
  EXPECT_EQ(nullptr, VrtcRingBuffer_Create(4, 0));
  // Free, AvailableRead, Write and Read all accept a null buffer, and the counts come back as 0.
  VrtcRingBuffer_Free(nullptr);
  EXPECT_EQ(0u, VrtcRingBuffer_AvailableRead(nullptr));
  int data = 0;
  EXPECT_EQ(0u, VrtcRingBuffer_Write(nullptr, &data, 1));
  EXPECT_EQ(0u, VrtcRingBuffer_Read(nullptr, nullptr, &data, 1));
}

TEST(VrtcRingBufferTest, EmptyReadGivesNullPointer) {
  ScopedRing ring(VrtcRingBuffer_Create(8, sizeof(int16_t)));
  int16_t data[4];
  void* view = &data;
  EXPECT_EQ(0u, VrtcRingBuffer_Read(ring.get(), &view, data, 4));
  EXPECT_EQ(nullptr, view);
}

TEST(VrtcRingBufferTest, ContiguousReadsPointIntoStorageWrappedReadsCopy) {
  ScopedRing ring(VrtcRingBuffer_Create(8, sizeof(int16_t)));
  const int16_t first[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(6u, VrtcRingBuffer_Write(ring.get(), first, 6));
  int16_t copy[8] = {0};
  void* view = nullptr;
  EXPECT_EQ(4u, VrtcRingBuffer_Read(ring.get(), &view, copy, 4));
  // Indices 0..3 are contiguous, so view points into the storage and copy is left untouched.
  EXPECT_NE(static_cast<void*>(copy), view);
  EXPECT_EQ(1, static_cast<int16_t*>(view)[0]);
  EXPECT_EQ(0, copy[0]);  // nothing copied

  // Writing 5 more wraps; reading 6 spans the end of the storage.
  const int16_t second[5] = {7, 8, 9, 10, 11};
  // Free space is 8 - 2 = 6, so all 5 fit, landing at indices 6, 7, 0, 1, 2; readable becomes 2 +
  // 5 = 7.
  EXPECT_EQ(5u, VrtcRingBuffer_Write(ring.get(), second, 5));
  EXPECT_EQ(7u, VrtcRingBuffer_AvailableRead(ring.get()));
  EXPECT_EQ(6u, VrtcRingBuffer_Read(ring.get(), &view, copy, 6));
  // The 6 elements run from index 4 to 7 and on to 0, 1, so they are copied into copy and view is
  // set to point at it.
  EXPECT_EQ(static_cast<void*>(copy), view);
  EXPECT_EQ((std::vector<int16_t>{5, 6, 7, 8, 9, 10}), std::vector<int16_t>(copy, copy + 6));
  // Without a pointer the elements are copied.
  int16_t last = 0;
  // Asks for 4 with only 1 left; the count returned is the amount actually read, not the request.
  EXPECT_EQ(1u, VrtcRingBuffer_Read(ring.get(), nullptr, &last, 4));
  EXPECT_EQ(11, last);
}

TEST(VrtcRingBufferTest, WritesStopAtTheFreeSpace) {
  ScopedRing ring(VrtcRingBuffer_Create(4, 1));
  const char data[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(4u, VrtcRingBuffer_Write(ring.get(), data, 6));
  EXPECT_EQ(0u, VrtcRingBuffer_AvailableWrite(ring.get()));
  EXPECT_EQ(0u, VrtcRingBuffer_Write(ring.get(), data, 1));
}

TEST(VrtcRingBufferTest, MoveReadPointerIsClamped) {
  ScopedRing ring(VrtcRingBuffer_Create(10, sizeof(int)));
  const int data[6] = {1, 2, 3, 4, 5, 6};
  VrtcRingBuffer_Write(ring.get(), data, 6);
  // 6 readable, 4 free: forward by at most 6, back by at most 4.
  EXPECT_EQ(6, VrtcRingBuffer_MoveReadPtr(ring.get(), 9));
  EXPECT_EQ(0u, VrtcRingBuffer_AvailableRead(ring.get()));
  // After everything is read, the read index is back at 6 with 10 free, so -20 clamps to -10 and
  // the buffer counts as full again.
  EXPECT_EQ(-10, VrtcRingBuffer_MoveReadPtr(ring.get(), -20));
  EXPECT_EQ(10u, VrtcRingBuffer_AvailableRead(ring.get()));
  // Back to where the data were written, a move back re-reads them.
  EXPECT_EQ(4, VrtcRingBuffer_MoveReadPtr(ring.get(), 4));
  int out[6];
  EXPECT_EQ(6u, VrtcRingBuffer_Read(ring.get(), nullptr, out, 6));
  EXPECT_EQ(std::vector<int>(data, data + 6), std::vector<int>(out, out + 6));
  EXPECT_EQ(-3, VrtcRingBuffer_MoveReadPtr(ring.get(), -3));
  int again[3];
  EXPECT_EQ(3u, VrtcRingBuffer_Read(ring.get(), nullptr, again, 3));
  EXPECT_EQ((std::vector<int>{4, 5, 6}), std::vector<int>(again, again + 3));
}

// The far-end buffering of the echo canceller: 80 elements in, 128 out with
// a move back of 64 after each read, so consecutive windows overlap by half.
TEST(VrtcRingBufferTest, OverlappingWindowsOf448Elements) {
  ScopedRing ring(VrtcRingBuffer_Create(448, sizeof(float)));
  float next = 0.0f;
  float window_start = 0.0f;
  int windows = 0;
  for (int block = 0; block < 200; ++block) {
    float in[80];
    for (float& v : in)
      v = next++;
    // Each inner loop ends with fewer than 128 readable, so more than 320 of the 448 slots are
    // free and all 80 always fit.
    ASSERT_EQ(80u, VrtcRingBuffer_Write(ring.get(), in, 80));
    while (VrtcRingBuffer_AvailableRead(ring.get()) >= 128) {
      float copy[128];
      void* view = nullptr;
      ASSERT_EQ(128u, VrtcRingBuffer_Read(ring.get(), &view, copy, 128));
      const float* window = static_cast<const float*>(view);
      for (int i = 0; i < 128; ++i)
        ASSERT_EQ(window_start + i, window[i]) << windows << " " << i;
      EXPECT_EQ(-64, VrtcRingBuffer_MoveReadPtr(ring.get(), -64));
      window_start += 64;
      ++windows;
    }
  }
  // 200 blocks write 16000 elements, and a window starting at 64k needs 64k + 128 of them, so the
  // loop yields 249 windows.
  EXPECT_GT(windows, 200);
}

}  // namespace
