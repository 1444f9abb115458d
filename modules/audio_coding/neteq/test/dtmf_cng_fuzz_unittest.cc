// Bounded runs of the DTMF buffer and comfort-noise fuzzing steps: seeded
// random bytes and hand-made adversarial inputs (a flood of future events,
// wrapping timestamps, empty and oversized SID payloads). CI runs them under
// AddressSanitizer and UBSan (label "fuzz").
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/test/dtmf_cng_fuzz_target.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

void AddOperation(Bytes* bytes, uint8_t kind, uint32_t timestamp, const uint8_t payload[4]) {
  bytes->push_back(kind);
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(timestamp >> (8 * i)));
  bytes->insert(bytes->end(), payload, payload + 4);
}

TEST(DtmfCngFuzzTest, FloodOfFutureEventsStaysBounded) {
  Bytes bytes;
  for (uint32_t k = 0; k < 2000; ++k) {
    const uint8_t payload[4] = {static_cast<uint8_t>(k % 16), static_cast<uint8_t>(k % 64), 1, 0};
    AddOperation(&bytes, 0x40, 0x7FFFFF00u + k * 977u, payload);  // wraps past the half range
    if (k % 50 == 0) AddOperation(&bytes, 1, k * 160u, payload);
  }
  EXPECT_TRUE(test::RunDtmfBufferOperations(bytes.data(), bytes.size()));
}

TEST(DtmfCngFuzzTest, RandomDtmfOperations) {
  std::mt19937 rng(90);
  for (int round = 0; round < 200; ++round) {
    Bytes bytes(test::kDtmfOperationSize * (1 + rng() % 200));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(test::RunDtmfBufferOperations(bytes.data(), bytes.size())) << round;
  }
}

TEST(DtmfCngFuzzTest, ComfortNoiseSidPayloads) {
  const Bytes handmade[] = {
      {},
      {0},
      {1, 0},
      {1, 127},
      {13, 93, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
      {255, 200},  // claims more than there is
      {3, 0xFF, 1, 2},  // unknown payload type
      {20, 211, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255},
  };
  for (const Bytes& b : handmade) EXPECT_TRUE(test::RunComfortNoiseSids(b.data(), b.size()));
  std::mt19937 rng(91);
  for (int round = 0; round < 300; ++round) {
    Bytes bytes(1 + rng() % 400);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(test::RunComfortNoiseSids(bytes.data(), bytes.size())) << round;
  }
}

}  // namespace
}  // namespace vrtc
