/*
 * Tests CopyOnWriteBuffer's sharing rules: copies, assignments and slices point at the same
 * storage until one holder writes, grows or resets its bytes, and only that holder then moves to a
 * private block. Each test builds buffers from kTestData and checks storage identity through
 * cdata(), contents through Bytes(), and room through capacity(). Slices are views at an offset
 * into a shared block, so their capacity counts from the view's start to the block's end. The last
 * tests cover equality, moves, Clear and out-of-range slices, which are fatal where RTC_DCHECK is
 * on and yield an empty buffer otherwise.
 */
#include "rtc_base/copy_on_write_buffer.h"

#include <string>

#include "gtest/gtest.h"
#include "rtc_base/checks.h"

namespace rtc {
namespace {

const uint8_t kTestData[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7,
                             0x8, 0x9, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf};

// Builds a string from the view's bytes, so comparisons check both the size and any zero bytes
// inside the data.
std::string Bytes(const CopyOnWriteBuffer& buf) {
  return std::string(buf.data<char>(), buf.size());
}

TEST(CopyOnWriteBufferTest, EmptyBuffersAllocateNothing) {
  CopyOnWriteBuffer buf;
  EXPECT_EQ(buf.data(), nullptr);
  EXPECT_EQ(buf.MutableData(), nullptr);
  EXPECT_EQ(buf.capacity(), 0u);

  buf.SetSize(0);
  EXPECT_EQ(buf.capacity(), 0u);
  buf.SetData(kTestData, 0);
  EXPECT_EQ(buf.capacity(), 0u);
  buf.EnsureCapacity(0);
  EXPECT_EQ(buf.capacity(), 0u);
  EXPECT_EQ(buf.data(), nullptr);

  EXPECT_EQ(CopyOnWriteBuffer(0).data(), nullptr);
  EXPECT_EQ(CopyOnWriteBuffer(0, 0).data(), nullptr);
  // A size of 0 with a capacity of 10 still reserves storage, unlike the zero-capacity forms
  // above.
  EXPECT_EQ(CopyOnWriteBuffer(0, 10).capacity(), 10u);
  EXPECT_EQ(CopyOnWriteBuffer(5).size(), 5u);
}

TEST(CopyOnWriteBufferTest, CopiesShareUntilWritten) {
  // Eight bytes of data in a 16-byte block, so later checks can tell the kept capacity apart from
  // the size.
  CopyOnWriteBuffer original(kTestData, 8, 16);
  CopyOnWriteBuffer copy(original);
  EXPECT_EQ(copy.cdata(), original.cdata());
  CopyOnWriteBuffer assigned;
  assigned = original;
  EXPECT_EQ(assigned.cdata(), original.cdata());

  // The first write through MutableData gives `copy` its own block and leaves the original block
  // to the two other holders.
  copy.MutableData()[0] = 0xAA;
  EXPECT_NE(copy.cdata(), original.cdata());
  EXPECT_EQ(original[0], 0x0);  // the other holders see nothing
  EXPECT_EQ(assigned[0], 0x0);
  EXPECT_EQ(copy[0], 0xAA);
  // The private block keeps the shared block's capacity, not just the 8 bytes in use.
  EXPECT_EQ(copy.capacity(), 16u);

  // Sole owners write in place.
  const uint8_t* storage = copy.cdata();
  copy.MutableData()[1] = 0xBB;
  // A non-const operator[] counts as a write, but `copy` is now the only holder, so the storage
  // pointer stays the same.
  copy[2] = 0xCC;
  EXPECT_EQ(copy.cdata(), storage);
  EXPECT_EQ(Bytes(copy), std::string("\xAA\xBB\xCC\x03\x04\x05\x06\x07", 8));

  // Writing through the index unshares too.
  assigned[7] = 0x77;
  EXPECT_NE(assigned.cdata(), original.cdata());
  EXPECT_EQ(original[7], 0x7);
}

TEST(CopyOnWriteBufferTest, WrittenSliceGetsAPrivateBlockOfItsOwnBytes) {
  CopyOnWriteBuffer whole(kTestData, 16);
  // Slice(4, 6) makes a view at offset 4 of the same block, so its capacity is 16 - 4 = 12.
  CopyOnWriteBuffer slice = whole.Slice(4, 6);
  EXPECT_EQ(slice.cdata(), whole.cdata() + 4);
  EXPECT_EQ(slice.size(), 6u);
  EXPECT_EQ(slice.capacity(), 12u);  // from the view's start to the block's end

  // This write copies only the slice's part of the block, from its first byte to the block's end,
  // into a new block that starts at offset 0.
  slice.MutableData()[0] = 0xEE;
  EXPECT_EQ(whole[4], 0x4);
  EXPECT_EQ(Bytes(slice), std::string("\xEE\x05\x06\x07\x08\x09", 6));
  // The private block starts at the slice's first byte: slicing it again
  // from 0 sees the same bytes.
  EXPECT_EQ(slice.Slice(0, 1)[0], 0xEE);
  EXPECT_EQ(slice.capacity(), 12u);

  // A slice of a slice adds the offsets.
  CopyOnWriteBuffer inner = whole.Slice(2, 10).Slice(3, 2);
  // Offsets add up: 2 + 3 = 5, so the inner view holds the bytes at positions 5 and 6 of `whole`.
  EXPECT_EQ(Bytes(inner), std::string("\x05\x06", 2));
}

TEST(CopyOnWriteBufferTest, ShrinkingKeepsSharingAndGrowingCopies) {
  CopyOnWriteBuffer a(kTestData, 10, 20);
  CopyOnWriteBuffer b(a);
  // Shrinking only narrows b's view and leaves the shared block untouched.
  b.SetSize(4);
  EXPECT_EQ(b.cdata(), a.cdata());
  EXPECT_EQ(a.size(), 10u);
  EXPECT_EQ(b.size(), 4u);

  // Growing past the view b shares forces a private copy that keeps the first 4 bytes and the
  // capacity of 20.
  b.SetSize(6);
  EXPECT_NE(b.cdata(), a.cdata());
  EXPECT_EQ(b.size(), 6u);
  EXPECT_EQ(0, memcmp(b.cdata(), kTestData, 4));
  EXPECT_EQ(b.capacity(), 20u);

  // A sole owner grows in place while the room lasts.
  const uint8_t* storage = b.cdata();
  // 20 bytes still fit the 20-byte block, so a sole owner grows in place; 21 bytes force a
  // reallocation.
  b.SetSize(20);
  EXPECT_EQ(b.cdata(), storage);
  b.SetSize(21);
  EXPECT_NE(b.cdata(), storage);
  EXPECT_GE(b.capacity(), 21u);
  EXPECT_EQ(0, memcmp(b.cdata(), kTestData, 4));
}

TEST(CopyOnWriteBufferTest, AppendOnASliceLeavesTheOtherHolders) {
  CopyOnWriteBuffer whole(kTestData, 16);
  CopyOnWriteBuffer slice = whole.Slice(2, 3);
  const uint8_t extra[] = {0xF0, 0xF1};
  // Appending to a shared slice copies its 3 bytes into a private block, so `whole` keeps all 16
  // of its original bytes.
  slice.AppendData(extra, 2);
  EXPECT_EQ(Bytes(slice), std::string("\x02\x03\x04\xF0\xF1", 5));
  EXPECT_EQ(Bytes(whole), std::string(reinterpret_cast<const char*>(kTestData), 16));

  // Appending another buffer appends its view.
  CopyOnWriteBuffer tail = whole.Slice(14, 2);
  // Only tail's 2-byte view is appended (bytes 14 and 15), not the whole block behind it.
  slice.AppendData(tail);
  EXPECT_EQ(Bytes(slice), std::string("\x02\x03\x04\xF0\xF1\x0E\x0F", 7));

  // Appending to an empty buffer creates storage holding exactly the data.
  CopyOnWriteBuffer empty;
  empty.AppendData(extra, 2);
  EXPECT_EQ(Bytes(empty), std::string("\xF0\xF1", 2));

  // A sole owner whose view ends before the block's end drops the rest
  // before appending.
  CopyOnWriteBuffer owner(kTestData, 8, 32);
  owner.SetSize(3);
  // The new byte lands right after the 3 bytes still in view, not after the 8 bytes written at
  // construction.
  owner.AppendData(extra, 1);
  EXPECT_EQ(Bytes(owner), std::string("\x00\x01\x02\xF0", 4));
}

TEST(CopyOnWriteBufferTest, SetDataReusesPrivateStorageOnly) {
  CopyOnWriteBuffer buf(kTestData, 4, 32);
  const uint8_t* storage = buf.cdata();
  // A sole owner with 32 bytes of room overwrites its own block in place.
  buf.SetData(kTestData + 8, 6);
  EXPECT_EQ(buf.cdata(), storage);
  EXPECT_EQ(Bytes(buf), std::string("\x08\x09\x0a\x0b\x0c\x0d", 6));

  CopyOnWriteBuffer other(buf);
  // `other` shares buf's block, so SetData gives it a new block with the same 32 bytes of room and
  // leaves buf's 6 bytes as they were.
  other.SetData(kTestData, 2);
  EXPECT_NE(other.cdata(), buf.cdata());
  EXPECT_EQ(other.capacity(), 32u);  // same room as the shared block
  EXPECT_EQ(buf.size(), 6u);
  EXPECT_EQ(buf[0], 0x8);

  // A slice that becomes the only holder restarts at offset 0.
  CopyOnWriteBuffer slice = CopyOnWriteBuffer(kTestData, 16).Slice(5, 2);
  // The temporary whole buffer is gone, so the slice is the only holder; SetData writes from the
  // block's start and capacity covers all 16 bytes.
  slice.SetData(kTestData, 3);
  EXPECT_EQ(Bytes(slice), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(slice.capacity(), 16u);
}

TEST(CopyOnWriteBufferTest, EnsureCapacityKeepsSharingWhenThereIsRoom) {
  CopyOnWriteBuffer a(kTestData, 4, 10);
  CopyOnWriteBuffer b(a);
  // A capacity of 10 is already met by the shared block, so no copy is made; asking for 11 makes a
  // private block of exactly 11.
  b.EnsureCapacity(10);
  EXPECT_EQ(b.cdata(), a.cdata());
  b.EnsureCapacity(11);
  EXPECT_NE(b.cdata(), a.cdata());
  EXPECT_EQ(b.capacity(), 11u);
  EXPECT_EQ(b.size(), 4u);

  CopyOnWriteBuffer empty;
  empty.EnsureCapacity(7);
  EXPECT_EQ(empty.capacity(), 7u);
  EXPECT_EQ(empty.size(), 0u);
}

TEST(CopyOnWriteBufferTest, MoveLeavesTheSourceEmpty) {
  CopyOnWriteBuffer a(kTestData, 16);
  const uint8_t* storage = a.cdata();
  // Moving hands over the storage pointer itself, and the source ends up with no data, no size and
  // no capacity.
  CopyOnWriteBuffer b(std::move(a));
  EXPECT_EQ(b.cdata(), storage);
  EXPECT_EQ(a.size(), 0u);       // NOLINT: checking the moved-from state
  EXPECT_EQ(a.data(), nullptr);  // NOLINT
  CopyOnWriteBuffer c;
  c = std::move(b);
  EXPECT_EQ(c.cdata(), storage);
  EXPECT_EQ(b.size(), 0u);  // NOLINT
  EXPECT_EQ(b.capacity(), 0u);  // NOLINT
}

TEST(CopyOnWriteBufferTest, EqualityComparesBytes) {
  CopyOnWriteBuffer a(kTestData, 8);
  CopyOnWriteBuffer b(kTestData, 8, 64);
  EXPECT_NE(a.cdata(), b.cdata());
  // Equality compares the bytes in view only: different storage and capacities (8 and 64) still
  // compare equal.
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == CopyOnWriteBuffer(kTestData, 7));
  EXPECT_TRUE(a != CopyOnWriteBuffer(kTestData, 9));
  // Two empty buffers are equal even when one of them has reserved room.
  EXPECT_TRUE(CopyOnWriteBuffer() == CopyOnWriteBuffer(0, 10));
  b[0] = 0x42;
  EXPECT_TRUE(a != b);
}

TEST(CopyOnWriteBufferTest, ClearKeepsOtherHoldersBytes) {
  CopyOnWriteBuffer a(kTestData, 8, 12);
  CopyOnWriteBuffer b(a);
  // Clear on a shared holder empties only its own view and keeps the 12 bytes of room without
  // touching a's bytes.
  b.Clear();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 12u);
  EXPECT_EQ(a.size(), 8u);
  EXPECT_EQ(a[3], 0x3);
  const uint8_t* storage = a.cdata();
  a.Clear();
  EXPECT_EQ(a.size(), 0u);
  // After Clear a sole owner reuses its block for the next append.
  a.AppendData(kTestData, 1);
  EXPECT_EQ(a.cdata(), storage);  // private storage is reused
}

TEST(CopyOnWriteBufferTest, SliceInBounds) {
  CopyOnWriteBuffer buf(kTestData, 16);
  EXPECT_EQ(buf.Slice(16, 0).size(), 0u);
  // A slice covering the whole range compares equal to the buffer by bytes.
  EXPECT_EQ(buf.Slice(0, 16), buf);
  EXPECT_EQ(CopyOnWriteBuffer().Slice(0, 0).size(), 0u);
}

#if RTC_DCHECK_IS_ON
TEST(CopyOnWriteBufferDeathTest, SlicePastTheEndIsFatalInDebugBuilds) {
  check_internal::SetFatalPauseMsForTesting(0);
  CopyOnWriteBuffer buf(kTestData, 16);
  // 10 + 7 = 17 ends past the 16 bytes, and 17 starts past them; both must hit the Slice check.
  EXPECT_DEATH(buf.Slice(10, 7), "Slice");
  EXPECT_DEATH(buf.Slice(17, 0), "Slice");
  // Here offset plus length wraps around the size_t range, which must still be caught.
  EXPECT_DEATH(buf.Slice(1, SIZE_MAX), "Slice");
}
#else
TEST(CopyOnWriteBufferTest, SlicePastTheEndIsEmptyInReleaseBuilds) {
  CopyOnWriteBuffer buf(kTestData, 16);
  // Without the checks, each bad range, including an offset of SIZE_MAX, yields an empty buffer
  // with null data.
  const size_t kBad[][2] = {{10, 7}, {17, 0}, {1, SIZE_MAX}, {SIZE_MAX, 2}};
  for (const auto& range : kBad) {
    CopyOnWriteBuffer slice = buf.Slice(range[0], range[1]);
    EXPECT_EQ(slice.size(), 0u);
    EXPECT_EQ(slice.data(), nullptr);
  }
}
#endif

}  // namespace
}  // namespace rtc
