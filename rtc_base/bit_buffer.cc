#include "rtc_base/bit_buffer.h"

#include <algorithm>
#include <limits>

#include "rtc_base/checks.h"

namespace rtc {
namespace {

// The lowest `bit_count` bits set, for 0 <= bit_count <= 8.
uint8_t LowestBits(size_t bit_count) {
  return static_cast<uint8_t>((1u << bit_count) - 1);
}

// Bits needed for `val`: 0 for 0, 1 for 1, 32 for 0x80000000 and above.
size_t BitLength(uint64_t val) {
  size_t bits = 0;
  while (val != 0) {
    ++bits;
    val >>= 1;
  }
  return bits;
}

}  // namespace

BitBuffer::BitBuffer(const uint8_t* bytes, size_t byte_count)
    : bytes_(bytes), byte_count_(byte_count), byte_offset_(0), bit_offset_(0) {
  RTC_DCHECK(static_cast<uint64_t>(byte_count_) <=
             std::numeric_limits<uint64_t>::max() / 8);
}

void BitBuffer::GetCurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset) const {
  RTC_CHECK(out_byte_offset != nullptr);
  RTC_CHECK(out_bit_offset != nullptr);
  *out_byte_offset = byte_offset_;
  *out_bit_offset = bit_offset_;
}

uint64_t BitBuffer::RemainingBitCount() const {
  return (static_cast<uint64_t>(byte_count_) - byte_offset_) * 8 - bit_offset_;
}

bool BitBuffer::ReadUInt8(uint8_t* val) {
  uint32_t bits;
  if (!val || !ReadBits(&bits, 8)) return false;
  *val = static_cast<uint8_t>(bits);
  return true;
}

bool BitBuffer::ReadUInt16(uint16_t* val) {
  uint32_t bits;
  if (!val || !ReadBits(&bits, 16)) return false;
  *val = static_cast<uint16_t>(bits);
  return true;
}

bool BitBuffer::ReadUInt32(uint32_t* val) { return ReadBits(val, 32); }

bool BitBuffer::PeekBits(uint32_t* val, size_t bit_count) {
  if (!val || bit_count > 32 || bit_count > RemainingBitCount()) return false;
  if (bit_count == 0) {
    *val = 0;
    return true;
  }
  const uint8_t* bytes = bytes_ + byte_offset_;
  const size_t remaining_bits_in_current_byte = 8 - bit_offset_;
  uint32_t bits = bytes[0] & LowestBits(remaining_bits_in_current_byte);
  if (bit_count < remaining_bits_in_current_byte) {
    *val = bits >> (remaining_bits_in_current_byte - bit_count);
    return true;
  }
  bit_count -= remaining_bits_in_current_byte;
  ++bytes;
  while (bit_count >= 8) {
    bits = (bits << 8) | *bytes++;
    bit_count -= 8;
  }
  if (bit_count > 0) {
    bits <<= bit_count;
    bits |= static_cast<uint32_t>(*bytes >> (8 - bit_count));
  }
  *val = bits;
  return true;
}

bool BitBuffer::ReadBits(uint32_t* val, size_t bit_count) {
  return PeekBits(val, bit_count) && ConsumeBits(bit_count);
}

bool BitBuffer::ConsumeBits(size_t bit_count) {
  if (bit_count > RemainingBitCount()) return false;
  byte_offset_ += (bit_offset_ + bit_count) / 8;
  bit_offset_ = (bit_offset_ + bit_count) % 8;
  return true;
}

bool BitBuffer::ReadExponentialGolomb(uint32_t* val) {
  if (!val) return false;
  // A failure anywhere below must leave the reader where it started, so
  // remember the position before the leading zeros are consumed.
  const size_t original_byte_offset = byte_offset_;
  const size_t original_bit_offset = bit_offset_;

  // Count the leading zeros up to 32 bits at a time. A run of 32 or more can
  // never give a valid code, so counting stops there.
  size_t zero_bit_count = 0;
  while (zero_bit_count < 32) {
    const size_t peek_count = static_cast<size_t>(std::min<uint64_t>(32, RemainingBitCount()));
    uint32_t peeked;
    if (peek_count == 0 || !PeekBits(&peeked, peek_count)) break;
    if (peeked == 0) {
      ConsumeBits(peek_count);
      zero_bit_count += peek_count;
      continue;
    }
    const size_t leading_zeros =
        static_cast<size_t>(__builtin_clz(peeked)) - (32 - peek_count);
    ConsumeBits(leading_zeros);
    zero_bit_count += leading_zeros;
    break;
  }

  // The value part is the leading one followed by as many bits as there were
  // zeros; it must fit in 32 bits.
  const size_t value_bit_count = zero_bit_count + 1;
  uint32_t value_plus_one;
  if (value_bit_count > 32 || !ReadBits(&value_plus_one, value_bit_count)) {
    RTC_CHECK(Seek(original_byte_offset, original_bit_offset));
    return false;
  }
  *val = value_plus_one - 1;
  return true;
}

bool BitBuffer::ReadSignedExponentialGolomb(int32_t* val) {
  uint32_t unsigned_val;
  if (!val || !ReadExponentialGolomb(&unsigned_val)) return false;
  if ((unsigned_val & 1) == 0) {
    *val = -static_cast<int32_t>(unsigned_val / 2);
  } else {
    *val = static_cast<int32_t>((unsigned_val / 2) + 1);
  }
  return true;
}

bool BitBuffer::Seek(size_t byte_offset, size_t bit_offset) {
  if (byte_offset > byte_count_ || bit_offset > 7 ||
      (byte_offset == byte_count_ && bit_offset > 0)) {
    return false;
  }
  byte_offset_ = byte_offset;
  bit_offset_ = bit_offset;
  return true;
}

BitBufferWriter::BitBufferWriter(uint8_t* bytes, size_t byte_count)
    : BitBuffer(bytes, byte_count), writable_bytes_(bytes) {}

bool BitBufferWriter::WriteUInt8(uint8_t val) { return WriteBits(val, 8); }

bool BitBufferWriter::WriteUInt16(uint16_t val) { return WriteBits(val, 16); }

bool BitBufferWriter::WriteUInt32(uint32_t val) { return WriteBits(val, 32); }

bool BitBufferWriter::WriteBits(uint64_t val, size_t bit_count) {
  if (bit_count > 64 || bit_count > RemainingBitCount()) return false;
  if (bit_count == 0) return true;
  if (bit_count < 64) val &= (uint64_t{1} << bit_count) - 1;

  uint8_t* bytes = writable_bytes_ + byte_offset_;
  const size_t remaining_bits_in_current_byte = 8 - bit_offset_;
  size_t bits_left = bit_count;

  // The first, possibly partial byte: bits before the current position and,
  // for a short write, after its end are kept.
  const size_t bits_in_first_byte = std::min(bits_left, remaining_bits_in_current_byte);
  const size_t first_shift = remaining_bits_in_current_byte - bits_in_first_byte;
  const uint8_t first_mask =
      static_cast<uint8_t>(LowestBits(bits_in_first_byte) << first_shift);
  const uint8_t first_bits =
      static_cast<uint8_t>((val >> (bits_left - bits_in_first_byte)) << first_shift);
  *bytes = static_cast<uint8_t>((*bytes & ~first_mask) | (first_bits & first_mask));
  bits_left -= bits_in_first_byte;
  ++bytes;

  while (bits_left >= 8) {
    bits_left -= 8;
    *bytes++ = static_cast<uint8_t>(val >> bits_left);
  }

  // The last partial byte keeps its low bits.
  if (bits_left > 0) {
    const size_t last_shift = 8 - bits_left;
    const uint8_t last_mask = static_cast<uint8_t>(LowestBits(bits_left) << last_shift);
    const uint8_t last_bits = static_cast<uint8_t>(val << last_shift);
    *bytes = static_cast<uint8_t>((*bytes & ~last_mask) | (last_bits & last_mask));
  }
  return ConsumeBits(bit_count);
}

bool BitBufferWriter::WriteExponentialGolomb(uint32_t val) {
  if (val == std::numeric_limits<uint32_t>::max()) return false;
  const uint64_t val_to_encode = static_cast<uint64_t>(val) + 1;
  // bit_length - 1 zeros followed by val + 1 in binary: writing the value in
  // 2 * bit_length - 1 bits puts exactly those zeros in front.
  return WriteBits(val_to_encode, BitLength(val_to_encode) * 2 - 1);
}

bool BitBufferWriter::WriteSignedExponentialGolomb(int32_t val) {
  if (val == 0) return WriteExponentialGolomb(0);
  if (val > 0) return WriteExponentialGolomb(static_cast<uint32_t>(val) * 2 - 1);
  if (val == std::numeric_limits<int32_t>::min()) return false;
  return WriteExponentialGolomb(static_cast<uint32_t>(-val) * 2);
}

}  // namespace rtc
