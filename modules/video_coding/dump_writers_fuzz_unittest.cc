// Bounded runs of the dump writers' fuzzing step: the checked-in seeds (and
// seeded mutations of them), hand-made hostile inputs and random bytes. CI
// runs them under AddressSanitizer and UBSan (label "fuzz").
#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/video_coding/test/dump_writers_fuzz_target.h"
#include "test/seed_files.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;

bool RunOps(const Bytes& bytes) { return RunDumpWriterOps(bytes.data(), bytes.size()); }

void Put16(uint16_t value, Bytes* out) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

// One IVF frame record (see the layout in the header).
void IvfFrame(uint8_t codec, uint8_t flags, uint16_t width, uint16_t height, uint16_t size,
              int8_t spatial_index, std::vector<uint16_t> layers, Bytes* out) {
  out->push_back(codec);
  out->push_back(flags);
  Put16(width, out);
  Put16(height, out);
  Put16(200, out);   // RTP step x 16
  out->push_back(33);
  Put16(size, out);
  out->push_back(static_cast<uint8_t>(spatial_index));
  layers.resize(4);
  for (uint16_t layer : layers) Put16(layer, out);
  for (uint16_t i = 0; i < size; ++i) out->push_back(static_cast<uint8_t>(i));
}

TEST(DumpWritersFuzzTest, Seeds) {
  const std::vector<std::string> seeds = ReadSeedFiles(DUMP_WRITERS_SEEDS_DIR);
  ASSERT_GE(seeds.size(), 3u);
  std::mt19937 rng(116);
  for (const std::string& seed : seeds) {
    Bytes bytes(seed.begin(), seed.end());
    EXPECT_TRUE(RunOps(bytes));
    for (int round = 0; round < 20; ++round) {
      Bytes mutated = bytes;
      for (int flips = 0; flips < 8 && !mutated.empty(); ++flips)
        mutated[rng() % mutated.size()] = static_cast<uint8_t>(rng());
      EXPECT_TRUE(RunOps(mutated)) << round;
    }
  }
}

TEST(DumpWritersFuzzTest, HostileInputs) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  {
    // Sizeless first frames, then layers that overrun the buffer, a negative
    // and a huge spatial index, and an unknown codec.
    Bytes b = {0, 0, 0};
    IvfFrame(1, 0, 0, 0, 10, 0, {}, &b);
    IvfFrame(2, 2, 320, 240, 100, 3, {60, 60, 60, 60}, &b);
    IvfFrame(2, 2, 320, 240, 100, -5, {10}, &b);
    IvfFrame(2, 2, 320, 240, 100, 127, {10, 20}, &b);
    IvfFrame(5, 0, 320, 240, 100, 0, {}, &b);
    cases.push_back({"ivf layers", b});
  }
  {
    // A byte limit met part-way (64 x 16 = 1024 bytes).
    Bytes b = {0};
    Put16(64, &b);
    for (int i = 0; i < 10; ++i) IvfFrame(1, 1, 64, 64, 200, 0, {}, &b);
    cases.push_back({"ivf limit", b});
  }
  {
    // Packets at and past the record limit, original lengths past it.
    Bytes b = {1};
    for (uint32_t length : {0u, 12u, 65527u, 65528u, 65535u, 65536u + 100u}) {
      b.push_back(length > 65535 ? 1 : 0);
      Put16(static_cast<uint16_t>(length), &b);
      Put16(static_cast<uint16_t>(length), &b);
      Put16(0xFFFF, &b);
      Put16(0xFFFF, &b);
      for (uint32_t i = 0; i < std::min<uint32_t>(length, 300); ++i) b.push_back(static_cast<uint8_t>(i));
    }
    cases.push_back({"rtpdump sizes", b});
  }
  for (const Case& c : cases) EXPECT_TRUE(RunOps(c.bytes)) << c.name;
}

TEST(DumpWritersFuzzTest, RandomBytes) {
  std::mt19937 rng(1160);
  for (int i = 0; i < 300; ++i) {
    Bytes bytes(rng() % 600);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    EXPECT_TRUE(RunOps(bytes)) << i;
  }
}

}  // namespace
}  // namespace test
