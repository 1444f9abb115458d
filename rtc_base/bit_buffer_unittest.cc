/*
 * Tests BitBuffer reading and BitBufferWriter writing at arbitrary bit positions, with the
 * exponential-Golomb codes traced bit by bit. Bits builds input from strings of '0' and '1', and
 * BitPosition folds GetCurrentOffset into one bit count, so expectations are positions in that
 * string. Most tests check the position as well as the value, because a failed read or write must
 * leave the position unchanged. The writer tests read their bytes back through a BitBuffer over
 * the same array.
 */
#include "rtc_base/bit_buffer.h"

#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

// Packs a text of '0' and '1' characters into bytes, most significant bit
// first, padding the last byte with `pad` bits.
std::vector<uint8_t> Bits(const std::string& text, bool pad = false) {
  // The fill sets the bits past the text to `pad`; the loop then sets or clears every covered bit.
  // "101" with pad true gives 10111111, 0xBF.
  std::vector<uint8_t> bytes((text.size() + 7) / 8, pad ? 0xFF : 0x00);
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    if (text[i] == '1') {
      bytes[i / 8] |= mask;
    } else {
      bytes[i / 8] &= static_cast<uint8_t>(~mask);
    }
  }
  return bytes;
}

size_t BitPosition(const BitBuffer& buffer) {
  size_t byte_offset, bit_offset;
  buffer.GetCurrentOffset(&byte_offset, &bit_offset);
  // Byte 1, bit 1 gives position 9.
  return byte_offset * 8 + bit_offset;
}

TEST(BitBufferTest, ReadsAcrossByteBoundariesMostSignificantFirst) {
  const uint8_t bytes[] = {0xA5, 0x3C, 0x0F, 0xF0, 0x81};
  BitBuffer reader(bytes, sizeof(bytes));
  EXPECT_EQ(reader.RemainingBitCount(), 40u);
  uint32_t val;
  ASSERT_TRUE(reader.ReadBits(&val, 3));
  EXPECT_EQ(val, 0x5u);  // 101
  ASSERT_TRUE(reader.ReadBits(&val, 7));
  EXPECT_EQ(val, 0x14u);  // 00101 00
  ASSERT_TRUE(reader.ReadBits(&val, 24));
  EXPECT_EQ(val, 0xF03FC2u);  // 111100 00001111 11110000 10
  EXPECT_EQ(reader.RemainingBitCount(), 6u);
  // The last six bits of 0x81 (10000001) are 000001.
  ASSERT_TRUE(reader.PeekBits(&val, 6));
  EXPECT_EQ(val, 0x01u);
  EXPECT_EQ(reader.RemainingBitCount(), 6u);  // peeking does not move
  // A 7-bit read with 6 bits left fails before anything is consumed.
  EXPECT_FALSE(reader.ReadBits(&val, 7));
  EXPECT_EQ(reader.RemainingBitCount(), 6u);
}

TEST(BitBufferTest, FixedWidthReads) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  BitBuffer reader(bytes, sizeof(bytes));
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  ASSERT_TRUE(reader.ReadUInt8(&u8));
  EXPECT_EQ(u8, 0x12);
  ASSERT_TRUE(reader.ReadUInt16(&u16));
  EXPECT_EQ(u16, 0x3456);
  ASSERT_TRUE(reader.ReadUInt32(&u32));
  EXPECT_EQ(u32, 0x789ABCDEu);
  // All seven bytes are used up, so even 8 bits fail.
  EXPECT_FALSE(reader.ReadUInt8(&u8));
}

TEST(BitBufferTest, PeekOfMoreThan32BitsFailsEvenWithEnoughData) {
  const uint8_t bytes[8] = {};
  BitBuffer reader(bytes, sizeof(bytes));
  uint32_t val;
  // 64 bits are available; the limit of 32 alone refuses the request.
  EXPECT_FALSE(reader.PeekBits(&val, 33));
  EXPECT_FALSE(reader.ReadBits(&val, 33));
  EXPECT_FALSE(reader.PeekBits(nullptr, 1));
  EXPECT_TRUE(reader.PeekBits(&val, 32));
  // Neither the failed nor the successful peek moved the reader.
  EXPECT_EQ(BitPosition(reader), 0u);
}

TEST(BitBufferTest, ConsumeAndSeekBounds) {
  const uint8_t bytes[] = {0xFF, 0x00};
  BitBuffer reader(bytes, sizeof(bytes));
  // 9 of 16 bits lands on byte 1, bit 1.
  EXPECT_TRUE(reader.ConsumeBits(9));
  EXPECT_EQ(BitPosition(reader), 9u);
  // 8 bits with 7 left fails without moving.
  EXPECT_FALSE(reader.ConsumeBits(8));
  EXPECT_EQ(BitPosition(reader), 9u);
  EXPECT_TRUE(reader.ConsumeBits(7));
  EXPECT_EQ(reader.RemainingBitCount(), 0u);

  EXPECT_TRUE(reader.Seek(0, 7));
  EXPECT_EQ(BitPosition(reader), 7u);
  // Bit offset 8 is rejected, not carried into byte 1.
  EXPECT_FALSE(reader.Seek(0, 8));
  EXPECT_FALSE(reader.Seek(3, 0));
  EXPECT_TRUE(reader.Seek(2, 0));  // the end of the data
  EXPECT_FALSE(reader.Seek(2, 1));
  EXPECT_EQ(BitPosition(reader), 16u);
}

struct GolombCase {
  const char* bits;
  uint32_t value;
};

// An unsigned code is n zeros, a one and n more bits; the value is that (n + 1)-bit number minus
// 1. "00101" has 2 zeros and value part 101, so it reads as 5 - 1 = 4.
TEST(BitBufferTest, ReadsExponentialGolombCodes) {
  const GolombCase kCases[] = {
      {"1", 0},       {"010", 1},         {"011", 2},
      {"00100", 3},   {"00101", 4},       {"00111", 6},
      {"0001000", 7}, {"000000011111111", 254},
      // 31 zeros and a 32-bit value part: the largest code that fits.
      {"0000000000000000000000000000000"
       "11111111111111111111111111111111",
       0xFFFFFFFEu},
  };
  for (const GolombCase& c : kCases) {
    const std::string text = c.bits;
    // Pad with ones so the reader cannot run on into zeros.
    std::vector<uint8_t> bytes = Bits(text, true);
    BitBuffer reader(bytes.data(), bytes.size());
    uint32_t val = 12345;
    ASSERT_TRUE(reader.ReadExponentialGolomb(&val)) << c.bits;
    EXPECT_EQ(val, c.value) << c.bits;
    // The reader must stop exactly after the code, before the padding ones.
    EXPECT_EQ(BitPosition(reader), text.size()) << c.bits;
  }
}

TEST(BitBufferTest, FailedExponentialGolombLeavesThePositionUnchanged) {
  // 32 leading zeros: the value part would need 33 bits.
  std::vector<uint8_t> too_long = Bits(std::string(32, '0') + std::string(32, '1'));
  BitBuffer reader(too_long.data(), too_long.size());
  // A zero-bit consume succeeds and does not move.
  ASSERT_TRUE(reader.ConsumeBits(0));
  uint32_t val = 7;
  // Counting stops at 32 zeros; a 33-bit value part is refused and the reader seeks back.
  EXPECT_FALSE(reader.ReadExponentialGolomb(&val));
  // The output is left untouched on failure.
  EXPECT_EQ(val, 7u);
  EXPECT_EQ(BitPosition(reader), 0u);

  // Ends after the zeros: fails from the middle of a byte as well.
  const uint8_t truncated[] = {0xF0, 0x00};
  BitBuffer short_reader(truncated, sizeof(truncated));
  // From bit 5, eleven zeros run to the end, so the value part cannot be read and the reader
  // returns to bit 5.
  ASSERT_TRUE(short_reader.ConsumeBits(5));
  EXPECT_FALSE(short_reader.ReadExponentialGolomb(&val));
  EXPECT_EQ(BitPosition(short_reader), 5u);

  // The leading one is there but the value part runs past the end.
  const uint8_t cut[] = {0x01};  // 0000000 1, needs 7 more bits
  BitBuffer cut_reader(cut, sizeof(cut));
  // Seven zeros are consumed, but the 8-bit value part needs 8 bits with only 1 left, so the read
  // fails and the position is restored.
  EXPECT_FALSE(cut_reader.ReadExponentialGolomb(&val));
  EXPECT_EQ(BitPosition(cut_reader), 0u);

  // Nothing left at all.
  BitBuffer empty(nullptr, 0);
  EXPECT_FALSE(empty.ReadExponentialGolomb(&val));
}

// Starting at each of the 8 bit offsets puts the first partial byte and every byte boundary in a
// different place.
TEST(BitBufferTest, ExponentialGolombFromEveryBitOffset) {
  const uint32_t kValues[] = {0, 1, 2, 255, 12345, 0x7FFFFFFF, 0xFFFFFFFE};
  for (size_t start_bit = 0; start_bit < 8; ++start_bit) {
    // 0x7FFFFFFF and 0xFFFFFFFE take 63 bits each, 12345 takes 27; the whole list plus a 7-bit
    // start fits in 184 bits.
    uint8_t bytes[64] = {};
    BitBufferWriter writer(bytes, sizeof(bytes));
    ASSERT_TRUE(writer.Seek(0, start_bit));
    for (uint32_t value : kValues) ASSERT_TRUE(writer.WriteExponentialGolomb(value));
    size_t end_byte, end_bit;
    writer.GetCurrentOffset(&end_byte, &end_bit);

    BitBuffer reader(bytes, sizeof(bytes));
    ASSERT_TRUE(reader.Seek(0, start_bit));
    for (uint32_t value : kValues) {
      uint32_t read;
      ASSERT_TRUE(reader.ReadExponentialGolomb(&read)) << start_bit << " " << value;
      EXPECT_EQ(read, value) << start_bit;
    }
    // The reader must end exactly where the writer ended.
    EXPECT_EQ(BitPosition(reader), end_byte * 8 + end_bit);
  }

  // 40 zeros, then a one: fails and stays put, from a mid-byte start too.
  std::vector<uint8_t> long_run = Bits("101" + std::string(40, '0') + "1" + std::string(40, '1'));
  BitBuffer reader(long_run.data(), long_run.size());
  ASSERT_TRUE(reader.ConsumeBits(3));
  uint32_t val;
  EXPECT_FALSE(reader.ReadExponentialGolomb(&val));
  EXPECT_EQ(BitPosition(reader), 3u);
}

TEST(BitBufferTest, ReadsSignedExponentialGolombCodes) {
  // Codes of 0, 1, 2, 3, 4 map to 0, 1, -1, 2, -2.
  std::vector<uint8_t> bytes = Bits("1" "010" "011" "00100" "00101", true);
  BitBuffer reader(bytes.data(), bytes.size());
  // An odd code k gives (k + 1) / 2 and an even code gives -k / 2, e.g. 4 gives -2.
  const int32_t kExpected[] = {0, 1, -1, 2, -2};
  for (int32_t expected : kExpected) {
    int32_t val;
    ASSERT_TRUE(reader.ReadSignedExponentialGolomb(&val));
    EXPECT_EQ(val, expected);
  }
}

TEST(BitBufferWriterTest, WriteKeepsNeighbouringBits) {
  // 3 bits at bit offset 6 change the last two bits of the first byte and the
  // first bit of the second.
  uint8_t bytes[] = {0xAA, 0xAA, 0xAA};
  BitBufferWriter writer(bytes, sizeof(bytes));
  ASSERT_TRUE(writer.Seek(0, 6));
  ASSERT_TRUE(writer.WriteBits(0x2, 3));  // 010
  EXPECT_EQ(bytes[0], 0xA9);              // 101010 01
  EXPECT_EQ(bytes[1], 0x2A);              // 0 0101010
  EXPECT_EQ(bytes[2], 0xAA);
  EXPECT_EQ(BitPosition(writer), 9u);

  uint8_t ones[] = {0xFF, 0xFF, 0xFF};
  BitBufferWriter inner(ones, sizeof(ones));
  ASSERT_TRUE(inner.Seek(0, 2));
  // Bits 2 to 4 are cleared and the others kept: 11000111, 0xC7.
  ASSERT_TRUE(inner.WriteBits(0, 3));  // inside one byte
  EXPECT_EQ(ones[0], 0xC7);
  EXPECT_EQ(ones[1], 0xFF);
}

TEST(BitBufferWriterTest, WritesRoundTripThroughTheReader) {
  uint8_t bytes[16] = {};
  BitBufferWriter writer(bytes, sizeof(bytes));
  ASSERT_TRUE(writer.WriteBits(1, 1));
  ASSERT_TRUE(writer.WriteUInt8(0xAB));
  ASSERT_TRUE(writer.WriteUInt16(0xCDEF));
  // One 64-bit write; it is read back in two 32-bit halves because reads stop at 32.
  ASSERT_TRUE(writer.WriteBits(0x123456789ABCDEF0ull, 64));
  ASSERT_TRUE(writer.WriteBits(0x3, 2));
  ASSERT_TRUE(writer.WriteExponentialGolomb(0));
  // 9 + 1 = 1010 has bit length 4, so the code is 7 bits: 0001010.
  ASSERT_TRUE(writer.WriteExponentialGolomb(9));
  // -3 maps to code 6, and 7 = 111 is written as 00111.
  ASSERT_TRUE(writer.WriteSignedExponentialGolomb(-3));

  BitBuffer reader(bytes, sizeof(bytes));
  uint32_t val;
  ASSERT_TRUE(reader.ReadBits(&val, 1));
  EXPECT_EQ(val, 1u);
  uint8_t u8;
  ASSERT_TRUE(reader.ReadUInt8(&u8));
  EXPECT_EQ(u8, 0xAB);
  uint16_t u16;
  ASSERT_TRUE(reader.ReadUInt16(&u16));
  EXPECT_EQ(u16, 0xCDEF);
  ASSERT_TRUE(reader.ReadBits(&val, 32));
  EXPECT_EQ(val, 0x12345678u);
  ASSERT_TRUE(reader.ReadBits(&val, 32));
  EXPECT_EQ(val, 0x9ABCDEF0u);
  ASSERT_TRUE(reader.ReadBits(&val, 2));
  EXPECT_EQ(val, 3u);
  ASSERT_TRUE(reader.ReadExponentialGolomb(&val));
  EXPECT_EQ(val, 0u);
  ASSERT_TRUE(reader.ReadExponentialGolomb(&val));
  EXPECT_EQ(val, 9u);
  int32_t signed_val;
  ASSERT_TRUE(reader.ReadSignedExponentialGolomb(&signed_val));
  EXPECT_EQ(signed_val, -3);
}

TEST(BitBufferWriterTest, ExponentialGolombEncoding) {
  uint8_t bytes[2] = {0x00, 0x00};
  BitBufferWriter writer(bytes, sizeof(bytes));
  ASSERT_TRUE(writer.WriteExponentialGolomb(0));  // the single bit 1
  EXPECT_EQ(BitPosition(writer), 1u);
  EXPECT_EQ(bytes[0], 0x80);
  ASSERT_TRUE(writer.WriteExponentialGolomb(3));  // 00100
  EXPECT_EQ(BitPosition(writer), 6u);
  EXPECT_EQ(bytes[0], 0x90);  // 1 00100 00

  // The maximum is refused and the position stays at 6.
  EXPECT_FALSE(writer.WriteExponentialGolomb(std::numeric_limits<uint32_t>::max()));
  EXPECT_EQ(BitPosition(writer), 6u);

  // The largest encodable value takes 63 bits.
  uint8_t big[8] = {};
  BitBufferWriter big_writer(big, sizeof(big));
  // 0xFFFFFFFE + 1 has bit length 32, so the code is 2 * 32 - 1 = 63 bits.
  ASSERT_TRUE(big_writer.WriteExponentialGolomb(0xFFFFFFFEu));
  EXPECT_EQ(BitPosition(big_writer), 63u);
  BitBuffer reader(big, sizeof(big));
  uint32_t val;
  ASSERT_TRUE(reader.ReadExponentialGolomb(&val));
  EXPECT_EQ(val, 0xFFFFFFFEu);
}

TEST(BitBufferWriterTest, WritePastTheEndFailsWithoutWriting) {
  uint8_t bytes[2] = {0x00, 0x00};
  BitBufferWriter writer(bytes, sizeof(bytes));
  // 10 of the 16 bits are used, leaving 6.
  ASSERT_TRUE(writer.ConsumeBits(10));
  EXPECT_FALSE(writer.WriteBits(0x7F, 7));
  // 7 + 1 = 1000 needs 7 bits, one more than is left.
  EXPECT_FALSE(writer.WriteExponentialGolomb(7));  // 7 bits
  // Over the 64-bit limit even before the space check.
  EXPECT_FALSE(writer.WriteBits(0, 65));
  EXPECT_EQ(bytes[1], 0x00);
  EXPECT_EQ(BitPosition(writer), 10u);
  // Exactly the last 6 bits, bits 2 to 7 of byte 1, are filled.
  EXPECT_TRUE(writer.WriteBits(0x3F, 6));
  EXPECT_EQ(bytes[1], 0x3F);
}

}  // namespace
}  // namespace rtc
