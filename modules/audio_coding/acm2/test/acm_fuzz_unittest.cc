// Bounded runs of the receiver and codec-factory fuzzing steps: hand-made
// adversarial inputs and seeded random bytes. CI runs them under
// AddressSanitizer and UBSan (label "fuzz").
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/acm2/test/acm_fuzz_targets.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

void AddPacket(Bytes* bytes, uint8_t kind, uint8_t type, uint16_t seq, uint32_t ts,
               const Bytes& payload) {
  bytes->push_back(kind);
  bytes->push_back(type);
  bytes->push_back(static_cast<uint8_t>(seq));
  bytes->push_back(static_cast<uint8_t>(seq >> 8));
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(ts >> (8 * i)));
  bytes->push_back(static_cast<uint8_t>(payload.size()));
  bytes->push_back(static_cast<uint8_t>(payload.size() >> 8));
  bytes->insert(bytes->end(), payload.begin(), payload.end());
}

TEST(AcmReceiverFuzzTest, AdversarialPackets) {
  Bytes bytes;
  AddPacket(&bytes, 0x07, 100, 1, 0, Bytes(640, 0x10));               // L16 stereo
  AddPacket(&bytes, 0x07, 13, 2, 160, {20, 1});                         // CN after stereo
  AddPacket(&bytes, 0x07, 127, 3, 320, {0x80 | 55, 0, 0, 2, 0, 1});     // RED, unknown inner
  AddPacket(&bytes, 0x07, 127, 4, 480, {0x00});                         // RED, PCMU, one byte
  AddPacket(&bytes, 0x1F, 127, 5, 640, {0x80 | 127, 0, 0, 1, 127, 1});  // RED in RED
  AddPacket(&bytes, 0x0F, 77, 6, 800, Bytes(10, 1));                    // unregistered
  AddPacket(&bytes, 0x17, 0, 7, 960, {});                               // empty payload
  AddPacket(&bytes, 0x1F, 0, 8, 0xFFFFFFF0u, Bytes(2000, 0x7f));
  EXPECT_TRUE(test::RunAcmReceiverInsertAndPull(bytes.data(), bytes.size()));
}

TEST(AcmReceiverFuzzTest, RandomRecords) {
  std::mt19937 rng(94);
  for (int round = 0; round < 60; ++round) {
    Bytes bytes(1 + rng() % 4000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    EXPECT_TRUE(test::RunAcmReceiverInsertAndPull(bytes.data(), bytes.size())) << round;
  }
}

TEST(AudioCodecFactoryFuzzTest, AdversarialFormats) {
  const Bytes bytes = {
      4, 0x40, 0x1f, 0, 0, 2, 3, '3', '5', 0,           // PCMU/8000/2 ptime 35
      2, 0x40, 0x1f, 0, 0, 200, 0,                      // G722 with 200 channels
      6, 0x44, 0xac, 0, 0, 1, 0,                        // L16/44100
      1, 0x00, 0x7d, 0, 0, 1, 2, '6', '0',              // ISAC/32000 ptime 60
      3, 0x40, 0x1f, 0, 0, 1, 8, '9', '9', '9', '9', '9', '9', '9', '9',
      0, 0x80, 0xbb, 0, 0, 255, 1, '-',                 // opus with 255 channels
      9, 0x80, 0xbb, 0, 0, 8, 0,                        // multiopus
      205, 'P', 'c', 'M', 'u', 0, 0x40, 0x1f, 0, 0, 0, 0,  // raw name, 0 channels
      0, 0xff, 0xff, 0xff, 0xff, 1, 0,                  // negative clock rate
  };
  EXPECT_TRUE(test::RunAudioCodecFactoryQueries(bytes.data(), bytes.size()));
}

TEST(AudioCodecFactoryFuzzTest, RandomFormats) {
  std::mt19937 rng(1994);
  for (int round = 0; round < 200; ++round) {
    Bytes bytes(1 + rng() % 200);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    EXPECT_TRUE(test::RunAudioCodecFactoryQueries(bytes.data(), bytes.size())) << round;
  }
}

}  // namespace
}  // namespace vrtc
