/*
 * Writes and reads the header that goes in front of each Reed-Solomon repair block, and lists the
 * sequence numbers a parsed mask protects. The plain form puts its six fixed fields and the mask
 * at offset 0. The extended form puts its 16-bit key first and reuses the same WriteFields and
 * ParseFields two bytes in. Parse leaves `mask` pointing into the caller's payload, so that buffer
 * must outlive any later MaskBit, ToString or walk over the protected numbers.
 */
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec_header.h"

#include <string.h>

#include "modules/rtp_rtcp/source/byte_io.h"

namespace RSFEC {

RSFecHeader::RSFecHeader() = default;
RSFecHeader::~RSFecHeader() = default;

// d counts from 1 after the base, so d = 9 is bit 8, the top bit of mask[1] (shift 7). A d outside
// 1..8·L, or a missing mask, reads as unprotected instead of indexing past the L mask bytes.
bool RSFecHeader::MaskBit(int d) const {
  if (d < 1 || d > 8 * L || mask == nullptr) return false;
  const int bit = d - 1;
  return (mask[bit / 8] >> (7 - bit % 8)) & 1;
}

std::vector<uint16_t> RSFecHeader::ProtectedSequenceNumbers() const {
  // Sized up front: one allocation instead of one per doubling.
  size_t count = 1;
  // The count starts at 1 for the base and adds one per set mask bit, which is exactly how many
  // numbers the visitor below produces.
  if (mask != nullptr) {
    for (int byte = 0; byte < L; ++byte) count += __builtin_popcount(mask[byte]);
  }
  std::vector<uint16_t> numbers;
  numbers.reserve(count);
  ForEachProtectedSequenceNumber([&numbers](uint16_t seq) { numbers.push_back(seq); });
  return numbers;
}

std::string RSFecHeader::ToString(bool brief) const {
  // In brief mode the result is an empty string, so verbose logs that pass true do no formatting.
  if (brief) return std::string();
  std::string text = "KeyIndex:" + std::to_string(GetKey()) + " BaseSeq:" +
                     std::to_string(base_seq) + " ";
  for (int byte = 0; byte < L; ++byte) {
    // Bits print most significant first, the same order MaskBit reads them, with a space after
    // each byte.
    for (int bit = 7; bit >= 0; --bit) text += ((mask[byte] >> bit) & 1) ? '1' : '0';
    text += ' ';
  }
  // The base is not repeated here, and each number wraps to 16 bits: base 65530 with d = 6 prints
  // 0.
  for (int d = 1; d <= 8 * L; ++d) {
    if (MaskBit(d)) text += " " + std::to_string(static_cast<uint16_t>(base_seq + d));
  }
  text += " k:" + std::to_string(k) + " m:" + std::to_string(m);
  return text;
}

// Writes 6 + L bytes, and `out` must have room for all of them. The base is big-endian, and the
// mask bytes are copied from wherever `mask` points.
void RSFecHeader::WriteFields(uint8_t* out) const {
  vrtc::WriteBigEndian16(out, base_seq);
  out[2] = index;
  out[3] = k;
  out[4] = m;
  out[5] = L;
  if (L > 0) memcpy(out + 6, mask, L);
}

bool RSFecHeader::ParseFields(const uint8_t* payload, size_t size, size_t offset) {
  // The six fixed bytes are checked before the length byte at fields[5] is read, and the mask is
  // checked against that length before any member is assigned. A short payload therefore leaves
  // the header unchanged.
  if (size < offset + 6) return false;
  const uint8_t* fields = payload + offset;
  const uint8_t length = fields[5];
  if (size < offset + 6 + length) return false;
  base_seq = vrtc::ReadBigEndian16(fields);
  index = fields[2];
  k = fields[3];
  m = fields[4];
  L = length;
  // The mask is borrowed from the caller's bytes, not copied.
  mask = fields + 6;
  return true;
}

rtc::CopyOnWriteBuffer RSFecHeader::Serialize(const uint8_t* block, size_t size) const {
  // The repair block starts at HeaderLength(), which is FixedLength() + L, so L must describe the
  // mask before serializing.
  rtc::CopyOnWriteBuffer buffer(HeaderLength() + size);
  uint8_t* out = buffer.MutableData();
  WriteFields(out);
  if (size > 0) memcpy(out + HeaderLength(), block, size);
  return buffer;
}

bool RSFecHeader::Parse(const uint8_t* payload, size_t size) {
  return ParseFields(payload, size, 0);
}

RSFecHeaderEx::RSFecHeaderEx() = default;
RSFecHeaderEx::~RSFecHeaderEx() = default;

// Same layout as the plain form, with the two-byte key in front. The fields are written two bytes
// in and the block goes after 8 + L bytes.
rtc::CopyOnWriteBuffer RSFecHeaderEx::Serialize(const uint8_t* block, size_t size) const {
  rtc::CopyOnWriteBuffer buffer(HeaderLength() + size);
  uint8_t* out = buffer.MutableData();
  vrtc::WriteBigEndian16(out, key);
  WriteFields(out + 2);
  if (size > 0) memcpy(out + HeaderLength(), block, size);
  return buffer;
}

bool RSFecHeaderEx::Parse(const uint8_t* payload, size_t size) {
  // ParseFields at offset 2 requires at least 8 bytes, so the two key bytes read next are known to
  // be present.
  if (!ParseFields(payload, size, 2)) return false;
  key = vrtc::ReadBigEndian16(payload);
  return true;
}

std::unique_ptr<RSFecHeader> CreateRsFecHeader(int header_form) {
  // Any nonzero form gives the extended header.
  if (header_form == 0) return std::make_unique<RSFecHeader>();
  return std::make_unique<RSFecHeaderEx>();
}

}  // namespace RSFEC
