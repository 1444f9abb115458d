/*
 * Tests ByteBufferWriter and ByteBufferReader against each other and against fixed byte layouts.
 * The writer appends integers in its byte order, and a reader built from that writer has to read
 * the same values back in the same order. Other cases cover short and null reads, which must leave
 * the reader where it was, raw strings with embedded zero bytes, and how the writer's capacity
 * grows.
 */
#include "rtc_base/byte_buffer.h"

#include <endian.h>
#include <string.h>

#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

// Network order puts the high byte first, so reading 0x01 then 0x02 gives 0x0102, and both bytes
// are used up.
TEST(ByteBufferTest, NetworkOrderReadsBigEndian) {
  const char bytes[] = {0x01, 0x02};
  ByteBufferReader reader(bytes, sizeof(bytes));
  uint16_t val;
  ASSERT_TRUE(reader.ReadUInt16(&val));
  EXPECT_EQ(val, 0x0102);
  EXPECT_EQ(reader.Length(), 0u);
}

TEST(ByteBufferTest, WriterLaysOutBytesInItsOrder) {
  struct Case {
    ByteBuffer::ByteOrder order;
    const char* expected;  // 15 bytes: u8, u16, u32, u64
  };
  // The string literals end in a trailing zero byte, which is why only the first 15 bytes are
  // compared.
  const char kNetwork[] =
      "\x11" "\x22\x33" "\x44\x55\x66\x77" "\x01\x02\x03\x04\x05\x06\x07\x08";
#if __BYTE_ORDER == __LITTLE_ENDIAN
  const char kHost[] =
      "\x11" "\x33\x22" "\x77\x66\x55\x44" "\x08\x07\x06\x05\x04\x03\x02\x01";
#else
  // On a big-endian machine host order and network order give the same bytes.
  const char* kHost = kNetwork;
#endif
  const Case kCases[] = {{ByteBuffer::ORDER_NETWORK, kNetwork},
                         {ByteBuffer::ORDER_HOST, kHost}};
  for (const Case& c : kCases) {
    ByteBufferWriter writer(c.order);
    writer.WriteUInt8(0x11);
    writer.WriteUInt16(0x2233);
    writer.WriteUInt32(0x44556677);
    writer.WriteUInt64(0x0102030405060708ull);
    ASSERT_EQ(writer.Length(), 15u);
    EXPECT_EQ(0, memcmp(writer.Data(), c.expected, 15)) << c.order;

    // This reader takes its byte order from the writer, so host-order data goes back through host
    // order.
    ByteBufferReader reader(writer);
    EXPECT_EQ(reader.Order(), c.order);
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    ASSERT_TRUE(reader.ReadUInt8(&u8));
    ASSERT_TRUE(reader.ReadUInt16(&u16));
    ASSERT_TRUE(reader.ReadUInt32(&u32));
    ASSERT_TRUE(reader.ReadUInt64(&u64));
    EXPECT_EQ(u8, 0x11);
    EXPECT_EQ(u16, 0x2233);
    EXPECT_EQ(u32, 0x44556677u);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(reader.Length(), 0u);
  }
}

// The reader's input is the value's own storage, so host order must return it unchanged on any
// machine.
TEST(ByteBufferTest, HostOrderTakesValuesAsStored) {
  uint32_t stored = 0xDEADBEEF;
  ByteBufferReader reader(reinterpret_cast<const char*>(&stored), sizeof(stored),
                          ByteBuffer::ORDER_HOST);
  uint32_t val;
  ASSERT_TRUE(reader.ReadUInt32(&val));
  EXPECT_EQ(val, 0xDEADBEEFu);
}

// With 3 bytes, a u32 needs 4 and a u64 needs 8. The null cases fail even though enough bytes
// remain. Length staying at 3 shows that no failed call moved the reader.
TEST(ByteBufferTest, ShortOrNullReadsFailWithoutMoving) {
  const char bytes[] = {1, 2, 3};
  ByteBufferReader reader(bytes, sizeof(bytes));
  uint32_t u32;
  uint64_t u64;
  EXPECT_FALSE(reader.ReadUInt32(&u32));
  EXPECT_FALSE(reader.ReadUInt64(&u64));
  EXPECT_FALSE(reader.ReadUInt16(nullptr));
  EXPECT_FALSE(reader.ReadUInt8(nullptr));
  char out[4];
  EXPECT_FALSE(reader.ReadBytes(out, 4));
  EXPECT_FALSE(reader.ReadBytes(nullptr, 1));
  std::string text;
  EXPECT_FALSE(reader.ReadString(&text, 4));
  EXPECT_FALSE(reader.ReadString(nullptr, 1));
  EXPECT_FALSE(reader.Consume(4));
  EXPECT_EQ(reader.Length(), 3u);

  // Consume(1) leaves 2 bytes and ReadString takes both, so the final one-byte read fails on an
  // empty reader.
  ASSERT_TRUE(reader.Consume(1));
  ASSERT_TRUE(reader.ReadString(&text, 2));
  EXPECT_EQ(text, std::string("\x02\x03", 2));
  uint8_t u8;
  EXPECT_FALSE(reader.ReadUInt8(&u8));
}

TEST(ByteBufferTest, StringsAndBytesAreRaw) {
  ByteBufferWriter writer;
  writer.WriteString(std::string("ab\0c", 4));
  writer.WriteBytes("xyz", 3);
  ByteBufferReader reader(writer);
  std::string text;
  ASSERT_TRUE(reader.ReadString(&text, 4));
  EXPECT_EQ(text, std::string("ab\0c", 4));
  char bytes[3];
  ASSERT_TRUE(reader.ReadBytes(bytes, 3));
  EXPECT_EQ(std::string(bytes, 3), "xyz");
}

// The test expects a capacity of 10 to grow to 15 when the 11th byte is written.
TEST(ByteBufferTest, WriterConstructionAndGrowth) {
  ByteBufferWriter defaulted;
  EXPECT_EQ(defaulted.Order(), ByteBuffer::ORDER_NETWORK);
  EXPECT_EQ(defaulted.Length(), 0u);
  EXPECT_EQ(defaulted.Capacity(), 4096u);

  ByteBufferWriter reserved(nullptr, 10);
  EXPECT_EQ(reserved.Length(), 0u);
  EXPECT_EQ(reserved.Capacity(), 10u);
  for (int i = 0; i < 11; ++i) reserved.WriteUInt8(static_cast<uint8_t>(i));
  EXPECT_EQ(reserved.Capacity(), 15u);  // one and a half times

  // The initial content counts as already written, so later writes go after it.
  ByteBufferWriter initial("abcd", 4, ByteBuffer::ORDER_HOST);
  EXPECT_EQ(initial.Length(), 4u);
  EXPECT_EQ(initial.Order(), ByteBuffer::ORDER_HOST);
  initial.WriteString("e");
  EXPECT_EQ(std::string(initial.Data(), initial.Length()), "abcde");
  initial.Clear();
  EXPECT_EQ(initial.Length(), 0u);
}

}  // namespace
}  // namespace rtc
