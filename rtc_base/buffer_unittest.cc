/*
 * Tests of the byte form of BufferT: which constructors allocate, the headroom arithmetic of
 * appends versus exact EnsureCapacity, replacing content in place, move semantics, byte equality
 * and the wiping of dropped bytes in ZeroOnFreeBuffer.
 */
#include "rtc_base/buffer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

const uint8_t kTestData[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7,
                             0x8, 0x9, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf};

TEST(BufferTest, ConstructorsAllocateOnlyForNonZeroCapacity) {
  Buffer empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.capacity(), 0u);
  EXPECT_EQ(empty.data(), nullptr);

  Buffer zero(0, 0);
  EXPECT_EQ(zero.data(), nullptr);

  // The capacity is max(5, 3) = 5.
  Buffer sized(5, 3);  // capacity is at least the size
  EXPECT_EQ(sized.size(), 5u);
  EXPECT_EQ(sized.capacity(), 5u);
  EXPECT_NE(sized.data(), nullptr);

  Buffer reserved(0, 40);
  EXPECT_EQ(reserved.size(), 0u);
  EXPECT_EQ(reserved.capacity(), 40u);

  Buffer copied(kTestData, 7, 20);
  EXPECT_EQ(copied.size(), 7u);
  EXPECT_EQ(copied.capacity(), 20u);
  EXPECT_EQ(0, memcmp(copied.data(), kTestData, 7));

  // Character data fills a byte buffer without casts.
  const char text[] = "abc";
  Buffer from_chars(text, 3);
  EXPECT_EQ(from_chars[1], 'b');
}

TEST(BufferTest, AppendGrowsWithHeadroomAndExplicitCapacityIsExact) {
  Buffer buf(kTestData, 10);
  ASSERT_EQ(buf.capacity(), 10u);
  // Growth with headroom: max(11, 10 + 10/2) = 15.
  buf.AppendData(kTestData, 1);  // 11 needed, 10 + 5 given
  EXPECT_EQ(buf.size(), 11u);
  EXPECT_EQ(buf.capacity(), 15u);
  // max(27, 15 + 15/2 = 22) = 27, so the needed size wins over the headroom.
  buf.AppendData(kTestData, 16);  // 27 needed, more than 15 + 7
  EXPECT_EQ(buf.capacity(), 27u);
  EXPECT_EQ(0, memcmp(buf.data(), kTestData, 10));
  EXPECT_EQ(buf[10], kTestData[0]);
  EXPECT_EQ(0, memcmp(buf.data() + 11, kTestData, 16));

  buf.EnsureCapacity(28);
  EXPECT_EQ(buf.capacity(), 28u);
  // EnsureCapacity returns early when the request is not above the current capacity.
  buf.EnsureCapacity(5);  // never shrinks
  EXPECT_EQ(buf.capacity(), 28u);
  EXPECT_EQ(buf.size(), 27u);

  buf.SetSize(30);  // grows with headroom: max(30, 28 + 14)
  EXPECT_EQ(buf.capacity(), 42u);
  buf.SetSize(3);  // shrinking keeps the storage
  EXPECT_EQ(buf.capacity(), 42u);
  EXPECT_EQ(buf.size(), 3u);
}

TEST(BufferTest, SetDataReplacesContent) {
  Buffer buf(kTestData, 16);
  const uint8_t* storage = buf.data();
  buf.SetData(kTestData + 4, 3);
  EXPECT_EQ(buf.size(), 3u);
  // Three elements fit the capacity of 16, so EnsureCapacityWithHeadroom returns without
  // reallocating.
  EXPECT_EQ(buf.data(), storage);  // fits: no reallocation
  EXPECT_EQ(buf[0], 4);

  std::vector<uint8_t> vec = {9, 8, 7, 6};
  // A vector matches the data()/size() overload because its uint8_t elements are compatible.
  buf.SetData(vec);
  EXPECT_EQ(buf.size(), 4u);
  EXPECT_EQ(buf[3], 6);

  // The single-item overload appends one element through AppendData(&item, 1).
  buf.AppendData(uint8_t{5});
  EXPECT_EQ(buf.size(), 5u);
  EXPECT_EQ(buf[4], 5);
}

TEST(BufferTest, MoveLeavesSourceEmpty) {
  Buffer a(kTestData, 16);
  const uint8_t* storage = a.data();
  Buffer b(std::move(a));
  EXPECT_EQ(b.data(), storage);
  EXPECT_EQ(b.size(), 16u);
  EXPECT_EQ(a.size(), 0u);      // NOLINT: checking the moved-from state
  EXPECT_EQ(a.capacity(), 0u);  // NOLINT
  // OnMovedFrom zeroes the size and capacity, and moving the unique_ptr leaves the data null.
  EXPECT_EQ(a.data(), nullptr);  // NOLINT

  Buffer c;
  c = std::move(b);
  EXPECT_EQ(c.data(), storage);
  EXPECT_EQ(b.size(), 0u);  // NOLINT
}

TEST(BufferTest, EqualityComparesBytes) {
  Buffer a(kTestData, 8);
  Buffer b(kTestData, 8, 100);
  Buffer c(kTestData, 7);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  b[0] = 0x55;
  EXPECT_TRUE(a != b);
  // Both sizes are 0, so the comparison returns true before memcmp, whatever the capacities.
  EXPECT_TRUE(Buffer() == Buffer(0, 10));
}

TEST(BufferTest, ZeroOnFreeBufferWipesDroppedBytes) {
  ZeroOnFreeBuffer<uint8_t> buf(kTestData + 1, 8);
  buf.SetSize(2);
  // The bytes past the size are still inside the storage and must be wiped.
  buf.SetSize(8);
  // SetSize(2) wiped bytes 2 to 7. SetSize(8) fits the capacity of 8, so there is no reallocation
  // and the zeros show through.
  for (size_t i = 2; i < 8; ++i) EXPECT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[0], 1);
}

}  // namespace
}  // namespace rtc
