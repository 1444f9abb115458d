// Bounded runs of the jitter-buffer fuzzing step: seeded random records and
// hand-made adversarial packets (RED overruns and nesting, oversized L16
// frames, wrapping numbers, sender restarts). CI runs them under
// AddressSanitizer and UBSan (label "fuzz").
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/test/neteq_insert_fuzz_target.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

void AddRecord(Bytes* bytes, uint8_t kind, uint8_t type, uint16_t seq, uint32_t ts,
               const Bytes& payload) {
  bytes->push_back(kind);
  bytes->push_back(type);
  bytes->push_back(static_cast<uint8_t>(seq));
  bytes->push_back(static_cast<uint8_t>(seq >> 8));
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(ts >> (8 * i)));
  bytes->push_back(0);
  bytes->push_back(static_cast<uint8_t>(payload.size()));
  bytes->push_back(static_cast<uint8_t>(payload.size() >> 8));
  bytes->insert(bytes->end(), payload.begin(), payload.end());
}

TEST(NetEqInsertFuzzTest, AdversarialPackets) {
  Bytes bytes;
  // Selector 5 is RED, 2 is 48 kHz stereo L16, 0 PCMU, 4 telephone-event.
  AddRecord(&bytes, 0x03, 0, 1, 160, Bytes(160, 0x55));
  AddRecord(&bytes, 0x03, 5, 2, 320, {0x80, 0, 0, 0xFF, 0, 1, 2});       // overrun
  AddRecord(&bytes, 0x03, 5, 3, 480, {0x80, 0, 0, 3, 0});                // negative last
  AddRecord(&bytes, 0x03, 5, 4, 640, {0x80 | 100, 0, 0, 1, 0, 9, 9});    // nested RED
  AddRecord(&bytes, 0x05, 2, 5, 960, Bytes(30000, 0x11));                // 156 ms stereo
  AddRecord(&bytes, 0x05, 2, 6, 0xFFFFFF00u, Bytes(3840, 0x22));
  AddRecord(&bytes, 0x03, 4, 7, 0xFFFFFF00u, {5, 10, 0, 200});
  AddRecord(&bytes, 0x0F, 0, 40000, 7, Bytes(160, 0x33));                // far jump
  AddRecord(&bytes, 0x83, 0, 100, 7, Bytes(1, 0x33));                    // flush after
  EXPECT_TRUE(test::RunNetEqInsertAndPull(bytes.data(), bytes.size()));
}

// A sender restart with a new random timestamp while packets wait: the
// buffer's span, and with it the smoothed level, jumps to the saturation
// point of the level filter, and stays there for many pulls.
TEST(NetEqInsertFuzzTest, TimestampJumpWithBufferedPackets) {
  for (const uint8_t type : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    for (const uint32_t jump : {0x00100000u, 0x7FFFFF00u, 0x80000000u, 0xFFFFFF00u}) {
      Bytes bytes;
      const Bytes payload(type == 2 ? 3840 : 320, 0x44);
      uint16_t seq = 10;
      for (uint32_t ts = 0; ts < 4 * 320; ts += 320) AddRecord(&bytes, 0x01, type, seq++, ts, payload);
      for (int i = 0; i < 3; ++i) AddRecord(&bytes, 0x01, type, seq++, jump + 320u * i, payload);
      for (int i = 0; i < 60; ++i) AddRecord(&bytes, 0x0E, type, seq, 0, {});
      EXPECT_TRUE(test::RunNetEqInsertAndPull(bytes.data(), bytes.size()))
          << "type " << int{type} << " jump " << jump;
    }
  }
}

// Every input checked in beside the libFuzzer target (its finds included).
TEST(NetEqInsertFuzzTest, CheckedInSeeds) {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(NORVANE_NETEQ_INSERT_FUZZ_SEEDS)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(test::RunNetEqInsertAndPull(bytes.data(), bytes.size())) << entry.path();
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

TEST(NetEqInsertFuzzTest, SteadyStreamWithJitterAndGaps) {
  std::mt19937 rng(91);
  Bytes bytes;
  for (uint16_t seq = 0; seq < 600; ++seq) {
    if (rng() % 20 == 0) continue;  // lost
    const uint8_t pulls = static_cast<uint8_t>(rng() % 4);
    AddRecord(&bytes, static_cast<uint8_t>(1 | (pulls << 1)), 0, seq, 160u * seq,
              Bytes(160, static_cast<uint8_t>(seq)));
  }
  EXPECT_TRUE(test::RunNetEqInsertAndPull(bytes.data(), bytes.size()));
}

TEST(NetEqInsertFuzzTest, RandomRecords) {
  std::mt19937 rng(9191);
  for (int round = 0; round < 100; ++round) {
    Bytes bytes(1 + rng() % 3000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(test::RunNetEqInsertAndPull(bytes.data(), bytes.size())) << round;
  }
}

}  // namespace
}  // namespace vrtc
