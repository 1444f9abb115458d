/*
 * Computes CRC-32 a byte at a time from a 256-entry table built on first use, inverting the
 * running value on entry and on exit so that calls can be chained.
 */
#include "rtc_base/crc32.h"

#include <array>

namespace rtc {
namespace {

constexpr uint32_t kCrc32Polynomial = 0xEDB88320;

// Each entry is the remainder left after shifting its index through 8 bit steps, XORing in the
// reflected polynomial whenever the low bit is set.
std::array<uint32_t, 256> BuildTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) ? (c >> 1) ^ kCrc32Polynomial : (c >> 1);
    }
    table[i] = c;
  }
  return table;
}

}  // namespace

uint32_t UpdateCrc32(uint32_t previous, const void* data, size_t length) {
  // Built once, on first use; function-local statics initialise thread-safely.
  static const std::array<uint32_t, 256> kTable = BuildTable();
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Undoes the previous call's final inversion, so a chained call continues where the last one
  // stopped and a start of 0 begins from all ones.
  uint32_t c = ~previous;
  for (size_t i = 0; i < length; ++i) {
    // Folds one byte in: the low byte of the running value, XORed with the input byte, picks the
    // table entry, and the rest shifts down by 8.
    c = kTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  }
  return ~c;
}

}  // namespace rtc
