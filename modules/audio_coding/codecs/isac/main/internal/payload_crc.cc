/*
 * Table-driven form of the most-significant-bit-first CRC-32. A compile-time table holds the CRC
 * of each possible top byte, and IsacPayloadCrc folds in one input byte per step.
 */
#include "modules/audio_coding/codecs/isac/main/internal/payload_crc.h"

#include <array>

namespace vrtc {
namespace {

constexpr uint32_t kIsacCrcPolynomial = 0x04C11DB7u;

constexpr std::array<uint32_t, 256> MakeIsacCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ kIsacCrcPolynomial : crc << 1;
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kIsacCrcTable = MakeIsacCrcTable();

}  // namespace

uint32_t IsacPayloadCrc(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i)
    crc = (crc << 8) ^ kIsacCrcTable[((crc >> 24) ^ data[i]) & 0xFF];
  return ~crc;
}

}  // namespace vrtc
