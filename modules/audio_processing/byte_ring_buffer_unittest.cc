/*
 * Checks the ring's contract with gtest: silence on short reads, dropping of bytes that do not
 * fit, wrap-around over many rounds, and how Clear and Reset differ in their effect on the counts.
 */
#include "modules/audio_processing/byte_ring_buffer.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(ByteRingBufferTest, EmptyReadGivesSilence) {
  ByteRingBuffer ring;
  ring.Init(48, 400);
  EXPECT_EQ(19200u, ring.capacity());
  std::vector<uint8_t> out(320, 0xAA);
  EXPECT_FALSE(ring.Read(out.data(), 320));
  // The 0xAA fill shows that Read overwrote the output with zeros instead of leaving it as it was.
  EXPECT_EQ(std::vector<uint8_t>(320, 0), out);
}

TEST(ByteRingBufferTest, OverfullWriteDropsTheRest) {
  ByteRingBuffer ring;
  ring.Init(48, 400);
  std::vector<uint8_t> in(20000);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(ring.Write(in.data(), in.size()));
  // Only the first 19200 of the 20000 bytes are kept; the newest 800 are the ones dropped, not the
  // oldest.
  EXPECT_EQ(19200u, ring.readable());
  std::vector<uint8_t> out(19200);
  EXPECT_TRUE(ring.Read(out.data(), out.size()));
  EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 19200), out);
  // Everything buffered was consumed, so even a 1-byte read fails.
  EXPECT_FALSE(ring.Read(out.data(), 1));
}

TEST(ByteRingBufferTest, WrapsAndClearKeepsCounts) {
  ByteRingBuffer ring;
  ring.Init(4, 4);  // 16 bytes
  uint8_t chunk[10];
  // Fifty rounds of 10 bytes through 16 bytes of storage carry the positions past the end many
  // times, so both memcpy halves of Write and Read run.
  for (uint8_t round = 0; round < 50; ++round) {
    for (uint8_t i = 0; i < 10; ++i)
      chunk[i] = static_cast<uint8_t>(round + i);
    ASSERT_TRUE(ring.Write(chunk, 10));
    uint8_t out[10];
    ASSERT_TRUE(ring.Read(out, 10));
    ASSERT_EQ(std::vector<uint8_t>(chunk, chunk + 10), std::vector<uint8_t>(out, out + 10));
  }
  ring.Write(chunk, 6);
  ring.Clear();
  uint8_t out[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_TRUE(ring.Read(out, 6));  // still counted, now zeros
  EXPECT_EQ(std::vector<uint8_t>(6, 0), std::vector<uint8_t>(out, out + 6));
}

TEST(ByteRingBufferTest, ResetForgetsWhatWasBuffered) {
  ByteRingBuffer ring;
  ring.Init(4, 4);
  const uint8_t chunk[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ring.Write(chunk, 12);
  ring.Reset();
  EXPECT_EQ(0u, ring.readable());
  uint8_t out[4] = {7, 7, 7, 7};
  EXPECT_FALSE(ring.Read(out, 4));
  EXPECT_EQ(std::vector<uint8_t>(4, 0), std::vector<uint8_t>(out, out + 4));
  // The whole capacity is free again.
  uint8_t full[16] = {};
  ring.Write(full, 16);
  EXPECT_EQ(16u, ring.readable());
}

}  // namespace
}  // namespace vrtc
