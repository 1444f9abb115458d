#include "modules/audio_coding/codecs/isac/main/internal/payload_crc.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Bit-at-a-time form of the same check sum, as a reference for the table.
uint32_t BitwiseMsbFirstCrc(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = (crc >> 31) != ((data[i] >> bit) & 1u);
      crc <<= 1;
      if (top)
        crc ^= 0x04C11DB7u;
    }
  }
  return ~crc;
}

TEST(IsacPayloadCrcTest, CatalogueCheckValue) {
  // The catalogued check value of this CRC variant over "123456789".
  const char* kCheck = "123456789";
  EXPECT_EQ(0xFC891918u, IsacPayloadCrc(reinterpret_cast<const uint8_t*>(kCheck), 9));
  // The reflected standard CRC-32 gives 0xCBF43926 here: a different variant.
  EXPECT_NE(0xCBF43926u, IsacPayloadCrc(reinterpret_cast<const uint8_t*>(kCheck), 9));
  EXPECT_EQ(0u, IsacPayloadCrc(nullptr, 0));
}

TEST(IsacPayloadCrcTest, MatchesTheBitwiseDefinition) {
  std::vector<uint8_t> data(300);
  uint32_t seed = 7;
  for (uint8_t& byte : data) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  for (size_t length : {1u, 2u, 5u, 64u, 255u, 300u})
    EXPECT_EQ(BitwiseMsbFirstCrc(data.data(), length), IsacPayloadCrc(data.data(), length)) << length;
}

}  // namespace
}  // namespace vrtc
