// Bounded runs of the stream-reader fuzzing steps: the checked-in seeds
// (clips of libx264, libx265 and libvpx), seeded mutations of them and
// hand-made adversarial inputs. CI runs them under AddressSanitizer and
// UBSan (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include "common_video/test/bitstream_fuzz_targets.h"
#include "common_video/test/rbsp_writer.h"
#include "gtest/gtest.h"
#include "test/seed_files.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;
using FuzzStep = bool (*)(const uint8_t*, size_t);

void RunSeedsAndMutations(const std::string& folder, FuzzStep step, uint32_t rng_seed) {
  const std::vector<std::string> seeds = ReadSeedFiles(folder);
  ASSERT_GE(seeds.size(), 6u) << folder;
  std::mt19937 rng(rng_seed);
  for (const std::string& seed : seeds) {
    Bytes bytes(seed.begin(), seed.end());
    EXPECT_TRUE(step(bytes.data(), bytes.size()));
    for (int round = 0; round < 40; ++round) {
      Bytes mutated = bytes;
      const int flips = 1 + rng() % 8;
      for (int i = 0; i < flips && !mutated.empty(); ++i) {
        mutated[rng() % mutated.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
      if (rng() % 4 == 0) mutated.resize(rng() % (mutated.size() + 1));
      EXPECT_TRUE(step(mutated.data(), mutated.size())) << round;
    }
  }
}

TEST(BitstreamReadersFuzzTest, SeedsAndTheirMutations) {
  RunSeedsAndMutations(NORVANE_COMMON_VIDEO_SEEDS "/h264", FuzzH264Readers, 264);
  RunSeedsAndMutations(NORVANE_COMMON_VIDEO_SEEDS "/h265", FuzzH265Readers, 265);
  RunSeedsAndMutations(NORVANE_COMMON_VIDEO_SEEDS "/vpx_qp", FuzzVpxQpReaders, 89);
}

Bytes WithStartCode(uint8_t header0, uint8_t header1, const Bytes& rbsp, bool two_byte_header) {
  Bytes unit = {0, 0, 0, 1, header0};
  if (two_byte_header) unit.push_back(header1);
  unit.insert(unit.end(), rbsp.begin(), rbsp.end());
  return unit;
}

TEST(BitstreamReadersFuzzTest, AdversarialInputs) {
  // One-byte units, escape runs, a start code at the very end.
  Bytes one_byte_units;
  for (int i = 0; i < 1000; ++i) one_byte_units.insert(one_byte_units.end(), {0, 0, 1, 0x65});
  Bytes escapes = {0, 0, 1, 0x67};
  for (int i = 0; i < 1000; ++i) escapes.insert(escapes.end(), {0, 0, 3});
  escapes.insert(escapes.end(), {0, 0, 1});
  // An SPS with every scaling list present and maximal deltas.
  RbspWriter sps;
  sps.Bits(244, 8).Bits(0, 16).Ue(0).Ue(3).Bits(0, 1).Ue(0).Ue(0).Bits(0, 1).Bits(1, 1);
  for (int list = 0; list < 12; ++list) {
    sps.Bits(1, 1);
    for (int i = 0; i < (list < 6 ? 16 : 64); ++i) sps.Se(i % 2 ? 127 : -128);
  }
  // A PPS with slice-group map type 6 over a huge picture, and one of type 0
  // with a huge group count.
  const Bytes groups6 = RbspWriter().Ue(0).Ue(0).Bits(0, 2).Ue(7).Ue(6).Ue(1u << 30).Finish();
  const Bytes groups0 = RbspWriter().Ue(0).Ue(0).Bits(0, 2).Ue(0xFFFFFFFE).Ue(0).Finish();
  // A slice whose list modification loop runs to the end of the data.
  RbspWriter loop;
  loop.Ue(0).Ue(0).Ue(0).Bits(0, 4).Bits(0, 4).Bits(0, 1).Bits(1, 1);
  for (int i = 0; i < 5000; ++i) loop.Ue(0).Ue(1);
  const Bytes h264_inputs[] = {
      one_byte_units,
      escapes,
      WithStartCode(0x67, 0, sps.Finish(), false),
      WithStartCode(0x68, 0, groups6, false),
      WithStartCode(0x68, 0, groups0, false),
      WithStartCode(0x41, 0, loop.Finish(), false),
      {0, 0, 1, 0x06, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x10},
      {0, 0, 1},
      {},
  };
  for (const Bytes& input : h264_inputs) EXPECT_TRUE(FuzzH264Readers(input.data(), input.size()));

  // H.265: huge set and long-term counts, inter-predicted sets referring
  // forward, a PPS with a huge tile grid.
  RbspWriter h265_sps;
  h265_sps.Bits(0, 4).Bits(7, 3).Bits(1, 1).Bits(0, 96).Bits(0xFFFF, 16).Bits(0, 2 * 8);
  h265_sps.Ue(0).Ue(1).Ue(64).Ue(64).Bits(0, 1).Ue(0).Ue(0).Ue(0).Bits(1, 1);
  for (int i = 0; i < 8; ++i) h265_sps.Ue(0).Ue(0).Ue(0);
  h265_sps.Ue(0).Ue(3).Ue(0).Ue(0).Ue(0).Ue(0).Bits(0, 4).Ue(0x7FFFFFFF);
  const Bytes tiles = RbspWriter().Ue(0).Ue(0).Bits(0, 7).Ue(0).Ue(0).Se(0).Bits(0, 3).Se(0).Se(0)
                          .Bits(0, 4).Bits(1, 1).Bits(0, 1).Ue(0xFFFFFF).Ue(0xFFFFFF).Bits(0, 1)
                          .Finish();
  const Bytes h265_inputs[] = {
      WithStartCode(0x42, 0x01, h265_sps.Finish(), true),
      WithStartCode(0x44, 0x01, tiles, true),
      one_byte_units,
      escapes,
  };
  for (const Bytes& input : h265_inputs) EXPECT_TRUE(FuzzH265Readers(input.data(), input.size()));

  const Bytes vpx_inputs[] = {{}, {0x00}, {0x01, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF},
                              {0x82, 0x49, 0x83, 0x42, 0xE0}};
  for (const Bytes& input : vpx_inputs) EXPECT_TRUE(FuzzVpxQpReaders(input.data(), input.size()));
}

}  // namespace
}  // namespace test
