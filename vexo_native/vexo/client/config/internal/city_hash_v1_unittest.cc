#include "vexo_native/vexo/client/config/internal/city_hash_v1.h"

#include <stdint.h>

#include <string>

#include "absl/hash/internal/city.h"
#include "gtest/gtest.h"

namespace vexo {
namespace client {
namespace config_manager {
namespace internal {
namespace {

uint64_t Hash(const std::string& text) { return CityHash64V1(text.data(), text.size()); }

// Reference values computed once by tools/cityhash64_v1_0_reference.py, a
// separate implementation written from the published description of the
// 1.0.x algorithm. They cover every length class.
TEST(CityHash64V1Test, MatchesReferenceValuesOfEveryLengthClass) {
  const struct {
    std::string text;
    uint64_t hash;
  } kCases[] = {
      {"", 0x9ae16a3b2f90404fULL},
      {"a", 0x2420662cd003acfaULL},
      {"ab", 0x17f0a30ff3cc3f3eULL},
      {"abc", 0x3a912f483a4ece31ULL},
      {"abcd", 0xf75a3b8a1499428dULL},
      {"device-0001", 0x25d59619276d45c3ULL},
      {"0123456789abcdef", 0x099d21e99dac3317ULL},
      {"f3a9c2d4-7b1e-4c8a-9d6f-2e5b8a1c0d3e2.6.1", 0x963bfa1ccff1030fULL},
      {"The quick brown fox jumps over the lazy dog", 0xe7ba87d247c31277ULL},
      {"The quick brown fox jumps over the lazy dog, then naps in the afternoon sun.",
       0xaa5b1992cbbd013aULL},
      {std::string(8, 'a'), 0x36a065b7f4767a24ULL},
      {std::string(9, 'a'), 0xc5d41717065727eaULL},
      {std::string(17, 'a'), 0x04c32ee291860c79ULL},
      {std::string(33, 'a'), 0x548f44c3529a6e7eULL},
      {std::string(64, 'a'), 0xae3954c21bf053f4ULL},
      {std::string(65, 'a'), 0xa93fddd9ea728f69ULL},
      {std::string(128, 'a'), 0x8732752111926e2cULL},
      {std::string(129, 'a'), 0x00cb604627fee6ebULL},
      {std::string(200, 'a'), 0xf75774fcbfc035aeULL},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Hash(c.text), c.hash) << "length " << c.text.size();
  }
}

// Later CityHash releases changed only the hashes of texts up to 64 bytes.
// abseil carries such a later release, so it is an independent check of the
// long-text path here, and it must differ for short texts.
TEST(CityHash64V1Test, LongTextsAgreeWithLaterReleaseAndShortTextsDoNot) {
  std::string text;
  uint32_t state = 12345;
  for (size_t length = 0; length <= 300; ++length) {
    if (length > 64) {
      EXPECT_EQ(Hash(text), absl::hash_internal::CityHash64(text.data(), text.size()))
          << "length " << length;
    }
    state = state * 1103515245u + 12345u;
    text.push_back(static_cast<char>(state >> 16));
  }
  for (const std::string short_text : {"abc", "device-0001", "0123456789abcdef0",
                                       "f3a9c2d4-7b1e-4c8a-9d6f-2e5b8a1c0d3e2.6.1"}) {
    EXPECT_NE(Hash(short_text),
              absl::hash_internal::CityHash64(short_text.data(), short_text.size()))
        << short_text;
  }
}

}  // namespace
}  // namespace internal
}  // namespace config_manager
}  // namespace client
}  // namespace vexo
