// Bounded runs of the frame-ordering fuzzing step: the checked-in seeds (and
// seeded mutations of them), hand-made hostile sequences and random bytes.
// CI runs them under AddressSanitizer and UBSan (label "fuzz").
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/video_coding/test/frame_ordering_fuzz_target.h"
#include "test/seed_files.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;

bool RunOps(const Bytes& bytes) { return RunFrameOrderingOps(bytes.data(), bytes.size()); }

void AppendFrame(Bytes* bytes, int8_t seq_delta, uint8_t packets, uint8_t flags, uint8_t codec,
                 const Bytes& fields = {}) {
  bytes->insert(bytes->end(), {kOrderFrame, static_cast<uint8_t>(seq_delta), packets, flags, 30,
                               codec});
  bytes->insert(bytes->end(), fields.begin(), fields.end());
}

void AppendTick(Bytes* bytes) { bytes->insert(bytes->end(), {kOrderRequest, 200, 0, kOrderAdvance, 40}); }

TEST(FrameOrderingFuzzTest, Seeds) {
  const std::vector<std::string> seeds = ReadSeedFiles(FRAME_ORDERING_SEEDS_DIR);
  ASSERT_GE(seeds.size(), 5u);
  std::mt19937 rng(114);
  for (const std::string& seed : seeds) {
    Bytes bytes(seed.begin(), seed.end());
    FrameOrderingStats stats;
    EXPECT_TRUE(RunFrameOrderingOps(bytes.data(), bytes.size(), &stats));
    EXPECT_GE(stats.frames_delivered, 10u) << seed.size();
    for (int round = 0; round < 20; ++round) {
      Bytes mutated = bytes;
      for (int flips = 0; flips < 8 && !mutated.empty(); ++flips)
        mutated[rng() % mutated.size()] = static_cast<uint8_t>(rng());
      EXPECT_TRUE(RunOps(mutated)) << round;
    }
  }
}

TEST(FrameOrderingFuzzTest, HostileSequences) {
  for (uint8_t wrapper : {0, 1}) {
    // Undecidable delta frames past the stash bound.
    Bytes stash = {wrapper};
    for (int i = 0; i < 400; ++i) AppendFrame(&stash, 3, 0, 0, 0);
    FrameOrderingStats stats;
    EXPECT_TRUE(RunFrameOrderingOps(stash.data(), stash.size(), &stats));
    EXPECT_EQ(stats.max_stashed, 101u);

    // Frames each waiting on five missing pictures fill the frame map.
    Bytes map = {wrapper};
    for (int i = 0; i < 1200; ++i) {
      const uint16_t id = static_cast<uint16_t>(10 * i + 100);
      AppendFrame(&map, 1, 0, kOrderDescriptor, 0,
                  {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 1, 5, 1, 0, 2, 0, 3,
                   0, 4, 0, 5, 0});
    }
    EXPECT_TRUE(RunFrameOrderingOps(map.data(), map.size(), &stats));
    EXPECT_GE(stats.max_buffered, 790u);
    EXPECT_LE(stats.max_buffered, 800u);

    // VP8 picture ids jumping by half the range with every temporal index.
    Bytes vp8 = {wrapper};
    for (int i = 0; i < 300; ++i) {
      const uint16_t pid = static_cast<uint16_t>((i * 16384) & 0x7FFF);
      AppendFrame(&vp8, 1, 0, kOrderHeader | (i % 17 == 0 ? kOrderKey : 0), 1,
                  {static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8),
                   static_cast<uint8_t>(i % 9), static_cast<uint8_t>(i), 0, 0});
      AppendTick(&vp8);
    }
    EXPECT_TRUE(RunOps(vp8));

    // VP9 structures of 255 frames and picture ids skipping far ahead.
    Bytes vp9 = {wrapper};
    for (int i = 0; i < 200; ++i) {
      const uint16_t pid = static_cast<uint16_t>((i * 9000) & 0x7FFF);
      Bytes fields = {static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8), 0,
                      static_cast<uint8_t>(i), 0, static_cast<uint8_t>(8 | 128), 0, 255};
      for (int f = 0; f < 7; ++f) fields.insert(fields.end(), {static_cast<uint8_t>(f), 1, 1, 1});
      AppendFrame(&vp9, 1, 0, kOrderHeader | (i == 0 ? kOrderKey : 0), 2, fields);
      AppendTick(&vp9);
    }
    EXPECT_TRUE(RunOps(vp9));

    // H.264 temporal ids 0..7 and sequence numbers far apart.
    Bytes h264 = {wrapper};
    for (int i = 0; i < 300; ++i) {
      AppendFrame(&h264, static_cast<int8_t>(i % 2 ? 127 : -128), 3,
                  kOrderHeader | (i % 50 == 0 ? kOrderKey : 0), 3,
                  {static_cast<uint8_t>(i % 8), static_cast<uint8_t>(i / 4), 0, 1});
      AppendTick(&h264);
    }
    EXPECT_TRUE(RunOps(h264));
  }
}

TEST(FrameOrderingFuzzTest, RandomBytes) {
  std::mt19937 rng(1140);
  for (int round = 0; round < 300; ++round) {
    Bytes bytes(rng() % 2000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    EXPECT_TRUE(RunOps(bytes)) << round;
  }
}

}  // namespace
}  // namespace test
