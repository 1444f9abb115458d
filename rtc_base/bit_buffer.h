// Big-endian bit reader and writer over a caller's bytes, with the unsigned
// and signed exponential-Golomb codes of the video bitstream syntaxes.
//
// Bits are taken most significant first. Every operation returns false when
// it cannot complete and then leaves the position where it was, so a parser
// can try a field and fall back without bookkeeping.
//
//   rtc::BitBuffer reader(sps_bytes, sps_size);
//   uint32_t profile_idc;
//   uint32_t seq_parameter_set_id;
//   if (!reader.ReadBits(&profile_idc, 8) ||
//       !reader.ReadExponentialGolomb(&seq_parameter_set_id)) {
//     return absl::nullopt;
//   }
//
//   uint8_t out[16] = {};
//   rtc::BitBufferWriter writer(out, sizeof(out));
//   writer.WriteBits(1, 1);
//   writer.WriteExponentialGolomb(5);
//
// Neither class owns the bytes or is locked.
#ifndef RTC_BASE_BIT_BUFFER_H_
#define RTC_BASE_BIT_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

namespace rtc {

class BitBuffer {
 public:
  BitBuffer(const uint8_t* bytes, size_t byte_count);
  BitBuffer(const BitBuffer&) = delete;
  BitBuffer& operator=(const BitBuffer&) = delete;

  // The current byte index and bit index within it (0 = most significant).
  void GetCurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset) const;

  // Bits left between the current position and the end of the data.
  uint64_t RemainingBitCount() const;

  // Reads 8, 16 or 32 bits as an unsigned value.
  bool ReadUInt8(uint8_t* val);
  bool ReadUInt16(uint16_t* val);
  bool ReadUInt32(uint32_t* val);

  // Reads `bit_count` (at most 32) bits into the low bits of `val`, without
  // moving for the Peek form.
  bool PeekBits(uint32_t* val, size_t bit_count);
  bool ReadBits(uint32_t* val, size_t bit_count);

  // Skips `bit_count` bits.
  bool ConsumeBits(size_t bit_count);

  // Reads an unsigned exponential-Golomb code (at most 32 bits of value
  // part). Fails, without moving, on a code of 32 or more leading zeros or a
  // code that runs past the end.
  bool ReadExponentialGolomb(uint32_t* val);

  // Reads a signed exponential-Golomb code: 0, 1, 2, 3, 4 map to
  // 0, 1, -1, 2, -2.
  bool ReadSignedExponentialGolomb(int32_t* val);

  // Moves to (byte_offset, bit_offset). The end of the data is a valid
  // position only with bit_offset 0.
  bool Seek(size_t byte_offset, size_t bit_offset);

 protected:
  const uint8_t* const bytes_;
  const size_t byte_count_;
  size_t byte_offset_;
  size_t bit_offset_;
};

// A BitBuffer over writable bytes. Writes keep every bit they do not cover.
class BitBufferWriter : public BitBuffer {
 public:
  BitBufferWriter(uint8_t* bytes, size_t byte_count);
  BitBufferWriter(const BitBufferWriter&) = delete;
  BitBufferWriter& operator=(const BitBufferWriter&) = delete;

  bool WriteUInt8(uint8_t val);
  bool WriteUInt16(uint16_t val);
  bool WriteUInt32(uint32_t val);

  // Writes the low `bit_count` (at most 64) bits of `val`, most significant
  // first, and advances past them.
  bool WriteBits(uint64_t val, size_t bit_count);

  // Writes `val` as an unsigned exponential-Golomb code. 0xFFFFFFFF has no
  // code in the 32-bit scheme and is refused.
  bool WriteExponentialGolomb(uint32_t val);

  // Writes `val` with the signed mapping of ReadSignedExponentialGolomb.
  bool WriteSignedExponentialGolomb(int32_t val);

 private:
  uint8_t* const writable_bytes_;
};

}  // namespace rtc

#endif  // RTC_BASE_BIT_BUFFER_H_
